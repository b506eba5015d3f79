// The local screen and text utilities, and the local console rules that the door relies on,
// on the simulated PC.
#include "runtime/local_screen.h"
#include "platform/bios_data.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/dos_services.h"
#include "platform/host/sim.h"
#include "rtl/console.h"
#include "rtl/textfile.h"
#include "tests/rtl/short_text.h"
#include "tests/runtime/runtime_test_support.h"

namespace {

// Uses the stored length, not a terminator, so a wrong length byte shows up as a failed
// comparison.
std::string Str(const ShortString& s) {
  return std::string(s.chars, s.len);
}

// ---- Console rules ----

TEST(ConsoleRules, TextColourAndBackground) {
  StartLocalScreen();
  struct Case {
    uint8_t start;
    bool background;
    uint8_t colour;
    uint8_t want;
  };
  // Attribute bits: 0-3 foreground, 4-6 background, 7 blink. For 0x1F with colour 140 (0x8C), the
  // background 0x10 stays, the low four bits give 0x0C and 16 or more adds 0x80, which makes 0x9C.
  // For 0x0E with background 9, 9 & 7 is 1, which makes 0x1E.
  const Case cases[] = {
      {0x1F, false, 14, 0x1E},   // foreground only
      {0x1F, false, 140, 0x9C},  // 16 and up: low four bits and blink
      {0x07, false, 138, 0x8A},  // blinking light green
      {0x9C, false, 3, 0x13},    // below 16 clears the blink bit
      {0x0E, true, 9, 0x1E},     // background: low three bits
      {0x8E, true, 7, 0xFE},     // foreground and blink stay
  };
  for (const Case& c : cases) {
    text_attr = c.start;
    if (c.background) {
      SetTextBackground(c.colour);
    } else {
      SetTextColor(c.colour);
    }
    // The casts make the failure message print numbers; a uint8_t would be streamed as a
    // character.
    EXPECT_EQ(text_attr, c.want) << int(c.start) << " " << int(c.colour);
  }
}

// The parameter goes into direct_video, so both output paths have to pass the same expectations.
class ConsoleOutput : public ::testing::TestWithParam<bool> {};

// One continuous walk: each step starts from the cursor and cells the previous one left, so steps
// can't be reordered or dropped alone. Cursor positions count from 1 inside the window, while
// RowText and AttrAt count from 0 over the whole screen. Window row 1 is therefore RowText(2), and
// window column 1 is offset 10.
TEST_P(ConsoleOutput, WindowWrapScrollAndClears) {
  StartLocalScreen();
  direct_video = GetParam();
  // Dots tell untouched cells apart from the blanks that scrolling and clearing write.
  FillScreen('.', 0x07);
  SetWindow(11, 3, 20, 5);  // 10 columns, 3 rows
  EXPECT_EQ(CursorColumn(), 1);
  EXPECT_EQ(CursorRow(), 1);
  MoveCursor(11, 1);  // outside the window: ignored
  MoveCursor(1, 4);
  EXPECT_EQ(CursorColumn(), 1);
  EXPECT_EQ(CursorRow(), 1);
  text_attr = 0x1E;
  // Ten digits fill window row 1 and "AB" lands on row 2, which leaves the cursor in column 3.
  for (char c : std::string("0123456789AB")) ConsoleWriteChar(c);  // wraps after 10
  EXPECT_EQ(RowText(2).substr(10, 10), "0123456789");
  EXPECT_EQ(RowText(3).substr(10, 2), "AB");
  EXPECT_EQ(CursorColumn(), 3);
  // Only the difference is compared, so beeps counted earlier don't matter.
  int beeps = SimBeepCount();
  ConsoleWriteChar('\a');  // beeps, draws nothing, does not move
  EXPECT_EQ(SimBeepCount(), beeps + 1);
  EXPECT_EQ(CursorColumn(), 3);
  EXPECT_EQ(RowText(3).substr(10, 3), "AB.");
  // From column 3 the backspace goes to 2 and the carriage return to 1. The second backspace must
  // neither go left of the window nor climb to the row above.
  ConsoleWriteChar('\b');
  ConsoleWriteChar('\r');
  ConsoleWriteChar('\b');  // column 1: stays
  EXPECT_EQ(CursorColumn(), 1);
  // Goes from row 2 to row 3, the last row of the window, without scrolling yet.
  ConsoleWriteChar('\n');
  EXPECT_EQ(CursorRow(), 3);
  EXPECT_EQ(CursorColumn(), 1);
  // A colour not used so far, so the row the scroll brings in can be told from the 0x1E text and
  // the 0x07 fill.
  text_attr = 0x4F;
  ConsoleWriteChar('\n');  // below the bottom row: the window scrolls
  EXPECT_EQ(CursorRow(), 3);
  // The digits have scrolled away, "AB" has moved from screen row 3 to 2, and the dots of row 4
  // have moved to row 3.
  EXPECT_EQ(RowText(2).substr(10, 10), "AB........");
  EXPECT_EQ(RowText(4).substr(10, 10), std::string(10, ' '));
  EXPECT_EQ(AttrAt(4, 10), 0x4F);                     // the new row in the current attribute
  EXPECT_EQ(RowText(2).substr(0, 10), "..........");  // nothing outside the window moved
  EXPECT_EQ(RowText(5).substr(10, 10), "..........");
  // Window row 2 is screen row 3, all dots after the scroll. Clearing from column 4 keeps three
  // dots and blanks seven cells; the eleventh character compared lies just right of the window and
  // has to stay a dot.
  MoveCursor(4, 2);
  text_attr = 0x2A;
  ClearToEndOfLine();
  EXPECT_EQ(RowText(3).substr(10, 11), "...       .");
  EXPECT_EQ(AttrAt(3, 19), 0x2A);
  EXPECT_EQ(CursorColumn(), 4);
  ClearWindow();
  // Twelve characters from offset 9 take in one column on either side of the window, so a clear
  // that spills over its edge is noticed.
  for (int r = 2; r <= 4; ++r)
    EXPECT_EQ(RowText(r).substr(9, 12), "." + std::string(10, ' ') + ".");
  EXPECT_EQ(AttrAt(4, 19), 0x2A);
  EXPECT_EQ(CursorColumn(), 1);
  EXPECT_EQ(CursorRow(), 1);
}

INSTANTIATE_TEST_SUITE_P(Video, ConsoleOutput, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Direct" : "Bios");
                         });

