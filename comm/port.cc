/*
 * Provides the driver-independent half of the serial port interface. Calls on a port go through
 * port_driver, a table of function pointers holding stubs that set kCommNoDriver until a driver
 * writes its own operations there. Open ports are heap records entered in port_table;
 * PortDispatchInit must run before the first open, because it fills both tables and hooks the
 * program exit that closes what is still open. String, block, wait and drain routines are built on
 * the driver's operations and leave their outcome in the global CommStatus word, which they test
 * after calls that can fail. Waiting loops share one timer and abort test.
 */
#include "comm/port.h"

#include "platform/uart_regs.h"
#include "rtl/system.h"

PortDriver port_driver;
// Slots are numbered from 1 in records and in the search, so slot n lives at index n - 1 and 0 can
// mean "no slot".
PortRecord* port_table[kPortTableSlots];

namespace {

// A port whose rate is not known is timed as the fastest: the bound stays short.
constexpr int32_t kDrainFallbackBaud = 115200;
// A start bit, eight data bits and a stop bit, as on an 8N1 line.
constexpr uint32_t kBitsPerCharacter = 10;
// Characters that may still be inside a UART once its output ring is empty: the transmit FIFO
// and the shift register.
constexpr uint32_t kCharactersInChip = kUartFifoDepth + 1;

// ---- The stubs that stand in every slot until a driver is activated ----
void NoOpenPort(PortRecord**, uint8_t, int32_t, uint8_t, uint8_t, uint8_t, uint16_t, uint16_t,
                uint16_t) {
  // The port variable is left untouched, so after this stub a caller has to go by CommStatus and
  // not by the pointer.
  SetCommStatus(kCommNoDriver);
}
void NoOpenPortKeep(PortRecord**, uint8_t, uint16_t, uint16_t) {
  SetCommStatus(kCommNoDriver);
}
void NoPortVar(PortRecord**) {
  SetCommStatus(kCommNoDriver);
}
void NoSetLineParams(PortRecord*, int32_t, uint8_t, uint8_t, uint8_t) {
  SetCommStatus(kCommNoDriver);
}
void NoGetLineParams(PortRecord*, int32_t*, uint8_t*, uint8_t*, uint8_t*, bool) {
  SetCommStatus(kCommNoDriver);
}
void NoSetControlLines(PortRecord*, bool, bool) {
  SetCommStatus(kCommNoDriver);
}
void NoGetControlLines(PortRecord*, bool*, bool*) {
  SetCommStatus(kCommNoDriver);
}
void NoReadChar(PortRecord*, uint8_t*) {
  SetCommStatus(kCommNoDriver);
}
void NoPeekInput(PortRecord*, uint8_t*, uint16_t) {
  SetCommStatus(kCommNoDriver);
}
void NoWriteChar(PortRecord*, uint8_t) {
  SetCommStatus(kCommNoDriver);
}
void NoPort(PortRecord*) {
  SetCommStatus(kCommNoDriver);
}
// Answering false makes a readiness test see a port where nothing is waiting and nothing can be
// sent.
bool NoPortBool(PortRecord*) {
  SetCommStatus(kCommNoDriver);
  return false;
}
void NoPortFlag(PortRecord*, bool) {
  SetCommStatus(kCommNoDriver);
}
void NoPortState(PortRecord*, SavedUartState*) {
  SetCommStatus(kCommNoDriver);
}
uint8_t NoPortByte(PortRecord*) {
  SetCommStatus(kCommNoDriver);
  return 0;
}
void NoSetFlow(PortRecord*, bool, uint16_t, uint16_t, uint8_t) {
  SetCommStatus(kCommNoDriver);
}
void NoSetFlowChars(PortRecord*, uint8_t, uint8_t, bool) {
  SetCommStatus(kCommNoDriver);
}
void NoBufferCounts(PortRecord*, uint16_t*, uint16_t*, uint16_t*, uint16_t*) {
  SetCommStatus(kCommNoDriver);
}
void NoPurgeBuffers(PortRecord*, bool, bool) {
  SetCommStatus(kCommNoDriver);
}
void NoSetPortAddress(uint8_t, uint16_t, uint8_t, uint8_t) {
  SetCommStatus(kCommNoDriver);
}

ExitRoutine saved_exit;

// Closes every port still open through the close routine its driver left in the record; the
// slot itself is the port variable, so each slot is cleared as its port closes.
void PortExitRoutine() {
  // The earlier routine goes back first, so exit_routine no longer points here while the close
  // routines run.
  exit_routine = saved_exit;
  for (int k = 0; k < kPortTableSlots; ++k) {
    // The record's own close routine is used instead of port_driver.close_port, because another
    // driver may have been activated since this port was opened.
    if (port_table[k] != nullptr) port_table[k]->close_routine(&port_table[k]);
  }
}

// Folds only ASCII letters: 'a' (97) becomes 'A' (65), and bytes above 127 compare as they are.
uint8_t FoldCase(uint8_t c) {
  return (c >= 'a' && c <= 'z') ? uint8_t(c - 32) : c;
}

bool SameChar(PortRecord* port, uint8_t a, uint8_t b) {
  if (port->options & kOptionIgnoreCase) return FoldCase(a) == FoldCase(b);
  return a == b;
}

// How much of `text` the input ends with after `c` arrived, when it ended with the first
// `matched` characters before: the longest start of the text that the last characters repeat.
// A text whose start comes again inside it ("AAB" after "AAAB") still matches.
int MatchedAfter(PortRecord* port, const ShortString& text, int matched, uint8_t c) {
  // Tries the longest candidate first, so the first hit is the answer. `matched` must be below the
  // text's length, since the first pass reads text.chars[matched]. With "AAB", matched = 2 and
  // another 'A' arriving, k = 3 fails on 'B'; k = 2 fits, as the new 'A' equals text[1] and
  // text[1] equals text[0]. The result stays 2, and a 'B' can still complete the match.
  for (int k = matched + 1; k > 0; --k) {
    // The last k characters are text[matched - k + 1 .. matched - 1] followed by c.
    if (!SameChar(port, c, uint8_t(text.chars[k - 1]))) continue;
    int i = 0;
    while (i < k - 1 &&
           SameChar(port, uint8_t(text.chars[matched - k + 1 + i]), uint8_t(text.chars[i]))) {
      ++i;
    }
    if (i == k - 1) return k;
  }
  return 0;
}

// The delimiter set, widened by the other case of each letter when case does not count.
CharSet EffectiveDelimiters(PortRecord* port, const CharSet& delimiters) {
  // The tests below read the caller's set while the additions go into the copy, so the caller's
  // delimiters stay unchanged.
  CharSet set = delimiters;
  if (port->options & kOptionIgnoreCase) {
    for (int c = 'A'; c <= 'Z'; ++c) {
      if (CharSetHas(delimiters, uint8_t(c))) CharSetAdd(&set, uint8_t(c + 32));
      if (CharSetHas(delimiters, uint8_t(c + 32))) CharSetAdd(&set, uint8_t(c));
    }
  }
  return set;
}

bool CharSetEmpty(const CharSet& set) {
  for (uint8_t b : set.bits) {
    if (b != 0) return false;
  }
  return true;
}

// Whether the input already holds what a string read would end at: a delimiter, max_length
// characters, or as many characters as a short string takes.
bool InputHoldsString(PortRecord* port, uint8_t max_length, const CharSet& set) {
  // The count is taken once; characters that arrive during the scan are seen at the next call.
  uint16_t waiting = port->input_count;
  if (max_length != 0 && waiting >= max_length) return true;
  if (waiting >= kShortStringMax) return true;
  for (uint16_t n = 1; n <= waiting; ++n) {
    uint8_t c;
    // Positions count from 1, the next character to be read. Peeking takes nothing out, so the
    // string is still whole for ReadStringNow.
    PeekInput(port, &c, n);
    // False can also mean that the peek failed. Callers tell the two apart by CommStatus, which is
    // then not kCommOk.
    if (CommStatus() != kCommOk) return false;
    if (CharSetHas(set, c)) return true;
  }
  return false;
}

// The reading half of both string reads: takes waiting characters until the end of the string.
// `quiet_dry`: running dry is no error (the time ran out and what arrived is the answer).
void ReadStringNow(PortRecord* port, ShortString* text, uint8_t max_length, const CharSet& set,
                   bool quiet_dry) {
  for (;;) {
    if (!InputReady(port)) {
      if (quiet_dry) {
        SetCommStatus(kCommOk);
        return;
      }
      // The code tells the caller whether `text` holds anything: kCommBufferEmpty with no
      // characters, kCommStringPartial with some already taken from the input.
      ReportError(port, kCommReported + (text->len == 0 ? kCommBufferEmpty : kCommStringPartial));
      return;
    }
    uint8_t c;
    ReadChar(port, &c);
    if (CommStatus() != kCommOk) return;
    // The delimiter is tested before the character is stored, so it is consumed but reaches `text`
    // only with kOptionKeepDelimiter. There is room for it, because the loop ends as soon as
    // `text` is full.
    if (CharSetHas(set, c)) {
      if (port->options & kOptionKeepDelimiter) StrAppendChar(*text, char(c));
      return;
    }
    StrAppendChar(*text, char(c));
    // The caller's limit is tested before the short string's own, so a max_length equal to
    // kShortStringMax ends normally and not with kCommStringTooLong. With max_length 3 and "ABCD"
    // waiting, "ABC" is returned and 'D' stays in the input.
    if (max_length != 0 && text->len >= max_length) return;
    if (text->len == kShortStringMax) {
      ReportError(port, kCommReported + kCommStringTooLong);
      return;
    }
  }
}

}  // namespace

