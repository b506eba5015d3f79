/*
 * Plays up to four resident serial drivers on INT 14h, each answering for the port number in DX.
 * Bytes from the far end wait in line, take one character time to arrive and land in input, where
 * the read functions find them; written bytes pass through output into sent. StartLine and
 * StartTransmit put one byte in flight per direction and schedule a timer, whose callback finishes
 * that byte and starts the next. The chain stops when a direction is empty or held, so code that
 * removes the obstacle must call the start function again.
 */
#include "platform/host/fossil_model.h"

#include <deque>

#include "platform/host/sim.h"

namespace {

// The model's own statement of the interface, independent of what the driver believes.
constexpr uint8_t kVector = 0x14;
constexpr uint16_t kSignature = 0x1954;
constexpr uint8_t kMaxFunction = 0x1B;
constexpr uint8_t kRevision = 5;
constexpr uint16_t kInfoBytes = 19;
constexpr int kMaxModels = 4;
constexpr uint8_t kXon = 0x11, kXoff = 0x13;
constexpr uint8_t kFlowXonXoffTransmit = 0x01, kFlowCtsRts = 0x02;
// Indexed by the top three bits of the line parameters: E3h gives index 7, 9600 baud.
constexpr int kBaud[8] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};
// Function 03h's status: AH in the 8250's line status layout, AL in its modem status layout with
// bit 3 always set (the interface says so, whatever the chip's delta bit does).
constexpr uint8_t kLineDataReady = 0x01, kLineOverrun = 0x02, kLineRoomForOutput = 0x20,
                  kLineOutputEmpty = 0x40;
constexpr uint8_t kModemAlwaysSet = 0x08, kModemCts = 0x10, kModemDsr = 0x20, kModemDcd = 0x80;
// Where the identification strings are: an unused stretch of the BIOS ROM segment, 64 bytes
// per model.
constexpr uint16_t kIdentSegment = 0xF000;
constexpr uint16_t kIdentOffset = 0xE400;
constexpr uint16_t kIdentRoom = 64;
// The driver entry with the signature: just below the identification strings.
constexpr uint16_t kEntryOffset = 0xE3F0;
constexpr uint16_t kSignatureAt = 6;

}  // namespace

struct FossilModel {
  FossilModelConfig config;
  bool attached = false;
  // Place in models, which also selects this model's 64 bytes for the identification string.
  int index = 0;
  bool initialised = false;
  int inits = 0, deinits = 0;
  bool dtr = false;
  bool rts = true;
  bool carrier = false, cts = true;
  uint8_t flow = 0;
  uint8_t line_params = 0;
  bool overrun = false;
  bool xoff_received = false;
  int fail_receives = 0;
  int lost = 0;
  // The deques have no limit of their own; the code that adds to them checks the configured sizes.
  std::deque<uint8_t> input, output;
  // From the far end: bytes not yet arrived, and whether one is on the line.
  std::deque<uint8_t> line;
  bool line_in_flight = false;
  // When the last arrived byte ended, in nanoseconds before rounding to the timer's microseconds.
  uint64_t line_free_ns = 0;
  uint64_t line_due_ns = 0;
  // To the far end.
  bool tx_in_flight = false;
  // Already taken out of output, so clearing output does not stop it.
  uint8_t tx_byte = 0;
  uint64_t tx_due_ns = 0;
  std::vector<FossilModelLineByte> sent;
  std::vector<FossilModelCall> calls;
  std::vector<FossilModelDtrChange> dtr_changes;
};