TEST(ConsoleRules, MoveOutsideAnEightyColumnWindowIsIgnored) {
  StartLocalScreen();
  // A valid position first, so that an ignored move can be told from one that sends the cursor
  // home. The moves after it are one past the right edge, one past the bottom and one below the
  // first column.
  MoveCursor(5, 7);
  MoveCursor(81, 1);
  MoveCursor(1, 26);
  MoveCursor(0, 3);
  EXPECT_EQ(CursorColumn(), 5);
  EXPECT_EQ(CursorRow(), 7);
}

// ---- Keyboard and cursor ----

TEST(LocalScreen, ShiftHeldLooksAtBothShiftKeysOnly) {
  StartLocalScreen();
  // Bits 0x01 and 0x02 are the two shift keys. 0x0C and 0xF4 set only other bits of the keyboard
  // flags, so they must not count as shift.
  const struct {
    uint8_t flags;
    bool held;
  } cases[] = {{0x00, false}, {0x01, true},  {0x02, true},
               {0x03, true},  {0x0C, false}, {0xF4, false}};
  for (const auto& c : cases) {
    SimSetShiftFlags(c.flags);
    EXPECT_EQ(ShiftHeld(), c.held) << int(c.flags);
  }
}

TEST(LocalScreen, PlaceCursorUsesScreenPositionsWhateverTheWindow) {
  StartLocalScreen();
  // The window starts at screen row 3, so screen row 5 is window row 3. PlaceCursor counts from 1
  // and the simulator from 0, hence 4 and 9 below.
  SetWindow(1, 3, 80, 25);
  PlaceCursor(10, 5);
  EXPECT_EQ(SimCursorRow(), 4);
  EXPECT_EQ(SimCursorColumn(), 9);
  EXPECT_EQ(CursorRow(), 3);  // the console reads the hardware cursor back
}

