/*
 * Simulates a serial chip on virtual time: port accesses and timer callbacks change the state of a
 * UartModel, and the interrupt line is derived afresh from that state. Outgoing bytes pass from tx
 * through the shifter to sent, or in loopback into the receiver; incoming ones queue in line,
 * reach rx one character time apart and leave through the data register. Due times are kept in
 * nanoseconds, while the simulator's clock and timers work in microseconds. Models live in a fixed
 * array, and attaching one wipes whatever its slot held before.
 */
#include "platform/host/uart_model.h"

#include <deque>

#include "platform/host/sim.h"

namespace {

// Register offsets and bits, written out here on their own on purpose: the model is an
// independent statement of the chip, checked against the data sheet, and not a copy of
// platform/uart_regs.h, which the drivers use; a wrong bit there shows up as a failing driver
// test instead of agreeing with itself.
enum : uint16_t {
  kRbrThr = 0,
  kIer = 1,
  kIirFcr = 2,
  kLcr = 3,
  kMcr = 4,
  kLsr = 5,
  kMsr = 6,
  kScr = 7
};
constexpr uint8_t kLsrDr = 0x01, kLsrOe = 0x02, kLsrPe = 0x04, kLsrFe = 0x08, kLsrBi = 0x10,
                  kLsrThre = 0x20, kLsrTemt = 0x40, kLsrFifoErr = 0x80;
constexpr uint8_t kLsrErrors = kLsrOe | kLsrPe | kLsrFe | kLsrBi;
constexpr uint8_t kMcrDtr = 0x01, kMcrRts = 0x02, kMcrOut1 = 0x04, kMcrOut2 = 0x08, kMcrLoop = 0x10;
constexpr uint8_t kIerRda = 0x01, kIerThre = 0x02, kIerRls = 0x04, kIerMs = 0x08;
constexpr uint8_t kIerBits = 0x0F;
constexpr uint8_t kMcrBits = 0x1F;
constexpr uint8_t kLcrWordLength = 0x03, kLcrStop2 = 0x04, kLcrParity = 0x08, kLcrBreak = 0x40,
                  kLcrDlab = 0x80;
constexpr uint8_t kMsrDcts = 0x01, kMsrDdsr = 0x02, kMsrTeri = 0x04, kMsrDdcd = 0x08,
                  kMsrDeltas = 0x0F, kMsrCts = 0x10, kMsrDsr = 0x20, kMsrRi = 0x40, kMsrDcd = 0x80;
// IIR: the pending source in bits 0-3 (bit 0 set: none), the FIFO state in bits 6-7.
constexpr uint8_t kIirNone = 0x01, kIirModem = 0x00, kIirThre = 0x02, kIirRda = 0x04,
                  kIirRls = 0x06, kIirTimeout = 0x0C;
constexpr uint8_t kIirFifo16550A = 0xC0, kIirFifo16550 = 0x80;
constexpr uint8_t kFcrEnable = 0x01, kFcrClearRx = 0x02, kFcrClearTx = 0x04;
constexpr int kFcrTriggerShift = 6;
// An 8250B has no scratch register: reads see the bus float.
constexpr uint8_t kFloatingBus = 0xFF;
constexpr int kFifoDepth = 16;
constexpr int kMaxModels = 8;

struct RxByte {
  uint8_t byte;
  uint8_t errors;  // PE, FE, BI
};

}  // namespace

