// The file-name entry of the sysop's Alt+Z and Alt+T in the bar rows, on the simulated PC: the
// rows given back as they were whether or not the bar was shown, so that the local screen keeps
// mirroring the caller's, and the entry drawn in its field's colours on a monochrome screen.
#include <gtest/gtest.h>

#include <string>

#include "platform/host/sim.h"
#include "rtl/console.h"
#include "runtime/console.h"
#include "runtime/door_state.h"
#include "runtime/file_send.h"
#include "runtime/local_screen.h"
#include "runtime/status_bar.h"
#include "tests/rtl/program_runner.h"
#include "tests/runtime/door_fixture.h"

namespace {

constexpr uint16_t kEnterKey = 0x1C0D;
constexpr uint16_t kEscapeKey = 0x011B;

// The caller's screen as the door drew it: ten numbered rows from the top, the cursor after the
// fourth in a colour of its own.
void DrawCallersScreen() {
  door.ansi = true;
  DoorClearScreen();
  for (int i = 1; i <= 10; ++i) {
    DoorSetForeground(uint8_t(i));
    DoorWrite("row ");
    DoorWrite(StrFrom(std::to_string(i).c_str()));
    DoorNewLine();
  }
  DoorGotoXY(7, 4);
  DoorSetColor(14, 1);
}

enum class Bar { kNeverShown, kRemovedWithF10, kShownOnPage2 };

TEST(FileEntryTest, TheRowsComeBackAsTheyWereWithTheBarShownOrNot) {
  for (Bar bar : {Bar::kNeverShown, Bar::kRemovedWithF10, Bar::kShownOnPage2}) {
    for (const char* title : {kSendFileTitle, kTypeFileTitle}) {
      SCOPED_TRACE(std::string(title) + " bar " + std::to_string(int(bar)));
      for (uint16_t last : {kEscapeKey, kEnterKey}) {
        RunInDoor(SimConfig(), [&] {
          DrawCallersScreen();
          if (bar != Bar::kNeverShown) ShowBarPage(2);
          if (bar == Bar::kRemovedWithF10) ShowBarPage(kRemoveBarPage);
          const std::string before = ScreenCells();
          const int row = SimCursorRow(), column = SimCursorColumn();
          const uint8_t attr = text_attr;
          const int top = WindowTop();
          SimTypeText("NOFILE");
          SimPushKey(last);
          ReadFileEntry(title);
          EXPECT_EQ(ScreenCells(), before);
          EXPECT_EQ(SimCursorRow(), row);
          EXPECT_EQ(SimCursorColumn(), column);
          EXPECT_EQ(text_attr, attr);
          EXPECT_EQ(WindowTop(), top);
          EXPECT_EQ(bar_state.shown, bar == Bar::kShownOnPage2);
          // The door's next text lands where the caller sees it: a welcome text at row 12 is
          // on the screen's row 12 without the bar.
          DoorGotoXY(30, 12);
          DoorWrite("Welcome Home");
          const int screen_row = bar == Bar::kShownOnPage2 ? 13 : 11;
          EXPECT_EQ(SimScreenRow(screen_row).substr(29, 12), "Welcome Home");
        });
      }
    }
  }
}

// On a monochrome screen the bar is black on light grey; the entry field, the characters typed
// into it and the dot that Backspace puts back are all drawn so.
TEST(FileEntryTest, TheEntryInTheFieldsColoursOnAMonochromeScreen) {
  TempDosRoot root;
  SimConfig mono = root.Config();
  mono.colour = false;
  std::string row2;
  std::vector<uint8_t> attrs;
  RunDoorInit(mono, [&] {
    ASSERT_TRUE(door.monochrome);
    ShowBarPage(1);
    SimTypeText("abc");
    SimPushKey(0x0E08);  // Backspace
    static std::function<void()> look;
    look = [&] {
      row2 = SimScreenRow(1);
      for (int c = 0; c < 80; ++c) attrs.push_back(SimScreenCell(1, c).attr);
      SimPushKey(kEscapeKey);
    };
    SimScheduleAt(
        SimNowMicros() + 200000, [](void*) { look(); }, nullptr);
    ReadFileEntry(kSendFileTitle);
  });
  EXPECT_EQ(row2, " [ab" + std::string(74, char(250)) + "] ");
  ASSERT_EQ(attrs.size(), 80u);
  for (int c = 0; c < 80; ++c) EXPECT_EQ(attrs[c], 0x70) << "column " << c + 1;
}

}  // namespace