// Start and end lines of the cursor shape, as INT 10h function 01h left them in the BIOS data.
std::pair<int, int> CursorShape() {
  return {SimMemory()[kBiosDataLinear + kBdaCursorShape + 1],
          SimMemory()[kBiosDataLinear + kBdaCursorShape]};
}

TEST(LocalScreen, CursorShapesAndTheRememberedOne) {
  StartLocalScreen();
  // Has to be checked before the first SetCursorShape, since it tests the letter the module starts
  // with.
  EXPECT_EQ(RememberedCursorShape(), 'U');
  const struct {
    char letter;
    int start, end;
  } shapes[] = {{'B', 0, 7}, {'u', 6, 7}, {'H', 4, 7}, {'b', 0, 7}, {'N', 0x20, 0}, {'h', 4, 7}};
  for (const auto& s : shapes) {
    SetCursorShape(s.letter);
    EXPECT_EQ(CursorShape(), std::make_pair(s.start, s.end)) << s.letter;
  }
  // The letter is remembered in the case it was given, so 'u' comes back and not 'U'.
  SetCursorShape('u');
  EXPECT_EQ(RememberedCursorShape(), 'u');
  HideCursor();
  EXPECT_EQ(CursorShape(), std::make_pair(0x20, 0));
  EXPECT_EQ(RememberedCursorShape(), 'u');
  RestoreCursorShape();
  EXPECT_EQ(CursorShape(), std::make_pair(6, 7));
  SetCursorShape('B');
  SetCursorShape('n');  // hides, in either case, and is never remembered
  EXPECT_EQ(CursorShape(), std::make_pair(0x20, 0));
  SetCursorShape('X');  // does nothing at all
  EXPECT_EQ(CursorShape(), std::make_pair(0x20, 0));
  EXPECT_EQ(RememberedCursorShape(), 'B');
  RestoreCursorShape();
  EXPECT_EQ(CursorShape(), std::make_pair(0, 7));
}

// ---- Save and restore ----

class SaveRestore : public ::testing::TestWithParam<bool> {};

// The parameter picks the adapter: colour has mode 3 and its cells at 0xB8000, monochrome has mode
// 7 and its cells at 0xB0000. Saving and restoring must use the right one of the two.
TEST_P(SaveRestore, PutsBackCellsCursorAndAttribute) {
  SimConfig config;
  config.colour = GetParam();
  StartLocalScreen(config);
  // Stops here if the mode doesn't match, because the fill below writes straight to the address
  // that belongs to it.
  ASSERT_EQ(SimMemory()[kBiosDataLinear + kBdaVideoMode], config.colour ? 3 : 7);
  // 2000 cells are 80 x 25, each a character byte followed by an attribute byte. Neither 26 nor
  // 251 divides 80, so neighbouring rows differ and a restore that is off by a row fails. Cell
  // 300, for example, gets 'O' and attribute 49.
  for (int i = 0; i < 2000; ++i) {
    SimMemoryWrite((config.colour ? 0xB8000 : 0xB0000) + 2 * i, uint8_t('A' + i % 26));
    SimMemoryWrite((config.colour ? 0xB8000 : 0xB0000) + 2 * i + 1, uint8_t(i % 251));
  }
  std::vector<SimCell> before;
  for (int r = 0; r < 25; ++r) {
    for (int c = 0; c < 80; ++c) before.push_back(SimScreenCell(r, c));
  }
  // The cursor is set relative to this window, so column 17, row 9 is screen row 11.
  SetWindow(1, 3, 80, 25);
  MoveCursor(17, 9);
  text_attr = 0x5E;
  SaveScreen();
  text_attr = 0x07;
  // This clear leaves the two rows above the window alone. The second one, under a full-screen
  // window, wipes them too, so the restore has to bring back all 25 rows.
  ClearWindow();
  MoveCursor(2, 2);
  SetWindow(1, 1, 80, 25);
  ClearWindow();
  // The saved window is set again before the restore, because CursorRow is relative to the window:
  // the same screen position would read as row 11 under the full-screen one.
  SetWindow(1, 3, 80, 25);
  RestoreScreen();
  for (int r = 0; r < 25; ++r) {
    for (int c = 0; c < 80; ++c) {
      SimCell cell = SimScreenCell(r, c);
      const SimCell& want = before[size_t(r * 80 + c)];
      ASSERT_TRUE(cell.ch == want.ch && cell.attr == want.attr) << r << "," << c;
    }
  }
  EXPECT_EQ(CursorColumn(), 17);
  EXPECT_EQ(CursorRow(), 9);
  EXPECT_EQ(text_attr, 0x5E);
}