// State of one chip together with the far end's queue. Timers and the I/O handler hold its address
// as their context, so it must not move while attached.
struct UartModel {
  UartModelConfig config;
  bool attached = false;
  // Registers.
  uint8_t ier = 0, lcr = 0, mcr = 0, scr = 0, dll = 0, dlm = 0;
  bool fifo = false;
  int trigger = 1;
  uint8_t last_fcr = 0;
  int fcr_writes = 0;
  // Receiver.
  std::deque<RxByte> rx;
  // Returned again when the data register is read with nothing waiting.
  uint8_t last_rbr = 0;
  uint8_t lsr_errors = 0;  // sticky OE, PE, FE, BI until LSR is read
  // Time of the last byte in or out of the receiver; the character time-out counts from here.
  uint64_t rx_activity_ns = 0;
  bool timeout_armed = false;
  // Transmitter.
  std::deque<uint8_t> tx;
  bool shifter_busy = false;
  uint8_t shifter = 0;
  // Break state sampled when the byte was loaded, because LCR may change before the byte has gone
  // out.
  bool shifter_break = false;
  uint64_t tx_due_ns = 0;
  // A latch, not a copy of the empty state: reading IIR can clear it while the transmitter stays
  // empty.
  bool thre_pending = false;
  // Modem inputs from the far end and the delta bits.
  bool cts = false, dsr = false, dcd = false, ri = false;
  uint8_t msr_inputs = 0;  // effective CTS, DSR, RI, DCD in MSR bits 4-7
  uint8_t msr_delta = 0;
  // The line from the far end.
  std::deque<RxByte> line;
  bool line_in_flight = false;
  uint64_t line_due_ns = 0;
  // End of the last character on the line; the next one cannot start earlier.
  uint64_t line_free_ns = 0;
  // Results.
  std::vector<UartLineByte> sent;
  UartModelObserver observer;
  int break_count = 0;
  int overruns = 0;
  // Level last passed to the interrupt controller, so that UpdateIrq reports changes only.
  bool irq_high = false;
};