namespace {

FossilModel models[kMaxModels];
bool reset_hook_added = false;

uint64_t NowNs() {
  return SimNowMicros() * 1000;
}
// Rounds up so that a timer is not set before the byte has ended: 1041666 ns becomes 1042 us.
uint64_t CeilUs(uint64_t ns) {
  return (ns + 999) / 1000;
}

// Start bit, 5 to 8 data bits, optional parity, and 1 or 2 stop bits. E3h gives 1 + 5 + 3 + 0 + 1
// = 10 bits, at 9600 baud 1041666 ns.
uint64_t CharNs(const FossilModel* m) {
  uint8_t p = m->line_params;
  int bits = 1 + 5 + (p & 3) + ((p & 0x08) ? 1 : 0) + ((p & 0x04) ? 2 : 1);
  return uint64_t(bits) * 1000000000ull / uint64_t(kBaud[p >> 5]);
}

FarPtr IdentAddress(const FossilModel* m) {
  return MakeFar(kIdentSegment, uint16_t(kIdentOffset + m->index * kIdentRoom));
}

// Logs changes only, so initialising twice adds one entry. Raising DTR does not bring a dropped
// carrier back.
void SetDtr(FossilModel* m, bool on) {
  if (m->dtr == on) return;
  m->dtr = on;
  m->dtr_changes.push_back(FossilModelDtrChange{on, SimNowMicros()});
  if (!on && m->config.dtr_drop_hangs_up) m->carrier = false;
}

// ---- Receive side ----
void LineCallback(void* context);

// With CTS/RTS on, RTS drops at three quarters full and rises again below a quarter.
void UpdateRts(FossilModel* m) {
  if (!(m->flow & kFlowCtsRts)) {
    m->rts = true;
    return;
  }
  // With room for 1000 bytes RTS drops at 750 and rises at 249; in between it keeps its state.
  // Callers that may have raised it call StartLine afterwards.
  size_t n = m->input.size();
  if (n * 4 >= size_t(m->config.input_size) * 3) m->rts = false;
  if (n * 4 < m->config.input_size) m->rts = true;
}

void StartLine(FossilModel* m) {
  if (m->line_in_flight || m->line.empty() || !m->rts) return;
  m->line_in_flight = true;
  uint64_t now = NowNs();
  // The later of now and the end of the previous byte, so that two bytes do not overlap on the
  // line.
  uint64_t start = now > m->line_free_ns ? now : m->line_free_ns;
  m->line_due_ns = start + CharNs(m);
  SimScheduleAt(CeilUs(m->line_due_ns), LineCallback, m);
}

void TxCallback(void* context);
void StartTransmit(FossilModel* m);

// With transmit XON/XOFF on, the two control bytes are consumed here and do not reach input;
// otherwise they are plain data. A byte that finds input full is dropped: overrun lasts until
// function 03h reports it, lost keeps counting.
void Arrive(FossilModel* m, uint8_t c) {
  if (m->flow & kFlowXonXoffTransmit) {
    if (c == kXoff) {
      m->xoff_received = true;
      return;
    }
    if (c == kXon) {
      m->xoff_received = false;
      StartTransmit(m);
      return;
    }
  }
  if (m->input.size() >= m->config.input_size) {
    m->overrun = true;
    ++m->lost;
    return;
  }
  m->input.push_back(c);
  UpdateRts(m);
}

void LineCallback(void* context) {
  FossilModel* m = static_cast<FossilModel*>(context);
  if (!m->line_in_flight) return;
  // Cleared first, because StartLine returns at once while a byte is in flight.
  m->line_in_flight = false;
  // The byte stayed at the head of line while in flight. RTS is tested only at the start, so
  // dropping it meanwhile does not hold this byte back.
  uint8_t c = m->line.front();
  m->line.pop_front();
  m->line_free_ns = m->line_due_ns;
  Arrive(m, c);
  StartLine(m);
}

// Input must not be empty. RTS is updated before StartLine, which would otherwise still see it
// low.
uint8_t TakeInput(FossilModel* m) {
  uint8_t c = m->input.front();
  m->input.pop_front();
  UpdateRts(m);
  StartLine(m);
  return c;
}

// ---- Transmit side ----
bool OutputHeld(const FossilModel* m) {
  // Either kind of flow control can hold output by itself; with both off, neither CTS nor an
  // earlier XOFF matters.
  if ((m->flow & kFlowCtsRts) && !m->cts) return true;
  return (m->flow & kFlowXonXoffTransmit) && m->xoff_received;
}

// The byte leaves output when it starts, not when it ends. With output_size 1 and nothing held,
// one byte can be on the line and a second waiting; a third is refused.
void StartTransmit(FossilModel* m) {
  if (m->tx_in_flight || m->output.empty() || OutputHeld(m)) return;
  m->tx_in_flight = true;
  m->tx_byte = m->output.front();
  m->output.pop_front();
  m->tx_due_ns = NowNs() + CharNs(m);
  SimScheduleAt(CeilUs(m->tx_due_ns), TxCallback, m);
}

void TxCallback(void* context) {
  FossilModel* m = static_cast<FossilModel*>(context);
  if (!m->tx_in_flight) return;
  m->tx_in_flight = false;
  // Stamped with the end of the byte. One already in flight is completed even if CTS drops or XOFF
  // arrives meanwhile.
  m->sent.push_back(FossilModelLineByte{m->tx_byte, CeilUs(m->tx_due_ns)});
  StartTransmit(m);
}

bool PutOutput(FossilModel* m, uint8_t c) {
  if (m->output.size() >= m->config.output_size) return false;
  m->output.push_back(c);
  StartTransmit(m);
  return true;
}

// ---- Status ----
uint16_t Status(FossilModel* m, bool clear_overrun) {
  uint8_t line = 0;
  if (!m->input.empty()) line |= kLineDataReady;
  if (m->overrun) line |= kLineOverrun;
  if (m->output.size() < m->config.output_size) line |= kLineRoomForOutput;
  // A byte still on the line keeps this bit clear although the buffer is empty.
  if (m->output.empty() && !m->tx_in_flight) line |= kLineOutputEmpty;
  uint8_t modem = kModemAlwaysSet | kModemDsr;
  if (m->cts) modem |= kModemCts;
  if (m->carrier) modem |= kModemDcd;
  // Cleared after the bit was collected, so an overrun is reported once by function 03h.
  if (clear_overrun) m->overrun = false;
  // Idle with empty buffers, CTS and carrier on: 60h in AH and B8h in AL.
  return MakeWord(line, modem);
}

// Lets virtual time pass inside a waiting call until `done` or the limit, as a resident driver
// spins with interrupts enabled.
template <typename F>
bool WaitInside(F done, uint64_t limit_us) {
  // The caller's interrupt state is put back afterwards. Time moves in steps of 50 us, and the
  // condition is tested once more at the end, so one met during the last step still counts.
  bool saved = SimInterruptsEnabled();
  SimSetInterruptsEnabled(true);
  uint64_t end = SimNowMicros() + limit_us;
  while (!done() && SimNowMicros() < end) SimAdvance(50);
  SimSetInterruptsEnabled(saved);
  return done();
}

void WriteInfo(FossilModel* m, Registers* r) {
  uint8_t b[kInfoBytes];
  FarPtr ident = IdentAddress(m);
  uint16_t in_free = uint16_t(m->config.input_size - m->input.size());
  uint16_t out_free = uint16_t(m->config.output_size - m->output.size());
  // An empty buffer of 1024 is then reported as 1023 free; the test for 0 keeps the count from
  // wrapping to 65535.
  if (m->config.free_one_short_when_empty && m->output.empty() && out_free != 0) --out_free;
  auto word = [&b](int at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
  };
  word(0x00, kInfoBytes);
  b[0x02] = m->config.major_version;
  b[0x03] = m->config.minor_version;
  word(0x04, ident.off);
  word(0x06, ident.seg);
  word(0x08, m->config.input_size);
  word(0x0A, in_free);
  word(0x0C, m->config.output_size);
  word(0x0E, out_free);
  b[0x10] = 80;
  b[0x11] = 25;
  b[0x12] = m->line_params;
  // A caller with CX = 4 gets the size word and the two version bytes, and AX = 4.
  uint16_t n = r->cx < kInfoBytes ? r->cx : kInfoBytes;
  SimWriteBytes(MakeFar(r->es, r->di), b, n);
  r->ax = n;
  // X00 leaves "0X" and " 0" in CX and DX.
  r->cx = 0x3058;
  r->dx = 0x2030;
}

bool Service(void* context, uint8_t vector, Registers* r) {
  FossilModel* m = static_cast<FossilModel*>(context);
  if (vector != kVector || !m->attached || r->dx != m->config.port) return false;
  // Copied before the switch changes the registers. The time is that of entry, even when the call
  // waits; the out copy is replaced at the end.
  FossilModelCall call{*r, *r, SimNowMicros()};
  uint8_t ah = HighByte(r->ax);
  uint8_t al = LowByte(r->ax);
  bool handled = true;
  switch (ah) {
    case 0x00:
      if (m->config.accepts_line_params) {
        m->line_params = al;
        r->ax = Status(m, false);
      }
      break;
    case 0x01:
      // If output is still full after the limit, the character is dropped and the status shows no
      // room.
      WaitInside([m] { return m->output.size() < m->config.output_size; },
                 m->config.receive_wait_us);
      PutOutput(m, al);
      r->ax = Status(m, false);
      break;
    case 0x02:
      // An injected failure returns at once and leaves input untouched.
      if (m->fail_receives > 0) {
        --m->fail_receives;
        r->ax = 0xFFFF;
        break;
      }
      // A received byte comes back with AH = 0, which tells even FFh from the FFFFh of a timeout.
      if (WaitInside([m] { return !m->input.empty(); }, m->config.receive_wait_us)) {
        r->ax = TakeInput(m);
      } else {
        r->ax = 0xFFFF;
      }
      break;
    case 0x03:
      r->ax = Status(m, true);
      break;
    case 0x04:
      m->initialised = true;
      ++m->inits;
      SetDtr(m, true);
      r->ax = kSignature;
      r->bx = MakeWord(kRevision, kMaxFunction);
      break;
    case 0x05:
      // DTR, the buffers and flow control stay as they are.
      m->initialised = false;
      ++m->deinits;
      break;
    case 0x06:
      SetDtr(m, (al & 1) != 0);
      break;
    case 0x08:
      WaitInside([m] { return m->output.empty() && !m->tx_in_flight; }, m->config.receive_wait_us);
      break;
    case 0x09:
      m->output.clear();
      break;
    case 0x0A:
      m->input.clear();
      // Emptying input can raise RTS, and only then can StartLine resume the far end.
      UpdateRts(m);
      StartLine(m);
      break;
    case 0x0B:
      r->ax = PutOutput(m, al) ? 1 : 0;
      break;
    case 0x0C:
      // Looks at the next byte without removing it, and does not wait.
      r->ax = m->input.empty() ? 0xFFFF : m->input.front();
      break;
    case 0x0F:
      m->flow = uint8_t(al & 0x0F);
      // Forgets an earlier XOFF; otherwise turning the flow control on again would hold output
      // without a new one.
      if (!(m->flow & kFlowXonXoffTransmit)) m->xoff_received = false;
      UpdateRts(m);
      StartLine(m);
      StartTransmit(m);
      break;
    case 0x18: {
      uint16_t n = 0;
      // Takes what is there without waiting. The offset wraps within the segment: DI = FFFFh puts
      // the second byte at 0000h.
      while (n < r->cx && !m->input.empty()) {
        uint8_t c = TakeInput(m);
        SimWriteBytes(MakeFar(r->es, uint16_t(r->di + n)), &c, 1);
        ++n;
      }
      r->ax = n;
      break;
    }
    case 0x19: {
      uint16_t n = 0;
      while (n < r->cx) {
        uint8_t c;
        SimReadBytes(MakeFar(r->es, uint16_t(r->di + n)), &c, 1);
        // Stops at the first byte that finds no room, so AX tells the caller where to resume.
        if (!PutOutput(m, c)) break;
        ++n;
      }
      r->ax = n;
      break;
    }
    case 0x1B:
      WriteInfo(m, r);
      break;
    default:
      handled = false;
      break;
  }
  // Functions not answered here are not logged and leave the registers unchanged.
  if (!handled) return false;
  call.out = *r;
  m->calls.push_back(call);
  return true;
}

void OnSimReset(void*) {
  // The logs and counters stay readable until the slot is attached again.
  for (FossilModel& m : models) m.attached = false;
}

}  // namespace