void ResetPortDriver() {
  port_driver.open_port = NoOpenPort;
  port_driver.open_port_keep = NoOpenPortKeep;
  port_driver.close_port = NoPortVar;
  port_driver.set_line_params = NoSetLineParams;
  port_driver.get_line_params = NoGetLineParams;
  port_driver.set_control_lines = NoSetControlLines;
  port_driver.get_control_lines = NoGetControlLines;
  port_driver.read_char = NoReadChar;
  port_driver.peek_input = NoPeekInput;
  port_driver.write_char = NoWriteChar;
  port_driver.kick_transmitter = NoPort;
  port_driver.input_ready = NoPortBool;
  port_driver.output_ready = NoPortBool;
  port_driver.send_break_signal = NoPort;
  port_driver.resume_port = NoPortFlag;
  port_driver.suspend_port = NoPortFlag;
  port_driver.save_port_state = NoPortState;
  port_driver.restore_port_state = NoPortState;
  // Every driver brings its own error reporter; until one does, the common one stands in so that
  // the slot is never empty.
  port_driver.report_error = ReportPortError;
  port_driver.read_line_status = NoPortByte;
  port_driver.read_modem_status = NoPortByte;
  port_driver.set_hardware_flow = NoSetFlow;
  port_driver.hardware_flow_state = NoPortByte;
  port_driver.set_software_flow = NoSetFlow;
  port_driver.software_flow_state = NoPortByte;
  port_driver.set_flow_chars = NoSetFlowChars;
  port_driver.buffer_counts = NoBufferCounts;
  port_driver.purge_buffers = NoPurgeBuffers;
  port_driver.set_port_address = NoSetPortAddress;
}