namespace {

// Static storage keeps pointers valid after a detach, but a slot taken by a later attach makes an
// old pointer refer to the new UART.
UartModel models[kMaxModels];
bool reset_hook_added = false;

uint64_t NowNs() {
  return SimNowMicros() * 1000;
}
// Rounds up so that a timer does not fire before its nanosecond due time: 86805 ns becomes 87 us.
// Rounded down, TimeoutCallback would find the time-out not yet reached and leave the interrupt
// low.
uint64_t CeilUs(uint64_t ns) {
  return (ns + 999) / 1000;
}

bool Loopback(const UartModel* m) {
  return (m->mcr & kMcrLoop) != 0;
}
bool HasFifo(const UartModel* m) {
  return m->config.kind == UartModelKind::k16550 || m->config.kind == UartModelKind::k16550A;
}
size_t RxCapacity(const UartModel* m) {
  return m->fifo ? kFifoDepth : 1;
}
size_t TxCapacity(const UartModel* m) {
  return m->fifo ? kFifoDepth : 1;
}

// Divisor 12 with LCR 03h gives 1 + 8 + 0 + 1 = 10 bits, so 10 x 12 / 115200 s = 1041666 ns. A
// divisor of 0 counts as 65536, which also keeps the time from being zero on a freshly attached
// chip.
uint64_t CharNs(const UartModel* m) {
  uint32_t divisor = uint32_t(m->dll) | (uint32_t(m->dlm) << 8);
  if (divisor == 0) divisor = 65536;
  int data = 5 + (m->lcr & kLcrWordLength);
  int parity = (m->lcr & kLcrParity) ? 1 : 0;
  int stop = (m->lcr & kLcrStop2) ? 2 : 1;
  uint64_t bits = uint64_t(1 + data + parity + stop);
  return bits * divisor * 1000000000ull / 115200;
}

// ---- Interrupt identification and the request line ----
bool TimeoutPending(const UartModel* m) {
  return m->fifo && !m->rx.empty() && int(m->rx.size()) < m->trigger &&
         NowNs() >= m->rx_activity_ns + 4 * CharNs(m);
}

uint8_t FifoBits(const UartModel* m) {
  if (!m->fifo) return 0;
  return m->config.kind == UartModelKind::k16550A ? kIirFifo16550A : kIirFifo16550;
}

// The pending source as IIR bits 0-3.
uint8_t Source(const UartModel* m) {
  if ((m->ier & kIerRls) && (m->lsr_errors & kLsrErrors)) return kIirRls;
  if (m->ier & kIerRda) {
    if (m->fifo) {
      if (int(m->rx.size()) >= m->trigger) return kIirRda;
      if (TimeoutPending(m)) return kIirTimeout;
    } else if (!m->rx.empty()) {
      return kIirRda;
    }
  }
  if ((m->ier & kIerThre) && m->thre_pending) return kIirThre;
  if ((m->ier & kIerMs) && (m->msr_delta & kMsrDeltas)) return kIirModem;
  return kIirNone;
}

// Must run after any change to the sources, their enables or MCR. With OUT2 off or in loopback the
// line is low, yet IIR still names the pending source.
void UpdateIrq(UartModel* m) {
  bool high = Source(m) != kIirNone && (m->mcr & kMcrOut2) && !Loopback(m);
  if (high == m->irq_high) return;
  m->irq_high = high;
  if (high) {
    SimRaiseIrq(m->config.irq);
  } else {
    SimLowerIrq(m->config.irq);
  }
}

// ---- Modem status ----
uint8_t EffectiveInputs(const UartModel* m) {
  if (Loopback(m)) {
    return uint8_t(((m->mcr & kMcrRts) ? kMsrCts : 0) | ((m->mcr & kMcrDtr) ? kMsrDsr : 0) |
                   ((m->mcr & kMcrOut1) ? kMsrRi : 0) | ((m->mcr & kMcrOut2) ? kMsrDcd : 0));
  }
  return uint8_t((m->cts ? kMsrCts : 0) | (m->dsr ? kMsrDsr : 0) | (m->ri ? kMsrRi : 0) |
                 (m->dcd ? kMsrDcd : 0));
}

// Compares with the stored inputs and adds to the deltas, which stay set until MSR is read: CTS
// going on and off again leaves DCTS set. Because the effective inputs are compared, entering or
// leaving loopback can set deltas too.
void UpdateInputs(UartModel* m) {
  uint8_t now = EffectiveInputs(m);
  uint8_t changed = uint8_t(now ^ m->msr_inputs);
  if (changed & kMsrCts) m->msr_delta |= kMsrDcts;
  if (changed & kMsrDsr) m->msr_delta |= kMsrDdsr;
  if ((changed & kMsrRi) && !(now & kMsrRi)) m->msr_delta |= kMsrTeri;  // trailing edge of RI only
  if (changed & kMsrDcd) m->msr_delta |= kMsrDdcd;
  m->msr_inputs = now;
}

// ---- Receiver ----
void ArmTimeout(UartModel* m);

void TimeoutCallback(void* context) {
  UartModel* m = static_cast<UartModel*>(context);
  m->timeout_armed = false;
  UpdateIrq(m);
}

// Restarts the time-out from the latest activity, replacing the earlier timer. If rx is empty an
// old timer may still run; that is harmless, since its callback only recomputes the interrupt
// line.
void ArmTimeout(UartModel* m) {
  if (!m->fifo || m->rx.empty()) return;
  SimCancelTimer(TimeoutCallback, m);
  SimScheduleAt(CeilUs(m->rx_activity_ns + 4 * CharNs(m)), TimeoutCallback, m);
  m->timeout_armed = true;
}

// A byte has come in off the shift register at time t.
void Receive(UartModel* m, RxByte b, uint64_t t) {
  if (m->rx.size() >= RxCapacity(m)) {
    ++m->overruns;
    m->lsr_errors |= kLsrOe;
    // Without a FIFO the holding register takes the new byte; a full FIFO keeps what it has.
    if (!m->fifo) {
      m->rx.back() = b;
      m->lsr_errors |= b.errors;
    }
  } else {
    bool was_empty = m->rx.empty();
    m->rx.push_back(b);
    // The errors of a byte show in LSR once it is the next one to be read.
    if (!m->fifo || was_empty) m->lsr_errors |= b.errors;
  }
  // t is the exact end of the character, not the rounded callback time. It counts as activity even
  // when the byte was lost to a full FIFO.
  m->rx_activity_ns = t;
  ArmTimeout(m);
  UpdateIrq(m);
}

void LineCallback(void* context);

bool LineHeld(const UartModel* m) {
  if (Loopback(m)) return true;
  return m->config.peer_honours_rts && !(m->mcr & kMcrRts);
}

// Does nothing while a character is under way, so callers may use it after any event that could
// release the line. A held line is started again by the MCR write that turns RTS on or leaves
// loopback.
void StartLine(UartModel* m, uint64_t from_ns) {
  if (m->line_in_flight || m->line.empty() || LineHeld(m)) return;
  m->line_in_flight = true;
  uint64_t start = from_ns > m->line_free_ns ? from_ns : m->line_free_ns;
  m->line_due_ns = start + CharNs(m);
  SimScheduleAt(CeilUs(m->line_due_ns), LineCallback, m);
}

void LineCallback(void* context) {
  UartModel* m = static_cast<UartModel*>(context);
  if (!m->line_in_flight) return;
  m->line_in_flight = false;
  RxByte b = m->line.front();
  m->line.pop_front();
  // Continuing from the exact due time keeps rounding from adding up: at 86805 ns a character, the
  // tenth byte of an unbroken run arrives at 869 us, not at 10 x 87 = 870.
  m->line_free_ns = m->line_due_ns;
  // In loopback the receiver listens to the transmitter only.
  if (!Loopback(m)) Receive(m, b, m->line_due_ns);
  StartLine(m, m->line_due_ns);
}

uint8_t ReadRbr(UartModel* m) {
  if (!m->rx.empty()) {
    m->last_rbr = m->rx.front().byte;
    m->rx.pop_front();
    // With the FIFO on, the errors of the byte now at the front become visible, so LSR has to be
    // read before the data register to match errors to bytes.
    if (m->fifo && !m->rx.empty()) m->lsr_errors |= m->rx.front().errors;
  }
  m->rx_activity_ns = NowNs();
  ArmTimeout(m);
  return m->last_rbr;
}

// Has no side effects, so UartModelPeek can share it; IoRead clears the sticky errors itself.
uint8_t LsrValue(const UartModel* m) {
  uint8_t v = m->lsr_errors;
  if (!m->rx.empty()) v |= kLsrDr;
  if (m->tx.empty()) v |= kLsrThre;
  if (m->tx.empty() && !m->shifter_busy) v |= kLsrTemt;
  if (m->fifo) {
    for (const RxByte& b : m->rx) {
      if (b.errors) {
        v |= kLsrFifoErr;
        break;
      }
    }
  }
  return v;
}

// ---- Transmitter ----
void TxCallback(void* context);

// Needs a byte in tx. The due time is fixed here, so a later change of divisor or format affects
// the next character, not this one.
void LoadShifter(UartModel* m, uint64_t t) {
  m->shifter = m->tx.front();
  m->tx.pop_front();
  m->shifter_busy = true;
  m->shifter_break = (m->lcr & kLcrBreak) != 0;
  m->tx_due_ns = t + CharNs(m);
  SimScheduleAt(CeilUs(m->tx_due_ns), TxCallback, m);
  // The holding register is free as soon as its byte moves to the shifter, well before that byte
  // has gone out.
  if (m->tx.empty()) m->thre_pending = true;
}

void TxCallback(void* context) {
  UartModel* m = static_cast<UartModel*>(context);
  if (!m->shifter_busy) return;
  m->shifter_busy = false;
  bool during_break = m->shifter_break || (m->lcr & kLcrBreak);
  if (Loopback(m)) {
    Receive(m, RxByte{m->shifter, 0}, m->tx_due_ns);
  } else {
    m->sent.push_back(UartLineByte{m->shifter, CeilUs(m->tx_due_ns), during_break});
    if (m->observer.transmitted != nullptr)
      m->observer.transmitted(m->observer.context, m->shifter);
  }
  // Starts from the previous due time instead of the current clock, so queued bytes follow each
  // other without a gap.
  if (!m->tx.empty()) LoadShifter(m, m->tx_due_ns);
  UpdateIrq(m);
}

void WriteThr(UartModel* m, uint8_t v) {
  // Must come before LoadShifter: a byte written to an idle chip moves on at once and sets the
  // latch again. A byte written to a full FIFO is dropped.
  m->thre_pending = false;
  if (m->tx.size() < TxCapacity(m)) {
    m->tx.push_back(v);
  } else if (!m->fifo) {
    m->tx.back() = v;  // a full holding register is overwritten
  }
  if (!m->shifter_busy) LoadShifter(m, NowNs());
}

// ---- FIFO control ----
void WriteFcr(UartModel* m, uint8_t v) {
  if (!HasFifo(m)) return;
  ++m->fcr_writes;
  m->last_fcr = v;
  bool enable = (v & kFcrEnable) != 0;
  // Only the queues are emptied; a byte already in the shifter still goes out.
  if (enable != m->fifo) {
    m->rx.clear();
    m->tx.clear();
    m->fifo = enable;
    m->thre_pending = true;
  }
  if (!enable) return;
  if (v & kFcrClearRx) m->rx.clear();
  if (v & kFcrClearTx) {
    m->tx.clear();
    m->thre_pending = true;
  }
  static const int kTriggers[4] = {1, 4, 8, 14};
  // 81h has 2 in its top bits and gives a trigger level of 8; C1h has 3 and gives 14.
  m->trigger = kTriggers[v >> kFcrTriggerShift];
}

// ---- The bus ----
uint8_t IoRead(void* context, uint16_t port) {
  UartModel* m = static_cast<UartModel*>(context);
  uint8_t v = 0xFF;
  switch (port - m->config.base) {
    case kRbrThr:
      v = (m->lcr & kLcrDlab) ? m->dll : ReadRbr(m);
      break;
    case kIer:
      v = (m->lcr & kLcrDlab) ? m->dlm : uint8_t(m->ier & kIerBits);
      break;
    case kIirFcr: {
      uint8_t source = Source(m);
      v = uint8_t(source | FifoBits(m));
      // Cleared only when THRE is the source reported. If a higher one hides it, it stays pending
      // for a later IIR read.
      if (source == kIirThre) m->thre_pending = false;
      break;
    }
    case kLcr:
      v = m->lcr;
      break;
    case kMcr:
      v = uint8_t(m->mcr & kMcrBits);
      break;
    case kLsr:
      v = LsrValue(m);
      // The value is taken first, as clearing earlier would lose the errors being read.
      m->lsr_errors = 0;
      break;
    case kMsr:
      v = uint8_t(m->msr_inputs | m->msr_delta);
      m->msr_delta = 0;
      break;
    case kScr:
      v = m->config.kind == UartModelKind::k8250B ? kFloatingBus : m->scr;
      break;
  }
  // Reads can remove a source as well, so the line may drop here.
  UpdateIrq(m);
  return v;
}

void IoWrite(void* context, uint16_t port, uint8_t v) {
  UartModel* m = static_cast<UartModel*>(context);
  switch (port - m->config.base) {
    case kRbrThr:
      if (m->lcr & kLcrDlab) {
        m->dll = v;
      } else {
        WriteThr(m, v);
      }
      break;
    case kIer:
      if (m->lcr & kLcrDlab) {
        m->dlm = v;
      } else {
        m->ier = uint8_t(v & kIerBits);
        // Enabling the holding-register interrupt while it is empty raises it at once.
        if ((m->ier & kIerThre) && m->tx.empty()) m->thre_pending = true;
      }
      break;
    case kIirFcr:
      WriteFcr(m, v);
      break;
    case kLcr:
      // Counts off-to-on changes, so rewriting LCR with break still set adds nothing.
      if ((v & kLcrBreak) && !(m->lcr & kLcrBreak)) ++m->break_count;
      m->lcr = v;
      break;
    case kMcr: {
      m->mcr = uint8_t(v & kMcrBits);
      // Runs after the new MCR is stored, since the effective inputs and the hold on the line both
      // depend on it.
      UpdateInputs(m);
      StartLine(m, NowNs());
      if (m->observer.modem_control != nullptr && !Loopback(m)) {
        m->observer.modem_control(m->observer.context, m->mcr);
      }
      break;
    }
    case kScr:
      m->scr = v;
      break;
    default:
      break;
  }
  UpdateIrq(m);
}

// Also clears the sent bytes and the observer, so an observer has to be set again after each
// attach. The inputs are stored directly, without UpdateInputs, so that no delta bits appear.
void ResetState(UartModel* m, const UartModelConfig& config) {
  *m = UartModel{};
  m->config = config;
  // A powered-up chip with nothing to send: THR and the shift register are empty.
  m->msr_inputs = EffectiveInputs(m);
}

void OnSimReset(void*) {
  // The reset took every model off the bus and cancelled its timers.
  for (UartModel& m : models) m.attached = false;
}

}  // namespace

