// The display of BBS files: which version is shown, the bytes that reach the caller and the
// local screen, the More prompt and its line count, the Ctrl-Z end, the bell in quiet mode, and
// a file that does not open.
#include "runtime/text_display.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos_services.h"
#include "platform/host/sim.h"
#include "runtime/console.h"
#include "runtime/door_state.h"
#include "runtime/host_records.h"
#include "tests/rtl/program_runner.h"
#include "tests/runtime/door_fixture.h"
#include "tests/runtime/fake_caller.h"

namespace {

const std::string kMore = "\x1b[sMore [Y/n] >";
const std::string kBack = "\x1b[u";

struct Display {
  std::vector<std::pair<std::string, std::string>> files;
  std::string name = "SCREEN";
  bool more = false;
  bool ansi = false;
  bool quiet = false;
  int screen_length = 25;
  std::string keys;  // the caller's answers to the More prompts
  bool remote = true;

  // Shows the file and returns what the caller received.
  std::string Show(SimRunResult* result = nullptr, size_t* keys_left = nullptr) const {
    TempDosRoot root;
    for (const auto& [file, bytes] : files) root.WriteFile(file, bytes);
    SimRunResult r = RunInDoor(root.Config(), [&] {
      if (remote) ConnectFakeCaller();
      for (char k : keys) fake_caller.typed.push_back(uint8_t(k));
      door.ansi = ansi;
      door.quiet = quiet;
      WriteWord(caller::kScreenLength, uint16_t(screen_length));
      ShowTextFile(StrFrom(name.c_str()), more);
      if (keys_left) *keys_left = fake_caller.typed.size();
    });
    if (result) *result = r;
    return fake_caller.received;
  }
};

// ---- Which file ----

struct ChoiceCase {
  bool exact, ans, asc, ansi;
  const char* shown;
};

TEST(ShowTextFileTest, TheExactNameThenByTheAnsiSwitchTheAnsOrTheAscVersion) {
  const ChoiceCase cases[] = {
      {true, true, true, true, "exact"}, {true, true, true, false, "exact"},
      {false, true, true, true, "ans"},  {false, true, true, false, "asc"},
      {false, false, true, true, "asc"}, {false, true, false, false, ""},
      {false, false, false, true, ""},   {true, false, false, false, "exact"},
  };
  for (const ChoiceCase& c : cases) {
    Display d;
    d.name = "TIMEOUT";
    d.ansi = c.ansi;
    if (c.exact) d.files.push_back({"TIMEOUT", "exact"});
    if (c.ans) d.files.push_back({"TIMEOUT.ANS", "ans"});
    if (c.asc) d.files.push_back({"TIMEOUT.ASC", "asc"});
    std::string sent = d.Show();
    EXPECT_EQ(sent, c.shown[0] ? std::string(c.shown) + "\r\n" : "")
        << c.exact << c.ans << c.asc << c.ansi;
  }
}

TEST(ShowTextFileTest, APathAndANameCutTo79Characters) {
  TempDosRoot root;
  // C:\ and eight directories of eight characters: 75 characters, then TIME makes 79.
  std::string host = root.path(), dos = "C:\\";
  for (int i = 0; i < 8; ++i) {
    host += "/A1234567";
    dos += "A1234567\\";
  }
  std::filesystem::create_directories(host);
  root.WriteFile(host.substr(root.path().size() + 1) + "/TIME", "cut\r\n");
  root.WriteFile(host.substr(root.path().size() + 1) + "/TIMEOUT.ASC", "whole\r\n");
  RunInDoor(root.Config(), [&] {
    ConnectFakeCaller();
    ShowTextFile(StrFrom((dos + "TIMEOUT").c_str()), false);
  });
  EXPECT_EQ(fake_caller.received, "cut\r\n");
}

// ---- What is sent ----

TEST(ShowTextFileTest, TheBytesGoOutAsTheyAreWithoutCodesOrWords) {
  Display d;
  d.files = {{"SCREEN", "|07@USERNAME@ @X1F\x1b[1;31mRed\r\nNext\r\n"}};
  EXPECT_EQ(d.Show(), "|07@USERNAME@ @X1F\x1b[1;31mRed\r\nNext\r\n");
  EXPECT_EQ(TrimmedRow(0), "|07@USERNAME@ @X1FRed");
  EXPECT_EQ(TrimmedRow(1), "Next");
  EXPECT_EQ(SimScreenCell(0, 18).attr, 0x0C);
}

TEST(ShowTextFileTest, TheFileEndsAtItsFirstCtrlZSoSauceNeverShows) {
  Display d;
  d.files = {{"SCREEN", "Art\r\nEnd\x1aSAUCE00 title\r\nhidden\r\n"}};
  EXPECT_EQ(d.Show(), "Art\r\nEnd\r\n");
  EXPECT_EQ(ScreenText(), "Art\nEnd");
}

TEST(ShowTextFileTest, ALastLineWithoutALineEndStillGetsOne) {
  Display d;
  d.files = {{"SCREEN", "one\r\ntwo"}};
  EXPECT_EQ(d.Show(), "one\r\ntwo\r\n");
}

// ANSI art lines are often longer than a text (255 characters): every byte goes out, the local
// screen draws the whole line, and the More prompt counts it as one line.
TEST(ShowTextFileTest, LinesLongerThanATextAreShownWholeAndCountOnce) {
  std::string art;
  std::string visible;
  for (int i = 0; i < 39; ++i) {
    art += "\x1b[1;33mAB\x1b[0;36m" + std::to_string(i % 10) + "d";
    visible += "AB" + std::to_string(i % 10) + "d";
  }
  ASSERT_GT(art.size(), 600u);
  for (size_t length : {size_t(254), size_t(255), size_t(256), art.size()}) {
    SCOPED_TRACE(length);
    const std::string line = art.substr(0, length);
    Display d;
    d.files = {{"SCREEN", line + "\r\nb\r\nc\r\n"}};
    d.more = true;
    d.screen_length = 3;
    d.keys = "y";
    EXPECT_EQ(d.Show(), line + "\r\nb\r\n" + kMore + kBack + "c\r\n");
    if (length == art.size()) {
      EXPECT_EQ(TrimmedRow(0), visible.substr(0, 80));
      EXPECT_EQ(TrimmedRow(1), visible.substr(80));
      EXPECT_EQ(SimScreenCell(1, 0).attr, 0x0E);
      EXPECT_EQ(TrimmedRow(2), "b");
    }
  }
}

TEST(ShowTextFileTest, InLocalModeNothingIsSentButTheScreenShowsIt) {
  Display d;
  d.remote = false;
  d.files = {{"SCREEN", "local only\r\n"}};
  EXPECT_EQ(d.Show(), "");
  EXPECT_EQ(TrimmedRow(0), "local only");
}

TEST(ShowTextFileTest, ABellSoundsOnTheLocalScreenEvenInQuietMode) {
  TempDosRoot root;
  root.WriteFile("SCREEN", "ding\x07\r\n");
  int file_beeps = -1, write_beeps = -1;
  RunInDoor(root.Config(), [&] {
    ConnectFakeCaller();
    door.quiet = true;
    int before = SimBeepCount();
    ShowTextFile(StrFrom("SCREEN"), false);
    file_beeps = SimBeepCount() - before;
    before = SimBeepCount();
    DoorWrite("\x07");
    write_beeps = SimBeepCount() - before;
  });
  EXPECT_EQ(file_beeps, 1);
  // A text through DoorWrite keeps its bell from the local screen in quiet mode.
  EXPECT_EQ(write_beeps, 0);
  EXPECT_EQ(fake_caller.received, "ding\x07\r\n\x07");
}

TEST(ShowTextFileTest, AFileThatStaysLockedIsTried101TimesAndNotShown) {
  TempDosRoot root;
  root.WriteFile("SCREEN.ASC", "secret\r\n");
  int opens = 0;
  RunInDoor(root.Config(), [&] {
    ConnectFakeCaller();
    uint16_t handle = 0;
    ASSERT_EQ(DosOpen("SCREEN.ASC", 0x12, &handle), 0);
    CountOpens("SCREEN.ASC");
    ShowTextFile(StrFrom("SCREEN"), false);
    opens = OpensCounted();
    DosClose(handle);
    // Shared reading: another reader or writer does not keep it from showing.
    ASSERT_EQ(DosOpen("SCREEN.ASC", 0x42, &handle), 0);
    CountOpens("SCREEN.ASC", 100);
    ShowTextFile(StrFrom("SCREEN"), false);
  });
  EXPECT_EQ(opens, 101);
  EXPECT_EQ(fake_caller.received, "secret\r\n");
}

TEST(ShowTextFileTest, ALostCarrierStopsTheDisplayQuietly) {
  TempDosRoot root;
  root.WriteFile("SCREEN", "never\r\n");
  SimRunResult r = RunInDoor(root.Config(), [&] {
    ConnectFakeCaller();
    fake_caller.carrier = false;
    ShowTextFile(StrFrom("SCREEN"), false);
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(fake_caller.received, "");
}

// ---- The More prompt ----

std::string Lines(int first, int last) {
  std::string s;
  for (int i = first; i <= last; ++i) s += "L" + std::to_string(i) + "\r\n";
  return s;
}

TEST(MorePromptTest, AfterEveryScreenLengthLessOneCountedLines) {
  Display d;
  d.files = {{"SCREEN", Lines(1, 7)}};
  d.more = true;
  d.screen_length = 4;
  d.keys = "yY";
  size_t left = 99;
  EXPECT_EQ(d.Show(nullptr, &left),
            Lines(1, 3) + kMore + kBack + Lines(4, 6) + kMore + kBack + Lines(7, 7));
  EXPECT_EQ(left, 0u);
  // The prompt is not erased: the next line is drawn over it.
  EXPECT_EQ(TrimmedRow(3), "L4re [Y/n] >");
}

TEST(MorePromptTest, NEndsTheDisplayAndTheWaitingInputGoes) {
  for (char answer : {'n', 'N'}) {
    Display d;
    d.files = {{"SCREEN", Lines(1, 9)}};
    d.more = true;
    d.screen_length = 3;
    d.keys = std::string("x") + answer + "zz";
    size_t left = 99;
    EXPECT_EQ(d.Show(nullptr, &left), Lines(1, 2) + kMore + kBack + Lines(3, 4) + kMore + "\r\n");
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(fake_caller.purges, 1);
  }
}

TEST(MorePromptTest, ScreenLengthZeroNeverPausesOnePausesAfterEveryLine) {
  Display d;
  d.files = {{"SCREEN", Lines(1, 3)}};
  d.more = true;
  d.screen_length = 0;
  EXPECT_EQ(d.Show(), Lines(1, 3));
  d.screen_length = 1;
  d.keys = "aaa";
  EXPECT_EQ(d.Show(),
            "L1\r\n" + kMore + kBack + "L2\r\n" + kMore + kBack + "L3\r\n" + kMore + kBack);
  // Without the More flag there is no prompt at all.
  d.more = false;
  EXPECT_EQ(d.Show(), Lines(1, 3));
}

TEST(MorePromptTest, AnEmptyLineIsPassedOnAsTwoCharactersAndDoesNotCount) {
  Display d;
  // Lines a, empty, b, empty, empty, c: only a, b, the second empty one and c count.
  d.files = {{"SCREEN", "a\r\n\r\nb\r\n\r\n\r\nc\r\n"}};
  d.more = true;
  d.screen_length = 3;
  d.keys = "yy";
  EXPECT_EQ(d.Show(), "a\r\n\r\nb\r\n" + kMore + kBack + "\r\n\r\nc\r\n" + kMore + kBack);
  // On the local screen the empty lines still move down a row.
  EXPECT_EQ(TrimmedRow(0), "a");
  EXPECT_EQ(TrimmedRow(1), "");
  EXPECT_EQ(TrimmedRow(2), "b");
}

TEST(MorePromptTest, TheCallWatchRunsWhileThePromptWaits) {
  Display d;
  d.files = {{"SCREEN", Lines(1, 5)}};
  d.more = true;
  d.screen_length = 2;
  SimRunResult r;
  std::string sent = d.Show(&r);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(fake_caller.hang_ups, 1);
  EXPECT_EQ(sent.substr(0, 4 + kMore.size()), "L1\r\n" + kMore);
  EXPECT_NE(sent.find("Torvan: Inactivity occured at "), std::string::npos);
}

}  // namespace