// Holds as long as PortDriver consists of function pointers alone. Adding an operation means
// raising kPortDriverSlots and also giving the new slot a stub in ResetPortDriver, which this
// check cannot notice.
static_assert(sizeof(PortDriver) == kPortDriverSlots * sizeof(void (*)()),
              "the driver table has one slot per operation");

// Searches the inclusive range first..last, numbered from 1; `last` must not exceed
// kPortTableSlots. Each driver passes its own range, so its ports cannot use up the slots of
// another.
uint8_t FreePortSlot(uint8_t first, uint8_t last) {
  for (uint8_t slot = first; slot <= last; ++slot) {
    if (port_table[slot - 1] == nullptr) return slot;
  }
  return 0;
}

void DefaultPortErrorRoutine(FarPtr, uint16_t*) {}
bool DefaultAbortCheck() {
  return false;
}

// Returns a record that is not yet in port_table; the caller enters it with EnterPortTable and, if
// that fails, has to release it. CommStatus is written only when memory runs out.
PortRecord* NewPortRecord(PortCloseRoutine close) {
  void* memory = nullptr;
  if (!TryAlloc(&memory, sizeof(PortRecord))) {
    SetCommStatus(kCommNoMemory);
    return nullptr;
  }
  PortRecord* rec = static_cast<PortRecord*>(memory);
  *rec = PortRecord{};
  rec->xon_char = kDefaultXon;
  rec->xoff_char = kDefaultXoff;
  rec->transmitter_idle = 1;
  rec->close_routine = close;
  rec->error_routine = DefaultPortErrorRoutine;
  // TimedOutOrAborted calls this pointer without a null test, so a default that answers false has
  // to stand here from the start.
  rec->abort_check = DefaultAbortCheck;
  rec->user_pointer = MakeFar(0, 0);
  return rec;
}

