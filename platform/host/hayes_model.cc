/*
 * Plays a modem at the far side of a simulated UART. Each byte the program transmits reaches
 * Transmitted, which keeps it as call data while on_line is set and otherwise collects it into a
 * command line. CommandLine answers a finished AT line from the scripted queue or through Execute,
 * and Result words the reply for the current modes. in_call and on_line are separate so that an
 * escape can return to commands with the call kept. The escape and DTR timers are not cancelled
 * when things change; their callbacks check the state again when they fire.
 */
#include "platform/host/hayes_model.h"

#include <deque>

#include "platform/host/sim.h"
#include "platform/uart_regs.h"

namespace {

constexpr int kMaxModems = 4;
constexpr uint8_t kLf = 0x0A;
// ModemControl starts this delay when DTR drops, and DtrCallback hangs up only if DTR is low when
// it ends.
constexpr uint64_t kDtrHangUpUs = 50000;
constexpr uint64_t kGuardUnitUs = 20000;  // S12 counts fiftieths of a second

struct Answer {
  // Raw text goes out untouched and never starts a call, even when it spells CONNECT; other text
  // passes through Result.
  bool raw;
  std::string text;
};

struct Numeric {
  const char* text;
  int code;
};
// Result needs an exact match here: in V0 CONNECT 2400 goes out as 10 and CR, while CONNECT 9600
// has no entry and goes out as its text and CR.
constexpr Numeric kNumericCodes[] = {
    {"OK", 0},           {"CONNECT", 1},     {"RING", 2}, {"NO CARRIER", 3}, {"ERROR", 4},
    {"CONNECT 1200", 5}, {"NO DIALTONE", 6}, {"BUSY", 7}, {"NO ANSWER", 8},  {"CONNECT 2400", 10}};

std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  }
  return s;
}

}  // namespace

struct HayesModel {
  bool in_use = false;
  UartModel* uart = nullptr;
  HayesModelConfig config;
  bool echo = true, verbose = true, quiet = false;
  uint8_t s[13] = {};
  bool ringing = false;
  bool in_call = false;
  bool on_line = false;
  bool dtr = false;
  std::string typed;
  std::string last_command;
  std::deque<Answer> answers;
  // The escape: pluses counted after a guard time of silence, and the last byte's time.
  int pluses = 0;
  uint64_t last_byte_us = 0;
  std::vector<std::string> commands;
  std::string data;
  int hang_ups = 0;
  int escapes = 0;
  std::vector<HayesModelDtrChange> dtr_changes;
};

