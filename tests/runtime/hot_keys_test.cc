// The sysop's hot keys on the simulated PC: which keys are consumed with and without Shift, the
// level and time clamps, the beeps and the kill flag's sweep as the speaker played them, the
// marks and values on their pages only, the bell to the caller, the other units' slots, and
// every change reaching the drop file at the end.
#include "runtime/hot_keys.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "comm/timers.h"
#include "platform/host/sim.h"
#include "rtl/console.h"
#include "runtime/call_watch.h"
#include "runtime/console.h"
#include "runtime/door_init.h"
#include "runtime/door_state.h"
#include "runtime/host_records.h"
#include "runtime/status_bar.h"
#include "runtime/termination.h"
#include "tests/rtl/program_runner.h"
#include "tests/runtime/door_fixture.h"
#include "tests/runtime/fake_caller.h"

namespace {

constexpr uint8_t kLeftShift = 0x02;
constexpr uint8_t kText = 0x70;
constexpr uint8_t kHigh = 0x74;

bool Press(uint8_t code, bool shift) {
  SimSetShiftFlags(shift ? kLeftShift : 0);
  uint8_t key = code;
  bool consumed = HandleSysopKey(key);
  EXPECT_EQ(key, code);
  SimSetShiftFlags(0);
  return consumed;
}

void SixtyMinutesLeft() {
  door.time_limit = 60;
  door.start_hour = 12;
  door.start_minute = 0;
}

const uint8_t kShiftKeys[] = {kKeyShiftInsert, kKeyShiftDelete,   kKeyShiftHome, kKeyShiftEnd,
                              kKeyShiftPageUp, kKeyShiftPageDown, kKeyShiftUp,   kKeyShiftDown,
                              kKeyShiftRight,  kKeyShiftLeft};

TEST(HotKeyTableTest, ShiftKeysAreOrdinaryKeysWithoutShift) {
  RunInDoor(SimConfig(), [&] {
    TimersInit();
    SixtyMinutesLeft();
    for (uint8_t code : kShiftKeys) {
      SCOPED_TRACE(int(code));
      const std::string before = ScreenCells();
      const uint16_t level = ReadWord(caller::kSecurityLevel);
      const int16_t limit = door.time_limit;
      EXPECT_FALSE(Press(code, false));
      EXPECT_EQ(ScreenCells(), before);
      EXPECT_EQ(ReadWord(caller::kSecurityLevel), level);
      EXPECT_EQ(door.time_limit, limit);
      EXPECT_TRUE(Press(code, true));
    }
  });
}

TEST(HotKeyTableTest, PageKeysAltKeysAndNothingElse) {
  RunInDoor(SimConfig(), [&] {
    for (uint8_t page = 1; page <= 9; ++page) {
      EXPECT_TRUE(Press(uint8_t(kKeyF1 + page - 1), false));
      EXPECT_EQ(bar_state.current_page, page);
      EXPECT_TRUE(bar_state.shown);
    }
    EXPECT_TRUE(Press(kKeyF10, false));
    EXPECT_FALSE(bar_state.shown);
    // The slots of the shell and the file prompts: consumed, and nothing happens while empty.
    const std::string before = ScreenCells();
    for (uint8_t code : {kKeyAltJ, kKeyAltT, kKeyAltZ}) EXPECT_TRUE(Press(code, false));
    EXPECT_EQ(ScreenCells(), before);
    EXPECT_TRUE(Press(kKeyAltS, false));
    EXPECT_TRUE(Press(kKeyAltG, false));
    // Not in the table, with or without Shift: other Alt keys, letters, Escape, Shift+Tab, F11.
    for (uint8_t code : {uint8_t(145), uint8_t(165), uint8_t('a'), uint8_t(27), uint8_t(143),
                         uint8_t(139), uint8_t(202), uint8_t(206)}) {
      EXPECT_FALSE(Press(code, false)) << int(code);
      EXPECT_FALSE(Press(code, true)) << int(code);
    }
  });
}

int slot_calls[3];

TEST(HotKeyTableTest, EachSlotIsFilledBySettingOneFunction) {
  RunInDoor(SimConfig(), [&] {
    slot_calls[0] = slot_calls[1] = slot_calls[2] = 0;
    sysop_key_slots.jump_to_dos = [] { ++slot_calls[0]; };
    sysop_key_slots.type_file = [] { ++slot_calls[1]; };
    sysop_key_slots.send_file = [] { ++slot_calls[2]; };
    EXPECT_TRUE(Press(kKeyAltJ, false));
    EXPECT_TRUE(Press(kKeyAltT, false));
    EXPECT_TRUE(Press(kKeyAltT, false));
    EXPECT_TRUE(Press(kKeyAltZ, false));
    sysop_key_slots = {};
  });
  EXPECT_EQ(slot_calls[0], 1);
  EXPECT_EQ(slot_calls[1], 2);
  EXPECT_EQ(slot_calls[2], 1);
}

struct LevelCase {
  uint16_t level;
  uint8_t key;
  uint16_t expected;
};

TEST(ClampTest, SecurityLevel) {
  const LevelCase kCases[] = {
      {253, kKeyShiftPageUp, 255}, {3, kKeyShiftPageDown, 0},     {300, kKeyShiftPageDown, 0},
      {300, kKeyShiftPageUp, 255}, {100, kKeyShiftPageUp, 105},   {100, kKeyShiftPageDown, 95},
      {5, kKeyShiftPageDown, 0},   {0, kKeyShiftPageUp, 5},       {260, kKeyShiftPageDown, 255},
      {261, kKeyShiftPageDown, 0}, {65535, kKeyShiftPageUp, 255},
  };
  RunInDoor(SimConfig(), [&] {
    for (const LevelCase& c : kCases) {
      WriteWord(caller::kSecurityLevel, c.level);
      EXPECT_TRUE(Press(c.key, true));
      EXPECT_EQ(ReadWord(caller::kSecurityLevel), c.expected) << c.level << " key " << int(c.key);
    }
  });
}

struct TimeCase {
  int16_t limit;
  uint8_t key;
  int16_t expected;
};

TEST(ClampTest, TimeLimitAndTheTimeLeftWithIt) {
  const TimeCase kCases[] = {
      {997, kKeyShiftRight, 999},  {3, kKeyShiftLeft, 0},    {1200, kKeyShiftUp, 999},
      {1200, kKeyShiftDown, 1199}, {10, kKeyShiftUp, 11},    {0, kKeyShiftDown, 0},
      {999, kKeyShiftUp, 999},     {60, kKeyShiftRight, 65}, {60, kKeyShiftLeft, 55},
      {-10, kKeyShiftUp, -9},      {-10, kKeyShiftDown, 0},
  };
  RunInDoor(SimConfig(), [&] {
    SixtyMinutesLeft();
    for (const TimeCase& c : kCases) {
      door.time_limit = c.limit;
      const int16_t left = MinutesLeft();
      EXPECT_TRUE(Press(c.key, true));
      EXPECT_EQ(door.time_limit, c.expected) << c.limit << " key " << int(c.key);
      EXPECT_EQ(MinutesLeft() - left, c.expected - c.limit);
    }
  });
}

TEST(BeepTest, AShortBeepAt200HzForEveryChangedValue) {
  RunInDoor(SimConfig(), [&] {
    TimersInit();
    for (uint8_t code : {kKeyShiftPageUp, kKeyShiftPageDown, kKeyShiftUp, kKeyShiftDown,
                         kKeyShiftRight, kKeyShiftLeft, kKeyShiftInsert}) {
      SimClearToneLog();
      Press(code, true);
      const std::vector<SimTone>& tones = SimToneLog();
      ASSERT_EQ(tones.size(), 1u) << int(code);
      EXPECT_EQ(tones[0].divisor, 1193182 / 200);
      EXPECT_NEAR(tones[0].hertz, 200.0, 0.1);
      EXPECT_NEAR(double(tones[0].stop_us - tones[0].start_us), 5000.0, 1000.0);
      EXPECT_FALSE(SimSpeakerOn());
    }
  });
}

// The sweep as the speaker played it: one hertz per millisecond from `from` to `to`.
void ExpectSweep(const std::vector<SimTone>& tones, double from, double to) {
  // Neighbouring frequencies share a divisor up there: every divisor from 298 to 596 once.
  ASSERT_EQ(tones.size(), 299u);
  EXPECT_NEAR(tones.front().hertz, from, from / 200);
  EXPECT_NEAR(tones.back().hertz, to, to / 200);
  for (size_t i = 1; i < tones.size(); ++i) {
    ASSERT_TRUE(from < to ? tones[i].hertz > tones[i - 1].hertz
                          : tones[i].hertz < tones[i - 1].hertz)
        << i;
    ASSERT_EQ(tones[i].start_us, tones[i - 1].stop_us) << i;
  }
  const double seconds = double(tones.back().stop_us - tones.front().start_us) / 1e6;
  EXPECT_NEAR(seconds, 2.0, 0.1);
}

TEST(BeepTest, TheKillFlagFallsFrom4000To2000HzWhenSetAndRisesWhenCleared) {
  RunInDoor(SimConfig(), [&] {
    TimersInit();
    SimClearToneLog();
    Press(kKeyShiftDelete, true);
    EXPECT_TRUE(ReadFlag(caller::kKillFlag));
    ExpectSweep(SimToneLog(), 4000, 2000);
    EXPECT_FALSE(SimSpeakerOn());
    SimClearToneLog();
    Press(kKeyShiftDelete, true);
    EXPECT_FALSE(ReadFlag(caller::kKillFlag));
    ExpectSweep(SimToneLog(), 2000, 4000);
    EXPECT_FALSE(SimSpeakerOn());
  });
}

TEST(MarkTest, TheVipAndKillMarksOnlyOnTheirPages) {
  RunInDoor(SimConfig(), [&] {
    TimersInit();
    ShowBarPage(3);
    const std::string page3 = ScreenCells();
    Press(kKeyShiftInsert, true);
    Press(kKeyShiftDelete, true);
    EXPECT_TRUE(ReadFlag(caller::kVipFlag));
    EXPECT_TRUE(ReadFlag(caller::kKillFlag));
    EXPECT_EQ(ScreenCells(), page3);
    ShowBarPage(1);
    EXPECT_EQ(SimScreenCell(0, 77).ch, 4);
    EXPECT_EQ(SimScreenCell(0, 77).attr, 0xFA);
    Press(kKeyShiftInsert, true);
    EXPECT_EQ(SimScreenCell(0, 77).ch, ' ');
    EXPECT_EQ(SimScreenCell(0, 77).attr, kText);
    Press(kKeyShiftInsert, true);
    EXPECT_EQ(SimScreenCell(0, 77).ch, 4);
    // The VIP mark's own colour, not the kill mark's.
    EXPECT_EQ(SimScreenCell(0, 77).attr, 0xFA);
    ShowBarPage(2);
    EXPECT_EQ(SimScreenCell(1, 61).ch, 4);
    EXPECT_EQ(SimScreenCell(1, 61).attr, 0xFC);
    Press(kKeyShiftDelete, true);
    EXPECT_EQ(SimScreenCell(1, 61).ch, ' ');
    EXPECT_EQ(SimScreenCell(1, 61).attr, kText);
    // Removed bar: the flag changes, the screen does not.
    ShowBarPage(kRemoveBarPage);
    const std::string bare = ScreenCells();
    Press(kKeyShiftDelete, true);
    EXPECT_EQ(ScreenCells(), bare);
  });
}

TEST(MarkTest, LevelAndTimeLeftUpdatedOnPage2Only) {
  RunInDoor(SimConfig(), [&] {
    TimersInit();
    SixtyMinutesLeft();
    WriteWord(caller::kSecurityLevel, 20);
    ShowBarPage(2);
    Press(kKeyShiftPageUp, true);
    EXPECT_EQ(SimScreenRow(0).substr(0, 10), " LvL [ 25]");
    EXPECT_EQ(SimScreenCell(0, 7).attr, kHigh);
    Press(kKeyShiftRight, true);
    EXPECT_EQ(SimScreenRow(1).substr(0, 10), " Min [ 65]");
    EXPECT_EQ(SimScreenCell(1, 8).attr, kHigh);
    ShowBarPage(4);
    const std::string page4 = ScreenCells();
    Press(kKeyShiftPageUp, true);
    Press(kKeyShiftUp, true);
    EXPECT_EQ(ScreenCells(), page4);
    ShowBarPage(2);
    EXPECT_EQ(SimScreenRow(0).substr(0, 10), " LvL [ 30]");
    EXPECT_EQ(SimScreenRow(1).substr(0, 10), " Min [ 66]");
  });
}

// What the Shift keys write into a shown page (the marks set and cleared, the level and the time
// left) is what a fresh drawing of the page shows, on a colour screen and on a monochrome one,
// whose bar is black on grey throughout (its values and cleared marks are not mapped to grey on
// black as the marks are).
TEST(MarkTest, TheKeysLeaveThePageAsAFreshDrawingShowsIt) {
  for (bool colour : {true, false}) {
    SCOPED_TRACE(colour ? "colour" : "monochrome");
    TempDosRoot root;
    SimConfig config = root.Config();
    config.colour = colour;
    RunDoorInit(config, [&] {
      TimersInit();
      SixtyMinutesLeft();
      ASSERT_EQ(door.monochrome, !colour);
      ShowBarPage(1);
      for (int presses = 1; presses <= 2; ++presses) {
        Press(kKeyShiftInsert, true);
        const std::string changed = ScreenCells();
        ShowBarPage(1);
        EXPECT_EQ(changed, ScreenCells()) << "VIP toggled " << presses << " times";
      }
      WriteWord(caller::kSecurityLevel, 20);
      ShowBarPage(2);
      for (uint8_t key : {kKeyShiftPageUp, kKeyShiftRight, kKeyShiftDelete, kKeyShiftDelete}) {
        Press(key, true);
        const std::string changed = ScreenCells();
        ShowBarPage(2);
        EXPECT_EQ(changed, ScreenCells()) << "after key " << int(key);
      }
      if (!colour) {
        EXPECT_EQ(SimScreenCell(0, 7).attr, kText);
        EXPECT_EQ(SimScreenCell(1, 61).attr, kText);
      }
    });
  }
}

// A value wider than three digits moves the rest of its row: a change to or from one leaves the
// row as a fresh drawing of the page would show it, with no stale digit.
TEST(MarkTest, Page2ValuesWiderThanThreeDigitsLeaveNoStaleDigit) {
  RunInDoor(SimConfig(), [&] {
    TimersInit();
    door.time_limit = 1200;
    door.start_hour = 12;
    door.start_minute = 0;
    WriteWord(caller::kSecurityLevel, 1500);
    ShowBarPage(2);
    ASSERT_EQ(SimScreenRow(1).substr(0, 11), " Min [1200]");
    Press(kKeyShiftUp, true);
    Press(kKeyShiftPageDown, true);
    const std::string changed = ScreenCells();
    ShowBarPage(2);
    EXPECT_EQ(changed, ScreenCells());
    EXPECT_EQ(SimScreenRow(1).find("[1200]"), std::string::npos);
  });
}

TEST(BellTest, ShiftHomeRingsTheCallerAndTheLocalScreen) {
  RunInDoor(SimConfig(), [&] {
    ConnectFakeCaller();
    const int beeps = SimBeepCount();
    EXPECT_TRUE(Press(kKeyShiftHome, true));
    EXPECT_EQ(fake_caller.received, "\x07");
    EXPECT_EQ(SimBeepCount(), beeps + 1);
  });
}

TEST(HotKeysInTheKeyWaitTest, ConsumedKeysNeverReachTheDoorOthersDo) {
  RunInDoor(SimConfig(), [&] {
    SimPushKey(0x3B00);  // F1
    SimPushKey(0x5200);  // Insert, no Shift
    SimTypeText("x");
    EXPECT_EQ(DoorReadKey(), 210);
    EXPECT_EQ(DoorReadKey(), 'x');
    EXPECT_EQ(bar_state.current_page, 1);
  });
}

TEST(DropFileTest, EveryChangeReachesTheDropFileAndNothingElseChanges) {
  TempDosRoot root;
  std::filesystem::create_directories(root.path() + "/BBS");
  std::string drop = RandomCallerRecord(7, true, 30);
  PutWord(drop, 1143, 100);
  PutByte(drop, 1193, 0);
  PutByte(drop, 1184, 1);
  const std::string config = RandomConfigRecord(9);
  root.WriteFile("BBS/PCEDOOR.DA0", drop);
  root.WriteFile("BBS/EXPRESS.CF0", config);
  SimConfig sim = root.Config();
  sim.environment.push_back("PCEXPRESS=C:\\BBS");
  SimRunResult r = RunDoorInit(sim, [&] {
    TimersInit();
    Press(kKeyShiftInsert, true);
    Press(kKeyShiftDelete, true);
    Press(kKeyShiftPageUp, true);
    Press(kKeyShiftRight, true);
    Press(kKeyShiftUp, true);
    SimPushKey(0x2300);  // Alt+H
    DoorReadKey();
  });
  EXPECT_EQ(r.exit_code, kLocalNotPassedCode);
  std::string expected = drop;
  PutByte(expected, 1193, 1);
  PutByte(expected, 1184, 0);
  PutWord(expected, 1143, 105);
  PutWord(expected, 1317, 36);
  EXPECT_EQ(root.ReadFile("BBS/PCEDOOR.DA0"), expected);
  EXPECT_EQ(root.ReadFile("BBS/EXPRESS.CF0"), config);
}

}  // namespace