bool EnterPortTable(PortRecord* port, uint8_t first, uint8_t last) {
  uint8_t slot = FreePortSlot(first, last);
  if (slot == 0) {
    SetCommStatus(kCommNoSlot);
    return false;
  }
  // The record remembers its slot so that ReleasePortRecord can clear it without searching the
  // table.
  port->table_slot = slot;
  port_table[slot - 1] = port;
  return true;
}

void ReleasePortRecord(PortRecord** port) {
  // `port` may point at the table slot itself, as in the exit routine, so the record's address is
  // saved before the variable is cleared.
  PortRecord* rec = *port;
  if (rec == nullptr) return;
  *port = nullptr;
  uint8_t slot = rec->table_slot;
  // A record that was never entered, or whose slot was just cleared through `port`, fails this
  // test. Comparing with `rec` also keeps a slot that now belongs to another record from being
  // emptied.
  if (slot >= 1 && slot <= kPortTableSlots && port_table[slot - 1] == rec) {
    port_table[slot - 1] = nullptr;
  }
  void* p = rec;
  ReleaseBlock(&p, sizeof(PortRecord));
}

void ReportPortError(PortRecord* port, uint16_t code) {
  // The status is set before the port's own routine is called, so that routine can already read it
  // through CommStatus. A null port is allowed: then only the status is set.
  SetCommStatus(code);
  if (port != nullptr && port->error_routine != DefaultPortErrorRoutine &&
      port->error_routine != nullptr) {
    port->error_routine(port->user_pointer, &code);
  }
}

// ---- Character sets ----
void CharSetClear(CharSet* set) {
  for (uint8_t& b : set->bits) b = 0;
}
void CharSetAdd(CharSet* set, uint8_t c) {
  // The upper five bits of the character choose the byte and the lower three the bit: 'A' (65) is
  // bit 1 of byte 8.
  set->bits[c >> 3] |= uint8_t(1 << (c & 7));
}
bool CharSetHas(const CharSet& set, uint8_t c) {
  return (set.bits[c >> 3] >> (c & 7)) & 1;
}

// ---- Utilities ----
bool TimedOutOrAborted(PortRecord* port, EventTimer timer) {
  // Every waiting loop asks on each pass: the pass's idle time goes to a multitasker first.
  ReleaseIdleTime();
  // The timer is asked first, so a wait that is both over and aborted counts as timed out. The
  // codes set here are the plain ones; callers add kCommReported when they pass them to
  // ReportError. When the answer is false, CommStatus is not changed here.
  if (TimerDone(timer)) {
    SetCommStatus(kCommTimeout);
    return true;
  }
  if (port->abort_check()) {
    SetCommStatus(kCommAborted);
    return true;
  }
  return false;
}

void ReadCharTimeout(PortRecord* port, uint8_t* c, int32_t ticks) {
  SetCommStatus(kCommOk);
  // A character that is already waiting is taken without starting a timer, so even a wait of 0
  // ticks can succeed.
  if (!InputReady(port)) {
    EventTimer timer;
    StartTimer(&timer, ticks);
    while (!InputReady(port)) {
      if (TimedOutOrAborted(port, timer)) {
        *c = 0xFF;
        ReportError(port, uint16_t(CommStatus() + kCommReported));
        return;
      }
    }
  }
  ReadChar(port, c);
}

void WriteString(PortRecord* port, const ShortString& text) {
  SetCommStatus(kCommOk);
  // Normally the text is sent whole or not at all. With kOptionWriteWhatFits the room is not
  // checked, and the loop below sends until a WriteChar fails.
  if (!(port->options & kOptionWriteWhatFits) && OutputFree(port) < text.len) {
    ReportError(port, kCommReported + kCommBufferFull);
    return;
  }
  // Clears whatever the driver's count query left, so the loop sees only the results of WriteChar.
  SetCommStatus(kCommOk);
  for (int i = 0; i < text.len; ++i) {
    WriteChar(port, uint8_t(text.chars[i]));
    if (CommStatus() != kCommOk) return;
  }
}