INSTANTIATE_TEST_SUITE_P(Adapter, SaveRestore, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Colour" : "Monochrome");
                         });

TEST(LocalScreen, SaveScreenKeepsOnlyTheFirst25Rows) {
  // A 50-row screen as the BIOS data area describes it after an 8x8 font load (which the
  // simulated BIOS does not do itself).
  StartLocalScreen();
  // The BIOS data area holds the number of rows less one, so 49 means 50. ConsoleStart has to run
  // afterwards for the console to take up the new height.
  SimMemory()[kBiosDataLinear + kBdaRows] = 49;
  ConsoleStart();
  ASSERT_EQ(ScreenRows(), 50);
  text_attr = 0x17;
  MoveCursor(1, 1);
  // 2400 characters fill 30 rows, five more than are saved, and don't reach the bottom, so nothing
  // scrolls.
  for (int i = 0; i < 80 * 30; ++i) ConsoleWriteChar('S');
  SaveScreen();
  text_attr = 0x07;
  ClearWindow();
  RestoreScreen();
  // Rows count from 0 here: row 24 is the last one saved and comes back, while row 25 stays as
  // ClearWindow left it.
  EXPECT_EQ(RowText(24), std::string(80, 'S'));
  EXPECT_EQ(AttrAt(24, 79), 0x17);
  EXPECT_EQ(RowText(25), std::string(80, ' '));
}

// ---- Texts ----

TEST(Texts, NumberText) {
  // The width is a minimum: shorter numbers are filled with spaces on the left, longer ones are
  // never cut. The smallest value is written as a subtraction because 2147483648 doesn't fit an
  // int literal.
  const struct {
    int32_t value;
    int width;
    const char* want;
  } cases[] = {{-5, 4, "  -5"},
               {123456, 2, "123456"},
               {0, 0, "0"},
               {42, 0, "42"},
               {7, 3, "  7"},
               {-2147483647 - 1, 0, "-2147483648"},
               {2147483647, 11, " 2147483647"}};
  for (const auto& c : cases) EXPECT_EQ(Str(NumberText(c.value, c.width)), c.want) << c.value;
}

TEST(Texts, RealText) {
  // Exact halves round away from zero: 2.5 gives 3, -1.25 gives -1.3 and 98.625 gives 98.63, where
  // printf would commonly round to the even digit. A negative value that rounds to zero loses its
  // sign, so -0.004 is "0.00".
  const struct {
    double value;
    int width, decimals;
    const char* want;
  } cases[] = {
      {3.14159, 0, 2, "3.14"},      {2.5, 0, 0, "3"},      {99.5, 5, 0, "  100"},
      {-1.25, 8, 1, "    -1.3"},    {0.25, 0, 3, "0.250"}, {0.0, 4, 1, " 0.0"},
      {1234567.0, 3, 0, "1234567"}, {0.004, 0, 2, "0.00"}, {-0.004, 0, 2, "0.00"},
      {98.625, 7, 2, "  98.63"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Str(RealText(c.value, c.width, c.decimals)), c.want) << c.value;
  }
}

TEST(Texts, PadCentreAndFirstChars) {
  EXPECT_EQ(Str(PadText(Short("abc"), 5, '-')), "abc--");
  EXPECT_EQ(Str(PadText(Short("abcdef"), 3, '-')), "abc");
  EXPECT_EQ(Str(PadText(Short(""), 2, '*')), "**");
  EXPECT_EQ(Str(PadText(Short("abc"), 0, '*')), "");
  // An odd spare column goes to the right: "ab" in 5 leaves three, one before and two after.
  EXPECT_EQ(Str(CenterText(Short("ab"), 5, '*')), "*ab**");
  EXPECT_EQ(Str(CenterText(Short("abc"), 5, '*')), "*abc*");
  // Text that is too long is cut on both sides. Seven characters to 3 drops two at each end; six
  // to 3 drops one on the left and two on the right.
  EXPECT_EQ(Str(CenterText(Short("abcdefg"), 3, '*')), "cde");
  EXPECT_EQ(Str(CenterText(Short("abcdef"), 3, '*')), "bcd");
  EXPECT_EQ(Str(CenterText(Short("abc"), 3, '*')), "abc");
  EXPECT_EQ(Str(CenterText(Short(""), 4, '-')), "----");
  EXPECT_EQ(CenterText(Short("x"), 80, char(196)).len, 80);
  EXPECT_EQ(Str(FirstChars(Short("abcdef"), 3)), "abc");
  EXPECT_EQ(Str(FirstChars(Short("ab"), 3)), "ab");
  EXPECT_EQ(Str(FirstChars(Short("ab"), 0)), "");
}

