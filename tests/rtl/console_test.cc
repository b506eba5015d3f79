// The console library on the simulated PC: window, attribute, wrap and scroll rules (with direct
// video and through the BIOS), keys, Ctrl-Break, sound, delay, text modes.
#include "rtl/console.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/bios.h"
#include "platform/host/sim.h"
#include "rtl/system.h"
#include "tests/rtl/program_runner.h"

namespace {

// Runs small console programs on the simulated PC through RunProgram, then checks the screen,
// cursor, keys, speaker or exit code they leave. Results come back in locals captured by
// reference, or are read from the simulator once the run has ended. Scenes pair an act with a
// check and run with direct video and through the BIOS, with the same expectations. Console calls
// take 1-based positions relative to the window, while the Sim readers and Row count from 0 at the
// screen's corner, so window column 1 of a window starting at 11 is screen column 10.
std::string Row(int row, int from, int count) {
  return SimScreenRow(row).substr(from, count);
}

// Works on text_attr alone, without starting a program. Bits 0-3 hold the text colour, bits 4-6
// the background and bit 7 blink. SetTextColor keeps the background and sets or clears blink: 140
// (8Ch) on 1Fh gives 9Ch, and 7 on 9Ch gives 17h. A colour above 15 turns blink on, so 16 on 70h
// gives F0h. SetTextBackground uses three bits and keeps blink: 9 on 0Eh counts as 1 and gives
// 1Eh, and 7 on 8Eh gives FEh.
TEST(ConsoleAttributeTest, ColourRules) {
  struct {
    uint8_t before;
    bool background;
    uint8_t colour;
    uint8_t after;
  } cases[] = {
      {0x1F, false, 14, 0x1E}, {0x1F, false, 140, 0x9C}, {0x1F, false, 138, 0x9A},
      {0x9C, false, 7, 0x17},  {0x70, false, 16, 0xF0},  {0x0E, true, 9, 0x1E},
      {0x8E, true, 7, 0xFE},   {0x7F, true, 0, 0x0F},    {0x07, false, 31, 0x8F},
  };
  for (const auto& c : cases) {
    text_attr = c.before;
    if (c.background) {
      SetTextBackground(c.colour);
    } else {
      SetTextColor(c.colour);
    }
    EXPECT_EQ(text_attr, c.after) << int(c.before) << (c.background ? " bg " : " fg ")
                                  << int(c.colour);
  }
}

// A scene: what the program does after the console has started, and what must be on screen.
struct Scene {
  const char* name;
  // Runs inside the simulated program, so its console calls meet a started console.
  std::function<void()> act;
  // Runs after the program has ended and reads the screen and cursor it left.
  std::function<void()> check;
};

// The bool is the value given to direct_video: true writes video memory directly, false goes
// through the BIOS.
class ConsoleSceneTest : public ::testing::TestWithParam<std::tuple<Scene, bool>> {};

TEST_P(ConsoleSceneTest, SameScreenWithDirectVideoAndBios) {
  const Scene& s = std::get<0>(GetParam());
  bool direct = std::get<1>(GetParam());
  SimRunResult r = RunProgram([&] {
    // Set inside the program and before the act, so that all the scene's output takes the chosen
    // path.
    direct_video = direct;
    s.act();
    return 0;
  });
  // A program that ended early leaves a partial screen, so the scene's check is skipped then.
  ASSERT_EQ(r.exit_code, 0);
  s.check();
}

// The length comes from the terminating zero, so the text can hold control characters but no
// embedded zero byte.
void Write(const char* text) {
  ConsoleWrite(text, uint16_t(std::string(text).size()));
}

std::vector<Scene> Scenes() {
  return {
      {"carriage return and line feed", [] { Write("ABC\rX\nY"); },
       [] {
         // CR returns to column 0 without clearing, so X replaces the A and BC stays.
         EXPECT_EQ(Row(0, 0, 4), "XBC ");
         // LF keeps the column.
         EXPECT_EQ(Row(1, 0, 3), " Y ");
         EXPECT_EQ(SimCursorRow(), 1);
         EXPECT_EQ(SimCursorColumn(), 2);
       }},
      {"backspace stops at column one", [] { Write("AB\b\b\bC"); },
       [] {
         // Two of the three backspaces reach column 0 and the third has no effect. Backspace does
         // not erase, so the B survives beside the new C.
         EXPECT_EQ(Row(0, 0, 3), "CB ");
         EXPECT_EQ(SimCursorColumn(), 1);
       }},
      {"attribute of written cells",
       [] {
         text_attr = 0x4E;
         Write("Q");
         text_attr = 0x07;
         Write("R");
       },
       [] {
         EXPECT_EQ(SimScreenCell(0, 0).attr, 0x4E);
         EXPECT_EQ(SimScreenCell(0, 1).attr, 0x07);
       }},
      {"wrap at the window's right edge",
       [] {
         // Columns 11 to 15 make the window five cells wide: abcde fills its first row and fg goes
         // to the next, leaving the cursor at screen column 10 + 2 = 12.
         SetWindow(11, 3, 15, 6);
         Write("abcdefg");
       },
       [] {
         EXPECT_EQ(Row(2, 10, 6), "abcde ");
         EXPECT_EQ(Row(3, 10, 3), "fg ");
         EXPECT_EQ(Row(2, 15, 1), " ");  // nothing right of the window
         EXPECT_EQ(SimCursorRow(), 3);
         EXPECT_EQ(SimCursorColumn(), 12);
       }},
      {"scroll inside the window with a blank row in the current attribute",
       [] {
         // Marks outside the window must not move.
         MoveCursor(1, 2);
         Write("OUTSIDE");
         SetWindow(3, 3, 8, 5);
         text_attr = 0x1F;
         // Four lines go into a window of three rows, so the last line feed scrolls 11 away. No CR
         // LF follows 44, as that would scroll once more.
         Write("11\r\n22\r\n33\r\n44");
       },
       [] {
         EXPECT_EQ(Row(1, 0, 7), "OUTSIDE");
         EXPECT_EQ(Row(2, 2, 3), "22 ");
         EXPECT_EQ(Row(3, 2, 3), "33 ");
         EXPECT_EQ(Row(4, 2, 6), "44    ");
         EXPECT_EQ(SimScreenCell(4, 7).attr, 0x1F);  // the new row's blanks
         EXPECT_EQ(SimScreenCell(4, 8).attr, 0x07);  // right of the window: untouched
         EXPECT_EQ(SimCursorRow(), 4);
         EXPECT_EQ(SimCursorColumn(), 4);
       }},
      {"writing the last cell scrolls at once",
       [] {
         // The window has 4 x 2 = 8 cells. The h fills the last one and the scroll happens with
         // that write, not with the next character, so abcd is already gone and the cursor waits
         // on an empty row.
         SetWindow(1, 1, 4, 2);
         Write("abcdefgh");
       },
       [] {
         EXPECT_EQ(Row(0, 0, 4), "efgh");
         EXPECT_EQ(Row(1, 0, 4), "    ");
         EXPECT_EQ(SimCursorRow(), 1);
         EXPECT_EQ(SimCursorColumn(), 0);
       }},
      {"line feed at the bottom of the screen scrolls the whole screen",
       [] {
         Write("top");
         MoveCursor(1, 25);
         Write("bottom\n");
       },
       [] {
         EXPECT_EQ(Row(23, 0, 6), "bottom");
         EXPECT_EQ(Row(24, 0, 6), "      ");
         EXPECT_EQ(Row(0, 0, 3), "   ");
         EXPECT_EQ(SimCursorRow(), 24);
         // The line feed moves no column: the cursor stays behind the six letters of bottom, now
         // one row below them.
         EXPECT_EQ(SimCursorColumn(), 6);
       }},
      {"clear window and clear to end of line",
       [] {
         // Fills the area around the window, so that a clear reaching too far would show as a
         // missing mark. The last CR LF scrolls once, which leaves the bottom row blank, well
         // below the window.
         for (int i = 0; i < 25; ++i) Write("################################################\r\n");
         SetWindow(5, 4, 12, 6);
         text_attr = 0x2A;
         ClearWindow();
         Write("xy");
         MoveCursor(3, 3);
         Write("ABC");
         // Window column 4 is the cell of the B, so the clear takes B and C and leaves A. It does
         // not move the cursor, which is therefore expected at screen column 4 + 3 = 7.
         MoveCursor(4, 3);
         ClearToEndOfLine();
       },
       [] {
         EXPECT_EQ(Row(3, 3, 10), "#xy      #");
         EXPECT_EQ(Row(4, 3, 10), "#        #");
         EXPECT_EQ(Row(5, 3, 10), "#  A     #");
         EXPECT_EQ(SimScreenCell(5, 11).attr, 0x2A);
         EXPECT_EQ(SimScreenCell(5, 12).attr, 0x07);
         EXPECT_EQ(Row(2, 3, 10), "##########");
         EXPECT_EQ(SimCursorRow(), 5);
         EXPECT_EQ(SimCursorColumn(), 7);
       }},
      {"insert and delete line",
       [] {
         SetWindow(1, 1, 10, 4);
         Write("r1\r\nr2\r\nr3\r\nr4");
         MoveCursor(1, 2);
         // The window holds four rows, so inserting at row 2 pushes r4 out: r1, blank, r2, r3.
         InsertLine();
         MoveCursor(1, 4);
         // Replaces r3 in the bottom row. Deleting row 1 then moves the rest up and leaves a blank
         // bottom row: blank, r2, new, blank.
         Write("new");
         MoveCursor(1, 1);
         DeleteLine();
       },
       [] {
         EXPECT_EQ(Row(0, 0, 3), "   ");
         EXPECT_EQ(Row(1, 0, 3), "r2 ");
         EXPECT_EQ(Row(2, 0, 3), "new");
         EXPECT_EQ(Row(3, 0, 3), "   ");
       }},
  };
}

INSTANTIATE_TEST_SUITE_P(Scenes, ConsoleSceneTest,
                         ::testing::Combine(::testing::ValuesIn(Scenes()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<Scene, bool>>& info) {
                           std::string n = std::get<0>(info.param).name;
                           // Googletest accepts letters, digits and underscores in a parameter
                           // name and needs the names to be unique. Two scene names that differ
                           // just in punctuation would collide here.
                           for (char& ch : n) {
                             // The cast keeps a negative char from reaching isalnum, where it
                             // would be undefined behaviour.
                             if (!isalnum(uint8_t(ch))) ch = '_';
                           }
                           return n + (std::get<1>(info.param) ? "_direct" : "_bios");
                         });

TEST(ConsoleCursorTest, WindowRelativePositionsAndIgnoredMoves) {
  struct {
    int col, row;
    bool moves;
  } moves[] = {{1, 1, true},  {11, 4, true}, {12, 4, false}, {11, 5, false},
               {0, 1, false}, {1, 0, false}, {-1, 2, false}, {6, 2, true}};
  int cols[8], rows[8];
  int scr_rows[8], scr_cols[8];
  int full_col = 0, full_row = 0;
  SimRunResult r = RunProgram([&] {
    MoveCursor(81, 1);  // outside the 80-column screen: stays at 1,1
    full_col = CursorColumn();
    full_row = CursorRow();
    // Columns 20 to 30 and rows 10 to 13 give 11 by 4 cells, so 11,4 is the last valid position,
    // while 12,4 and 11,5 lie just outside.
    SetWindow(20, 10, 30, 13);
    MoveCursor(3, 3);
    for (int i = 0; i < 8; ++i) {
      MoveCursor(moves[i].col, moves[i].row);
      cols[i] = CursorColumn();
      rows[i] = CursorRow();
      scr_rows[i] = SimCursorRow();
      scr_cols[i] = SimCursorColumn();
    }
    return 0;
  });
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(full_col, 1);
  EXPECT_EQ(full_row, 1);
  // Follows the expected position from the 3,3 set before the loop. A refused move leaves it
  // alone, so entries 2 to 6 all expect the 11,4 of entry 1.
  int col = 3, row = 3;
  for (int i = 0; i < 8; ++i) {
    if (moves[i].moves) {
      col = moves[i].col;
      row = moves[i].row;
    }
    EXPECT_EQ(cols[i], col) << i;
    EXPECT_EQ(rows[i], row) << i;
    // Window column 1 is screen column 19 counted from 0, so column 11 is expected at 29.
    EXPECT_EQ(scr_cols[i], 19 + col - 1) << i;
    EXPECT_EQ(scr_rows[i], 9 + row - 1) << i;
  }
}

// Without a hold every write and move places the cursor the display shows. While held (holds
// nest), writes and moves keep the BIOS's record, which CursorColumn and CursorRow read, and
// the shown cursor waits for the outermost release.
TEST(ConsoleCursorTest, AHeldCursorIsShownWhereTheTextEndsAtTheRelease) {
  struct Seen {
    int record_row, record_column, shown_row, shown_column;
  };
  std::vector<Seen> seen;
  // Takes the BIOS's record and the displayed cursor together, so that a snapshot shows whether
  // they agree.
  auto look = [&seen] {
    seen.push_back(
        {SimCursorRow(), SimCursorColumn(), SimHardwareCursorRow(), SimHardwareCursorColumn()});
  };
  SimRunResult r = RunProgram([&] {
    MoveCursor(5, 5);
    Write("ab");
    look();
    ConsoleHoldCursor();
    Write("cde");
    look();
    ConsoleHoldCursor();
    MoveCursor(10, 2);
    ConsoleReleaseCursor();
    look();
    EXPECT_EQ(CursorColumn(), 10);
    ConsoleReleaseCursor();
    look();
    ConsoleReleaseCursor();  // unpaired: nothing to place
    // Shows that the extra release did not upset the hold count: the write moves both cursors
    // again.
    Write("f");
    look();
    return 0;
  });
  ASSERT_EQ(r.exit_code, 0);
  ASSERT_EQ(seen.size(), 5u);
  // In order: no hold, write under one hold, move and inner release, outer release, write after
  // the unpaired release. The shown cursor stays at 4,6 through the middle two.
  const Seen want[] = {{4, 6, 4, 6}, {4, 9, 4, 6}, {1, 9, 4, 6}, {1, 9, 1, 9}, {1, 10, 1, 10}};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(seen[i].record_row, want[i].record_row) << i;
    EXPECT_EQ(seen[i].record_column, want[i].record_column) << i;
    EXPECT_EQ(seen[i].shown_row, want[i].shown_row) << i;
    EXPECT_EQ(seen[i].shown_column, want[i].shown_column) << i;
  }
}

TEST(ConsoleWindowTest, InvalidWindowsAreIgnored) {
  int l[6], t[6], rr[6], b[6];
  SimRunResult r = RunProgram([&] {
    // The first and last windows are valid. Between them come left 0, left beyond right, right
    // beyond 80 and bottom beyond 25.
    int tries[6][4] = {{5, 5, 10, 10}, {0, 1, 10, 10}, {11, 1, 10, 10},
                       {1, 1, 81, 10}, {1, 1, 80, 26}, {1, 3, 80, 25}};
    for (int i = 0; i < 6; ++i) {
      SetWindow(tries[i][0], tries[i][1], tries[i][2], tries[i][3]);
      l[i] = WindowLeft();
      t[i] = WindowTop();
      rr[i] = WindowRight();
      b[i] = WindowBottom();
    }
    return 0;
  });
  ASSERT_EQ(r.exit_code, 0);
  // The four refused windows must leave all four edges of the first one, not just the edge that
  // was wrong.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(l[i], 5) << i;
    EXPECT_EQ(t[i], 5) << i;
    EXPECT_EQ(rr[i], 10) << i;
    EXPECT_EQ(b[i], 10) << i;
  }
  EXPECT_EQ(l[5], 1);
  EXPECT_EQ(t[5], 3);
  EXPECT_EQ(rr[5], 80);
  EXPECT_EQ(b[5], 25);
}

