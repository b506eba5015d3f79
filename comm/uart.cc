#include "comm/uart.h"

#include "platform/pic.h"
#include "platform/uart_regs.h"

const char* const kUartKindLabels[kUartKinds] = {"No UART", "8250B", "8250A/16450", "16550",
                                                 "16550A"};

uint16_t uart_base_table[kPortNames] = {0x3F8, 0x2F8, 0x3E8, 0x2E8, 0x4220, 0x4228, 0x5220, 0x5228};
uint8_t uart_irq_table[kPortNames] = {4, 3, 4, 3, 3, 3, 3, 3};
uint8_t uart_vector_table[kPortNames] = {PicIrqVector(4), PicIrqVector(3), PicIrqVector(4),
                                         PicIrqVector(3), PicIrqVector(3), PicIrqVector(3),
                                         PicIrqVector(3), PicIrqVector(3)};
uint8_t com34_selection = kCom34Detect;

namespace {

// COM3 and COM4 (names 2 and 3) on a PS/2 and on everything else.
constexpr uint16_t kPs2Bases[2] = {0x3220, 0x3228};
constexpr uint8_t kPs2Irqs[2] = {3, 3};
constexpr uint8_t kPs2Vectors[2] = {PicIrqVector(3), PicIrqVector(3)};
constexpr uint16_t kStandardBases[2] = {0x3E8, 0x2E8};
constexpr uint8_t kStandardIrqs[2] = {4, 3};
constexpr uint8_t kStandardVectors[2] = {PicIrqVector(4), PicIrqVector(3)};

// Line control encoding by parity (None, Odd, Even, Mark, Space), data bits 5-8, stop bits 1-2.
constexpr uint8_t kParityBits[5] = {0x00, kLcrParityEnable, kLcrParityEnable | kLcrEvenParity,
                                    kLcrParityEnable | kLcrStickParity,
                                    kLcrParityEnable | kLcrEvenParity | kLcrStickParity};
constexpr uint8_t kDataBits[4] = {0, 1, 2, 3};
constexpr uint8_t kStopBits[2] = {0x00, kLcrTwoStopBits};

// FIFO control values: trigger levels 1, 4, 8, 14, and what the kind test writes.
constexpr uint8_t kFifoEnable = kFcrEnable | kFcrTrigger1;
constexpr uint8_t kFifoOff = 0x00;
constexpr uint8_t kFifoKindTest = kFcrEnable | kFcrTrigger14;
constexpr uint8_t kScratchPattern = 0xF0;
constexpr uint8_t kFifoTriggers[4] = {kFcrEnable | kFcrTrigger1, kFcrEnable | kFcrTrigger4,
                                      kFcrEnable | kFcrTrigger8, kFcrEnable | kFcrTrigger14};

// Interrupt enable while idle (received data, line status, modem status) and while sending.
constexpr uint8_t kIerIdle = kIerReceivedData | kIerLineStatus | kIerModemStatus;
constexpr uint8_t kIerSending = kIerIdle | kIerHoldingEmpty;
// The delta bits of the modem status copy that accumulate until someone masks them.
constexpr uint8_t kMsrKeptDeltas = kMsrDeltaCts | kMsrDeltaDsr | kMsrDeltaDcd;

// How long a status wait polls before it gives up (a chip that stopped answering must not hang
// the machine, least of all inside the interrupt handler).
constexpr uint16_t kStatusPolls = 30000;
// Passes of the handler's dispatch loop before it returns anyway.
constexpr int kHandlerPasses = 256;

constexpr uint16_t kMinRing = 10;
constexpr uint16_t kMaxRing = 65521;

// The handler slots: which serve a port, the machine layer's hook slot behind each (-1 while
// not hooked), the entry the hook put into the interrupt table, and the IRQ it serves.
uint8_t handler_in_use[kUartTableSlots];
int hook_slot[kUartTableSlots];
FarPtr hook_entry[kUartTableSlots];
uint8_t hook_irq[kUartTableSlots];

bool WaitLineStatus(PortRecord* port, uint8_t bit) {
  for (uint16_t i = 0; i < kStatusPolls; ++i) {
    uint8_t lsr = UartRead(port->base_address, kUartLsr);
    // Reading the status clears its error bits; keep them for the next ReadChar.
    port->line_status_copy = uint8_t(port->line_status_copy | (lsr & kLsrErrorBits));
    if (lsr & bit) return true;
  }
  return false;
}

// Writes a character straight to the chip, past the ring (XON and XOFF go out at once).
void SendNow(PortRecord* port, uint8_t c) {
  WaitLineStatus(port, kLsrHoldingEmpty);
  UartWrite(port->base_address, kUartThr, c);
}

// Reads the registers whose reading clears pending conditions.
void ClearPending(uint16_t base) {
  UartRead(base, kUartLsr);
  UartRead(base, kUartMsr);
  UartRead(base, kUartRbr);
  UartRead(base, kUartIir);
}

void ReadStatusCopies(PortRecord* port) {
  port->line_status_copy = UartRead(port->base_address, kUartLsr);
  port->modem_status_copy = UartRead(port->base_address, kUartMsr);
  UartRead(port->base_address, kUartRbr);
  UartRead(port->base_address, kUartIir);
}

void AdvanceRing(FarPtr* p, FarPtr start, FarPtr end) {
  p->off = uint16_t(p->off + 1);
  if (p->off == end.off) *p = start;
}

// The transmit step, from the handler and from the main program (with interrupts disabled).
// `burst` characters at most go to the chip at once: one, or a whole transmit FIFO's worth when
// the handler has just seen the FIFOs on and the holding register empty (the FIFO is empty then,
// and one interrupt per sixteen characters leaves the CPU time that one per character takes).
void TransmitStep(PortRecord* port, int burst = 1) {
  if ((port->modem_status_copy ^ port->cts_dsr_expected) & port->cts_dsr_mask) {
    port->transmit_blocked = kBlockedByLines;
    return;
  }
  if (port->xonxoff_options & kXonXoffObey) {
    port->transmit_blocked = kBlockedByXoff;
    if (port->xoff_received) return;
  }
  if (port->output_count == 0) return;
  uint16_t base = port->base_address;
  port->interrupt_enable_copy = kIerSending;
  UartWrite(base, kUartIer, kIerSending);
  port->transmit_interrupt_on = 1;
  WaitLineStatus(port, kLsrHoldingEmpty);
  do {
    UartWrite(base, kUartThr, FarRead8(port->output_tail));
    --port->output_count;
    AdvanceRing(&port->output_tail, port->output_start, port->output_end);
  } while (--burst > 0 && port->output_count != 0);
  port->transmitter_idle = 0;
  port->transmit_blocked = kNotBlocked;
}

void ReceiveCharacters(PortRecord* port, uint8_t iir) {
  uint16_t base = port->base_address;
  for (;;) {
    uint8_t c = UartRead(base, kUartRbr);
    port->last_received = c;
    bool flow_char = false;
    if (port->xonxoff_options & kXonXoffObey) {
      if (c == port->xoff_char) {
        port->xoff_received = 1;
        flow_char = true;
      } else if (c == port->xon_char) {
        port->xoff_received = 0;
        if (port->output_count != 0) TransmitStep(port);
        flow_char = true;
      }
    }
    if (!flow_char) {
      if (port->input_count < port->input_size) {
        FarWrite8(port->input_head, c);
        ++port->input_count;
        AdvanceRing(&port->input_head, port->input_start, port->input_end);
      } else {
        ++port->lost_count;
      }
      // The levels count the characters waiting with this one: the line drops when the
      // off-level-th character is in.
      if ((port->xonxoff_options & kXonXoffSend) && port->input_count >= port->xoff_level &&
          !port->xoff_sent) {
        port->xoff_sent = 1;
        SendNow(port, port->xoff_char);
      }
      if (port->flow_lines_mask != 0 && port->input_count >= port->flow_off_level &&
          !port->flow_lines_dropped) {
        port->modem_control_copy = uint8_t(port->modem_control_copy ^ port->flow_lines_mask);
        UartWrite(base, kUartMcr, port->modem_control_copy);
        port->flow_lines_dropped = 1;
      }
    }
    // With the FIFOs on, one interrupt empties the receive FIFO.
    if (!(iir & kIirFifoBits)) return;
    uint8_t lsr = UartRead(base, kUartLsr);
    port->line_status_copy = uint8_t(port->line_status_copy | lsr);
    if (!(lsr & kLsrDataReady)) return;
  }
}

void EndOfInterrupt(bool slave) {
  if (slave) PortOut8(kPicSlaveCommand, kPicEndOfInterrupt);
  PortOut8(kPicMasterCommand, kPicEndOfInterrupt);
}

void ServiceHandler(uint8_t k) {
  PortRecord* port = port_table[k - 1];
  if (port == nullptr) {
    EndOfInterrupt(PicIrqOnSlave(hook_irq[k - 1]));
    return;
  }
  uint16_t base = port->base_address;
  uint8_t iir = UartRead(base, kUartIir);
  for (int pass = 0; !(iir & kIirNoInterrupt) && pass < kHandlerPasses; ++pass) {
    switch (iir & kIirIdMask) {
      case kIirLineStatus: {
        uint8_t lsr = UartRead(base, kUartLsr);
        port->line_status_copy = uint8_t(port->line_status_copy | lsr);
        if (lsr & kLsrBreak) port->break_received = 1;
        break;
      }
      case kIirReceivedData:
        ReceiveCharacters(port, iir);
        break;
      case kIirHoldingEmpty:
        port->transmitter_idle = 1;
        port->line_status_copy = uint8_t(port->line_status_copy | UartRead(base, kUartLsr));
        if (port->output_count != 0 && port->transmit_blocked == kNotBlocked) {
          TransmitStep(port, (iir & kIirFifoBits) == kIirFifoBits ? kUartFifoDepth : 1);
        } else {
          port->interrupt_enable_copy = kIerIdle;
          UartWrite(base, kUartIer, kIerIdle);
          port->transmit_interrupt_on = 0;
        }
        break;
      default: {
        uint8_t msr = UartRead(base, kUartMsr);
        // The delta bits of CTS, DSR and DCD accumulate until someone masks them.
        port->modem_status_copy = uint8_t(msr | (port->modem_status_copy & kMsrKeptDeltas));
        // A CTS change can release held output.
        if (port->output_count != 0) TransmitStep(port);
        break;
      }
    }
    iir = UartRead(base, kUartIir);
  }
  EndOfInterrupt((port->options & kOptionSlaveIrq) != 0);
  // The controllers see edges: a condition that came up while the handler ran would leave the
  // line high without a new edge. Dropping the enables and putting them back makes one.
  if (!port->no_scratch) {
    uint8_t ier = UartRead(base, kUartIer);
    UartWrite(base, kUartIer, 0);
    UartWrite(base, kUartIer, ier);
  }
}

bool UartHandler1() {
  ServiceHandler(1);
  return true;
}
bool UartHandler2() {
  ServiceHandler(2);
  return true;
}
bool UartHandler3() {
  ServiceHandler(3);
  return true;
}
bool UartHandler4() {
  ServiceHandler(4);
  return true;
}
bool UartHandler5() {
  ServiceHandler(5);
  return true;
}
bool UartHandler6() {
  ServiceHandler(6);
  return true;
}
bool UartHandler7() {
  ServiceHandler(7);
  return true;
}
bool UartHandler8() {
  ServiceHandler(8);
  return true;
}

InterruptHandler handler_entries[kUartTableSlots];

// Points the port's vector at its handler entry; the machine layer's hook is taken once and kept
// until the port closes, so that a vector put back and installed again (around a DOS shell)
// always finds a live entry.
bool InstallVector(PortRecord* port) {
  int k = port->handler_slot - 1;
  if (hook_slot[k] < 0) {
    hook_slot[k] = HookInterrupt(port->vector, handler_entries[k]);
    if (hook_slot[k] < 0) return false;
    hook_entry[k] = GetVector(port->vector);
  } else {
    SetVector(port->vector, hook_entry[k]);
  }
  hook_irq[k] = port->irq;
  return true;
}

void ReleaseHook(PortRecord* port) {
  int k = port->handler_slot - 1;
  if (k < 0 || k >= kUartTableSlots || hook_slot[k] < 0) return;
  UnhookInterrupt(hook_slot[k]);
  hook_slot[k] = -1;
}

void MaskIrq(uint8_t irq) {
  uint16_t port = PicMaskPort(irq);
  PortOut8(port, uint8_t(PortIn8(port) | PicIrqBit(irq)));
}

void UnmaskIrq(uint8_t irq) {
  uint16_t port = PicMaskPort(irq);
  PortOut8(port, uint8_t(PortIn8(port) & ~PicIrqBit(irq)));
  if (PicIrqOnSlave(irq)) {
    PortOut8(kPicMasterMask, uint8_t(PortIn8(kPicMasterMask) & ~kPicCascadeBit));
  }
}

void ApplyCom34Selection(uint8_t name) {
  uint8_t set = com34_selection;
  if (set == kCom34Detect) set = IsPS2Machine() ? kCom34Ps2 : kCom34Standard;
  int i = name - 2;
  if (set == kCom34Ps2) {
    uart_base_table[name] = kPs2Bases[i];
    uart_irq_table[name] = kPs2Irqs[i];
    uart_vector_table[name] = kPs2Vectors[i];
  } else if (set == kCom34Standard) {
    uart_base_table[name] = kStandardBases[i];
    uart_irq_table[name] = kStandardIrqs[i];
    uart_vector_table[name] = kStandardVectors[i];
  }
}

void ReleaseRecord(PortRecord** record) {
  ReleaseFarBlock(&(*record)->input_start);
  ReleaseFarBlock(&(*record)->output_start);
  void* p = *record;
  ReleaseBlock(&p, sizeof(PortRecord));
  *record = nullptr;
}

void FreeSlots(PortRecord* port) {
  ReleaseHook(port);
  if (port->handler_slot >= 1 && port->handler_slot <= kUartTableSlots) {
    handler_in_use[port->handler_slot - 1] = 0;
  }
  if (port->table_slot >= 1 && port->table_slot <= kPortTableSlots) {
    port_table[port->table_slot - 1] = nullptr;
  }
}

// ---- The driver operations ----
void UartSetControlLines(PortRecord* port, bool dtr, bool rts);
void UartSuspendPort(PortRecord* port, bool restore_vector);
void UartResumePort(PortRecord* port, bool install_vector);
void UartGetLineParams(PortRecord* port, int32_t* baud, uint8_t* parity, uint8_t* data_bits,
                       uint8_t* stop_bits, bool from_hardware);
void UartClosePort(PortRecord** port);

void UartOpenPortKeep(PortRecord** port, uint8_t name, uint16_t input_size, uint16_t output_size) {
  SetCommStatus(kCommOk);
  *port = nullptr;
  if (name >= kPortNames) {
    SetCommStatus(kCommBadArgument);
    return;
  }
  if (!InRange(input_size, kMinRing, kMaxRing) || !InRange(output_size, kMinRing, kMaxRing)) {
    SetCommStatus(kCommBadSize);
    return;
  }
  void* memory = nullptr;
  if (!TryAlloc(&memory, sizeof(PortRecord))) {
    SetCommStatus(kCommNoMemory);
    return;
  }
  PortRecord* rec = static_cast<PortRecord*>(memory);
  *rec = PortRecord{};
  if (!TryAllocFar(&rec->input_start, input_size) ||
      !TryAllocFar(&rec->output_start, output_size)) {
    ReleaseRecord(&rec);
    SetCommStatus(kCommNoMemory);
    return;
  }
  if (name == 2 || name == 3) ApplyCom34Selection(name);
  uint16_t base = uart_base_table[name];
  rec->base_address = base;
  rec->vector = uart_vector_table[name];
  rec->name = name;
  if (!UartLooksPresent(base) || !UartAnswers(base)) {
    ReleaseRecord(&rec);
    SetCommStatus(kCommNoUart);
    return;
  }
  SaveUartRegs(base, &rec->saved_state);
  uint8_t slot = FreePortSlot(1, kUartTableSlots);
  if (slot == 0 || handler_in_use[slot - 1]) {
    ReleaseRecord(&rec);
    SetCommStatus(kCommNoSlot);
    return;
  }
  rec->table_slot = slot;
  rec->handler_slot = slot;
  rec->options = kUartDefaultOptions;
  rec->xon_char = kDefaultXon;
  rec->xoff_char = kDefaultXoff;
  rec->buffered = 1;
  rec->output_buffered = 1;
  rec->transmitter_idle = 1;
  rec->close_routine = UartClosePort;
  rec->error_routine = DefaultPortErrorRoutine;
  rec->abort_check = DefaultAbortCheck;
  rec->user_pointer = MakeFar(0, 0);
  rec->input_size = input_size;
  rec->output_size = output_size;
  rec->input_head = rec->input_tail = rec->input_start;
  rec->input_end = MakeFar(rec->input_start.seg, input_size);
  rec->output_head = rec->output_tail = rec->output_start;
  rec->output_end = MakeFar(rec->output_start.seg, output_size);
  rec->no_scratch = UartKind(base, false) == kUart8250B;
  int32_t baud;
  uint8_t parity, data_bits, stop_bits;
  UartGetLineParams(rec, &baud, &parity, &data_bits, &stop_bits, true);
  rec->line_control_copy = 0;
  rec->modem_control_copy = UartRead(base, kUartMcr);
  rec->irq = uart_irq_table[name];
  port_table[slot - 1] = rec;
  handler_in_use[slot - 1] = 1;
  UartSuspendPort(rec, false);
  UartResumePort(rec, true);
  if (hook_slot[slot - 1] < 0) {
    // No entry stub was free for the handler.
    UartSuspendPort(rec, false);
    FreeSlots(rec);
    ReleaseRecord(&rec);
    SetCommStatus(kCommNoSlot);
    return;
  }
  *port = rec;
}

void UartSetLineParams(PortRecord* port, int32_t baud, uint8_t parity, uint8_t data_bits,
                       uint8_t stop_bits) {
  SetCommStatus(kCommOk);
  if (baud != 0 && (baud < 10 || baud > int32_t(kUartClockBaud))) {
    ReportError(port, kCommReported + kCommBadBaud);
    return;
  }
  if (parity > kParitySpace || data_bits < 5 || data_bits > 8 || stop_bits < 1 || stop_bits > 2) {
    ReportError(port, kCommReported + kCommBadArgument);
    return;
  }
  uint16_t base = port->base_address;
  if (baud != 0) {
    uint16_t divisor = uint16_t(kUartClockBaud / uint32_t(baud));
    uint16_t flags = DisableInterrupts();
    UartWrite(base, kUartLcr, kLcrDlab);
    UartWrite(base, kUartDll, uint8_t(divisor & 0xFF));
    UartWrite(base, kUartDlm, uint8_t(divisor >> 8));
    UartWrite(base, kUartLcr, port->line_control_copy);
    RestoreInterrupts(flags);
    port->baud = baud;
  }
  uint8_t lcr = uint8_t(kParityBits[parity] | kDataBits[data_bits - 5] | kStopBits[stop_bits - 1]);
  UartWrite(base, kUartLcr, lcr);
  port->line_control_copy = lcr;
  port->parity = parity;
  port->data_bits = data_bits;
  port->stop_bits = stop_bits;
  if (baud != 0) ReadStatusCopies(port);
}

void UartOpenPort(PortRecord** port, uint8_t name, int32_t baud, uint8_t parity, uint8_t data_bits,
                  uint8_t stop_bits, uint16_t input_size, uint16_t output_size, uint16_t options) {
  UartOpenPortKeep(port, name, input_size, output_size);
  if (*port == nullptr) return;
  PortRecord* rec = *port;
  UartSetLineParams(rec, baud, parity, data_bits, stop_bits);
  if (CommStatus() != kCommOk) {
    uint16_t status = CommStatus();
    UartSuspendPort(rec, true);
    FreeSlots(rec);
    ReleaseRecord(port);
    SetCommStatus(status);
    return;
  }
  rec->options = uint16_t((options & ~kProtectedOptions) | (rec->options & kProtectedOptions));
  bool raise = (options & kOptionRaiseOnOpen) != 0;
  UartSetControlLines(rec, raise, raise);
}

void UartClosePort(PortRecord** port) {
  SetCommStatus(kCommOk);
  PortRecord* rec = *port;
  if (rec == nullptr) return;
  uint16_t base = rec->base_address;
  UartSuspendPort(rec, false);
  ReleaseHook(rec);
  if (rec->options & kOptionRestoreAll) {
    RestoreUartRegs(base, &rec->saved_state);
  } else {
    SetVector(rec->vector, rec->saved_state.vector);
    rec->modem_control_copy = uint8_t(rec->modem_control_copy & ~kMcrOut2);
    UartWrite(base, kUartMcr, rec->modem_control_copy);
  }
  if (rec->options & kOptionDropOnClose) UartWrite(base, kUartMcr, 0);
  ClearPending(base);
  FreeSlots(rec);
  ReleaseRecord(&rec);
  *port = nullptr;
}

void UartGetLineParams(PortRecord* port, int32_t* baud, uint8_t* parity, uint8_t* data_bits,
                       uint8_t* stop_bits, bool from_hardware) {
  SetCommStatus(kCommOk);
  if (from_hardware) {
    uint16_t base = port->base_address;
    uint16_t flags = DisableInterrupts();
    // Changing the divisor latch bit while a character goes out would garble it.
    WaitLineStatus(port, kLsrTransmitterEmpty);
    uint8_t lcr = UartRead(base, kUartLcr);
    UartWrite(base, kUartLcr, uint8_t(lcr | kLcrDlab));
    uint16_t divisor = uint16_t(UartRead(base, kUartDll) | (UartRead(base, kUartDlm) << 8));
    UartWrite(base, kUartLcr, lcr);
    RestoreInterrupts(flags);
    port->baud = divisor == 0 ? int32_t(kUartClockBaud) : int32_t(kUartClockBaud / divisor);
    port->data_bits = uint8_t((lcr & kLcrWordLengthMask) + 5);
    port->stop_bits = (lcr & kLcrTwoStopBits) ? 2 : 1;
    port->parity = kParityNone;
    for (uint8_t parity = kParityOdd; parity <= kParitySpace; ++parity) {
      if ((lcr & kLcrParityMask) == kParityBits[parity]) port->parity = parity;
    }
  }
  *baud = port->baud;
  *parity = port->parity;
  *data_bits = port->data_bits;
  *stop_bits = port->stop_bits;
}

void UartSetControlLines(PortRecord* port, bool dtr, bool rts) {
  SetCommStatus(kCommOk);
  uint8_t mcr = uint8_t(kMcrOut2 | (dtr ? kMcrDtr : 0) | (rts ? kMcrRts : 0));
  UartWrite(port->base_address, kUartMcr, mcr);
  port->modem_control_copy = mcr;
}

void UartGetControlLines(PortRecord* port, bool* dtr, bool* rts) {
  SetCommStatus(kCommOk);
  port->modem_control_copy = UartRead(port->base_address, kUartMcr);
  *dtr = (port->modem_control_copy & kMcrDtr) != 0;
  *rts = (port->modem_control_copy & kMcrRts) != 0;
}

void UartReadChar(PortRecord* port, uint8_t* c) {
  SetCommStatus(kCommOk);
  if (port->input_count == 0) {
    *c = 0xFF;
    ReportError(port, kCommReported + kCommBufferEmpty);
    SetCommStatus(kCommBufferEmpty);
    return;
  }
  *c = FarRead8(port->input_tail);
  AdvanceRing(&port->input_tail, port->input_start, port->input_end);
  // The handler raises the count: lower it with the handler held off. (A locked decrement
  // would do on a real CPU, but DOSBox drops `lock dec` with an address-size prefix, which is
  // how clang encodes it in 16-bit code.)
  uint16_t code = kCommOk;
  uint16_t flags = DisableInterrupts();
  --port->input_count;
  uint8_t lsr = port->line_status_copy;
  if (lsr & kLsrOverrun) {
    code = kCommOverrun;
  } else if (lsr & kLsrParityError) {
    code = kCommParityError;
  } else if (lsr & kLsrFramingError) {
    code = kCommFramingError;
  }
  if (code != kCommOk) {
    port->line_status_copy = uint8_t(lsr & ~(kLsrOverrun | kLsrParityError | kLsrFramingError));
  } else if (port->lost_count != 0) {
    code = kCommBufferFull;
    port->lost_count = 0;
  }
  if (port->flow_lines_dropped && port->input_count < port->flow_on_level) {
    port->modem_control_copy = uint8_t(port->modem_control_copy ^ port->flow_lines_mask);
    UartWrite(port->base_address, kUartMcr, port->modem_control_copy);
    port->flow_lines_dropped = 0;
  }
  if (port->xonxoff_options != 0 && port->xoff_sent && port->input_count < port->xon_level) {
    port->xoff_sent = 0;
    SendNow(port, port->xon_char);
  }
  RestoreInterrupts(flags);
  if (code != kCommOk) ReportError(port, uint16_t(code + kCommReported));
}

void UartPeekInput(PortRecord* port, uint8_t* c, uint16_t position) {
  SetCommStatus(kCommOk);
  if (position == 0 || position > port->input_size) {
    ReportError(port, kCommReported + kCommBadArgument);
    return;
  }
  if (position > port->input_count) {
    *c = 0xFF;
    ReportError(port, kCommReported + kCommBufferEmpty);
    SetCommStatus(kCommBufferEmpty);
    return;
  }
  uint32_t off = uint32_t(port->input_tail.off) + (position - 1);
  if (off >= port->input_end.off) off -= port->input_size;
  *c = FarRead8(MakeFar(port->input_start.seg, uint16_t(off)));
}

void UartKickTransmitter(PortRecord* port) {
  uint16_t flags = DisableInterrupts();
  if (port->transmitter_idle) TransmitStep(port);
  RestoreInterrupts(flags);
}

void UartWriteChar(PortRecord* port, uint8_t c) {
  SetCommStatus(kCommOk);
  if (!port->output_buffered) {
    if (UartRead(port->base_address, kUartLsr) & kLsrHoldingEmpty) {
      UartWrite(port->base_address, kUartThr, c);
    } else {
      ReportError(port, kCommReported + kCommBufferFull);
    }
    return;
  }
  if (port->output_count >= port->output_size) {
    ReportError(port, kCommReported + kCommBufferFull);
    return;
  }
  uint16_t flags = DisableInterrupts();
  FarWrite8(port->output_head, c);
  ++port->output_count;
  AdvanceRing(&port->output_head, port->output_start, port->output_end);
  if (port->transmitter_idle) TransmitStep(port);
  RestoreInterrupts(flags);
}

bool UartInputReady(PortRecord* port) {
  return port->input_count != 0;
}
bool UartOutputReady(PortRecord* port) {
  return port->output_count < port->output_size;
}

void UartSendBreakSignal(PortRecord* port) {
  SetCommStatus(kCommOk);
  uint16_t base = port->base_address;
  uint16_t flags = DisableInterrupts();
  WaitLineStatus(port, kLsrHoldingEmpty);
  UartWrite(base, kUartThr, 0);
  WaitLineStatus(port, kLsrHoldingEmpty);
  uint8_t lcr = UartRead(base, kUartLcr);
  UartWrite(base, kUartLcr, uint8_t(lcr | kLcrBreak));
  WaitLineStatus(port, kLsrTransmitterEmpty);
  UartWrite(base, kUartLcr, lcr);
  RestoreInterrupts(flags);
}

void UartResumePort(PortRecord* port, bool install_vector) {
  SetCommStatus(kCommOk);
  uint16_t base = port->base_address;
  uint16_t flags = DisableInterrupts();
  port->interrupt_enable_copy = kIerIdle;
  UartWrite(base, kUartIer, 0);
  UartWrite(base, kUartIer, kIerIdle);
  ReadStatusCopies(port);
  port->irq = uart_irq_table[port->name];
  if (!PicIrqOnSlave(port->irq)) {
    port->options = uint16_t(port->options & ~kOptionSlaveIrq);
  } else {
    port->options = uint16_t(port->options | kOptionSlaveIrq);
  }
  if (install_vector) InstallVector(port);
  UnmaskIrq(port->irq);
  port->modem_control_copy = uint8_t(UartRead(base, kUartMcr) | kMcrOut2);
  UartWrite(base, kUartMcr, port->modem_control_copy);
  port->transmitter_idle = 1;
  port->transmit_interrupt_on = 0;
  RestoreInterrupts(flags);
}

void UartSuspendPort(PortRecord* port, bool restore_vector) {
  SetCommStatus(kCommOk);
  uint16_t base = port->base_address;
  uint16_t flags = DisableInterrupts();
  port->modem_control_copy = uint8_t(port->modem_control_copy & ~kMcrOut2);
  UartWrite(base, kUartMcr, port->modem_control_copy);
  UartWrite(base, kUartIer, 0);
  ClearPending(base);
  MaskIrq(port->irq);
  if (restore_vector) SetVector(port->vector, port->saved_state.vector);
  RestoreInterrupts(flags);
}

void UartSavePortState(PortRecord* port, SavedUartState* block) {
  SetCommStatus(kCommOk);
  SaveUartRegs(port->base_address, block);
}

void UartRestorePortState(PortRecord* port, SavedUartState* block) {
  SetCommStatus(kCommOk);
  RestoreUartRegs(port->base_address, block);
  ReadStatusCopies(port);
}

uint8_t UartReadLineStatus(PortRecord* port) {
  SetCommStatus(kCommOk);
  port->line_status_copy = UartRead(port->base_address, kUartLsr);
  return port->line_status_copy;
}

uint8_t UartReadModemStatus(PortRecord* port) {
  SetCommStatus(kCommOk);
  return port->modem_status_copy;
}

void UartSetHardwareFlow(PortRecord* port, bool enable, uint16_t off_level, uint16_t on_level,
                         uint8_t options) {
  SetCommStatus(kCommOk);
  if (!enable) {
    port->cts_dsr_mask = 0;
    port->flow_lines_mask = 0;
    return;
  }
  if (options == 0) {
    ReportError(port, kCommReported + kCommBadArgument);
    return;
  }
  if ((options & (kFlowDropDtr | kFlowDropRts)) &&
      !(InRange(off_level, 10, port->input_size) && InRange(on_level, 10, off_level))) {
    ReportError(port, kCommReported + kCommBadSize);
    return;
  }
  uint8_t mask = 0, expected = 0, lines = 0, asserted = 0;
  if (options & kFlowHoldOnDsr) {
    mask |= kMsrDsr;
    expected |= kMsrDsr;
    if (options & kFlowDsrInverted) expected = uint8_t(expected & ~kMsrDsr);
  }
  if (options & kFlowHoldOnCts) {
    mask |= kMsrCts;
    expected |= kMsrCts;
    if (options & kFlowCtsInverted) expected = uint8_t(expected & ~kMsrCts);
  }
  if (options & kFlowDropDtr) {
    lines |= kMcrDtr;
    asserted |= kMcrDtr;
    if (options & kFlowDtrInverted) asserted = uint8_t(asserted & ~kMcrDtr);
  }
  if (options & kFlowDropRts) {
    lines |= kMcrRts;
    asserted |= kMcrRts;
    if (options & kFlowRtsInverted) asserted = uint8_t(asserted & ~kMcrRts);
  }
  uint16_t flags = DisableInterrupts();
  port->cts_dsr_mask = mask;
  port->cts_dsr_expected = expected;
  port->flow_lines_mask = lines;
  port->flow_lines_asserted = asserted;
  port->flow_off_level = off_level;
  port->flow_on_level = on_level;
  RestoreInterrupts(flags);
}

uint8_t UartHardwareFlowState(PortRecord* port) {
  SetCommStatus(kCommOk);
  if (port->cts_dsr_mask == 0 && port->flow_lines_mask == 0) return kFlowOff;
  bool held = ((port->modem_status_copy ^ port->cts_dsr_expected) & port->cts_dsr_mask) != 0;
  bool dropped = port->flow_lines_dropped != 0;
  if (held && dropped) return kFlowBothHeld;
  if (held) return kFlowWeAreHeld;
  if (dropped) return kFlowWeHoldThem;
  return kFlowRunning;
}

void UartSetSoftwareFlow(PortRecord* port, bool enable, uint16_t xoff_level, uint16_t xon_level,
                         uint8_t options) {
  SetCommStatus(kCommOk);
  if (!enable) {
    port->xonxoff_options = 0;
    return;
  }
  if ((options & kXonXoffSend) &&
      !(InRange(xoff_level, 10, port->input_size) && InRange(xon_level, 10, xoff_level))) {
    ReportError(port, kCommReported + kCommBadSize);
    return;
  }
  uint16_t flags = DisableInterrupts();
  port->xonxoff_options = options;
  port->xoff_level = xoff_level;
  port->xon_level = xon_level;
  port->xoff_received = 0;
  port->xoff_sent = 0;
  RestoreInterrupts(flags);
}

uint8_t UartSoftwareFlowState(PortRecord* port) {
  SetCommStatus(kCommOk);
  if (port->xonxoff_options == 0) return kFlowOff;
  if (port->xoff_sent && port->xoff_received) return kFlowBothHeld;
  if (port->xoff_sent) return kFlowWeHoldThem;
  if (port->xoff_received) return kFlowWeAreHeld;
  return kFlowRunning;
}

void UartSetFlowChars(PortRecord* port, uint8_t xon, uint8_t xoff, bool release) {
  SetCommStatus(kCommOk);
  if (release) {
    port->xoff_received = 0;
    if (port->output_count != 0) UartKickTransmitter(port);
  }
  if (xon != xoff) {
    port->xon_char = xon;
    port->xoff_char = xoff;
  }
}

void UartBufferCounts(PortRecord* port, uint16_t* input_free, uint16_t* output_free,
                      uint16_t* input_used, uint16_t* output_used) {
  SetCommStatus(kCommOk);
  uint16_t in = port->input_count;
  uint16_t out = port->output_count;
  *input_free = uint16_t(port->input_size - in);
  *output_free = uint16_t(port->output_size - out);
  *input_used = in;
  *output_used = out;
}

void UartPurgeBuffers(PortRecord* port, bool input, bool output) {
  SetCommStatus(kCommOk);
  if (input) {
    uint16_t flags = DisableInterrupts();
    port->input_tail = port->input_head;
    port->input_count = 0;
    RestoreInterrupts(flags);
    if (port->flow_lines_dropped) {
      uint8_t mcr = port->modem_control_copy;
      bool dtr = (port->flow_lines_mask & kMcrDtr) ? (port->flow_lines_asserted & kMcrDtr) != 0
                                                   : (mcr & kMcrDtr) != 0;
      bool rts = (port->flow_lines_mask & kMcrRts) ? (port->flow_lines_asserted & kMcrRts) != 0
                                                   : (mcr & kMcrRts) != 0;
      UartSetControlLines(port, dtr, rts);
      port->flow_lines_dropped = 0;
    }
    if (port->xonxoff_options != 0 && port->xoff_sent) {
      port->xoff_sent = 0;
      UartWriteChar(port, port->xon_char);
    }
  }
  if (output) {
    uint16_t flags = DisableInterrupts();
    port->output_tail = port->output_head;
    port->output_count = 0;
    RestoreInterrupts(flags);
  }
}

void UartSetPortAddress(uint8_t name, uint16_t base, uint8_t irq, uint8_t vector) {
  SetCommStatus(kCommOk);
  if (name >= kPortNames) {
    SetCommStatus(kCommBadArgument);
    return;
  }
  // An IRQ beyond the controllers, or a vector that no IRQ reaches, would hook or unmask
  // something else entirely.
  if (irq >= kPicIrqCount || (vector != 0 && irq == 0 && PicVectorIrq(vector) >= kPicIrqCount)) {
    SetCommStatus(kCommBadArgument);
    return;
  }
  if (base != 0) uart_base_table[name] = base;
  if (irq != 0) {
    uart_irq_table[name] = irq;
    if (vector == 0) uart_vector_table[name] = PicIrqVector(irq);
  }
  if (vector != 0) {
    uart_vector_table[name] = vector;
    if (irq == 0) uart_irq_table[name] = PicVectorIrq(vector);
  }
  if (name == 2 || name == 3) com34_selection = kCom34Keep;
}

}  // namespace