namespace {

HayesModel modems[kMaxModems];
bool reset_hook_added = false;

uint64_t GuardUs(const HayesModel* m) {
  return uint64_t(m->s[12]) * kGuardUnitUs;
}

void Send(HayesModel* m, const std::string& bytes) {
  UartModelSend(m->uart, bytes);
}

// A result as the mode wants it.
void Result(HayesModel* m, const std::string& text) {
  if (m->quiet) return;
  if (m->verbose) {
    Send(m, std::string("\r\n") + text + "\r\n");
    return;
  }
  for (const Numeric& n : kNumericCodes) {
    if (text == n.text) {
      Send(m, std::to_string(n.code) + "\r");
      return;
    }
  }
  Send(m, text + "\r");
}

void StartCall(HayesModel* m) {
  m->ringing = false;
  m->in_call = true;
  m->on_line = true;
  m->pluses = 0;
  m->last_byte_us = SimNowMicros();
  UartModelSetDcd(m->uart, true);
}

void EndCall(HayesModel* m) {
  m->in_call = false;
  m->on_line = false;
  m->pluses = 0;
  UartModelSetDcd(m->uart, false);
}

std::string ConnectText(const HayesModel* m) {
  return "CONNECT " + std::to_string(m->config.connect_rate);
}

// Reads the digits at `at`; -1 when there are none.
int Number(const std::string& line, size_t* at) {
  if (*at >= line.size() || line[*at] < '0' || line[*at] > '9') return -1;
  int v = 0;
  while (*at < line.size() && line[*at] >= '0' && line[*at] <= '9')
    v = v * 10 + (line[(*at)++] - '0');
  return v;
}

// The model's own answer to a command line (upper-cased, "AT" removed).
std::string Execute(HayesModel* m, const std::string& line) {
  size_t at = 0;
  // Commands run from left to right and keep their effect even if a later one gives ERROR. A, D
  // and O return at once, so the rest of the line is ignored; that is how the number after D is
  // skipped.
  while (at < line.size()) {
    char c = line[at++];
    switch (c) {
      case ' ':
        break;
      case 'A':
        if (!m->ringing) return "NO CARRIER";
        StartCall(m);
        return ConnectText(m);
      case 'D':
        StartCall(m);
        return ConnectText(m);
      case 'O':
        if (!m->in_call) return "NO CARRIER";
        m->on_line = true;
        m->pluses = 0;
        m->last_byte_us = SimNowMicros();
        return ConnectText(m);
      case 'H':
        Number(line, &at);
        if (m->in_call && !m->config.keeps_call) {
          EndCall(m);
          ++m->hang_ups;
        }
        break;
      case 'Z':
        Number(line, &at);
        m->echo = m->config.echo;
        m->verbose = m->config.verbose;
        m->quiet = false;
        break;
      case 'E':
        m->echo = Number(line, &at) > 0;
        break;
      case 'V':
        m->verbose = Number(line, &at) > 0;
        break;
      case 'Q':
        m->quiet = Number(line, &at) > 0;
        break;
      case 'M':
      case 'L':
      case 'X':
        Number(line, &at);
        break;
      case 'T':
      case 'P':
        break;
      case '&':
        if (at >= line.size() || (line[at] != 'C' && line[at] != 'D')) return "ERROR";
        ++at;
        Number(line, &at);
        break;
      case 'S': {
        int reg = Number(line, &at);
        if (reg < 0 || reg > 12) return "ERROR";
        if (at < line.size() && line[at] == '=') {
          ++at;
          int v = Number(line, &at);
          if (v < 0 || v > 255) return "ERROR";
          m->s[reg] = uint8_t(v);
        } else if (at < line.size() && line[at] == '?') {
          ++at;
        }
        break;
      }
      default:
        return "ERROR";
    }
  }
  return "OK";
}

void CommandLine(HayesModel* m, const std::string& typed) {
  std::string line = Upper(typed);
  // Other lines get no answer and leave the queue of scripted answers alone.
  if (line.size() < 2 || line.compare(0, 2, "AT") != 0) return;
  m->commands.push_back(typed);
  m->last_command = typed;
  if (!m->answers.empty()) {
    // A scripted answer replaces Execute, so the commands on that line have no effect: ATH
    // answered this way leaves the call up.
    Answer a = m->answers.front();
    m->answers.pop_front();
    if (a.raw) {
      Send(m, a.text);
    } else {
      if (Upper(a.text).compare(0, 7, "CONNECT") == 0) StartCall(m);
      Result(m, a.text);
    }
    return;
  }
  // Execute runs first, so Result already uses the modes the line has set: ATV0 is answered with 0
  // and CR, and ATQ1 with nothing.
  Result(m, Execute(m, line.substr(2)));
}

void EscapeCallback(void* context) {
  HayesModel* m = static_cast<HayesModel*>(context);
  // A fourth plus or any other byte sent during the guard time changes the count, and the escape
  // is dropped.
  if (!m->on_line || m->pluses != 3) return;
  // With S12 at 50 the timer fires 1,000,000 us after the third plus, which is just long enough,
  // since only a shorter silence is refused.
  if (SimNowMicros() - m->last_byte_us < GuardUs(m)) return;
  m->on_line = false;
  m->pluses = 0;
  ++m->escapes;
  Result(m, "OK");
}

void DtrCallback(void* context) {
  HayesModel* m = static_cast<HayesModel*>(context);
  if (m->dtr || !m->in_call) return;
  EndCall(m);
  ++m->hang_ups;
  Result(m, "NO CARRIER");
}

void Transmitted(void* context, uint8_t byte) {
  HayesModel* m = static_cast<HayesModel*>(context);
  uint64_t now = SimNowMicros();
  if (m->on_line) {
    uint64_t quiet_us = now - m->last_byte_us;
    m->last_byte_us = now;
    m->data.push_back(char(byte));
    if (byte == m->s[2]) {
      if (m->pluses == 0 && quiet_us < GuardUs(m)) return;
      if (++m->pluses == 3) SimScheduleAt(now + GuardUs(m), EscapeCallback, m);
      return;
    }
    m->pluses = 0;
    return;
  }
  // The echo goes out before the line is run, so the echoed CR precedes the answer and ATE0 is
  // itself still echoed.
  if (m->echo) Send(m, std::string(1, char(byte)));
  if (byte == m->s[3]) {
    std::string typed;
    typed.swap(m->typed);
    CommandLine(m, typed);
    return;
  }
  if (byte == m->s[5]) {
    if (!m->typed.empty()) m->typed.pop_back();
    return;
  }
  // Dropping LF lets lines that end in CR LF work; if kept, it would stand before the next AT and
  // stop it from matching.
  if (byte == kLf) return;
  m->typed.push_back(char(byte));
  // A/ acts without a CR. The repeated line is run and logged like a typed one, and takes the next
  // scripted answer if there is one.
  if (Upper(m->typed) == "A/") {
    m->typed.clear();
    if (!m->last_command.empty()) CommandLine(m, m->last_command);
  }
}

void ModemControl(void* context, uint8_t mcr) {
  HayesModel* m = static_cast<HayesModel*>(context);
  bool dtr = (mcr & kMcrDtr) != 0;
  if (dtr == m->dtr) return;
  m->dtr = dtr;
  m->dtr_changes.push_back(HayesModelDtrChange{dtr, SimNowMicros()});
  if (!dtr && m->in_call && !m->config.ignores_dtr && !m->config.keeps_call) {
    SimScheduleAt(SimNowMicros() + kDtrHangUpUs, DtrCallback, m);
  }
}

void OnSimReset(void*) {
  // This only frees the entries; HayesModelAttach rebuilds the contents, and SimReset has already
  // dropped the timers that point here.
  for (HayesModel& m : modems) m.in_use = false;
}

}  // namespace