TEST(ConsoleTest, BelBeepsWithoutMovingTheCursor) {
  int beeps_before = -1;
  SimRunResult r = RunProgram([&] {
    // Counted inside the program, so that a beep before this point does not matter.
    beeps_before = SimBeepCount();
    Write("a\ab");
    return 0;
  });
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(SimBeepCount(), beeps_before + 1);
  EXPECT_EQ(Row(0, 0, 3), "ab ");
}

TEST(ConsoleTest, StartStateComesFromTheBios) {
  SimConfig mono;
  mono.colour = false;
  int cols = 0, rows = 0;
  uint16_t mode = 0;
  SimRunResult r = RunProgram(
      [&] {
        cols = ScreenColumns();
        rows = ScreenRows();
        mode = startup_text_mode;
        Write("mono");
        return 0;
      },
      mono);
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(cols, 80);
  EXPECT_EQ(rows, 25);
  EXPECT_EQ(mode, 7);
  // Written into B000h, which the screen shows in mode 7.
  EXPECT_EQ(Row(0, 0, 4), "mono");
  // Segment B000h starts at linear address B0000h, and a cell's character byte comes before its
  // attribute.
  EXPECT_EQ(SimMemory()[0xB0000], 'm');
}

TEST(ConsoleKeyTest, ExtendedKeysComeAsZeroThenScanCode) {
  std::string got;
  // The start values are the opposite of what is expected, so a variable that is never set fails
  // the test.
  bool waiting_before = true, waiting_between = false, waiting_after = true;
  SimRunResult r = RunProgram([&] {
    waiting_before = KeyPressed();
    // The high byte is the scan code and the low byte the character. A zero character takes two
    // reads, so these three keys need 2 + 1 + 2 = 5 calls of ReadKey.
    SimPushKey(0x3B00);  // F1
    SimPushKey(0x1E61);  // a
    SimPushKey(0x4800);  // Up
    got += ReadKey();
    waiting_between = KeyPressed();  // the scan code is still to come
    got += ReadKey();
    got += ReadKey();
    got += ReadKey();
    got += ReadKey();
    waiting_after = KeyPressed();
    return 0;
  });
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_FALSE(waiting_before);
  EXPECT_TRUE(waiting_between);
  EXPECT_FALSE(waiting_after);
  // The literal is split because the a after \x3b would be read as another hex digit. The length 5
  // keeps the zero bytes, at which the string would otherwise end.
  EXPECT_EQ(got, std::string("\0\x3b"
                             "a\0\x48",
                             5));
}