FossilModel* FossilModelAttach(const FossilModelConfig& config) {
  if (!reset_hook_added) {
    SimAddResetHook(OnSimReset, nullptr);
    reset_hook_added = true;
  }
  for (FossilModel& candidate : models) {
    // Done before the search below, so that one model answers per port and the freed slot can be
    // reused.
    if (candidate.attached && candidate.config.port == config.port) FossilModelDetach(&candidate);
  }
  for (int i = 0; i < kMaxModels; ++i) {
    FossilModel* m = &models[i];
    // Takes the first free slot, so a pointer kept from an earlier attach may now show a new
    // model. With all four taken the result is null.
    if (m->attached) continue;
    *m = FossilModel{};
    m->config = config;
    m->index = i;
    m->line_params = config.line_params;
    m->attached = true;
    // At most 63 characters and the zero, so a long text does not run into the next model's 64
    // bytes.
    std::string ident = config.identification.substr(0, kIdentRoom - 1);
    SimWriteBytes(IdentAddress(m), ident.c_str(), uint32_t(ident.size() + 1));
    SimRegisterService(kVector, Service, m);
    if (config.signature) {
      const FarPtr entry = MakeFar(kIdentSegment, kEntryOffset);
      // IRET first, then the signature low byte first at offset 6 (54h, 19h) and the highest
      // function at offset 8. All models share this one entry.
      const uint8_t code[10] = {
          0xCF, 0, 0, 0, 0, 0, uint8_t(kSignature), uint8_t(kSignature >> 8), kMaxFunction, 0};
      SimWriteBytes(entry, code, sizeof code);
      static_assert(kSignatureAt == 6, "the signature's place in the entry");
      SimSetDefaultVector(kVector, entry);
    }
    return m;
  }
  return nullptr;
}