HayesModel* HayesModelAttach(UartModel* uart, const HayesModelConfig& config) {
  // Hooks outlast a reset, so one registration serves every later machine.
  if (!reset_hook_added) {
    SimAddResetHook(OnSimReset, nullptr);
    reset_hook_added = true;
  }
  for (HayesModel& m : modems) {
    if (m.in_use && m.uart == uart) m.in_use = false;
  }
  for (HayesModel& m : modems) {
    if (m.in_use) continue;
    m = HayesModel{};
    m.in_use = true;
    m.uart = uart;
    m.config = config;
    m.echo = config.echo;
    m.verbose = config.verbose;
    const uint8_t defaults[13] = {0, 0, 43, 13, 10, 8, 2, 30, 2, 6, 7, 70, 50};
    for (int i = 0; i < 13; ++i) m.s[i] = defaults[i];
    // Starting from the chip's present DTR keeps the first unrelated MCR write from being logged
    // as a change.
    m.dtr = (UartModelPeek(uart).mcr & kMcrDtr) != 0;
    UartModelSetDcd(uart, false);
    UartModelSetDsr(uart, true);
    UartModelSetCts(uart, true);
    UartModelObserver observer;
    observer.context = &m;
    observer.transmitted = Transmitted;
    observer.modem_control = ModemControl;
    UartModelSetObserver(uart, observer);
    return &m;
  }
  return nullptr;
}

void HayesModelAnswerNext(HayesModel* m, const std::string& text) {
  m->answers.push_back(Answer{false, text});
}

void HayesModelAnswerNextRaw(HayesModel* m, const std::string& bytes) {
  m->answers.push_back(Answer{true, bytes});
}

void HayesModelRing(HayesModel* m) {
  m->ringing = true;
  Result(m, "RING");
}

void HayesModelSendRaw(HayesModel* m, const std::string& bytes) {
  Send(m, bytes);
}

void HayesModelSendData(HayesModel* m, const std::string& bytes) {
  // Tests in_call and not on_line, so data from the far end also reaches the chip after an escape.
  if (m->in_call) Send(m, bytes);
}

void HayesModelRemoteHangUp(HayesModel* m) {
  if (!m->in_call) return;
  bool was_on_line = m->on_line;
  EndCall(m);
  // In command mode only DCD shows the loss; no result is sent.
  if (was_on_line) Result(m, "NO CARRIER");
}

const std::vector<std::string>& HayesModelCommands(const HayesModel* m) {
  return m->commands;
}

std::string HayesModelData(const HayesModel* m) {
  return m->data;
}

bool HayesModelOnLine(const HayesModel* m) {
  return m->on_line;
}

bool HayesModelInCall(const HayesModel* m) {
  return m->in_call;
}

int HayesModelHangUps(const HayesModel* m) {
  return m->hang_ups;
}

int HayesModelEscapes(const HayesModel* m) {
  return m->escapes;
}

const std::vector<HayesModelDtrChange>& HayesModelDtrChanges(const HayesModel* m) {
  return m->dtr_changes;
}