TEST(ConsoleKeyTest, ReadKeyWaitsForAKeyThatComesLater) {
  char got = 0;
  uint64_t waited = 0;
  SimRunResult r = RunProgram([&] {
    uint64_t start = SimNowMicros();
    // The key is due half a second of simulated time after the start, so ReadKey finds nothing at
    // first and has to wait.
    SimPushKeyAt(start + 500000, 0x1C0D);
    got = ReadKey();
    waited = SimNowMicros() - start;
    return 0;
  });
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(got, '\r');
  EXPECT_GE(waited, 500000u);
}

// Ctrl-Break: the flag from INT 1Bh, then "^C" CR LF and Halt(255) at the next console use.
ExitRoutine saved_exit;
// Shared by all the cases, so the test sets it to 0 before a run.
int exit_routine_runs;
// Puts the previous routine back first, so that the exit chain goes on from there and this routine
// runs once.
void CountingExit() {
  exit_routine = saved_exit;
  ++exit_routine_runs;
}

struct BreakCase {
  const char* name;
  void (*use)();  // the console use after the break
};

class CtrlBreakTest : public ::testing::TestWithParam<BreakCase> {};

TEST_P(CtrlBreakTest, EndsWith255AndRunsTheExitRoutines) {
  exit_routine_runs = 0;
  bool returned = false;
  SimRunResult r = RunProgram([&] {
    saved_exit = exit_routine;
    exit_routine = CountingExit;
    Write("before");
    SimCtrlBreak();
    GetParam().use();
    // Not reached, because Halt does not return to the program.
    returned = true;
    return 0;
  });
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_FALSE(returned);
  EXPECT_EQ(exit_routine_runs, 1);
  EXPECT_EQ(Row(0, 0, 8), "before^C");
  EXPECT_EQ(SimCursorRow(), 1);
  EXPECT_EQ(SimCursorColumn(), 0);
  // The text of the write that found the break is not written.
  EXPECT_EQ(Row(1, 0, 5), "     ");
}