void FossilModelDetach(FossilModel* m) {
  if (!m->attached) return;
  // Without this a pending callback could still run on a detached model, or on a new one in the
  // same slot.
  SimCancelTimer(LineCallback, m);
  SimCancelTimer(TxCallback, m);
  SimUnregisterService(kVector, Service, m);
  m->attached = false;
  // The vector is put back only after the last model has gone, and only if it still points to the
  // entry written here.
  bool any = false;
  for (const FossilModel& other : models) any = any || other.attached;
  // Without a driver the entry goes back to the BIOS's (where the simulation keeps it).
  if (!any && FarEqual(SimDefaultVector(kVector), MakeFar(kIdentSegment, kEntryOffset))) {
    // For vector 14h this is F000:F050.
    SimSetDefaultVector(kVector, MakeFar(0xF000, uint16_t(0xF000 + 4 * kVector)));
  }
}

// Queues without a limit; the bytes arrive one character time apart, as long as RTS allows it.
void FossilModelSend(FossilModel* m, const std::string& bytes) {
  for (char c : bytes) m->line.push_back(uint8_t(c));
  StartLine(m);
}

std::string FossilModelTransmittedText(const FossilModel* m) {
  std::string s;
  for (const FossilModelLineByte& b : m->sent) s.push_back(char(b.byte));
  return s;
}