TEST(Texts, TwoDigitsAndUpperCase) {
  EXPECT_EQ(Str(TwoDigits(0)), "00");
  EXPECT_EQ(Str(TwoDigits(7)), "07");
  EXPECT_EQ(Str(TwoDigits(10)), "10");
  // Two digits are a minimum, so a larger number is not cut.
  EXPECT_EQ(Str(TwoDigits(123)), "123");
  // Only a to z change; bytes above 127 pass through as they are.
  EXPECT_EQ(Str(UpperCaseText(Short("abc Zz09\x82\x84{}"))), "ABC ZZ09\x82\x84{}");
}

struct ClockCase {
  int hour, minute, second;
  char form;
  const char* want;
};

TEST(Texts, TimeTextForms) {
  // With 'U' or 'u', hours from 13 on lose 12 and are filled with a space to two places, so 14
  // becomes " 2". Morning hours get no such space, and midnight stays 0 instead of becoming 12.
  // Any other letter tried here gives the 24-hour clock.
  const ClockCase cases[] = {
      {14, 5, 7, 'U', " 2:05:07 p.m."},   {9, 5, 7, 'U', "9:05:07 a.m."},
      {0, 30, 0, 'U', "0:30:00 a.m."},    {12, 0, 0, 'U', "12:00:00 p.m."},
      {13, 0, 0, 'u', " 1:00:00 p.m."},   {10, 0, 0, 'U', "10:00:00 a.m."},
      {23, 59, 59, 'U', "11:59:59 p.m."}, {11, 59, 59, 'u', "11:59:59 a.m."},
      {9, 5, 7, 'X', "9:05:07"},          {14, 5, 7, ' ', "14:05:07"},
      {0, 0, 0, 'L', "0:00:00"},
  };
  for (const ClockCase& c : cases) {
    // TimeText reads the clock of the simulated PC, so each case starts the PC again with its own
    // time.
    SimConfig config;
    config.hour = c.hour;
    config.minute = c.minute;
    config.second = c.second;
    StartLocalScreen(config);
    EXPECT_EQ(Str(TimeText(c.form)), c.want) << c.hour << ":" << c.minute << " " << c.form;
  }
}

struct DateCase {
  int year, month, day;
  char form;
  const char* want;
};

TEST(Texts, DateTextForms) {
  // Letters without a form of their own, here 'P', a space, 'm' and 'u', fall back to
  // year-month-day with a two-digit year.
  const DateCase cases[] = {
      {1997, 1, 6, 'L', "Monday January 6, 1997"},
      {1997, 1, 5, 'l', "Sunday January 5, 1997"},
      {2001, 12, 31, 'L', "Monday December 31, 2001"},
      {1999, 9, 11, 'L', "Saturday September 11, 1999"},
      {1997, 1, 6, 'M', "Mon 1997-01-06"},
      {2003, 11, 20, 'M', "Thu 2003-11-20"},
      {2001, 12, 31, 'U', "12/31/01"},
      {2000, 2, 29, 'U', "02/29/00"},
      {1997, 1, 5, 'P', "97-01-05"},
      {2005, 7, 4, ' ', "05-07-04"},
      // Only the long form's letter works in either case.
      {1997, 1, 6, 'm', "97-01-06"},
      {2001, 12, 31, 'u', "01-12-31"},
  };
  for (const DateCase& c : cases) {
    SimConfig config;
    config.year = c.year;
    config.month = c.month;
    config.day = c.day;
    StartLocalScreen(config);
    EXPECT_EQ(Str(DateText(c.form)), c.want)
        << c.year << "-" << c.month << "-" << c.day << " " << c.form;
  }
}