uint8_t UartRead(uint16_t base, uint16_t reg) {
  return PortIn8(uint16_t(base + reg));
}

void UartWrite(uint16_t base, uint16_t reg, uint8_t value) {
  PortOut8(uint16_t(base + reg), value);
}

bool UartLooksPresent(uint16_t base) {
  return (UartRead(base, kUartIer) & ~kIerImplemented) == 0 &&
         (UartRead(base, kUartIir) & kIirZeroBits) == 0 &&
         (UartRead(base, kUartMcr) & ~kMcrImplemented) == 0;
}

bool UartAnswers(uint16_t base) {
  uint8_t saved = UartRead(base, kUartIer);
  UartWrite(base, kUartIer, 0);
  bool answered = UartRead(base, kUartIer) == 0;
  UartWrite(base, kUartIer, saved);
  return answered;
}

uint8_t UartKind(uint16_t base, bool probe) {
  if (probe && !(UartLooksPresent(base) && UartAnswers(base))) return kUartNone;
  uint8_t scratch = UartRead(base, kUartScr);
  UartWrite(base, kUartScr, kScratchPattern);
  if (UartRead(base, kUartScr) != kScratchPattern) return kUart8250B;
  UartWrite(base, kUartScr, scratch);
  uint8_t before = UartRead(base, kUartIir);
  UartWrite(base, kUartFcr, kFifoKindTest);
  uint8_t after = UartRead(base, kUartIir);
  if ((before & kIirFifoBits) != kIirFifoBits) {
    UartWrite(base, kUartFcr, kFifoEnable);
    UartWrite(base, kUartFcr, kFifoOff);
  }
  switch (after & kIirFifoBits) {
    case kIirFifoUnusable:
      return kUart16550;
    case kIirFifoBits:
      return kUart16550A;
    default:
      // 01 only comes from a faulty chip: treat it as one without a usable FIFO.
      return kUart16450;
  }
}