void WriteBlock(PortRecord* port, const void* block, uint16_t length, uint16_t* written) {
  SetCommStatus(kCommOk);
  *written = 0;
  if (length == 0) {
    ReportError(port, kCommReported + kCommBadArgument);
    return;
  }
  const uint8_t* bytes = static_cast<const uint8_t*>(block);
  // A buffered port has its output ring in this program, so the block is copied straight into it;
  // other ports take it character by character through the driver further down.
  if (port->buffered) {
    uint16_t room = uint16_t(port->output_size - port->output_count);
    if (room < length && !(port->options & kOptionWriteWhatFits)) {
      ReportError(port, kCommReported + kCommBufferFull);
      return;
    }
    uint16_t n = room < length ? room : length;
    // Reached with a full ring under kOptionWriteWhatFits: success with *written still 0.
    if (n == 0) return;
    // Head, count and data have to change as one step for an interrupt handler that works on the
    // same ring, so interrupts stay off until the transmitter has been started.
    uint16_t flags = DisableInterrupts();
    // The free part of the ring runs from the head to the end and on from the start.
    uint16_t to_end = uint16_t(port->output_end.off - port->output_head.off);
    // With the head 2 bytes before the end and n = 5, `first` is 2: two bytes fill the end, three
    // go to the start, and the head lands at start + 3.
    uint16_t first = n < to_end ? n : to_end;
    FarWriteBlock(port->output_head, bytes, first);
    if (n > first) {
      FarWriteBlock(port->output_start, bytes + first, uint16_t(n - first));
      port->output_head.off = uint16_t(port->output_start.off + (n - first));
    } else {
      port->output_head.off = uint16_t(port->output_head.off + first);
      // A block that ends exactly at the ring's end leaves the head on output_end, which is
      // outside the ring, so it wraps to the start.
      if (port->output_head.off == port->output_end.off) port->output_head = port->output_start;
    }
    port->output_count = uint16_t(port->output_count + n);
    // A transmitter that has gone idle must be started, or the queued bytes could sit in the ring.
    // It comes after the count is raised, so the new bytes are already visible.
    KickTransmitter(port);
    RestoreInterrupts(flags);
    *written = n;
    return;
  }
  uint16_t room = OutputFree(port);
  SetCommStatus(kCommOk);
  if (room < length) {
    if (!(port->options & kOptionWriteWhatFits)) {
      ReportError(port, kCommReported + kCommBufferFull);
      return;
    }
    // As for a buffered port: the block is cut to the room there is.
    length = room;
  }
  for (uint16_t i = 0; i < length; ++i) {
    WriteChar(port, bytes[i]);
    // *written is raised only after this test, so on a failure it gives the number of characters
    // the driver accepted.
    if (CommStatus() != kCommOk) return;
    *written = uint16_t(i + 1);
  }
}

void PurgeInput(PortRecord* port) {
  PurgeBuffers(port, true, false);
}
void PurgeOutput(PortRecord* port) {
  PurgeBuffers(port, false, true);
}

uint16_t InputUsed(PortRecord* port) {
  uint16_t in_free, out_free, in_used, out_used;
  BufferCounts(port, &in_free, &out_free, &in_used, &out_used);
  return in_used;
}

uint16_t OutputUsed(PortRecord* port) {
  uint16_t in_free, out_free, in_used, out_used;
  BufferCounts(port, &in_free, &out_free, &in_used, &out_used);
  return out_used;
}

uint16_t OutputFree(PortRecord* port) {
  uint16_t in_free, out_free, in_used, out_used;
  BufferCounts(port, &in_free, &out_free, &in_used, &out_used);
  return out_free;
}

void DrainOutput(PortRecord* port, int32_t ticks) {
  SetCommStatus(kCommOk);
  EventTimer timer;
  StartTimer(&timer, ticks);
  // Polls the record's own count, so it waits only for a ring kept in this program. A FOSSIL
  // port's count stays 0 and the call returns at once; DrainToLine asks the driver instead.
  while (CommStatus() == kCommOk && port->output_count != 0) {
    if (TimedOutOrAborted(port, timer)) {
      ReportError(port, uint16_t(CommStatus() + kCommReported));
      return;
    }
  }
}

