#include "comm/fossil.h"

const int32_t kFossilBaudRates[kFossilBaudCodes] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};

Registers fossil_registers;

namespace {

// A FOSSIL port has no rings of its own: the sizes say "as large as it gets".
constexpr uint16_t kFossilRingSize = 65535;
constexpr uint8_t kFirstFossilSlot = kUartTableSlots + 1;
constexpr uint8_t kLastFossilSlot = kPortTableSlots;
constexpr uint8_t kBaudCodeFor19200 = 0;

// Function 00h's parity field by the port interface's parity (None, Odd, Even).
constexpr uint8_t kParityCodes[3] = {0, 1, 3};

// Function 02h leaves the three low bits of AH set when it gave up waiting.
constexpr uint8_t kReceiveTimedOut = 0x07;
// Function 0Ch's AX when nothing waits.
constexpr uint16_t kNothingWaiting = 0xFFFF;

// Field offsets of the driver information.
constexpr uint16_t kInfoSize = 0x00;
constexpr uint16_t kInfoMajor = 0x02;
constexpr uint16_t kInfoMinor = 0x03;
constexpr uint16_t kInfoIdent = 0x04;
constexpr uint16_t kInfoInputSize = 0x08;
constexpr uint16_t kInfoInputFree = 0x0A;
constexpr uint16_t kInfoOutputSize = 0x0C;
constexpr uint16_t kInfoOutputFree = 0x0E;
constexpr uint16_t kInfoWidth = 0x10;
constexpr uint16_t kInfoHeight = 0x11;
constexpr uint16_t kInfoBaud = 0x12;

// Without option 4000h the output counts as free only while the resident buffer is nearly
// empty: more than this share of it (in per cent) must be free.
constexpr uint32_t kNearlyEmptyPercent = 90;

// One request for port `name`: AH = function, AL = argument, DX = the port. Resident drivers
// may change DX (X00 returns text in it), so it is loaded for every call.
void Request(uint8_t name, uint8_t function, uint8_t argument) {
  fossil_registers.ax = MakeWord(function, argument);
  fossil_registers.dx = name;
  FossilCall();
}

// Function 03h: both status copies from AH (line) and AL (modem).
void ReadStatus(PortRecord* port) {
  Request(port->name, kFossilStatus, 0);
  port->line_status_copy = uint8_t(HighByte(fossil_registers.ax) & kFossilLineStatusMask);
  port->modem_status_copy = uint8_t(LowByte(fossil_registers.ax) & kFossilModemStatusMask);
}

// The hardware-flow flag of a FOSSIL port: the receive side's flow-line mask, which holds RTS
// while the resident driver runs CTS/RTS flow control for the port.
bool HardwareFlowOn(const PortRecord* port) {
  return port->flow_lines_mask != 0;
}

// Function 0Fh's XON/XOFF bits for the record's XON/XOFF options: obeying a received XOFF is
// the resident driver's transmit side, sending XOFF its receive side.
uint8_t XonXoffBits(uint8_t options) {
  uint8_t al = 0;
  if (options & kXonXoffObey) al |= kFossilFlowXonXoffTransmit;
  if (options & kXonXoffSend) al |= kFossilFlowXonXoffReceive;
  return al;
}

void SetFlowControl(PortRecord* port, uint8_t bits) {
  Request(port->name, kFossilFlowControl, uint8_t(kFossilFlowChangeMask | bits));
}

// ---- The driver operations ----
void FossilSetLineParams(PortRecord* port, int32_t baud, uint8_t parity, uint8_t data_bits,
                         uint8_t stop_bits);
void FossilGetLineParams(PortRecord* port, int32_t* baud, uint8_t* parity, uint8_t* data_bits,
                         uint8_t* stop_bits, bool from_hardware);
void FossilClosePort(PortRecord** port);

// Where a FOSSIL driver's INT 14h handler keeps its signature.
constexpr uint16_t kFossilSignatureOffset = 6;

void FossilOpenPortKeep(PortRecord** port, uint8_t name, uint16_t, uint16_t) {
  SetCommStatus(kCommOk);
  *port = nullptr;
  // The interface names ports 0-7 (COM1-COM8) for both drivers.
  if (name >= kPortNames) {
    SetCommStatus(kCommBadArgument);
    return;
  }
  fossil_registers.bx = 0;
  Request(name, kFossilInit, 0);
  if (fossil_registers.ax != kFossilSignature) {
    SetCommStatus(kCommNoFossil);
    return;
  }
  PortRecord* rec = NewPortRecord(FossilClosePort);
  if (rec == nullptr) return;
  if (!EnterPortTable(rec, kFirstFossilSlot, kLastFossilSlot)) {
    ReleasePortRecord(&rec);
    SetCommStatus(kCommNoSlot);
    return;
  }
  rec->name = name;
  rec->options = kFossilDefaultOptions;
  rec->input_size = kFossilRingSize;
  rec->output_size = kFossilRingSize;
  int32_t baud;
  uint8_t parity, data_bits, stop_bits;
  FossilGetLineParams(rec, &baud, &parity, &data_bits, &stop_bits, true);
  *port = rec;
}

void FossilOpenPort(PortRecord** port, uint8_t name, int32_t baud, uint8_t parity,
                    uint8_t data_bits, uint8_t stop_bits, uint16_t input_size, uint16_t output_size,
                    uint16_t options) {
  FossilOpenPortKeep(port, name, input_size, output_size);
  if (*port == nullptr) return;
  PortRecord* rec = *port;
  FossilSetLineParams(rec, baud, parity, data_bits, stop_bits);
  if (CommStatus() != kCommOk) {
    // The resident driver stays initialised for the port: it was set up before the door ran
    // and whoever comes next expects it so.
    uint16_t status = CommStatus();
    ReleasePortRecord(port);
    SetCommStatus(status);
    return;
  }
  rec->options = uint16_t((options & ~kProtectedOptions) | (rec->options & kProtectedOptions));
}

void FossilClosePort(PortRecord** port) {
  SetCommStatus(kCommOk);
  PortRecord* rec = *port;
  if (rec == nullptr) return;
  Request(rec->name, kFossilDeinit, 0);
  // The port variable may be the table slot itself (the end-of-program close).
  ReleasePortRecord(port);
}

void FossilSetLineParams(PortRecord* port, int32_t baud, uint8_t parity, uint8_t data_bits,
                         uint8_t stop_bits) {
  SetCommStatus(kCommOk);
  int code;
  if (baud == 0) {
    code = FossilBaudCode(port->baud);
    if (code < 0) code = kBaudCodeFor19200;
  } else {
    code = FossilBaudCode(baud);
    if (code < 0) {
      ReportError(port, kCommBadBaud);
      return;
    }
  }
  if (parity == kParityMark || parity == kParitySpace) {
    ReportError(port, kCommBadParity);
    return;
  }
  // The rest would not fit function 00h's fields.
  if (parity > kParitySpace || data_bits < 5 || data_bits > 8 || stop_bits < 1 || stop_bits > 2) {
    ReportError(port, kCommBadArgument);
    return;
  }
  uint8_t al =
      uint8_t((code << 5) | (kParityCodes[parity] << 3) | ((stop_bits - 1) << 2) | (data_bits - 5));
  uint16_t sent = MakeWord(kFossilSetParams, al);
  Request(uint8_t(port->name & 7), kFossilSetParams, al);
  // A driver that does not support the settings returns without touching AX.
  if (fossil_registers.ax == sent) {
    ReportError(port, kCommFossilRejected);
    return;
  }
  if (baud != 0) port->baud = baud;
  port->parity = parity;
  port->data_bits = data_bits;
  port->stop_bits = stop_bits;
}

void FossilGetLineParams(PortRecord* port, int32_t* baud, uint8_t* parity, uint8_t* data_bits,
                         uint8_t* stop_bits, bool from_hardware) {
  SetCommStatus(kCommOk);
  if (from_hardware) {
    FossilDriverInfo info;
    ReadFossilInfo(port->name, &info);
    port->baud = kFossilBaudRates[info.baud_mask >> 5];
    // The driver information does not tell the format; the door's lines are 8N1.
    port->parity = kParityNone;
    port->data_bits = 8;
    port->stop_bits = 1;
  }
  *baud = port->baud;
  *parity = port->parity;
  *data_bits = port->data_bits;
  *stop_bits = port->stop_bits;
}

void FossilSetControlLines(PortRecord* port, bool dtr, bool rts) {
  SetCommStatus(kCommOk);
  Request(port->name, kFossilDtr, dtr ? 1 : 0);
  // The interface has no RTS request: RTS is only recorded.
  port->modem_control_copy = uint8_t((dtr ? kModemControlDtr : 0) | (rts ? kModemControlRts : 0));
}

void FossilGetControlLines(PortRecord* port, bool* dtr, bool* rts) {
  ReportError(port, kCommReported + kCommNotSupported);
  *dtr = true;
  *rts = true;
}

bool FossilInputReady(PortRecord* port);

void FossilReadChar(PortRecord* port, uint8_t* c) {
  SetCommStatus(kCommOk);
  if (!FossilInputReady(port)) {
    *c = 0xFF;
    ReportError(port, kCommReported + kCommBufferEmpty);
    return;
  }
  Request(port->name, kFossilReceiveWait, 0);
  uint8_t ah = HighByte(fossil_registers.ax);
  if ((ah & kReceiveTimedOut) == kReceiveTimedOut) {
    *c = 0xFF;
    ReportError(port, kCommReported + kCommTimeout);
    return;
  }
  *c = LowByte(fossil_registers.ax);
  port->line_status_copy = uint8_t(ah & kFossilLineStatusMask);
}

void FossilPeekInput(PortRecord* port, uint8_t* c, uint16_t position) {
  SetCommStatus(kCommOk);
  // The resident driver shows only the next character.
  if (position != 1) {
    *c = 0xFF;
    ReportError(port, kCommReported + kCommBadArgument);
    return;
  }
  Request(port->name, kFossilPeek, 0);
  if (HighByte(fossil_registers.ax) == HighByte(kNothingWaiting)) {
    *c = 0xFF;
    ReportError(port, kCommReported + kCommBufferEmpty);
    return;
  }
  port->line_status_copy = uint8_t(HighByte(fossil_registers.ax) & kFossilLineStatusMask);
  *c = LowByte(fossil_registers.ax);
}

void FossilWriteChar(PortRecord* port, uint8_t c) {
  SetCommStatus(kCommOk);
  if (port->options & kOptionFossilWaitWrite) {
    Request(port->name, kFossilSendWait, c);
    // Function 01h answers with the port status.
    port->modem_status_copy = uint8_t(LowByte(fossil_registers.ax) & kFossilModemStatusMask);
    port->line_status_copy = uint8_t(HighByte(fossil_registers.ax) & kFossilLineStatusMask);
    return;
  }
  // Function 0Bh answers only "taken" (1) or "full" (0), which is no status to keep.
  Request(port->name, kFossilSendNoWait, c);
  if (fossil_registers.ax == 0) ReportError(port, kCommReported + kCommBufferFull);
}

// The resident driver sends on its own; there is nothing to start.
void FossilKickTransmitter(PortRecord*) {}

bool FossilInputReady(PortRecord* port) {
  ReadStatus(port);
  return (port->line_status_copy & kLineDataReady) != 0;
}

bool FossilOutputReady(PortRecord* port) {
  ReadStatus(port);
  return (port->line_status_copy & kLineHoldingEmpty) != 0;
}

void FossilNotSupported(PortRecord* port) {
  ReportError(port, kCommReported + kCommNotSupported);
}

void FossilPortFlag(PortRecord*, bool) {
  SetCommStatus(kCommOk);
}

void FossilPortState(PortRecord*, SavedUartState*) {
  SetCommStatus(kCommOk);
}

uint8_t FossilReadLineStatus(PortRecord* port) {
  SetCommStatus(kCommOk);
  ReadStatus(port);
  return port->line_status_copy;
}

uint8_t FossilReadModemStatus(PortRecord* port) {
  SetCommStatus(kCommOk);
  ReadStatus(port);
  return port->modem_status_copy;
}

void FossilSetHardwareFlow(PortRecord* port, bool enable, uint16_t, uint16_t, uint8_t options) {
  SetCommStatus(kCommOk);
  if (!enable) {
    SetFlowControl(port, XonXoffBits(port->xonxoff_options));
    port->flow_lines_mask = 0;
    port->flow_lines_asserted = 0;
    return;
  }
  // The resident driver's only hardware flow control is RTS on receive with CTS on transmit.
  if ((options & (kFlowDropRts | kFlowHoldOnCts)) != (kFlowDropRts | kFlowHoldOnCts)) {
    ReportError(port, kCommBadArgument);
    return;
  }
  SetFlowControl(port, uint8_t(kFossilFlowCtsRts | XonXoffBits(port->xonxoff_options)));
  port->flow_lines_mask = kFlowDropRts;
  port->flow_lines_asserted = kFlowDropRts;
}

uint8_t FossilHardwareFlowState(PortRecord* port) {
  SetCommStatus(kCommOk);
  return HardwareFlowOn(port) ? kFlowRunning : kFlowOff;
}

void FossilSetSoftwareFlow(PortRecord* port, bool enable, uint16_t, uint16_t, uint8_t options) {
  SetCommStatus(kCommOk);
  uint8_t hardware = HardwareFlowOn(port) ? kFossilFlowCtsRts : 0;
  if (!enable) {
    SetFlowControl(port, hardware);
    port->xonxoff_options = 0;
    return;
  }
  SetFlowControl(port, uint8_t(hardware | XonXoffBits(options)));
  port->xonxoff_options = options;
}

uint8_t FossilSoftwareFlowState(PortRecord* port) {
  SetCommStatus(kCommOk);
  return port->xonxoff_options != 0 ? kFlowRunning : kFlowOff;
}

void FossilSetFlowChars(PortRecord* port, uint8_t, uint8_t, bool) {
  ReportError(port, kCommReported + kCommNotSupported);
}

void FossilBufferCounts(PortRecord* port, uint16_t* input_free, uint16_t* output_free,
                        uint16_t* input_used, uint16_t* output_used) {
  SetCommStatus(kCommOk);
  FossilDriverInfo info;
  ReadFossilInfo(port->name, &info);
  bool free_bias = (port->options & kOptionFossilFreeBias) != 0;
  *input_free = info.input_free;
  *input_used = uint16_t(info.input_size - info.input_free);
  // Some drivers report one byte less than their size as free when the buffer is empty.
  uint16_t used = uint16_t(info.output_size - info.output_free);
  if (free_bias && used == 1) used = 0;
  *output_used = used;
  if (port->options & kOptionFossilExactFree) {
    uint16_t free = info.output_free;
    if (free_bias && info.output_size != 0 && free == uint16_t(info.output_size - 1)) {
      free = info.output_size;
    }
    *output_free = free;
  } else if (info.output_size != 0 &&
             uint32_t(info.output_free) * 100 / info.output_size > kNearlyEmptyPercent) {
    *output_free = 0xFFFF;
  } else {
    *output_free = 0;
  }
}

void FossilPurgeBuffers(PortRecord* port, bool input, bool output) {
  SetCommStatus(kCommOk);
  if (input) Request(port->name, kFossilPurgeInput, 0);
  if (output) Request(port->name, kFossilPurgeOutput, 0);
}

void FossilSetPortAddress(uint8_t, uint16_t, uint8_t, uint8_t) {
  SetCommStatus(kCommReported + kCommNotSupported);
}

}  // namespace