void SetUartFifo(uint16_t base, bool on, uint8_t level) {
  UartWrite(base, kUartFcr, kFifoEnable);
  if (!on) {
    UartWrite(base, kUartFcr, kFifoOff);
    return;
  }
  uint8_t trigger = level >= 14  ? kFifoTriggers[3]
                    : level >= 8 ? kFifoTriggers[2]
                    : level >= 4 ? kFifoTriggers[1]
                                 : kFifoTriggers[0];
  UartWrite(base, kUartFcr, trigger);
}

bool UartFifoOn(uint16_t base) {
  return (UartRead(base, kUartIir) & kIirFifoBits) == kIirFifoBits;
}

void SaveUartRegs(uint16_t base, SavedUartState* block) {
  block->interrupt_enable = UartRead(base, kUartIer);
  block->modem_control = UartRead(base, kUartMcr);
  block->line_control = UartRead(base, kUartLcr);
  uint16_t flags = DisableInterrupts();
  UartWrite(base, kUartLcr, uint8_t(block->line_control | kLcrDlab));
  block->divisor_low = UartRead(base, kUartDll);
  block->divisor_high = UartRead(base, kUartDlm);
  UartWrite(base, kUartLcr, block->line_control);
  RestoreInterrupts(flags);
  block->interrupt_id = UartKind(base, false) == kUart16550A ? UartRead(base, kUartIir) : 0;
  block->vector = MakeFar(0, 0);
  for (uint8_t name = 0; name < kPortNames; ++name) {
    if (uart_base_table[name] == base) {
      block->vector = GetVector(uart_vector_table[name]);
      break;
    }
  }
}

