// The password door on a modem line of the simulated PC: a UART (or a FOSSIL driver) with a
// Hayes modem behind it, a BBS that answered the call before the door started, and a caller
// at the far end who reads what arrives and types or hangs up when a text has come.
//
// The simulated clock only moves while the program runs, so whatever is still in the output
// ring or the chip when the program ends never reaches the caller: what the caller got is what
// the door really let out before it closed the port.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "comm/port.h"
#include "comm/serial_start.h"
#include "comm/timers.h"
#include "comm/uart.h"
#include "door/password_door.h"
#include "platform/dos_services.h"
#include "platform/host/fossil_model.h"
#include "platform/host/hayes_model.h"
#include "platform/host/sim.h"
#include "platform/host/uart_model.h"
#include "platform/pic.h"
#include "rtl/system.h"
#include "runtime/call_watch.h"
#include "runtime/door_init.h"
#include "runtime/door_state.h"
#include "runtime/remote_port.h"
#include "runtime/termination.h"
#include "tests/rtl/program_runner.h"
#include "tests/runtime/door_fixture.h"

namespace {

constexpr size_t kSerialPortAt = 1306;
constexpr size_t kMinutesAt = 1317;
constexpr size_t kCommTypeAt = 1384;
constexpr size_t kIrqAt = 5053;
constexpr size_t kBaseAt = 5054;
constexpr int16_t kMinutes = 60;
constexpr uint64_t kTickUs = 54925;
constexpr uint64_t kWatchdogUs = 600000000;
constexpr uint8_t kHungExitCode = 222;
const char kPrompt[] = "\x1b[5;10H";  // the hidden prompt's entry position
const char kCarrierLost[] = "No carrier..., Exiting with error level 99.";

// A welcome text long enough that its tail is still in the ring and the chip when the door
// decides to end.
std::string WelcomeText() {
  std::string s = "Come in";
  while (s.size() < 200) s += " - " + std::to_string(s.size());
  return s;
}

std::string Settings() {
  return "[General]\r\nPassWord_Mode=1\r\nPassWord=Secret\r\nString_iF_Pw_Right=" + WelcomeText() +
         "\r\nX-Position_of_txt=1\r\nY-Position_of_txt=20\r\n[Hidden Mode]\r\nX-Position=10\r\n"
         "Y-Position=5\r\n";
}

const RemotePortSettings kStartSettings = remote_port_settings;

// ---- The caller at the far end ----
struct Step {
  std::string wait_for;  // in what the door has sent since the last step's text
  uint64_t delay_us;     // then this long
  enum Action { kType, kHangUp, kSysopTypes } action;
  std::string text;
};

struct FarEnd {
  std::function<std::string()> received;
  std::function<void(const std::string&)> type;
  std::function<void()> hang_up;
  std::vector<Step> steps;
  size_t next = 0;
  size_t seen = 0;
  uint64_t due = 0;  // when the current step acts, once its text has come
};
FarEnd far_end;

void FarEndTick(void*) {
  if (far_end.next < far_end.steps.size()) {
    const Step& s = far_end.steps[far_end.next];
    if (far_end.due == 0) {
      size_t at = far_end.received().find(s.wait_for, far_end.seen);
      if (at != std::string::npos) {
        far_end.seen = at + s.wait_for.size();
        far_end.due = SimNowMicros() + s.delay_us;
      }
    }
    if (far_end.due != 0 && SimNowMicros() >= far_end.due) {
      far_end.due = 0;
      ++far_end.next;
      switch (s.action) {
        case Step::kType:
          far_end.type(s.text);
          break;
        case Step::kHangUp:
          far_end.hang_up();
          break;
        case Step::kSysopTypes:
          SimTypeText(s.text);
          break;
      }
    }
  }
  SimScheduleAt(SimNowMicros() + 2000, FarEndTick, nullptr);
}

// ---- The line ----
struct Line {
  uint8_t port_number = 1;
  uint8_t comm_type = 0;
  uint16_t chip_base = 0x3F8;
  int chip_irq = 4;
  bool device = true;  // the UART (or the FOSSIL driver) is there
  int16_t minutes = kMinutes;
  uint8_t config_irq = 0;
  uint16_t config_base = 0;
  int32_t rate = 115200;  // the rate the BBS locked the port at
  bool answered = true;   // the BBS answered a call: the carrier is up when the door starts
  bool fifo_found = false;
  uint8_t fossil_line_params = 0x03;  // function 00h's format: 19200 8N1
  bool cts_off = false;               // the modem holds the door's output from the start
  std::string tail;
  std::string settings = Settings();
  std::string screen_file;  // Mirt_Pas.Ans, when not empty
  std::vector<Step> steps;
  // Runs in the program between the BBS's part and DoorInit.
  std::function<void()> before_door;
  HayesModelConfig modem;
  FossilModelConfig fossil;
};

struct Outcome {
  SimRunResult result;
  std::string received;
  std::string screen;
  std::string drop;
  std::string drop_written;
  std::string config;
  std::string config_written;
  int beeps = 0;
  UartModel* uart = nullptr;
  HayesModel* modem = nullptr;
  FossilModel* fossil = nullptr;
  uint16_t options_in_call = 0;
  UartModelState chip_in_call = {};
  int16_t minutes = 0;  // in the drop file
  int16_t minutes_at_end = 0;
  FarPtr vector_before = {};
  FarPtr vector_after = {};
};

// The BBS's part before it runs the door: the port at the locked rate with DTR and RTS on, the
// modem told to stay quiet (no echo, no result texts), the call answered, and the port closed
// without touching DTR.
bool BbsAnswers(uint8_t name, int32_t rate, HayesModel* modem, bool answer) {
  PortRecord* p = nullptr;
  OpenPortKeep(&p, name, 256, 256);
  if (p == nullptr) return false;
  SetLineParams(p, rate, kParityNone, 8, 1);
  SetDTR(p, true);
  SetRTS(p, true);
  WriteString(p, StrFrom("ATE0Q1\r"));
  WaitTicks(2);
  if (answer) {
    HayesModelRing(modem);
    WriteString(p, StrFrom("ATA\r"));
    EventTimer t;
    StartTimer(&t, 18);
    while (!CarrierDetect(p) && !TimerDone(t)) {
    }
  }
  bool up = CarrierDetect(p);
  ClearPortOptions(p, kOptionRestoreAll | kOptionDropOnClose);
  ClosePort(&p);
  return up == answer;
}

ExitRoutine rest_of_chain;
int16_t minutes_seen;
void NoteMinutes() {
  exit_routine = rest_of_chain;
  minutes_seen = MinutesLeft();
}

Outcome RunCall(const Line& line) {
  remote_port_settings = kStartSettings;
  TempDosRoot root;
  std::filesystem::create_directories(root.path() + "/BBS");
  Outcome out;
  out.drop = RandomCallerRecord(7, false, line.minutes);
  out.minutes = line.minutes;
  PutByte(out.drop, kSerialPortAt, line.port_number);
  PutByte(out.drop, kCommTypeAt, line.comm_type);
  out.config = RandomConfigRecord(8);
  PutByte(out.config, kIrqAt, line.config_irq);
  PutWord(out.config, kBaseAt, line.config_base);
  root.WriteFile("BBS/PCEDOOR.DA0", out.drop);
  root.WriteFile("BBS/EXPRESS.CF0", out.config);
  root.WriteFile("Mirt_Pas.Ini", line.settings);
  if (!line.screen_file.empty()) root.WriteFile("Mirt_Pas.Ans", line.screen_file);
  SimConfig sim = root.Config();
  sim.environment.push_back("PCEXPRESS=C:\\BBS");
  sim.command_tail = line.tail;
  far_end = FarEnd();
  far_end.steps = line.steps;
  bool bbs_ok = true;
  out.result = RunInDoor(sim, [&] {
    SerialStart();
    RemotePortStart();
    if (line.comm_type == kFossilCommType && line.device) {
      FossilModelConfig fossil = line.fossil;
      fossil.line_params = line.fossil_line_params;
      out.fossil = FossilModelAttach(fossil);
      FossilModelSetCarrier(out.fossil, line.answered);
      far_end.received = [&] { return FossilModelTransmittedText(out.fossil); };
      far_end.type = [&](const std::string& s) { FossilModelSend(out.fossil, s); };
      far_end.hang_up = [&] { FossilModelSetCarrier(out.fossil, false); };
    } else if (line.comm_type != kFossilCommType && line.device) {
      UartModelConfig chip;
      chip.base = line.chip_base;
      chip.irq = line.chip_irq;
      out.uart = UartModelAttach(chip);
      if (line.fifo_found) PortOut8(uint16_t(line.chip_base + 2), 0xC7);
      out.modem = HayesModelAttach(out.uart, line.modem);
      far_end.received = [&] { return HayesModelData(out.modem); };
      far_end.type = [&](const std::string& s) { HayesModelSendData(out.modem, s); };
      far_end.hang_up = [&] { HayesModelRemoteHangUp(out.modem); };
      // The BBS knows its own port: it answers on the chip where it is.
      uint8_t bbs_name = 0;
      while (bbs_name < kPortNames && uart_base_table[bbs_name] != line.chip_base) ++bbs_name;
      if (bbs_name == kPortNames) {
        bbs_name = 4;
        uart_base_table[4] = line.chip_base;
      }
      SetPortAddress(bbs_name, line.chip_base, uint8_t(line.chip_irq),
                     PicIrqVector(uint8_t(line.chip_irq)));
      bbs_ok = BbsAnswers(bbs_name, line.rate, out.modem, line.answered);
      // The door starts as a program of its own: nothing of what the BBS set stays.
      SerialStart();
      if (line.cts_off) UartModelSetCts(out.uart, false);
    }
    if (far_end.received) SimScheduleAt(SimNowMicros(), FarEndTick, nullptr);
    // A door that hangs ends here, with an exit code no way out of the door gives.
    SimScheduleAt(
        SimNowMicros() + kWatchdogUs, [](void*) { SimTerminate(kHungExitCode); }, nullptr);
    if (line.before_door) line.before_door();
    out.vector_before = GetVector(PicIrqVector(uint8_t(line.chip_irq)));
    out.beeps = SimBeepCount();
    rest_of_chain = exit_routine;
    exit_routine = NoteMinutes;
    DoorInit();
    out.options_in_call = door_port != nullptr ? door_port->options : 0;
    if (out.uart != nullptr) out.chip_in_call = UartModelPeek(out.uart);
    RunPasswordDoor();
  });
  EXPECT_TRUE(bbs_ok) << "the BBS could not answer the call";
  out.vector_after = GetVector(PicIrqVector(uint8_t(line.chip_irq)));
  out.minutes_at_end = minutes_seen;
  if (far_end.received) out.received = far_end.received();
  out.screen = ScreenText();
  out.beeps = SimBeepCount() - out.beeps;
  out.drop_written = root.ReadFile("BBS/PCEDOOR.DA0");
  out.config_written = root.ReadFile("BBS/EXPRESS.CF0");
  return out;
}

// The host files as the door must leave them: the BBS configuration as read, the drop file as
// read but for the live minutes left.
void ExpectFilesWrittenBack(const Outcome& out) {
  std::string expected = out.drop;
  PutWord(expected, kMinutesAt, uint16_t(out.minutes_at_end));
  EXPECT_EQ(out.drop_written, expected);
  EXPECT_EQ(out.minutes_at_end, out.minutes - int(SimNowMicros() / 60000000));
  EXPECT_EQ(out.config_written, out.config);
}

// Whether the screen holds these rows one after the other.
bool HasLines(const std::string& screen, const std::vector<std::string>& lines) {
  std::vector<std::string> rows;
  size_t at = 0;
  for (;;) {
    size_t end = screen.find('\n', at);
    rows.push_back(screen.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  for (size_t r = 0; r + lines.size() <= rows.size(); ++r) {
    bool all = true;
    for (size_t k = 0; k < lines.size() && all; ++k) all = rows[r + k] == lines[k];
    if (all) return true;
  }
  return false;
}

std::vector<Step> RightPassword() {
  return {{kPrompt, 0, Step::kType, "Secret\r"}};
}

// ---- Remote mode through the UART ----

TEST(RemoteCallTest, TheCallerReadsThePromptTypesThePasswordAndStaysOnTheLine) {
  struct Case {
    int32_t rate;
    bool fifo_found;
  };
  // 2400 bps: the welcome text takes longer than the ten ticks of the end's usual drain.
  for (const Case& c : {Case{115200, false}, Case{115200, true}, Case{2400, false}}) {
    SCOPED_TRACE("rate " + std::to_string(c.rate) + (c.fifo_found ? ", FIFOs on" : ""));
    Line line;
    line.rate = c.rate;
    line.fifo_found = c.fifo_found;
    line.steps = RightPassword();
    Outcome out = RunCall(line);
    EXPECT_EQ(out.result.exit_code, 0);
    // The caller saw the prompt, the six masks, the cleared screen and the whole welcome text.
    const std::string masks = std::string(6, char(254));
    size_t prompt = out.received.find(kPrompt);
    ASSERT_NE(prompt, std::string::npos) << out.received;
    EXPECT_NE(out.received.find(masks, prompt), std::string::npos);
    const std::string welcome = "\x1b[2J\x1b[20;1H" + WelcomeText();
    ASSERT_GE(out.received.size(), welcome.size());
    EXPECT_EQ(out.received.substr(out.received.size() - welcome.size()), welcome);
    EXPECT_NE(out.screen.find("Come in"), std::string::npos) << out.screen;
    // The line is up: DTR never went down after the BBS answered, the call is on.
    for (const HayesModelDtrChange& d : HayesModelDtrChanges(out.modem)) EXPECT_TRUE(d.on);
    EXPECT_TRUE(HayesModelInCall(out.modem));
    EXPECT_EQ(HayesModelHangUps(out.modem), 0);
    UartModelState chip = UartModelPeek(out.uart);
    EXPECT_EQ(chip.mcr & 0x03, 0x03);
    // Closed: no interrupts from the chip any more, its vector as it was, the rate as found.
    EXPECT_EQ(chip.ier, 0);
    EXPECT_TRUE(FarEqual(out.vector_after, out.vector_before));
    EXPECT_EQ(chip.divisor, 115200 / c.rate);
    // The chip's FIFOs during the call: on with trigger 8 when the door found them off, at 14
    // when it found them on; on at the end (the close puts them back on at trigger 8).
    EXPECT_TRUE(out.chip_in_call.fifo_enabled);
    EXPECT_EQ(out.chip_in_call.trigger_level, c.fifo_found ? 14 : 8);
    EXPECT_TRUE(chip.fifo_enabled);
    // The close at the end would not have dropped DTR.
    EXPECT_EQ(out.options_in_call & kOptionDropOnClose, 0);
    ExpectFilesWrittenBack(out);
  }
}

TEST(RemoteCallTest, AWrongPasswordDropsTheLineForEightTicks) {
  Line line;
  line.steps = {{kPrompt, 0, Step::kType, "secret\r"}};
  Outcome out = RunCall(line);
  EXPECT_EQ(out.result.exit_code, 0);
  EXPECT_EQ(HayesModelHangUps(out.modem), 1);
  EXPECT_FALSE(HayesModelInCall(out.modem));
  const std::vector<HayesModelDtrChange>& dtr = HayesModelDtrChanges(out.modem);
  ASSERT_GE(dtr.size(), 2u);
  const HayesModelDtrChange& off = dtr[dtr.size() - 2];
  const HayesModelDtrChange& on = dtr.back();
  EXPECT_FALSE(off.on);
  EXPECT_TRUE(on.on);
  // WaitTicks(8) runs until the count has moved on by more than 8: 8 to 9 tick periods.
  EXPECT_GE(on.time_us - off.time_us, 8 * kTickUs - 1000);
  EXPECT_LE(on.time_us - off.time_us, 9 * kTickUs + 1000);
  EXPECT_EQ(out.received.find("Come in"), std::string::npos);
  ExpectFilesWrittenBack(out);
}

TEST(RemoteCallTest, AModemThatIgnoresDtrIsHungUpWithItsCommandOrTheDoorSaysSo) {
  // &D0: the DTR drop does nothing and ATH ends the call, so the wrong password still ends with
  // 0. A modem that keeps the call through both leaves the caller on the line: exit code 4,
  // never the 0 that lets him in.
  for (bool keeps_call : {false, true}) {
    SCOPED_TRACE(keeps_call);
    Line line;
    line.modem.ignores_dtr = true;
    line.modem.keeps_call = keeps_call;
    line.steps = {{kPrompt, 0, Step::kType, "secret\r"}};
    Outcome out = RunCall(line);
    EXPECT_EQ(out.result.exit_code, keeps_call ? kLineStillUpCode : 0);
    EXPECT_EQ(HayesModelInCall(out.modem), keeps_call);
    const std::vector<std::string>& commands = HayesModelCommands(out.modem);
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back(), "ATH0");
    EXPECT_EQ(out.screen.find(kLineStillUpText) != std::string::npos, keeps_call);
    EXPECT_EQ(out.received.find("Come in"), std::string::npos);
  }
}

TEST(RemoteCallTest, ASettingsFileThatCannotBeReadRefusesTheCall) {
  // Held by another program: its defaults would take the built-in password for the sysop's.
  Line line;
  line.before_door = [] {
    uint16_t handle = 0;
    EXPECT_EQ(DosOpen("C:\\Mirt_Pas.Ini", 0x12, &handle), 0);
  };
  line.steps = RightPassword();
  Outcome out = RunCall(line);
  EXPECT_EQ(out.result.exit_code, kHostFilesUnreadableCode);
  EXPECT_TRUE(
      HasLines(out.screen, {"Cannot read the settings file Mirt_Pas.Ini...", "Error code: 3"}));
  EXPECT_EQ(out.received, "");
  EXPECT_TRUE(HayesModelInCall(out.modem));
  EXPECT_EQ(out.drop_written, out.drop);
  EXPECT_EQ(out.config_written, out.config);
}

TEST(RemoteCallTest, TheTextBeforeAHangUpReachesTheCallerFirst) {
  // The time limit is up at the first key wait: the expiry line, then the line is dropped. At
  // 2400 bps the line takes longer to go out than the modem takes to hang up once DTR drops.
  for (int32_t rate : {115200, 2400}) {
    SCOPED_TRACE("rate " + std::to_string(rate));
    Line line;
    line.minutes = 0;
    line.rate = rate;
    Outcome out = RunCall(line);
    EXPECT_EQ(out.result.exit_code, 0);
    EXPECT_EQ(HayesModelHangUps(out.modem), 1);
    const std::string expiry = "Your time limit has expired, please call back tomorrow.";
    ASSERT_GE(out.received.size(), expiry.size());
    EXPECT_EQ(out.received.substr(out.received.size() - expiry.size()), expiry);
  }
}

TEST(RemoteCallTest, TheCallerHangingUpDuringThePrompt) {
  struct Case {
    const char* tail;
    int exit_code;
    const char* screen;
  };
  // Without -C the door ends at once; with it the door goes on, and the sysop types the
  // password at the local keyboard.
  for (const Case& c : {Case{"", 99, kCarrierLost}, Case{" -C", 0, "Come in"}}) {
    SCOPED_TRACE(c.tail);
    Line line;
    line.tail = c.tail;
    line.steps = {{kPrompt, 0, Step::kHangUp, ""}, {"", 2000000, Step::kSysopTypes, "Secret\r"}};
    Outcome out = RunCall(line);
    EXPECT_EQ(out.result.exit_code, c.exit_code);
    EXPECT_NE(out.screen.find(c.screen), std::string::npos) << out.screen;
    EXPECT_EQ(out.screen.find(c.exit_code == 0 ? kCarrierLost : "Come in"), std::string::npos);
    // The caller is gone and the door did not drop the line itself.
    EXPECT_FALSE(HayesModelInCall(out.modem));
    EXPECT_EQ(HayesModelHangUps(out.modem), 0);
    // Nothing was sent after the carrier went.
    EXPECT_EQ(out.received.find("Come in"), std::string::npos);
    ExpectFilesWrittenBack(out);
  }
}

TEST(RemoteCallTest, NoCarrierWhenTheDoorStarts) {
  struct Case {
    const char* tail;
    int exit_code;
  };
  for (const Case& c : {Case{"", 99}, Case{" -C", 0}}) {
    SCOPED_TRACE(c.tail);
    Line line;
    line.answered = false;
    line.tail = c.tail;
    line.steps = {{"", 3000000, Step::kSysopTypes, "Secret\r"}};
    Outcome out = RunCall(line);
    EXPECT_EQ(out.result.exit_code, c.exit_code);
    if (c.exit_code == 99) {
      EXPECT_TRUE(HasLines(out.screen, {"", "No carrier...", "Error code: 99"})) << out.screen;
      EXPECT_EQ(out.beeps, 1);
      EXPECT_EQ(out.screen.find("Come in"), std::string::npos);
    } else {
      EXPECT_EQ(out.screen.find("No carrier..."), std::string::npos) << out.screen;
      EXPECT_NE(out.screen.find("Come in"), std::string::npos) << out.screen;
    }
    // The port was open and is closed again: the chip is silent, its vector as it was.
    EXPECT_EQ(UartModelPeek(out.uart).ier, 0);
    EXPECT_TRUE(FarEqual(out.vector_after, out.vector_before));
    ExpectFilesWrittenBack(out);
  }
}

// ---- Ports that do not open ----

PortRecord dummy_ports[kUartTableSlots];
void CloseDummy(PortRecord** port) {
  *port = nullptr;
}

TEST(PortOpenFailureTest, TheTextTheBellAndTheStatusLowByteAsExitCode) {
  struct Case {
    const char* name;
    uint8_t port_number;
    uint8_t comm_type;
    std::function<void()> before_door;
    uint16_t status;
    bool device;
  };
  const Case cases[] = {
      {"no UART at COM3's address", 3, 0, nullptr, kCommNoUart, true},
      {"port number 0", 0, 0, nullptr, kCommBadArgument, true},
      {"port number 9", 9, 0, nullptr, kCommBadArgument, true},
      {"no FOSSIL driver", 1, kFossilCommType, nullptr, kCommNoFossil, false},
      {"every UART slot taken", 1, 0,
       [] {
         for (int k = 0; k < kUartTableSlots; ++k) {
           dummy_ports[k] = PortRecord{};
           dummy_ports[k].close_routine = CloseDummy;
           port_table[k] = &dummy_ports[k];
         }
       },
       kCommNoSlot, true},
      {"no memory for the rings", 1, 0,
       [] {
         // Every paragraph of DOS memory taken: the rings cannot be allocated.
         Registers r = {};
         r.ax = 0x4800;
         r.bx = 0xFFFF;
         Interrupt(0x21, &r);
         r.ax = 0x4800;
         Interrupt(0x21, &r);
       },
       kCommNoMemory, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Line line;
    line.port_number = c.port_number;
    line.comm_type = c.comm_type;
    line.before_door = c.before_door;
    line.device = c.device;
    line.steps = RightPassword();
    Outcome out = RunCall(line);
    const int code = c.status & 0xFF;
    EXPECT_EQ(out.result.exit_code, code);
    EXPECT_TRUE(
        HasLines(out.screen, {"", "Failed to open port...", "Error code: " + std::to_string(code)}))
        << out.screen;
    EXPECT_EQ(out.beeps, 1);
    EXPECT_EQ(out.received.find(kPrompt), std::string::npos);
    ExpectFilesWrittenBack(out);
  }
}

// ---- Where the port is ----

TEST(PortAddressTest, ThePortNumberAndTheConfiguredAddressAndIrq) {
  struct Case {
    const char* name;
    uint8_t port_number;
    uint16_t chip_base;
    int chip_irq;
    uint8_t config_irq;
    uint16_t config_base;
  };
  const Case cases[] = {
      {"COM2", 2, 0x2F8, 3, 0, 0},
      {"COM4", 4, 0x2E8, 3, 0, 0},
      {"COM2 at 2E8h on IRQ 5", 2, 0x2E8, 5, 5, 0x2E8},
      {"COM1 at 3E8h on IRQ 10", 1, 0x3E8, 10, 10, 0x3E8},
      // An IRQ without a base address, or a base without an IRQ, leaves the port where it is.
      {"COM2, IRQ without a base", 2, 0x2F8, 3, 5, 0},
      {"COM2, base without an IRQ", 2, 0x2F8, 3, 0, 0x2E8},
      // IRQ 2 of the configuration is a card on the XT bus's IRQ 2 line, which an AT routes to
      // IRQ 9; IRQ 0 and 1 (the timer, the keyboard) and a base where no UART answers are
      // mistakes that leave the port where it is.
      {"COM1 at 3E8h on IRQ 2 (9)", 1, 0x3E8, 9, 2, 0x3E8},
      {"COM1, the keyboard's IRQ 1", 1, 0x3F8, 4, 1, 0x3F8},
      {"COM1, the timer's IRQ 0", 1, 0x3F8, 4, 0, 0x3F8},
      {"COM2, IRQ 16", 2, 0x2F8, 3, 16, 0x2F8},
      {"COM2, no UART at the base", 2, 0x2F8, 3, 5, 0x3E8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Line line;
    line.port_number = c.port_number;
    line.chip_base = c.chip_base;
    line.chip_irq = c.chip_irq;
    line.config_irq = c.config_irq;
    line.config_base = c.config_base;
    line.steps = RightPassword();
    Outcome out = RunCall(line);
    EXPECT_EQ(out.result.exit_code, 0);
    // The password came in through the chip's interrupts on its own IRQ.
    EXPECT_NE(out.screen.find("Come in"), std::string::npos) << out.screen;
    EXPECT_TRUE(HayesModelInCall(out.modem));
    EXPECT_TRUE(FarEqual(out.vector_after, out.vector_before));
  }
}

TEST(PortAddressTest, IrqVectors) {
  EXPECT_EQ(PicIrqVector(2), 0x0A);
  EXPECT_EQ(PicIrqVector(5), 0x0D);
  EXPECT_EQ(PicIrqVector(7), 0x0F);
  EXPECT_EQ(PicIrqVector(8), 0x70);
  EXPECT_EQ(PicIrqVector(15), 0x77);
  EXPECT_EQ(PicIrqVector(16), 0);
}

// ---- Through a FOSSIL driver ----

TEST(FossilCallTest, TheSameCallThroughTheResidentDriver) {
  // At 2400 bps the welcome text is still in the resident driver's buffer for longer than the
  // end's usual drain.
  for (uint8_t line_params : {uint8_t(0x03), uint8_t(0xA3)}) {
    SCOPED_TRACE(line_params == 0x03 ? "19200 bps" : "2400 bps");
    Line line;
    line.comm_type = kFossilCommType;
    line.fossil_line_params = line_params;
    line.steps = RightPassword();
    Outcome out = RunCall(line);
    EXPECT_EQ(out.result.exit_code, 0);
    const std::string welcome = "\x1b[2J\x1b[20;1H" + WelcomeText();
    ASSERT_GE(out.received.size(), welcome.size());
    EXPECT_EQ(out.received.substr(out.received.size() - welcome.size()), welcome);
    EXPECT_EQ(out.options_in_call & kDoorFossilOptions, kDoorFossilOptions);
    EXPECT_EQ(out.options_in_call & kOptionDropOnClose, 0);
    FossilModelState s = FossilModelPeek(out.fossil);
    // CTS/RTS flow control in the driver, the driver let go at the end, DTR left up.
    EXPECT_EQ(s.flow & 0x02, 0x02);
    EXPECT_FALSE(s.initialised);
    EXPECT_EQ(s.deinits, 1);
    EXPECT_TRUE(s.dtr);
    for (const FossilModelDtrChange& d : FossilModelDtrChanges(out.fossil)) EXPECT_TRUE(d.on);
    ExpectFilesWrittenBack(out);
  }
}

TEST(FossilCallTest, AWrongPasswordDropsDtrThroughTheDriver) {
  Line line;
  line.comm_type = kFossilCommType;
  line.steps = {{kPrompt, 0, Step::kType, "nope\r"}};
  Outcome out = RunCall(line);
  EXPECT_EQ(out.result.exit_code, 0);
  const std::vector<FossilModelDtrChange>& dtr = FossilModelDtrChanges(out.fossil);
  ASSERT_GE(dtr.size(), 2u);
  EXPECT_FALSE(dtr[dtr.size() - 2].on);
  EXPECT_TRUE(dtr.back().on);
  EXPECT_GE(dtr.back().time_us - dtr[dtr.size() - 2].time_us, 8 * kTickUs - 1000);
}

TEST(FossilCallTest, ADriverWhoseDtrDoesNothingEndsWithExitCode4) {
  Line line;
  line.comm_type = kFossilCommType;
  line.fossil.dtr_drop_hangs_up = false;
  line.steps = {{kPrompt, 0, Step::kType, "nope\r"}};
  Outcome out = RunCall(line);
  EXPECT_EQ(out.result.exit_code, kLineStillUpCode);
  EXPECT_NE(out.screen.find(kLineStillUpText), std::string::npos);
}

TEST(FossilCallTest, TheCallerHangingUpEndsTheDoorWith99) {
  Line line;
  line.comm_type = kFossilCommType;
  line.steps = {{kPrompt, 0, Step::kHangUp, ""}};
  Outcome out = RunCall(line);
  EXPECT_EQ(out.result.exit_code, 99);
  EXPECT_NE(out.screen.find(kCarrierLost), std::string::npos) << out.screen;
  ExpectFilesWrittenBack(out);
}

// ---- Output held by the modem ----

TEST(HeldOutputTest, ACallerWhoHangsUpWhileTheModemHoldsOutputEndsTheDoor) {
  // The modem holds CTS off: nothing goes out, the ring fills up with a prompt screen larger
  // than itself and the door waits for room. After five seconds the caller gives up.
  Line line;
  line.settings =
      "[General]\r\nPassWord_Mode=2\r\nPassWord=Secret\r\n[Normal Mode]\r\nDisplay_Ansi=1\r\n";
  for (int i = 0; i < 400; ++i) {
    line.screen_file += "Line " + std::to_string(i) + " of a long screen\r\n";
  }
  line.cts_off = true;
  line.steps = {{"", 5000000, Step::kHangUp, ""}};
  Outcome out = RunCall(line);
  EXPECT_EQ(out.result.exit_code, 99);
  EXPECT_NE(out.screen.find(kCarrierLost), std::string::npos) << out.screen;
  EXPECT_TRUE(out.received.empty());
  ExpectFilesWrittenBack(out);
}

}  // namespace
