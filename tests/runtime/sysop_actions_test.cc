// The sysop's Alt actions on the simulated PC: chat in both colours with Backspace, Enter, hot
// keys and an inner chat, send garbage, hang up, quit door with its countdown, clean screen and
// lockout, with what the caller receives, what the local screen shows, the exit codes and the
// drop file.
#include "runtime/sysop_actions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "comm/timers.h"
#include "platform/host/sim.h"
#include "rtl/console.h"
#include "runtime/ansi_terminal.h"
#include "runtime/console.h"
#include "runtime/door_state.h"
#include "runtime/host_records.h"
#include "runtime/hot_keys.h"
#include "runtime/status_bar.h"
#include "runtime/sysop_chat.h"
#include "runtime/termination.h"
#include "tests/rtl/program_runner.h"
#include "tests/runtime/chat_scenario.h"
#include "tests/runtime/door_fixture.h"
#include "tests/runtime/fake_caller.h"

namespace {

constexpr uint64_t kSecond = 1000000;
const std::string kSysop = "\x1b[0;1;33m";   // attribute 14
const std::string kCaller = "\x1b[0;1;36m";  // attribute 11
constexpr uint16_t kAltC = 0x2E00;
constexpr uint16_t kF2 = 0x3C00;
constexpr uint16_t kInsert = 0x5200;
constexpr uint16_t kEscape = 0x011B;

// Keys far enough apart that an Escape is never taken for the start of a cursor sequence.
uint64_t next_key_at;
void SysopTypes(uint16_t key) {
  next_key_at += 5 * kSecond;
  SimPushKeyAt(next_key_at, key);
}
void CallerByte(void* c) {
  fake_caller.typed.push_back(uint8_t(reinterpret_cast<uintptr_t>(c)));
}
void CallerTypes(uint8_t c) {
  next_key_at += 5 * kSecond;
  SimScheduleAt(next_key_at, CallerByte, reinterpret_cast<void*>(uintptr_t(c)));
}

void SetConfigText(uint16_t offset, const std::string& text) {
  std::string bytes = text;
  bytes.insert(bytes.begin(), char(text.size()));
  SimWriteBytes(FarAdvance(HostRecordAddress(HostRecordId::kConfig), offset), bytes.data(),
                uint32_t(bytes.size()));
}

void RemoteAnsiCaller() {
  ConnectTimedCaller();
  door.ansi = true;
  next_key_at = SimNowMicros();
}

TEST(ChatTest, BothSidesInTheirColoursWithBackspaceEnterAndTheCallersEscape) {
  TempDosRoot root;
  // A DOS name keeps 8 characters: CHATSTART is found as CHATSTAR.
  root.WriteFile("CHATSTAR.ANS", "Chat begins\r\n");
  bool returned = false;
  RunInDoor(root.Config(), [&] {
    RemoteAnsiCaller();
    for (uint16_t key : {0x1579, 0x186F, 0x0E08, 0x1C0D}) SysopTypes(key);  // y o Backspace Enter
    SysopTypes(kInsert);  // no hot key without Shift: echoed as character 210
    SysopTypes(kF2);      // a hot key: acts, is not echoed
    CallerTypes('h');
    CallerTypes(8);
    CallerTypes('i');
    CallerTypes(27);
    ShowBarPage(1);
    SysopChat();
    returned = true;
  });
  EXPECT_TRUE(returned);
  EXPECT_EQ(SentText(), "Chat begins\r\n" + kSysop + "y" + kSysop + "o" + "\x1b[1D " + kSysop +
                            "\b" + "\r\n" + kSysop + "\r" + kSysop + "\xd2" + kCaller + "h" +
                            "\x1b[1D " + kCaller + "\b" + kCaller + "i" +
                            // The door's colours of before the chat; the Escape is not echoed.
                            "\x1b[0;37;40m");
  // The local screen: the page F2 drew, then the chat below the bar in the two colours.
  EXPECT_EQ(bar_state.current_page, 2);
  EXPECT_EQ(SimScreenRow(0).substr(0, 6), " LvL [");
  EXPECT_EQ(SimScreenRow(2).substr(0, 12), "Chat begins ");
  EXPECT_EQ(SimScreenRow(3).substr(0, 2), "y ");
  EXPECT_EQ(SimScreenCell(3, 0).attr, 0x0E);
  EXPECT_EQ(SimScreenRow(4).substr(0, 2), "\xd2i");
  EXPECT_EQ(SimScreenCell(4, 0).attr, 0x0E);
  EXPECT_EQ(SimScreenCell(4, 1).attr, 0x0B);
}

TEST(ChatTest, TheBbsChatColoursAnInnerChatAndTheSysopsEscape) {
  TempDosRoot root;
  std::filesystem::create_directories(root.path() + "/DISP");
  root.WriteFile("DISP/CHATEND.ASC", "[end]");
  RunInDoor(root.Config(), [&] {
    RemoteAnsiCaller();
    door.ansi = false;  // the display files' plain versions, colours still as stored
    SetConfigText(1798, "C:\\DISP\\");
    SetThemeColour(kSysopChatColour, StrFrom("<S>"));
    SetThemeColour(kCallerChatColour, StrFrom("<C>"));
    SysopTypes(kAltC);  // an inner chat, ended by its own Escape
    SysopTypes('a');
    SysopTypes(kEscape);
    CallerTypes('b');
    SysopTypes(kEscape);
    SysopChat();
  });
  // The display ends its last line. Without ANSI no colours are given back.
  EXPECT_EQ(SentText(), "<S>a[end]\r\n<C>b[end]\r\n");
}

// The door's next output after a chat, a mask over the chat's one character where the password
// entry is, draws the local screen that it draws without the chat: no stray Escape turns the
// door's next sequence into text, and the entry's colour is back. (The caller's terminal gets the
// same check against pyte in test_against_pyte.py.)
TEST(ChatTest, TheDoorsNextOutputShowsAsWithoutTheChat) {
  const ChatScenarioResult plain = RunChatScenario(ChatEnd::kNoChat);
  EXPECT_EQ(plain.cells[8][24].ch, '*');
  EXPECT_EQ(plain.cells[8][24].attr, 0x0D);
  for (ChatEnd end : {ChatEnd::kSysopEscape, ChatEnd::kCallerEscape}) {
    SCOPED_TRACE(int(end));
    const ChatScenarioResult chat = RunChatScenario(end);
    EXPECT_NE(chat.sent.find(kSysop + "h"), std::string::npos);
    for (int r = 0; r < 25; ++r) {
      for (int c = 0; c < 80; ++c) {
        ASSERT_EQ(chat.cells[r][c].ch, plain.cells[r][c].ch) << "row " << r << " column " << c;
        ASSERT_EQ(chat.cells[r][c].attr, plain.cells[r][c].attr) << "row " << r << " column " << c;
      }
    }
    EXPECT_EQ(chat.cursor_row, plain.cursor_row);
    EXPECT_EQ(chat.cursor_column, plain.cursor_column);
  }
}

// The colours the chat gives back bring the local terminal to the state it had, for the usual
// ways of setting colours.
TEST(ChatTest, TheColoursGivenBackRestoreTheTerminalsState) {
  RunInDoor(SimConfig(), [&] {
    for (const char* set : {"\x1b[0m", "\x1b[0;1;35m", "\x1b[0;33;44m", "\x1b[5;34;47m",
                            "\x1b[0;31;42m\x1b[7m", "\x1b[0;36m\x1b[7;1m", "\x1b[8m"}) {
      SCOPED_TRACE(set + 1);
      LocalTerminalWrite(StrFrom(set));
      const uint8_t attr = text_attr;
      const AnsiFlags flags = LocalTerminalFlags();
      const ShortString back = LocalTerminalColourText();
      LocalTerminalWrite(StrFrom("\x1b[0;1;5;33;41mx\x1b[7m"));
      LocalTerminalWrite(back);
      EXPECT_EQ(text_attr, attr);
      EXPECT_EQ(LocalTerminalFlags().bold, flags.bold);
      EXPECT_EQ(LocalTerminalFlags().blink, flags.blink);
      EXPECT_EQ(LocalTerminalFlags().reverse, flags.reverse);
      EXPECT_EQ(LocalTerminalState(), kAnsiText);
    }
  });
}

TEST(GarbageTest, EightTo22CharactersFrom33To254) {
  RunInDoor(SimConfig(), [&] {
    ConnectFakeCaller();
    size_t shortest = 255, longest = 0;
    for (int i = 0; i < 400; ++i) {
      fake_caller.received.clear();
      SendGarbage();
      const std::string& g = fake_caller.received;
      shortest = std::min(shortest, g.size());
      longest = std::max(longest, g.size());
      for (char c : g) {
        ASSERT_GE(uint8_t(c), 33);
        ASSERT_LE(uint8_t(c), 254);
      }
    }
    EXPECT_EQ(shortest, 8u);
    EXPECT_EQ(longest, 22u);
  });
}

// Exit code 0 only with the line dropped: locally the local code.
TEST(HangUpTest, TheLineDroppedAndExitCode0OrLocallyTheLocalCode) {
  for (bool remote : {true, false}) {
    SimRunResult r = RunInDoor(SimConfig(), [&] {
      if (remote) ConnectFakeCaller();
      uint8_t key = 163;  // Alt+H
      HandleSysopKey(key);
    });
    EXPECT_TRUE(r.terminated);
    EXPECT_EQ(r.exit_code, remote ? 0 : kLocalNotPassedCode);
    EXPECT_EQ(fake_caller.hang_ups, remote ? 1 : 0);
  }
}

TEST(QuitDoorTest, FarewellCountdownPoffAndExitCode1WithTheLineKept) {
  for (bool config_read : {true, false}) {
    SCOPED_TRACE(config_read);
    SimRunResult r = RunInDoor(SimConfig(), [&] {
      TimersInit();
      RemoteAnsiCaller();
      if (config_read) SetConfigText(501, "Pebble Stone BBS");
      QuitDoor();
    });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(fake_caller.hang_ups, 0);
    EXPECT_EQ(SentText(), std::string("\x1b[0;1;37;40m\x1b[2J\x07\r\n") +
                              "The Sysop is throwing you uut of the door!\r\n" +
                              "Standby as control returns to " +
                              (config_read ? "Pebble Stone BBS" : "") + "\r\n" + "5 4 3 2 1 Poff!");
    const double countdown = double(SentAt("Poff!") - SentAt("5 ")) / 1e6;
    EXPECT_NEAR(countdown, 1.0, 0.05);
    EXPECT_NE(ScreenText().find("5 4 3 2 1 Poff!"), std::string::npos);
  }
}

TEST(CleanScreenTest, TheCallersScreenAndTheTextWindowClearedTheBarKept) {
  RunInDoor(SimConfig(), [&] {
    ConnectFakeCaller();
    ShowBarPage(5);
    DoorWrite("some text");
    fake_caller.received.clear();
    CleanScreen();
    EXPECT_EQ(fake_caller.received, "\x1b[2J");
    EXPECT_EQ(SimScreenRow(0).substr(0, 7), " Alt: [");
    EXPECT_EQ(SimScreenRow(2), std::string(80, ' '));
    EXPECT_EQ(SimCursorRow(), 2);
    EXPECT_EQ(SimCursorColumn(), 0);
  });
}

TEST(LockoutTest, LevelZeroInTheDropFileTheLockoutScreenAndTheLocalCodeLocally) {
  TempDosRoot root;
  std::filesystem::create_directories(root.path() + "/BBS");
  std::filesystem::create_directories(root.path() + "/DISP");
  root.WriteFile("DISP/LOCKOUT.ASC", "You are locked out.\r\n");
  std::string drop = RandomCallerRecord(3, true, 45);
  PutWord(drop, 1143, 80);
  std::string config = RandomConfigRecord(4);
  PutText(config, 1798, "C:\\DISP\\");
  root.WriteFile("BBS/PCEDOOR.DA0", drop);
  root.WriteFile("BBS/EXPRESS.CF0", config);
  SimConfig sim = root.Config();
  sim.environment.push_back("PCEXPRESS=C:\\BBS");
  SimRunResult r = RunDoorInit(sim, [&] {
    EXPECT_TRUE(door.local_mode);
    SimPushKey(0x2600);  // Alt+L
    DoorReadKey();
  });
  EXPECT_TRUE(r.terminated);
  EXPECT_EQ(r.exit_code, kLocalNotPassedCode);
  std::string expected = drop;
  PutWord(expected, 1143, 0);
  EXPECT_EQ(root.ReadFile("BBS/PCEDOOR.DA0"), expected);
  EXPECT_NE(ScreenText().find("You are locked out."), std::string::npos);
}

TEST(LockoutTest, WithoutItsDisplayFileTheLockoutStillHappens) {
  TempDosRoot root;
  SimRunResult r = RunInDoor(root.Config(), [&] {
    ConnectFakeCaller();
    WriteWord(caller::kSecurityLevel, 50);
    LockoutCaller();
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(fake_caller.hang_ups, 1);
  EXPECT_EQ(fake_caller.received, "");
}

}  // namespace