TEST(Texts, ParseNumber) {
  // Leading spaces and a sign are accepted, but anything after the digits, even a space, makes the
  // result 0. So does a value outside -32768 to 32767, which is not wrapped. A caller can't tell a
  // failed parse from a real 0.
  const struct {
    const char* text;
    int16_t want;
  } cases[] = {{"", 0},     {"x1", 0},        {" 42", 42},        {"42", 42},   {"-17", -17},
               {"  +5", 5}, {"32767", 32767}, {"-32768", -32768}, {"32768", 0}, {"-32769", 0},
               {"12a", 0},  {"42 ", 0},       {"   ", 0},         {"-", 0},     {"$10", 0},
               {"007", 7},  {"1 2", 0}};
  for (const auto& c : cases) EXPECT_EQ(ParseNumber(Short(c.text)), c.want) << "'" << c.text << "'";
}

// ---- Files ----

class LocalFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array and not a literal, since mkdtemp writes the final name over the X characters.
    char pattern[] = "/tmp/pd_local_screen_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    SimConfig config;
    config.dos_root = root_;
    StartLocalScreen(config);
    // Failed opens come back as I/O results instead of ending the program.
    io_checking = false;
  }
  void TearDown() override {
    // The flag is global, so it is switched back for later tests in the same process.
    io_checking = true;
    std::string command = "rm -rf '" + root_ + "'";
    ASSERT_EQ(system(command.c_str()), 0);
  }
  // Binary mode keeps CR LF and Ctrl-Z exactly as given. The temporary stream closes at the end of
  // the statement, so the file is complete before DOS opens it.
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(root_ + "/" + name, std::ios::binary) << bytes;
  }
  // Host path of the temporary directory that serves as the DOS root, without a trailing slash.
  std::string root_;
};

TEST_F(LocalFiles, FileExistsTakesTheNameLiterally) {
  Write("A.TXT", "x");
  ASSERT_EQ(mkdir((root_ + "/SUB").c_str(), 0777), 0);
  Write("SUB/B.TXT", "y");
  EXPECT_TRUE(FileExists(Short("A.TXT")));
  EXPECT_TRUE(FileExists(Short("a.txt")));
  EXPECT_TRUE(FileExists(Short("SUB\\B.TXT")));
  EXPECT_TRUE(FileExists(Short("C:\\SUB\\B.TXT")));
  EXPECT_FALSE(FileExists(Short("B.TXT")));  // no other directory is searched
  EXPECT_FALSE(FileExists(Short("NOPE.TXT")));
  EXPECT_FALSE(FileExists(Short("SUB")));  // a directory is not a file
  EXPECT_FALSE(FileExists(Short("")));
  // Both patterns would match A.TXT if wildcards were expanded.
  EXPECT_FALSE(FileExists(Short("*.TXT")));
  EXPECT_FALSE(FileExists(Short("A.TX?")));
}

TEST_F(LocalFiles, FileExistsLooksAtTheFirst79Characters) {
  Write("ABC.TXT", "x");
  // Each ".\" stays in the same directory and adds two characters, so 36 of them and the 7 of
  // "ABC.TXT" make exactly 79.
  std::string name;
  while (name.size() < 72) name += ".\\";
  name += "ABC.TXT";
  ASSERT_EQ(name.size(), 79u);
  EXPECT_TRUE(FileExists(Short(name)));
  // The added tail starts at character 80 and is dropped, so the existing file is found.
  EXPECT_TRUE(FileExists(Short(name + "\\NOT\\THERE")));
  // With "\Z" the name is exactly 79 characters long, so nothing is cut and it asks for an entry
  // beneath a plain file.
  std::string shorter = name.substr(2);  // 77 characters: the tail is part of the name
  EXPECT_FALSE(FileExists(Short(shorter + "\\Z")));
}