// Replaces a model attached at the same base, then takes the first free slot. Returns null when
// all eight are in use.
UartModel* UartModelAttach(const UartModelConfig& config) {
  if (!reset_hook_added) {
    SimAddResetHook(OnSimReset, nullptr);
    reset_hook_added = true;
  }
  UartModel* m = nullptr;
  for (UartModel& candidate : models) {
    if (candidate.attached && candidate.config.base == config.base) UartModelDetach(&candidate);
  }
  for (UartModel& candidate : models) {
    if (!candidate.attached) {
      m = &candidate;
      break;
    }
  }
  if (m == nullptr) return nullptr;
  ResetState(m, config);
  m->attached = true;
  SimRegisterIo(config.base, uint16_t(config.base + 7), SimIoHandler{m, IoRead, IoWrite});
  return m;
}

void UartModelDetach(UartModel* m) {
  if (!m->attached) return;
  // The timers carry this slot's address and would otherwise act on the next model placed in it.
  SimCancelTimer(LineCallback, m);
  SimCancelTimer(TxCallback, m);
  SimCancelTimer(TimeoutCallback, m);
  SimUnregisterIo(m->config.base, uint16_t(m->config.base + 7));
  if (m->irq_high) SimLowerIrq(m->config.irq);
  m->irq_high = false;
  m->attached = false;
}

