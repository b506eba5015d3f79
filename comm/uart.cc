#include "comm/uart.h"

#include "comm/uart_isr.h"
#include "platform/pic.h"
#include "platform/uart_regs.h"

namespace {

// Line control encoding by parity (None, Odd, Even, Mark, Space), data bits 5-8, stop bits 1-2.
constexpr uint8_t kParityBits[5] = {0x00, kLcrParityEnable, kLcrParityEnable | kLcrEvenParity,
                                    kLcrParityEnable | kLcrStickParity,
                                    kLcrParityEnable | kLcrEvenParity | kLcrStickParity};
constexpr uint8_t kDataBits[4] = {0, 1, 2, 3};
constexpr uint8_t kStopBits[2] = {0x00, kLcrTwoStopBits};

// How long a status wait polls before it gives up (a chip that stopped answering must not hang
// the machine).
constexpr uint16_t kStatusPolls = 30000;

constexpr uint16_t kMinRing = 10;
// A ring must fit in one segment: its end offset is its size, kept in 16 bits.
constexpr uint16_t kMaxRing = 65521;

// Polls the line status until `bit` is set (main program only: the interrupt handler never
// waits for the chip).
bool WaitLineStatus(PortRecord* port, uint8_t bit) {
  for (uint16_t i = 0; i < kStatusPolls; ++i) {
    if (UartPollLineStatus(port) & bit) return true;
  }
  return false;
}

// Waits with interrupts on until the transmitter is empty (FIFO and shift register), at most as
// long as a full FIFO takes at the port's rate and two ticks more (a chip that stopped answering
// must not hang the program).
void WaitTransmitterEmpty(PortRecord* port) {
  const uint32_t baud = port->baud > 0 ? uint32_t(port->baud) : kUartClockBaud;
  // Ten bits a character, 18.2 ticks a second.
  const uint32_t chars = kUartFifoDepth + 1;
  EventTimer timer;
  StartTimer(&timer, int32_t(chars * 10 * 182 / (baud * 10)) + 2);
  for (;;) {
    const uint16_t flags = DisableInterrupts();
    const uint8_t lsr = UartPollLineStatus(port);
    RestoreInterrupts(flags);
    if ((lsr & kLsrTransmitterEmpty) || TimerDone(timer)) return;
    ReleaseIdleTime();
  }
}

// Reads the registers whose reading clears pending conditions.
void ClearPending(uint16_t base) {
  UartRead(base, kUartLsr);
  UartRead(base, kUartMsr);
  // The character read here is thrown away, so this belongs only where pending input may be lost.
  UartRead(base, kUartRbr);
  UartRead(base, kUartIir);
}

// The rings, the handler slot and the record, with the record's table slot.
void ReleaseRecord(PortRecord** record) {
  if (*record == nullptr) return;
  ReleaseFarBlock(&(*record)->input_start);
  ReleaseFarBlock(&(*record)->output_start);
  UartReleaseHandler(*record);
  ReleasePortRecord(record);
}

// Activation (ResumePort's steps); false when the machine layer had no entry stub for the
// handler.
bool Activate(PortRecord* port, bool install_vector) {
  const uint16_t base = port->base_address;
  const uint16_t flags = DisableInterrupts();
  port->interrupt_enable_copy = kUartIerIdle;
  UartWrite(base, kUartIer, 0);
  UartWrite(base, kUartIer, kUartIerIdle);
  UartReadStatusCopies(port);
  port->irq = uart_irq_table[port->name];
  if (!PicIrqOnSlave(port->irq)) {
    port->options = uint16_t(port->options & ~kOptionSlaveIrq);
  } else {
    port->options = uint16_t(port->options | kOptionSlaveIrq);
  }
  const bool hooked = !install_vector || UartInstallVector(port);
  UartUnmaskIrq(port->irq);
  port->modem_control_copy = uint8_t(UartRead(base, kUartMcr) | kMcrOut2);
  UartWrite(base, kUartMcr, port->modem_control_copy);
  port->transmitter_idle = 1;
  port->transmit_interrupt_on = 0;
  port->flow_char_waiting = 0;
  RestoreInterrupts(flags);
  return hooked;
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
  PortRecord* rec = NewPortRecord(UartClosePort);
  if (rec == nullptr) return;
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
  // Slot k of the port table is served by handler k.
  if (!EnterPortTable(rec, 1, kUartTableSlots) || UartHandlerInUse(rec->table_slot)) {
    ReleaseRecord(&rec);
    SetCommStatus(kCommNoSlot);
    return;
  }
  rec->handler_slot = rec->table_slot;
  UartClaimHandler(rec->handler_slot);
  rec->options = kUartDefaultOptions;
  rec->buffered = 1;
  rec->output_buffered = 1;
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
  UartSuspendPort(rec, false);
  if (!Activate(rec, true)) {
    // No entry stub was free for the handler.
    UartSuspendPort(rec, false);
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
  if (baud != 0) UartReadStatusCopies(port);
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
  UartReleaseHandler(rec);
  if (rec->options & kOptionRestoreAll) {
    RestoreUartRegs(base, &rec->saved_state);
  } else {
    SetVector(rec->vector, rec->saved_state.vector);
    rec->modem_control_copy = uint8_t(rec->modem_control_copy & ~kMcrOut2);
    UartWrite(base, kUartMcr, rec->modem_control_copy);
  }
  if (rec->options & kOptionDropOnClose) UartWrite(base, kUartMcr, 0);
  ClearPending(base);
  // The port variable may be the table slot itself (the end-of-program close).
  ReleaseRecord(port);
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
  // The handler writes the register from the copy too (flow control).
  uint16_t flags = DisableInterrupts();
  UartWrite(port->base_address, kUartMcr, mcr);
  port->modem_control_copy = mcr;
  RestoreInterrupts(flags);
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
  RingAdvance(&port->input_tail, port->input_start, port->input_end);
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
  UartReceiveFlow(port);
  RestoreInterrupts(flags);
  if (code != kCommOk) ReportError(port, uint16_t(code + kCommReported));
}

// Looks at a waiting character without removing it. Positions count from 1, the character that
// UartReadChar would return next.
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
  // Computed in 32 bits because tail plus position can pass 65535 in a large ring. With size 10,
  // tail 8 and position 4, the offset is 11 and wraps to 1.
  uint32_t off = uint32_t(port->input_tail.off) + (position - 1);
  if (off >= port->input_end.off) off -= port->input_size;
  *c = FarRead8(MakeFar(port->input_start.seg, uint16_t(off)));
}

void UartKickTransmitter(PortRecord* port) {
  uint16_t flags = DisableInterrupts();
  if (port->transmitter_idle) UartTransmitStep(port);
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
  RingAdvance(&port->output_head, port->output_start, port->output_end);
  if (port->transmitter_idle) UartTransmitStep(port);
  RestoreInterrupts(flags);
}

// A single read of a 16-bit count cannot be split by an interrupt, so this test and the next leave
// interrupts on.
bool UartInputReady(PortRecord* port) {
  return port->input_count != 0;
}
bool UartOutputReady(PortRecord* port) {
  return port->output_count < port->output_size;
}

// A NUL sent with the line held at space: the break lasts at least that character. The waits for
// the transmitter run with interrupts on (a full transmit FIFO takes as long to leave as the
// receive FIFO takes to fill), the transmitter held so that the handler adds nothing meanwhile;
// what waits in the ring goes out after the break.
void UartSendBreakSignal(PortRecord* port) {
  SetCommStatus(kCommOk);
  const uint16_t base = port->base_address;
  UartPauseTransmitter(port, true);
  WaitTransmitterEmpty(port);
  uint16_t flags = DisableInterrupts();
  const uint8_t lcr = UartRead(base, kUartLcr);
  UartWrite(base, kUartThr, 0);
  UartWrite(base, kUartLcr, uint8_t(lcr | kLcrBreak));
  RestoreInterrupts(flags);
  WaitTransmitterEmpty(port);
  flags = DisableInterrupts();
  UartWrite(base, kUartLcr, lcr);
  RestoreInterrupts(flags);
  UartPauseTransmitter(port, false);
}

void UartResumePort(PortRecord* port, bool install_vector) {
  SetCommStatus(kCommOk);
  Activate(port, install_vector);
  // Activation leaves the transmitter idle: output queued before the suspend would otherwise wait
  // for the next character written.
  if (port->output_count != 0) UartKickTransmitter(port);
}

void UartSuspendPort(PortRecord* port, bool restore_vector) {
  SetCommStatus(kCommOk);
  uint16_t base = port->base_address;
  uint16_t flags = DisableInterrupts();
  port->modem_control_copy = uint8_t(port->modem_control_copy & ~kMcrOut2);
  UartWrite(base, kUartMcr, port->modem_control_copy);
  UartWrite(base, kUartIer, 0);
  ClearPending(base);
  UartMaskIrq(port->irq);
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
  UartReadStatusCopies(port);
}

// Replaces the gathered copy with a fresh read, whereas the handler merges into it. Afterwards
// UartReadChar reports only line errors seen in this read or later.
uint8_t UartReadLineStatus(PortRecord* port) {
  SetCommStatus(kCommOk);
  port->line_status_copy = UartRead(port->base_address, kUartLsr);
  return port->line_status_copy;
}

// Returns the copy that the modem status interrupt keeps up to date. Reading the chip here would
// clear its change bits before the handler had seen them.
uint8_t UartReadModemStatus(PortRecord* port) {
  SetCommStatus(kCommOk);
  return port->modem_status_copy;
}

void UartSetHardwareFlow(PortRecord* port, bool enable, uint16_t off_level, uint16_t on_level,
                         uint8_t options) {
  SetCommStatus(kCommOk);
  if (!enable) {
    uint16_t flags = DisableInterrupts();
    // The other side must not stay held off by a line that nothing will raise any more.
    if (port->flow_lines_dropped) UartSetFlowLines(port, true);
    port->cts_dsr_mask = 0;
    port->flow_lines_mask = 0;
    RestoreInterrupts(flags);
    // Output held by CTS or DSR may go now.
    if (port->output_count != 0) UartKickTransmitter(port);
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
  // The same test that TransmitStep makes, so the answer matches what the next transmit step would
  // decide.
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
    uint16_t flags = DisableInterrupts();
    // An XOFF that was sent would hold the other side for good: release it.
    UartReleaseXoff(port);
    port->xonxoff_options = 0;
    port->xoff_received = 0;
    port->xoff_sent = 0;
    RestoreInterrupts(flags);
    if (port->output_count != 0) UartKickTransmitter(port);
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
  // Acts as if an XON had arrived. The flag has to be cleared before the kick, or the transmit
  // step would return without sending.
  if (release) {
    port->xoff_received = 0;
    if (port->output_count != 0) UartKickTransmitter(port);
  }
  // With equal characters ReceiveCharacters would never recognise an XON, as it compares with XOFF
  // first. The old pair then stays, and no error is reported.
  if (xon != xoff) {
    port->xon_char = xon;
    port->xoff_char = xoff;
  }
}

void UartBufferCounts(PortRecord* port, uint16_t* input_free, uint16_t* output_free,
                      uint16_t* input_used, uint16_t* output_used) {
  SetCommStatus(kCommOk);
  // Each count is read once, so free and used add up to the ring size even if an interrupt changes
  // the count meanwhile.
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
    // Nothing waits now: whatever flow control this side holds is released.
    if (port->flow_lines_dropped) UartSetFlowLines(port, true);
    if (port->xonxoff_options != 0) UartReleaseXoff(port);
    RestoreInterrupts(flags);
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

// Writes every slot of the table so that nothing of a previously active driver remains. An
// operation added to PortDriver needs a line here too.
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
  UartHandlersReset();
  UartAddressTablesReset();
}

void OpenUartCallerPort(PortRecord** port, uint8_t name, uint16_t config_base, uint8_t config_irq,
                        uint16_t input_size, uint16_t output_size, uint8_t fifo_level) {
  if (name < kPortNames) {
    // An IRQ outside 2-15 (IRQ 0 and 1 are the timer's and the keyboard's) or a base where no
    // UART answers is a mistake in the configuration: the port stays where it is.
    const uint8_t irq = config_irq == kPicCascadeIrq ? kPicRedirectedIrq : config_irq;
    if (config_base != 0 && config_irq >= kPicCascadeIrq && config_irq < kPicIrqCount &&
        UartLooksPresent(config_base) && UartAnswers(config_base)) {
      UartSetPortAddress(name, config_base, irq, PicIrqVector(irq));
    }
    if (name == 2 || name == 3) ApplyCom34Selection(name);
    const uint16_t base = uart_base_table[name];
    bool fifo_set = false;
    if (UartLooksPresent(base) && UartAnswers(base)) {
      // The kind test for what it does to the FIFOs: FIFOs that were on stay on (at level 14).
      UartKind(base, false);
      if (!UartFifoOn(base)) {
        SetUartFifo(base, true, fifo_level);
        fifo_set = true;
      }
    }
    UartOpenPortKeep(port, name, input_size, output_size);
    // The open's own look at the chip raised the trigger level to 14 again; the chosen level
    // goes back (the FIFOs stay on, nothing is flushed).
    if (*port != nullptr && fifo_set) SetUartFifo(base, true, fifo_level);
    return;
  }
  UartOpenPortKeep(port, name, input_size, output_size);
}