TEST_F(LocalFiles, ShareModeValues) {
  EXPECT_EQ(ShareMode(), 0x02);  // before any SetShareMode: compatibility, read/write
  // The low digit 2 is read/write access; the high digit is the DOS sharing mode: 4 denies
  // nothing, 2 denies writing, 3 denies reading, 1 denies both. Letting others read but not write
  // therefore gives 0x22.
  const struct {
    bool read, write;
    uint8_t want;
  } cases[] = {{true, true, 0x42}, {true, false, 0x22}, {false, true, 0x32}, {false, false, 0x12}};
  for (const auto& c : cases) {
    SetShareMode(c.read, c.write);
    EXPECT_EQ(ShareMode(), c.want);
    EXPECT_EQ(file_mode, c.want);  // the run time's opens use it too
  }
}

TEST_F(LocalFiles, SharedTextFileReadsLinesUpToCtrlZ) {
  std::string body;
  // The 40 lines come to 350 bytes: ten of 8 and thirty of 9.
  for (int i = 0; i < 40; ++i) body += "line " + std::to_string(i) + "\r\n";  // > 128 bytes
  body += "last\x1amore\r\n";
  Write("SHOW.TXT", body);
  TextFile f;
  AssignShared(f, Short("SHOW.TXT"), true, true);
  EXPECT_STREQ(f.name, "SHOW.TXT");
  // AssignShared has already set the share mode here, before Reset opens the file.
  EXPECT_EQ(ShareMode(), 0x42);
  Reset(f);
  ASSERT_EQ(IoResult(), 0);
  std::vector<std::string> lines;
  ShortString line;
  // Ctrl-Z counts as the end of the file, so "last" is the 41st and final line and "more" is never
  // read.
  while (!Eof(f)) {
    ReadLine(f, line);
    lines.push_back(Str(line));
  }
  Close(f);
  ASSERT_EQ(lines.size(), 41u);
  EXPECT_EQ(lines[39], "line 39");
  EXPECT_EQ(lines[40], "last");
}

TEST_F(LocalFiles, SharedOpenUsesTheSharingBitsWithReadAccess) {
  Write("S.TXT", "data\r\n");
  uint16_t other = 0;
  {
    // Others may read: a second reader that denies writing gets in only if this file was
    // opened for reading alone.
    TextFile f;
    AssignShared(f, Short("S.TXT"), true, false);
    Reset(f);
    ASSERT_EQ(IoResult(), 0);
    // 0x20 is reading while denying writers. It would clash with a first open that had write
    // access, so success shows that only the sharing bits of 0x22 were used.
    EXPECT_EQ(DosOpen("S.TXT", 0x20, &other), 0);
    DosClose(other);
    // 0x41 asks for write access and denies nothing itself, so error 32, a sharing violation,
    // comes from the first open's mode.
    EXPECT_EQ(DosOpen("S.TXT", 0x41, &other), 32);  // a writer is denied
    Close(f);
  }
  {
    TextFile f;
    AssignShared(f, Short("S.TXT"), false, false);
    Reset(f);
    ASSERT_EQ(IoResult(), 0);
    // Even a plain reader that denies nothing is refused.
    EXPECT_EQ(DosOpen("S.TXT", 0x40, &other), 32);  // nobody else at all
    Close(f);
  }
  {
    TextFile f;
    AssignShared(f, Short("S.TXT"), true, true);
    Reset(f);
    ASSERT_EQ(IoResult(), 0);
    EXPECT_EQ(DosOpen("S.TXT", 0x42, &other), 0);
    DosClose(other);
    Close(f);
  }
  // A read-only file opens, since the access bits of the mode are not used.
  ASSERT_EQ(chmod((root_ + "/S.TXT").c_str(), 0444), 0);
  TextFile f;
  AssignShared(f, Short("S.TXT"), true, true);
  Reset(f);
  EXPECT_EQ(IoResult(), 0);
  Close(f);
  EXPECT_EQ(IoResult(), 0);
}

TEST_F(LocalFiles, FailedSharedOpenReportsTheDosErrorAndStaysClosed) {
  TextFile f;
  AssignShared(f, Short("MISSING.TXT"), true, true);
  Reset(f);
  // DOS error 2 is file not found. It arrives as a result because SetUp turned io_checking off.
  EXPECT_EQ(IoResult(), 2);
  EXPECT_EQ(f.mode, kFileClosed);
}

}  // namespace