// Empties the log, so the next call returns only bytes finished since; FossilModelTransmittedText
// leaves it alone.
std::vector<FossilModelLineByte> FossilModelTakeTransmitted(FossilModel* m) {
  std::vector<FossilModelLineByte> out;
  out.swap(m->sent);
  return out;
}

void FossilModelSetCarrier(FossilModel* m, bool on) {
  m->carrier = on;
}

void FossilModelSetCts(FossilModel* m, bool on) {
  m->cts = on;
  // Needed when CTS rises: held output has no timer pending that would resume it.
  StartTransmit(m);
}

void FossilModelFailReceives(FossilModel* m, int count) {
  m->fail_receives = count;
}

// Bypasses the line: no time passes, XON and XOFF are stored like other bytes, and what does not
// fit is not counted as lost.
void FossilModelFillInput(FossilModel* m, const std::string& bytes) {
  for (char c : bytes) {
    if (m->input.size() >= m->config.input_size) break;
    m->input.push_back(uint8_t(c));
  }
  UpdateRts(m);
}

// Does not start sending. The bytes wait until something calls StartTransmit, such as the next
// accepted write or a CTS change.
void FossilModelFillOutput(FossilModel* m, const std::string& bytes) {
  for (char c : bytes) {
    if (m->output.size() >= m->config.output_size) break;
    m->output.push_back(uint8_t(c));
  }
}

FossilModelState FossilModelPeek(const FossilModel* m) {
  FossilModelState s{};
  s.initialised = m->initialised;
  s.inits = m->inits;
  s.deinits = m->deinits;
  s.dtr = m->dtr;
  s.rts = m->rts;
  s.flow = m->flow;
  s.line_params = m->line_params;
  s.input_waiting = int(m->input.size());
  // Leaves out a byte already on the line.
  s.output_waiting = int(m->output.size());
  s.lost = m->lost;
  return s;
}

// Refers to the live log: later calls extend it, which can invalidate iterators and element
// references.
const std::vector<FossilModelCall>& FossilModelCalls(const FossilModel* m) {
  return m->calls;
}

void FossilModelClearCalls(FossilModel* m) {
  m->calls.clear();
}

const std::vector<FossilModelDtrChange>& FossilModelDtrChanges(const FossilModel* m) {
  return m->dtr_changes;
}

FarPtr FossilModelIdentification(const FossilModel* m) {
  return IdentAddress(m);
}