INSTANTIATE_TEST_SUITE_P(
    Uses, CtrlBreakTest,
    ::testing::Values(BreakCase{"write", [] { Write("after"); }},
                      BreakCase{"standard_output", [] { WriteText(standard_output, "after"); }},
                      BreakCase{"key_pressed", [] { KeyPressed(); }},
                      BreakCase{"read_key", [] { ReadKey(); }},
                      BreakCase{"clear_window", [] { ClearWindow(); }}),
    [](const ::testing::TestParamInfo<BreakCase>& info) { return std::string(info.param.name); });

// Has the signature SimScheduleAt calls; the argument is unused and passed as null.
void CtrlBreakLater(void*) {
  SimCtrlBreak();
}

TEST(CtrlBreakTest, WhileWaitingForAKey) {
  SimRunResult r = RunProgram([] {
    // The break is due 200 ms into the wait, so ReadKey must notice it while no key has come.
    SimScheduleAt(SimNowMicros() + 200000, CtrlBreakLater, nullptr);
    ReadKey();
    return 0;
  });
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(Row(0, 0, 3), "^C ");
  // The BIOS's 0000h key for Ctrl-Break was taken out with the rest.
  EXPECT_EQ(SimPendingKeys(), 0u);
}

TEST(CtrlBreakTest, IgnoredWithCheckBreakOff) {
  SimRunResult r = RunProgram([] {
    check_break = false;
    SimCtrlBreak();
    Write("still here");
    // An exit code other than 0 and 255 shows that the program ended by its own return.
    return 3;
  });
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(Row(0, 0, 10), "still here");
}