// Timer ticks needed to send `characters`, rounded up. At 9600 baud per_second is 960, so 100
// characters give (18200 + 9599) / 9600 = 2 ticks after the division.
int32_t LineTicks(PortRecord* port, uint32_t characters) {
  const int32_t baud = port->baud > 0 ? port->baud : kDrainFallbackBaud;
  uint32_t per_second = uint32_t(baud) / kBitsPerCharacter;
  // Keeps a rate below 10 baud from causing a division by zero.
  if (per_second == 0) per_second = 1;
  // 1193182 / 65536 ticks a second is 18.2065; 182 / 10 is close enough for a wait's bound.
  return int32_t((characters * 182 + per_second * 10 - 1) / (per_second * 10));
}

// Waits until the queued output has really left the UART, but no longer than the line needs for it
// plus `extra_ticks`. It gives up without reporting an error when the time is over or the caller
// is gone. A null `caller_present` means that the carrier decides.
void DrainToLine(PortRecord* port, int32_t extra_ticks, bool (*caller_present)()) {
  auto present = [&] { return caller_present != nullptr ? caller_present() : CarrierDetect(port); };
  if (!present()) return;
  const uint16_t queued = OutputUsed(port);
  if (queued == 0 && TransmitterEmpty(port)) return;
  const int32_t ticks = extra_ticks + LineTicks(port, uint32_t(queued) + kCharactersInChip);
  EventTimer timer;
  StartTimer(&timer, ticks);
  // Both tests are needed: with an empty queue, the last characters may still be in the chip's
  // FIFO or shift register, where dropping the line would cut them off.
  while (OutputUsed(port) != 0 || !TransmitterEmpty(port)) {
    if (TimerDone(timer) || !present()) return;
    ReleaseIdleTime();
  }
}

void EnableHardwareFlow(PortRecord* port, uint16_t off_level, uint16_t on_level, uint8_t options) {
  SetHardwareFlow(port, true, off_level, on_level, options);
}

void SetDTR(PortRecord* port, bool on) {
  // The driver sets both lines in one call, so the other line's state comes from
  // modem_control_copy. This relies on each driver's set_control_lines keeping that copy up to
  // date.
  SetControlLines(port, on, (port->modem_control_copy & kModemControlRts) != 0);
}

void SetRTS(PortRecord* port, bool on) {
  SetControlLines(port, (port->modem_control_copy & kModemControlDtr) != 0, on);
}

bool CarrierDetect(PortRecord* port) {
  // Interrupts are off from the read to the test, so no handler can change the copy in between.
  uint16_t flags = DisableInterrupts();
  port->modem_status_copy = ReadModemStatus(port);
  bool carrier = (port->modem_status_copy & kModemDcd) != 0;
  RestoreInterrupts(flags);
  return carrier;
}

bool TransmitterEmpty(PortRecord* port) {
  port->line_status_copy = ReadLineStatus(port);
  return (port->line_status_copy & kLineTransmitterEmpty) != 0;
}

void SetAbortCheck(PortRecord* port, PortAbortCheck check) {
  port->abort_check = check;
}

void SetPortOptions(PortRecord* port, uint16_t bits) {
  // Protected bits are masked out of the request, so callers can neither set them here nor clear
  // them below.
  port->options = uint16_t(port->options | (bits & ~kProtectedOptions));
}

void ClearPortOptions(PortRecord* port, uint16_t bits) {
  port->options = uint16_t(port->options & ~(bits & ~kProtectedOptions));
}

bool PortOptionsOn(PortRecord* port, uint16_t bits) {
  // True only when all the given bits are on; asking for 0 is therefore true.
  return (port->options & bits) == bits;
}