void RestoreUartRegs(uint16_t base, const SavedUartState* block) {
  UartWrite(base, kUartIer, block->interrupt_enable);
  UartWrite(base, kUartMcr, block->modem_control);
  uint16_t flags = DisableInterrupts();
  UartWrite(base, kUartLcr, uint8_t(block->line_control | kLcrDlab));
  UartWrite(base, kUartDll, block->divisor_low);
  UartWrite(base, kUartDlm, block->divisor_high);
  UartWrite(base, kUartLcr, block->line_control);
  RestoreInterrupts(flags);
  if (UartKind(base, false) == kUart16550A) {
    if ((block->interrupt_id & kIirFifoBits) == kIirFifoBits) {
      SetUartFifo(base, true, 8);
    } else {
      SetUartFifo(base, false, 0);
    }
  }
  for (uint8_t name = 0; name < kPortNames; ++name) {
    if (uart_base_table[name] == base) SetVector(uart_vector_table[name], block->vector);
  }
}

bool IsPS2Machine() {
  if (FarRead8(MakeFar(0xF000, 0xFFFE)) > 0xFC) return false;
  Registers r = {};
  r.ax = 0xC000;
  Interrupt(0x15, &r);
  if ((r.flags & kFlagCarry) || (r.es == 0 && r.bx == 0)) return false;
  FarPtr table = MakeFar(r.es, r.bx);
  uint8_t model = FarRead8(FarAdvance(table, 2));
  uint8_t submodel = FarRead8(FarAdvance(table, 3));
  if (submodel & 0x80) return false;
  return model < 0xFC || (model == 0xFC && submodel > 3);
}