void UartModelSend(UartModel* m, const std::string& bytes) {
  for (char c : bytes) m->line.push_back(RxByte{uint8_t(c), 0});
  StartLine(m, NowNs());
}

void UartModelSendWithError(UartModel* m, uint8_t byte, uint8_t lsr_error_bits) {
  // Overrun is masked out because the receiver itself produces it.
  uint8_t errors = uint8_t(lsr_error_bits & (kLsrPe | kLsrFe | kLsrBi));
  if (errors & kLsrBi) byte = 0;
  m->line.push_back(RxByte{byte, errors});
  StartLine(m, NowNs());
}

size_t UartModelPendingToChip(const UartModel* m) {
  // Includes the character now on the line, which leaves the queue only on arrival.
  return m->line.size();
}

const std::vector<UartLineByte>& UartModelTransmitted(const UartModel* m) {
  return m->sent;
}

std::string UartModelTransmittedText(const UartModel* m) {
  std::string s;
  for (const UartLineByte& b : m->sent) s.push_back(char(b.byte));
  return s;
}

std::vector<UartLineByte> UartModelTakeTransmitted(UartModel* m) {
  std::vector<UartLineByte> out;
  out.swap(m->sent);
  return out;
}

int UartModelBreakCount(const UartModel* m) {
  return m->break_count;
}