void ReceiveString(PortRecord* port, ShortString* text, uint8_t max_length,
                   const CharSet& delimiters) {
  SetCommStatus(kCommOk);
  StrClear(*text);
  // With neither a length nor a delimiter, the string would have no defined end.
  if (max_length == 0 && CharSetEmpty(delimiters)) {
    ReportError(port, kCommReported + kCommBadArgument);
    return;
  }
  CharSet set = EffectiveDelimiters(port, delimiters);
  // Without option 0001h a buffered port only gives complete strings.
  if (!(port->options & kOptionReturnPartial) && port->buffered &&
      !InputHoldsString(port, max_length, set)) {
    // If the peek inside InputHoldsString failed, its status is already set and is kept; only a
    // string that is not complete yet is reported here. Nothing has been taken from the input, so
    // the caller can try again.
    if (CommStatus() == kCommOk) ReportError(port, kCommReported + kCommBufferEmpty);
    return;
  }
  ReadStringNow(port, text, max_length, set, false);
}

void ReceiveStringTimeout(PortRecord* port, ShortString* text, uint8_t max_length,
                          const CharSet& delimiters, int32_t ticks) {
  SetCommStatus(kCommOk);
  StrClear(*text);
  if (max_length == 0 && CharSetEmpty(delimiters)) {
    ReportError(port, kCommReported + kCommBadArgument);
    return;
  }
  CharSet set = EffectiveDelimiters(port, delimiters);
  bool partial_ok = (port->options & kOptionReturnPartial) != 0;
  // A buffered port is watched until the complete string is in, with one timer for the whole
  // string, and only then read.
  if (port->buffered) {
    EventTimer timer;
    StartTimer(&timer, ticks);
    bool ran_out = false;
    while (!InputHoldsString(port, max_length, set)) {
      if (CommStatus() != kCommOk) return;
      if (TimedOutOrAborted(port, timer)) {
        // Only a time-out may turn into a partial answer; an abort is reported even with
        // kOptionReturnPartial.
        if (CommStatus() == kCommTimeout && partial_ok) {
          ran_out = true;
          break;
        }
        ReportError(port, uint16_t(CommStatus() + kCommReported));
        return;
      }
    }
    SetCommStatus(kCommOk);
    // `ran_out` makes an empty input a normal end, since whatever arrived in time is the answer,
    // even an empty string.
    ReadStringNow(port, text, max_length, set, ran_out);
    return;
  }
  for (;;) {
    uint8_t c;
    // Without a ring to look into, characters are taken as they come, and `ticks` limits the wait
    // for each one and not for the whole string.
    ReadCharTimeout(port, &c, ticks);
    if (CommStatus() != kCommOk) {
      // ReadCharTimeout has already added kCommReported, hence the comparison with the sum.
      // Characters received so far remain in `text`.
      if (CommStatus() == kCommReported + kCommTimeout && partial_ok) SetCommStatus(kCommOk);
      return;
    }
    if (CharSetHas(set, c)) {
      if (port->options & kOptionKeepDelimiter) StrAppendChar(*text, char(c));
      return;
    }
    StrAppendChar(*text, char(c));
    if (max_length != 0 && text->len >= max_length) return;
    if (text->len == kShortStringMax) {
      ReportError(port, kCommReported + kCommStringTooLong);
      return;
    }
  }
}

void WaitForText(PortRecord* port, const ShortString& text, int32_t ticks) {
  SetCommStatus(kCommOk);
  if (text.len == 0) return;
  EventTimer timer;
  StartTimer(&timer, ticks);
  int matched = 0;
  for (;;) {
    // The timer is asked only when nothing is waiting, so input that has already arrived is still
    // searched after the time is up. Characters are consumed as they are compared; those after the
    // text stay for the next read.
    if (InputReady(port)) {
      uint8_t c;
      ReadChar(port, &c);
      if (CommStatus() != kCommOk) return;
      matched = MatchedAfter(port, text, matched, c);
      // Returning at the full length also keeps `matched` below text.len for the next MatchedAfter
      // call.
      if (matched == text.len) return;
    } else if (TimedOutOrAborted(port, timer)) {
      ReportError(port, uint16_t(CommStatus() + kCommReported));
      return;
    }
  }
}

void PortDispatchInit() {
  ResetPortDriver();
  for (PortRecord*& slot : port_table) slot = nullptr;
  // A second run must not save PortExitRoutine as its own predecessor, or the exit chain would
  // lead back to itself and lose the earlier routine.
  if (exit_routine != PortExitRoutine) {
    saved_exit = exit_routine;
    exit_routine = PortExitRoutine;
  }
}

void PortInterfaceInit() {}