TEST(ConsoleSoundTest, SoundProgramsTimerTwoAndTheSpeakerGate) {
  bool on = false, off = true;
  uint16_t divisor = 0;
  SimRunResult r = RunProgram([&] {
    Sound(1000);
    on = SimSpeakerOn();
    // Read while the tone is on, before NoSound.
    divisor = SimSpeakerDivisor();
    NoSound();
    off = SimSpeakerOn();
    return 0;
  });
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_TRUE(on);
  // The timer runs at 1193182 Hz, and 1193182 / 1000 is 1193 with the fraction dropped.
  EXPECT_EQ(divisor, 1193);
  EXPECT_FALSE(off);
}

TEST(ConsoleDelayTest, DelayMovesVirtualTimeByAboutTheMilliseconds) {
  uint64_t first = 0, hundred = 0, thousand = 0;
  SimRunResult r = RunProgram([&] {
    uint64_t t0 = SimNowMicros();
    // Comes first so that the measurement's time falls into this interval and not into the two
    // that are compared closely.
    Delay(1);  // includes the measurement
    uint64_t t1 = SimNowMicros();
    Delay(100);
    uint64_t t2 = SimNowMicros();
    Delay(1000);
    uint64_t t3 = SimNowMicros();
    first = t1 - t0;
    hundred = t2 - t1;
    thousand = t3 - t2;
    return 0;
  });
  ASSERT_EQ(r.exit_code, 0);
  // The limit is 115000 microseconds, far above the 1 ms asked for, because of the measurement.
  EXPECT_LT(first, 2 * 55000u + 5000u);
  EXPECT_NEAR(double(hundred), 100000.0, 5000.0);
  EXPECT_NEAR(double(thousand), 1000000.0, 20000.0);
}

// Needs the simulated BIOS to load the 8x8 font (INT 10h AX=1112h), which it does not yet.
TEST(ConsoleModeTest, DISABLED_FiftyRowsAndBack) {
  int tall_rows = 0, tall_bottom = 0, short_rows = 0;
  uint16_t tall_mode = 0, short_mode = 0;
  SimRunResult r = RunProgram([&] {
    // Starts with a window smaller than the screen: a bottom of 50 later means that the mode
    // change replaced it.
    SetWindow(1, 3, 80, 25);
    SetTextMode(3 | kFont8x8);
    tall_rows = ScreenRows();
    tall_bottom = WindowBottom();
    tall_mode = CurrentTextMode();
    MoveCursor(1, 50);
    Write("last row");
    SetTextMode(3);
    short_rows = ScreenRows();
    short_mode = CurrentTextMode();
    return 0;
  });
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(tall_rows, 50);
  EXPECT_EQ(tall_bottom, 50);
  EXPECT_EQ(tall_mode, 3 | kFont8x8);
  EXPECT_EQ(short_rows, 25);
  EXPECT_EQ(short_mode, 3);
}

}  // namespace