// During loopback a change is stored but not seen by the chip; it takes effect, with its delta
// bit, at the MCR write that ends loopback. The other three inputs work the same way.
void UartModelSetCts(UartModel* m, bool on) {
  m->cts = on;
  UpdateInputs(m);
  UpdateIrq(m);
}
void UartModelSetDsr(UartModel* m, bool on) {
  m->dsr = on;
  UpdateInputs(m);
  UpdateIrq(m);
}
void UartModelSetDcd(UartModel* m, bool on) {
  m->dcd = on;
  UpdateInputs(m);
  UpdateIrq(m);
}
void UartModelSetRing(UartModel* m, bool on) {
  m->ri = on;
  UpdateInputs(m);
  UpdateIrq(m);
}

UartModelState UartModelPeek(const UartModel* m) {
  UartModelState s{};
  s.ier = m->ier;
  s.lcr = m->lcr;
  s.mcr = m->mcr;
  s.scr = m->scr;
  s.divisor = uint16_t(m->dll | (m->dlm << 8));
  s.lsr = LsrValue(m);
  s.msr = uint8_t(m->msr_inputs | m->msr_delta);
  s.iir = uint8_t(Source(m) | FifoBits(m));
  s.fifo_enabled = m->fifo;
  s.trigger_level = m->trigger;
  s.receive_waiting = int(m->rx.size());
  s.transmit_waiting = int(m->tx.size());
  s.irq_line = m->irq_high;
  s.overruns = m->overruns;
  s.fcr_writes = m->fcr_writes;
  s.last_fcr = m->last_fcr;
  return s;
}

void UartModelSetObserver(UartModel* m, const UartModelObserver& observer) {
  m->observer = observer;
}

uint64_t UartModelCharTimeNs(const UartModel* m) {
  return CharNs(m);
}
