// The sysop's status bar on the simulated PC: every page cell for cell (characters and colours),
// the shared highlight toggle, the text window shrinking and growing with the cursor kept on its
// screen place, WriteBarField's bounds and monochrome colours, and the 25 <-> 43/50 line switch.
#include "runtime/status_bar.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/bios_data.h"
#include "platform/host/sim.h"
#include "rtl/console.h"
#include "rtl/system.h"
#include "runtime/console.h"
#include "runtime/door_init.h"
#include "runtime/door_state.h"
#include "runtime/host_records.h"
#include "tests/rtl/program_runner.h"
#include "tests/runtime/door_fixture.h"

namespace {

// Bar colours at start: black text (T) and red values (H) on light grey.
constexpr uint8_t kText = 0x70;
constexpr uint8_t kHigh = 0x74;

// A caller record with known values for the data pages.
std::string KnownCaller() {
  std::string r(1704, '\0');
  PutText(r, 0, "Jane Doe");
  PutText(r, 31, "Springfield");
  PutText(r, 94, "21:15");
  PutText(r, 103, "01-04-97");
  PutText(r, 112, "96-11-02");
  PutText(r, 121, "70-05-05");
  PutWord(r, 1139, 7);     // posted
  PutWord(r, 1141, 15);    // received
  PutWord(r, 1143, 20);    // level
  PutWord(r, 1147, 1234);  // calls
  PutWord(r, 1149, 12);    // uploads
  PutWord(r, 1151, 3);     // downloads
  PutLong(r, 1173, 34500000);
  PutLong(r, 1177, 999999);
  PutText(r, 1205, "Pays in cookies");
  PutLong(r, 1251, 1000);
  PutLong(r, 1255, 0);
  PutWord(r, 1260, 1650);
  PutWord(r, 1262, 3200);
  PutLong(r, 1264, uint32_t(-5));
  PutWord(r, 1268, uint16_t(-3));
  PutLong(r, 1272, 123456);
  PutLong(r, 1276, 77);
  PutLong(r, 1307, 28800);
  PutLong(r, 1311, 115200);
  return r;
}

void LoadCaller(const std::string& record) {
  SimWriteBytes(HostRecordAddress(HostRecordId::kCaller), record.data(), uint32_t(record.size()));
}

// 60 minutes from 12:00, the simulated clock's start.
void SixtyMinutesLeft() {
  door.time_limit = 60;
  door.start_hour = 12;
  door.start_minute = 0;
}

std::string Row(int row) {
  return SimScreenRow(row);
}

// A row's colours as letters: T bar text, H highlight, other attributes as '?'.
std::string Colours(int row) {
  std::string s;
  for (int c = 0; c < 80; ++c) {
    uint8_t a = SimScreenCell(row, c).attr;
    s.push_back(a == kText ? 'T' : a == kHigh ? 'H' : '?');
  }
  return s;
}

std::string Pad(const std::string& s, size_t width) {
  std::string r = s.substr(0, width);
  r.resize(width, ' ');
  return r;
}

std::string Rep(char c, int n) {
  return std::string(size_t(n), c);
}

struct PageCase {
  uint8_t page;
  std::string row1, row2;  // without the blanks that clear the rest of the row
};

TEST(BarPagesTest, EveryPageCharacterForCharacter) {
  const std::string rule = Rep(char(196), 2);
  const PageCase kPages[] = {
      {1, " User [" + Pad("Jane Doe", 30) + "][" + Pad("Springfield", 30) + "]  Vip [ ]",
       " Comment [" + Pad("Pays in cookies", 45) + "]  Help F5-F8   Chat [ ]"},
      {2, " LvL [ 20] UL(#/Mb) [   12/   34] Posted  [    7] Calls [ 1234]",
       " Min [ 60] DL(#/Mb) [    3/    0] Recived [   15] Kill User [ ]"},
      {3, " UL Week [       1000]      UL Month [     123456]      Byte Cred [         -5]",
       " DL Week [          0]      DL Month [         77]      File Cred [         -3]"},
      {4, " Baud rate  [28800] Top UL CPS [1650] Lastdate [01-04-97] First date [96-11-02]",
       " Lock rate [115200] Top DL CPS [3200] Lasttime [21:15] Birthdate  [70-05-05]"},
      {5, " Alt: [C]hat    Send [G]arbage    [H]ang Up    [Q]uit Door    Clean [S]creen",
       "      [T]ype File    [Z]end File  [J]ump 2 Dos [L]ockout"},
      {6, " Shift: [\x18] Inc Time 1 Min    [\x1a] Inc Time 5 Min    To Inc Acx 5 [Page Up]",
       "        [\x19] Dec Time 1 Min    [\x1b] Dec Time 5 Min    To Dec Acx 5 [Page Down]"},
      {7, " Shift: [Insert] Toggle Vip  User    [Home] Will Send Bell To Wpke User Up ;)",
       "        [Delete] Toggle Kill User    [End]  Toggle 25/43/50 Screen Lines Mode"},
      {8, " [F1]..[F4] Information  [F5] Help: Alt Keys  [F6] Help: Arrow/PgUp/PgDn Keys",
       " [F7] Help: Ins/Home/Del/End Keys  [F9] About Door  [F10] Removes The Bar"},
      {9, "", " " + rule + "[ Using Torvan Version 2.66 - Your Ticket To Ride! ]" + rule},
  };
  RunInDoor(SimConfig(), [&] {
    LoadCaller(KnownCaller());
    SixtyMinutesLeft();
    for (const PageCase& p : kPages) {
      SCOPED_TRACE(int(p.page));
      ShowBarPage(p.page);
      EXPECT_EQ(bar_state.current_page, p.page);
      EXPECT_EQ(Row(0), Pad(p.row1, 80));
      EXPECT_EQ(Row(1), Pad(p.row2, 80));
    }
  });
}

TEST(BarPagesTest, TheAboutTextIsTheDoorsOwnCutTo40) {
  RunInDoor(SimConfig(), [&] {
    StrAssign(bar_settings.about_text, "^Passdoor^ 1.0 by the board's own sysop, with thanks");
    ShowBarPage(9);
    EXPECT_EQ(Row(0), Pad("Passdoor 1.0 by the board's own sysop,", 80));
    EXPECT_EQ(Colours(0).substr(0, 10), "HHHHHHHHTT");
  });
}

TEST(BarPagesTest, ValuesInTheHighlightColourAndTheRestOfTheRowCleared) {
  RunInDoor(SimConfig(), [&] {
    LoadCaller(KnownCaller());
    SixtyMinutesLeft();
    ShowBarPage(1);
    EXPECT_EQ(Colours(0), Rep('T', 7) + Rep('H', 30) + "TT" + Rep('H', 30) + Rep('T', 11));
    EXPECT_EQ(Colours(1), Rep('T', 10) + Rep('H', 45) + Rep('T', 25));
    ShowBarPage(2);
    EXPECT_EQ(Colours(0), Rep('T', 6) + "HHH" + Rep('T', 12) + Rep('H', 5) + "T" + Rep('H', 5) +
                              Rep('T', 11) + Rep('H', 5) + Rep('T', 9) + Rep('H', 5) +
                              Rep('T', 18));
    ShowBarPage(6);
    // A one-character key name between its brackets.
    EXPECT_EQ(Colours(0).substr(8, 3), "THT");
  });
}

TEST(BarPagesTest, TheBiosVideoPathDrawsTheSameBar) {
  std::string screens[2];
  for (bool direct : {true, false}) {
    RunInDoor(SimConfig(), [&] {
      direct_video = direct;
      LoadCaller(KnownCaller());
      SixtyMinutesLeft();
      DoorWrite("text\r\n");
      ShowBarPage(2);
      WriteBarField(14, 1, 40, 2, StrFrom("field"));
      std::string& s = screens[direct ? 0 : 1];
      s = ScreenCells();
      s += std::to_string(SimCursorRow()) + "," + std::to_string(SimCursorColumn());
    });
  }
  EXPECT_EQ(screens[1], screens[0]);
}

TEST(BarPagesTest, LocationPaddedOrCutSoTheVipBoxEndsAtColumn79) {
  for (const std::string& location : {std::string("X"), std::string(40, 'L')}) {
    RunInDoor(SimConfig(), [&] {
      std::string r = KnownCaller();
      PutText(r, 31, location);
      LoadCaller(r);
      ShowBarPage(1);
      EXPECT_EQ(Row(0).substr(70, 10), "  Vip [ ] ");
    });
  }
}

TEST(BarPagesTest, TheHighlightToggleIsSharedByEveryLineAndNeverReset) {
  RunInDoor(SimConfig(), [&] {
    std::string r = KnownCaller();
    PutText(r, 0, "A^B");  // one "^" in a caller's text flips the colours for what follows
    LoadCaller(r);
    ShowBarPage(1);
    EXPECT_EQ(Row(0).substr(0, 12), " User [AB   ");
    EXPECT_EQ(Colours(0).substr(0, 12), "TTTTTTTHTTTT");
    // Everything after the name is inverted, the cleared rest of the row too...
    EXPECT_EQ(Colours(0)[79], 'H');
    // ...and so is the next line, which goes on in the colour the first one ended in.
    EXPECT_EQ(Colours(1)[1], 'H');
    // A page starts in the text colour, but the toggle stays set: the next page's first "^"
    // gives the text colour and its key letters show unhighlighted, the rest highlighted.
    ShowBarPage(5);
    EXPECT_EQ(Colours(0).substr(0, 11), "TTTTTTTTHHH");
  });
}

TEST(BarMarksTest, FlagMarksAtTheirColumnsInTheirColours) {
  RunInDoor(SimConfig(), [&] {
    std::string r = KnownCaller();
    PutByte(r, 1193, 1);  // VIP
    PutByte(r, 1285, 1);  // chat
    PutByte(r, 1184, 1);  // kill
    LoadCaller(r);
    ShowBarPage(1);
    // Blinking light green and blinking light red on the bar's grey.
    EXPECT_EQ(SimScreenCell(0, 77).ch, 4);
    EXPECT_EQ(SimScreenCell(0, 77).attr, 0xFA);
    EXPECT_EQ(SimScreenCell(1, 77).ch, 4);
    EXPECT_EQ(SimScreenCell(1, 77).attr, 0xFC);
    ShowBarPage(2);
    EXPECT_EQ(SimScreenCell(1, 61).ch, 4);
    EXPECT_EQ(SimScreenCell(1, 61).attr, 0xFC);
    EXPECT_EQ(SimScreenCell(0, 77).ch, ' ');
  });
}

TEST(BarWindowTest, ShrinksWhenAPageFirstShowsAndGrowsBackOnF10WithTheCursorKept) {
  RunInDoor(SimConfig(), [&] {
    for (int i = 0; i < 24; ++i) DoorWrite("line\r\n");
    MoveCursor(5, 10);
    text_attr = 0x1E;
    ShowBarPage(5);
    EXPECT_TRUE(bar_state.shown);
    EXPECT_EQ(WindowTop(), 3);
    EXPECT_EQ(WindowBottom(), 25);
    // Same place on the screen, now row 8 of the window; the door's colour and cursor shape back.
    EXPECT_EQ(SimCursorRow(), 9);
    EXPECT_EQ(SimCursorColumn(), 4);
    EXPECT_EQ(CursorRow(), 8);
    EXPECT_EQ(text_attr, 0x1E);
    EXPECT_EQ(SimMemoryRead(kBiosDataLinear + kBdaCursorShape),
              7);  // underline: start line 6, end line 7
    EXPECT_EQ(SimMemoryRead(kBiosDataLinear + kBdaCursorShape + 1), 6);
    // Output scrolls below the bar only.
    for (int i = 0; i < 30; ++i) DoorWrite("more\r\n");
    EXPECT_EQ(Row(0).substr(0, 7), " Alt: [");
    EXPECT_EQ(Row(2).substr(0, 4), "more");
    MoveCursor(3, 4);
    ShowBarPage(kRemoveBarPage);
    EXPECT_FALSE(bar_state.shown);
    EXPECT_EQ(bar_state.current_page, 5);
    EXPECT_EQ(WindowTop(), 1);
    EXPECT_EQ(Row(0), Rep(' ', 80));
    EXPECT_EQ(SimScreenCell(0, 0).attr, 0x1E);
    EXPECT_EQ(SimCursorRow(), 5);
    EXPECT_EQ(SimCursorColumn(), 2);
    // F10 again does nothing; the next page shrinks the window again.
    ShowBarPage(kRemoveBarPage);
    EXPECT_EQ(WindowTop(), 1);
    EXPECT_EQ(SimCursorRow(), 5);
    ShowBarPage(2);
    EXPECT_EQ(WindowTop(), 3);
    EXPECT_EQ(SimCursorRow(), 5);
  });
}

TEST(BarWindowTest, ACursorInTheBarRowsGoesToTheWindowsFirstRow) {
  RunInDoor(SimConfig(), [&] {
    MoveCursor(12, 2);
    ShowBarPage(8);
    EXPECT_EQ(SimCursorRow(), 2);
    EXPECT_EQ(SimCursorColumn(), 11);
  });
}

TEST(BarWindowTest, PagesOtherThan1To10DoNothing) {
  RunInDoor(SimConfig(), [&] {
    DoorWrite("text");
    for (uint8_t page : {0, 11, 255}) ShowBarPage(page);
    EXPECT_FALSE(bar_state.shown);
    EXPECT_EQ(bar_state.current_page, 0);
    EXPECT_EQ(Row(0).substr(0, 5), "text ");
  });
}

TEST(WriteBarFieldTest, OnlyRows1And2AndColumns1To80AndCutAtTheRowsEnd) {
  RunInDoor(SimConfig(), [&] {
    ShowBarPage(5);
    const std::string row0 = Row(0), row1 = Row(1), row2 = Row(2);
    const ShortString x = StrFrom("XY");
    WriteBarField(4, 15, 1, 0, x);
    WriteBarField(4, 15, 1, 3, x);
    WriteBarField(4, 15, 0, 1, x);
    WriteBarField(4, 15, 81, 2, x);
    EXPECT_EQ(Row(0), row0);
    EXPECT_EQ(Row(1), row1);
    EXPECT_EQ(Row(2), row2);
    MoveCursor(4, 5);
    WriteBarField(14, 1, 79, 1, StrFrom("ABCD"));
    EXPECT_EQ(Row(0).substr(78), "AB");
    EXPECT_EQ(SimScreenCell(0, 78).attr, 0x1E);
    EXPECT_EQ(Row(1), row1);
    EXPECT_EQ(SimCursorRow(), 6);
    EXPECT_EQ(SimCursorColumn(), 3);
  });
}

struct MonoCase {
  uint8_t colour, background, attr;
};

TEST(WriteBarFieldTest, MonochromeColourMapping) {
  const MonoCase kCases[] = {
      {0, 7, 0x70},   {128, 7, 0x70}, {130, 7, 0xF0}, {3, 1, 0x07},    {7, 1, 0x07},
      {9, 2, 0x0F},   {15, 2, 0x0F},  {131, 4, 0x87}, {138, 15, 0x8F}, {140, 15, 0x8F},
      {143, 4, 0x8F}, {16, 4, 0x80},  {4, 15, 0x07},
  };
  RunInDoor(SimConfig(), [&] {
    door.monochrome = true;
    for (const MonoCase& c : kCases) {
      WriteBarField(c.colour, c.background, 10, 1, StrFrom("M"));
      EXPECT_EQ(SimScreenCell(0, 9).attr, c.attr) << int(c.colour) << "/" << int(c.background);
    }
  });
}

TEST(MonochromeBarTest, BlackOnGreyWithoutHighlightAndMarksBlinkingWhiteOnBlack) {
  TempDosRoot root;
  SimConfig mono = root.Config();
  mono.colour = false;
  RunDoorInit(mono, [&] {
    EXPECT_TRUE(door.monochrome);
    EXPECT_EQ(bar_settings.text_colour, 0);
    EXPECT_EQ(bar_settings.highlight_colour, 0);
    EXPECT_EQ(bar_settings.background, 15);
    WriteByte(caller::kVipFlag, 1);
    ShowBarPage(1);
    for (int c = 0; c < 80; ++c) {
      if (c != 77) EXPECT_EQ(SimScreenCell(0, c).attr, 0x70) << c;
    }
    EXPECT_EQ(SimScreenCell(0, 77).ch, 4);
    EXPECT_EQ(SimScreenCell(0, 77).attr, 0x8F);
  });
}

TEST(ScreenLinesTest, FiftyLinesOnAVgaAndBackWithTheWindowAndThePageRedrawn) {
  RunInDoor(SimConfig(), [&] {
    ShowBarPage(7);
    text_attr = 0x1B;
    ToggleScreenLines();
    EXPECT_TRUE(bar_state.tall);
    EXPECT_EQ(SimScreenRows(), 50);
    EXPECT_EQ(WindowTop(), 3);
    EXPECT_EQ(WindowBottom(), 50);
    EXPECT_EQ(text_attr, 0x1B);
    EXPECT_EQ(Row(0).substr(0, 16), " Shift: [Insert]");
    EXPECT_EQ(bar_state.current_page, 7);
    ToggleScreenLines();
    EXPECT_FALSE(bar_state.tall);
    EXPECT_EQ(SimScreenRows(), 25);
    EXPECT_EQ(SimMemoryRead(kBiosDataLinear + kBdaVideoMode), 3);
    EXPECT_EQ(WindowTop(), 3);
    EXPECT_EQ(WindowBottom(), 25);
    EXPECT_EQ(Row(1).substr(0, 16), "        [Delete]");
    // Without the bar the window is the whole new screen.
    ShowBarPage(kRemoveBarPage);
    ToggleScreenLines();
    EXPECT_EQ(WindowTop(), 1);
    EXPECT_EQ(WindowBottom(), 50);
    EXPECT_EQ(Row(0), Rep(' ', 80));
  });
}

TEST(ScreenLinesTest, TheBbsGets25LinesBackWhenTheDoorEndsInFifty) {
  TempDosRoot root;
  SimRunResult r = RunDoorInit(root.Config(), [&] {
    ToggleScreenLines();
    EXPECT_EQ(SimScreenRows(), 50);
    Halt(0);
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(SimScreenRows(), 25);
  EXPECT_EQ(SimMemoryRead(kBiosDataLinear + kBdaVideoMode), 3);
}

// A door started in 50 lines leaves the sysop in 50 lines, and its first switch goes to 25.
TEST(ScreenLinesTest, ADoorStartedInFiftyLinesEndsInFiftyAndSwitchesTo25First) {
  TempDosRoot root;
  SimRunResult r = RunInDoor(root.Config(), [&] {
    // The sysop's screen before the door starts.
    SetTextMode(0x03 | kFont8x8);
    StatusBarStart();
    DoorInit();
    ToggleScreenLines();
    EXPECT_EQ(SimScreenRows(), 25);
    ToggleScreenLines();
    EXPECT_EQ(SimScreenRows(), 50);
    Halt(0);
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(SimScreenRows(), 50);
}

TEST(ScreenLinesTest, WithoutAnEgaOrVgaAlways25Lines) {
  SimConfig cga;
  cga.vga = false;
  RunInDoor(cga, [&] {
    ToggleScreenLines();
    EXPECT_FALSE(bar_state.tall);
    EXPECT_EQ(SimScreenRows(), 25);
    EXPECT_EQ(SimMemoryRead(kBiosDataLinear + kBdaVideoMode), 3);
  });
}

TEST(BorrowBarRowsTest, APromptInTheBarRowsThenTheRowsAsTheyWereOrTheCurrentPageAgain) {
  RunInDoor(SimConfig(), [&] {
    // Before any page: the rows go back to the text window as they were.
    DoorWrite("caller's row 1");
    BorrowBarRows(StrFrom(" prompt"), StrFrom(" [^....^]"));
    EXPECT_EQ(WindowTop(), 3);
    ReturnBarRows();
    EXPECT_EQ(Row(0), "caller's row 1" + Rep(' ', 66));
    EXPECT_EQ(WindowTop(), 1);
    EXPECT_FALSE(bar_state.shown);
    EXPECT_EQ(bar_state.current_page, 0);
    // A note of the door's in the bar rows, no page: the note comes back, the rows stay the
    // bar's.
    DrawBarLines(StrFrom(" a note"), StrFrom(" of the door's"));
    BorrowBarRows(StrFrom(" prompt"), StrFrom(" [^....^]"));
    ReturnBarRows();
    EXPECT_EQ(Row(0).substr(0, 8), " a note ");
    EXPECT_EQ(Row(1).substr(0, 15), " of the door's ");
    EXPECT_EQ(WindowTop(), 3);
    EXPECT_TRUE(bar_state.shown);
    ShowBarPage(6);
    BorrowBarRows(StrFrom(" prompt"), StrFrom(" [^....^]"));
    EXPECT_EQ(SimScreenCell(1, 2).attr, kHigh);
    ReturnBarRows();
    EXPECT_EQ(Row(0).substr(0, 8), " Shift: ");
    EXPECT_EQ(WindowTop(), 3);
  });
}

}  // namespace