int FossilBaudCode(int32_t baud) {
  for (int code = 0; code < kFossilBaudCodes; ++code) {
    if (kFossilBaudRates[code] == baud) return code;
  }
  return -1;
}

void FossilCall() {
  Interrupt(kFossilVector, &fossil_registers);
}

void ReadFossilInfo(uint8_t name, FossilDriverInfo* info) {
  FarPtr buffer = TransferBuffer();
  FarFill(buffer, 0xFF, kFossilInfoRequest);
  fossil_registers.cx = kFossilInfoRequest;
  fossil_registers.es = buffer.seg;
  fossil_registers.di = buffer.off;
  Request(name, kFossilDriverInfo, 0);
  auto at = [buffer](uint16_t offset) { return FarAdvance(buffer, offset); };
  info->structure_size = FarRead16(at(kInfoSize));
  info->major_version = FarRead8(at(kInfoMajor));
  info->minor_version = FarRead8(at(kInfoMinor));
  info->identification =
      MakeFar(FarRead16(at(uint16_t(kInfoIdent + 2))), FarRead16(at(kInfoIdent)));
  info->input_size = FarRead16(at(kInfoInputSize));
  info->input_free = FarRead16(at(kInfoInputFree));
  info->output_size = FarRead16(at(kInfoOutputSize));
  info->output_free = FarRead16(at(kInfoOutputFree));
  info->screen_width = FarRead8(at(kInfoWidth));
  info->screen_height = FarRead8(at(kInfoHeight));
  info->baud_mask = FarRead8(at(kInfoBaud));
}