void ActivateUartDriver() {
  port_driver.open_port = UartOpenPort;
  port_driver.open_port_keep = UartOpenPortKeep;
  port_driver.close_port = UartClosePort;
  port_driver.set_line_params = UartSetLineParams;
  port_driver.get_line_params = UartGetLineParams;
  port_driver.set_control_lines = UartSetControlLines;
  port_driver.get_control_lines = UartGetControlLines;
  port_driver.read_char = UartReadChar;
  port_driver.peek_input = UartPeekInput;
  port_driver.write_char = UartWriteChar;
  port_driver.kick_transmitter = UartKickTransmitter;
  port_driver.input_ready = UartInputReady;
  port_driver.output_ready = UartOutputReady;
  port_driver.send_break_signal = UartSendBreakSignal;
  port_driver.resume_port = UartResumePort;
  port_driver.suspend_port = UartSuspendPort;
  port_driver.save_port_state = UartSavePortState;
  port_driver.restore_port_state = UartRestorePortState;
  port_driver.report_error = ReportPortError;
  port_driver.read_line_status = UartReadLineStatus;
  port_driver.read_modem_status = UartReadModemStatus;
  port_driver.set_hardware_flow = UartSetHardwareFlow;
  port_driver.hardware_flow_state = UartHardwareFlowState;
  port_driver.set_software_flow = UartSetSoftwareFlow;
  port_driver.software_flow_state = UartSoftwareFlowState;
  port_driver.set_flow_chars = UartSetFlowChars;
  port_driver.buffer_counts = UartBufferCounts;
  port_driver.purge_buffers = UartPurgeBuffers;
  port_driver.set_port_address = UartSetPortAddress;
}

void UartDriverInit() {
  ActivateUartDriver();
  handler_entries[0] = UartHandler1;
  handler_entries[1] = UartHandler2;
  handler_entries[2] = UartHandler3;
  handler_entries[3] = UartHandler4;
  handler_entries[4] = UartHandler5;
  handler_entries[5] = UartHandler6;
  handler_entries[6] = UartHandler7;
  handler_entries[7] = UartHandler8;
  for (int k = 0; k < kUartTableSlots; ++k) {
    handler_in_use[k] = 0;
    hook_slot[k] = -1;
  }
}

bool UartHandlerInUse(uint8_t k) {
  return k >= 1 && k <= kUartTableSlots && handler_in_use[k - 1] != 0;
}