void ActivateFossilDriver() {
  port_driver.open_port = FossilOpenPort;
  port_driver.open_port_keep = FossilOpenPortKeep;
  port_driver.close_port = FossilClosePort;
  port_driver.set_line_params = FossilSetLineParams;
  port_driver.get_line_params = FossilGetLineParams;
  port_driver.set_control_lines = FossilSetControlLines;
  port_driver.get_control_lines = FossilGetControlLines;
  port_driver.read_char = FossilReadChar;
  port_driver.peek_input = FossilPeekInput;
  port_driver.write_char = FossilWriteChar;
  port_driver.kick_transmitter = FossilKickTransmitter;
  port_driver.input_ready = FossilInputReady;
  port_driver.output_ready = FossilOutputReady;
  port_driver.send_break_signal = FossilNotSupported;
  port_driver.resume_port = FossilPortFlag;
  port_driver.suspend_port = FossilPortFlag;
  port_driver.save_port_state = FossilPortState;
  port_driver.restore_port_state = FossilPortState;
  port_driver.report_error = ReportPortError;
  port_driver.read_line_status = FossilReadLineStatus;
  port_driver.read_modem_status = FossilReadModemStatus;
  port_driver.set_hardware_flow = FossilSetHardwareFlow;
  port_driver.hardware_flow_state = FossilHardwareFlowState;
  port_driver.set_software_flow = FossilSetSoftwareFlow;
  port_driver.software_flow_state = FossilSoftwareFlowState;
  port_driver.set_flow_chars = FossilSetFlowChars;
  port_driver.buffer_counts = FossilBufferCounts;
  port_driver.purge_buffers = FossilPurgeBuffers;
  port_driver.set_port_address = FossilSetPortAddress;
}

void FossilDriverInit() {
  ActivateFossilDriver();
}

bool FossilDriverInstalled() {
  const FarPtr handler = GetVector(kFossilVector);
  if (FarIsNull(handler)) return false;
  return FarRead16(FarAdvance(handler, kFossilSignatureOffset)) == kFossilSignature;
}
