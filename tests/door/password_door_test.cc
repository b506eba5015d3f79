// The password door from start to end on the simulated PC: a settings file (and screen file) on
// the drive, keys typed at the sysop's keyboard (or by a caller on the line), then the local
// screen cell by cell and the exit code.
#include "door/password_door.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/host/sim.h"
#include "rtl/console.h"
#include "runtime/console.h"
#include "runtime/door_state.h"
#include "runtime/local_screen.h"
#include "runtime/termination.h"
#include "tests/rtl/program_runner.h"
#include "tests/runtime/fake_caller.h"

namespace {

constexpr uint8_t kMask = 254;
constexpr uint8_t kErase = 250;

struct Screen {
  SimCell cells[25][80];
  int cursor_row, cursor_column;

  static Screen Take() {
    Screen s;
    for (int r = 0; r < 25; ++r) {
      for (int c = 0; c < 80; ++c) s.cells[r][c] = SimScreenCell(r, c);
    }
    s.cursor_row = SimCursorRow();
    s.cursor_column = SimCursorColumn();
    return s;
  }
  // 1-based column and row, as the settings give them.
  SimCell At(int column, int row) const { return cells[row - 1][column - 1]; }
  std::string Row(int row) const {
    std::string s;
    for (int c = 0; c < 80; ++c) s.push_back(char(cells[row - 1][c].ch));
    return s;
  }
  std::string Text(int column, int row, int length) const {
    return Row(row).substr(size_t(column - 1), size_t(length));
  }
};

struct Key {
  uint16_t code;  // as INT 16h returns it
};
Key Typed(char c) {
  // Scan codes do not matter to the door for plain characters; the character does.
  return Key{uint16_t(0x1E00 | uint8_t(c))};
}
std::vector<Key> TypedText(const std::string& text) {
  std::vector<Key> keys;
  for (char c : text) {
    if (c == '\r') {
      keys.push_back(Key{0x1C0D});
    } else if (c == '\b') {
      keys.push_back(Key{0x0E08});
    } else {
      keys.push_back(Typed(c));
    }
  }
  return keys;
}

struct Outcome {
  int exit_code = -1;
  bool terminated = false;
  Screen screen;
  std::string sent;                  // what the caller received (remote runs)
  std::vector<Screen> before_waits;  // the screen at the start of every key wait
  size_t keys_left = 0;
  std::string entry;
};

std::vector<Screen>* wait_snapshots;
void SnapshotAtWaitStart() {
  wait_snapshots->push_back(Screen::Take());
}

struct DoorRun {
  std::string ini;
  bool with_ini = true;
  std::string ans;
  bool with_ans = false;
  std::vector<Key> keys;
  bool remote = false;        // the keys come from a caller on the line instead
  std::string caller_typing;  // remote: what the caller types
  bool snapshots = false;

  Outcome Go() const {
    TempDosRoot root;
    if (with_ini) root.WriteFile("Mirt_Pas.Ini", ini);
    if (with_ans) root.WriteFile("Mirt_Pas.Ans", ans);
    Outcome run;
    wait_snapshots = &run.before_waits;
    SimRunResult r = RunProgram(
        [&] {
          ResetDoorRuntime();
          for (const Key& k : keys) SimPushKey(k.code);
          if (remote) {
            for (char c : caller_typing) fake_caller.typed.push_back(uint8_t(c));
            ConnectFakeCaller();
          }
          if (snapshots) console_hooks.watch_start = SnapshotAtWaitStart;
          LocalScreenStart();
          RunPasswordDoor();
          return 0;
        },
        root.Config());
    run.exit_code = r.exit_code;
    run.terminated = r.terminated;
    run.screen = Screen::Take();
    run.sent = fake_caller.received;
    run.keys_left = SimPendingKeys();
    run.entry.assign(entry_text.chars, entry_text.len);
    return run;
  }
};

DoorRun MakeRun(std::string ini, bool with_ini, std::string ans, bool with_ans,
                std::vector<Key> keys) {
  DoorRun d;
  d.ini = std::move(ini);
  d.with_ini = with_ini;
  d.ans = std::move(ans);
  d.with_ans = with_ans;
  d.keys = std::move(keys);
  return d;
}

// Every cell outside the given columns of the given row is a blank in `attr`.
void ExpectBlankExcept(const Screen& s, uint8_t attr, int row, int first_column, int length) {
  for (int r = 1; r <= 25; ++r) {
    for (int c = 1; c <= 80; ++c) {
      if (r == row && c >= first_column && c < first_column + length) continue;
      ASSERT_EQ(s.At(c, r).ch, ' ') << "column " << c << " row " << r;
      ASSERT_EQ(s.At(c, r).attr, attr) << "column " << c << " row " << r;
    }
  }
}

const char kHiddenIni[] =
    "[General]\r\nPassWord_Mode=1\r\nPassWord=Secret\r\nString_iF_Pw_Right=Come in\r\n"
    "X-Position_of_txt=30\r\nY-Position_of_txt=12\r\n"
    "[Hidden Mode]\r\nX-Position=10\r\nY-Position=5\r\n";

TEST(HiddenModeTest, RightPasswordLeavesTheWelcomeTextAloneOnTheScreen) {
  Outcome run = MakeRun(kHiddenIni, true, "", false, TypedText("Secret\r")).Go();
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(run.terminated);
  EXPECT_EQ(run.screen.Text(30, 12, 7), "Come in");
  ExpectBlankExcept(run.screen, 0x07, 12, 30, 7);
  EXPECT_EQ(run.screen.At(30, 12).attr, 0x07);
}

// A PassWord line longer than the file's lines: the door takes the first 246 characters and tells
// the sysop so in the bar's rows at its start, naming no character of the password; the caller
// sees nothing of it, and the welcome text lands below the note's rows.
TEST(HiddenModeTest, APasswordCutByItsLineIsToldToTheSysopOnly) {
  const std::string typed = std::string(120, 'k') + std::string(126, 'q');
  const std::string ini = std::string("[General]\r\nPassWord_Mode=1\r\nPassWord=") + typed +
                          "zz\r\nString_iF_Pw_Right=Come in\r\nX-Position_of_txt=30\r\n"
                          "Y-Position_of_txt=12\r\n[Hidden Mode]\r\nX-Position=10\r\n"
                          "Y-Position=5\r\n";
  for (bool cut : {true, false}) {
    SCOPED_TRACE(cut ? "cut" : "not cut");
    DoorRun d = MakeRun(cut ? ini : kHiddenIni, true, "", false, {});
    d.remote = true;
    d.caller_typing = (cut ? typed : "Secret") + "\r";
    Outcome run = d.Go();
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.entry, cut ? typed : "Secret");
    EXPECT_EQ(run.sent.find("PassWord"), std::string::npos);
    if (!cut) {
      EXPECT_EQ(run.screen.Text(30, 12, 7), "Come in");
      continue;
    }
    EXPECT_EQ(run.screen.Row(1),
              " PassWord in Mirt_Pas.Ini is too long: only its first 246 characters count." +
                  std::string(5, ' '));
    EXPECT_EQ(run.screen.Row(2).substr(0, 43), " A line of the file holds 255 characters.  ");
    for (int row = 1; row <= 2; ++row) {
      EXPECT_EQ(run.screen.Row(row).find("kk"), std::string::npos);
      EXPECT_EQ(run.screen.Row(row).find("qq"), std::string::npos);
    }
    // The door's window is below the note: row 12 of the caller's screen is row 14 here.
    EXPECT_EQ(run.screen.Text(30, 14, 7), "Come in");
  }
}

TEST(HiddenModeTest, WrongPasswordLeavesTheMasksAndNoWelcome) {
  Outcome run = MakeRun(kHiddenIni, true, "", false, TypedText("secret\r")).Go();
  EXPECT_EQ(run.exit_code, kLocalNotPassedCode);
  // Six characters and the Enter: seven masks where the entry starts, nothing else.
  for (int c = 10; c < 17; ++c) {
    EXPECT_EQ(run.screen.At(c, 5).ch, kMask) << c;
    EXPECT_EQ(run.screen.At(c, 5).attr, 0x07) << c;
  }
  ExpectBlankExcept(run.screen, 0x07, 5, 10, 7);
}

const char kNormalPromptIni[] =
    "[General]\r\nPassWord_Mode=2\r\nPassWord=Secret\r\nString_iF_Pw_Right=|14Hi there\r\n"
    "X-Position_of_txt=2\r\nY-Position_of_txt=20\r\n"
    "[Normal Mode]\r\nDisplay_Ansi=0\r\nX-Position=5\r\nY-Position=3\r\n"
    "OutPut_Background_Color=1\r\nOutPut_Color=14\r\nInPut_Color=13\r\n"
    "InPut_BackGroundColor=4\r\n";

TEST(NormalModeTest, PromptTextInItsColoursThenMasksInTheEntryColours) {
  Outcome run = MakeRun(kNormalPromptIni, true, "", false, TypedText("abc\r")).Go();
  EXPECT_EQ(run.exit_code, kLocalNotPassedCode);
  EXPECT_EQ(run.screen.Text(5, 3, 10), "PassWord: ");
  for (int c = 5; c < 15; ++c) EXPECT_EQ(run.screen.At(c, 3).attr, 0x1E) << c;
  // The first mask follows the ten characters of the prompt.
  for (int c = 15; c < 19; ++c) {
    EXPECT_EQ(run.screen.At(c, 3).ch, kMask) << c;
    EXPECT_EQ(run.screen.At(c, 3).attr, 0x4D) << c;
  }
  EXPECT_EQ(run.screen.At(19, 3).ch, ' ');
  ExpectBlankExcept(run.screen, 0x07, 3, 5, 14);
}

TEST(NormalModeTest, RightPasswordShowsTheWelcomeInItsOwnColourCodes) {
  Outcome run = MakeRun(kNormalPromptIni, true, "", false, TypedText("Secret\r")).Go();
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.screen.Text(2, 20, 8), "Hi there");
  // The pipe code of the text gives yellow; the cleared screen keeps the entry colours.
  EXPECT_EQ(run.screen.At(2, 20).attr, 0x0E);
  ExpectBlankExcept(run.screen, 0x4D, 20, 2, 8);
}

TEST(NormalModeTest, ColourCodesInThePromptCountAsCharactersOfItsLength) {
  std::string ini =
      "[General]\r\nPassWord_Mode=2\r\n[Normal Mode]\r\nDisplay_Ansi=0\r\nX-Position=1\r\n"
      "Y-Position=1\r\nOutPut_String=|04PIN:\r\n";
  Outcome run = MakeRun(ini, true, "", false, TypedText("x\r")).Go();
  EXPECT_EQ(run.screen.Text(1, 1, 4), "PIN:");
  // Seven characters stored, four shown: the masks start in column 8, not 5.
  EXPECT_EQ(run.screen.Text(5, 1, 3), "   ");
  EXPECT_EQ(run.screen.At(8, 1).ch, kMask);
  EXPECT_EQ(run.screen.At(9, 1).ch, kMask);
}

const char kScreenFileIni[] =
    "[General]\r\nPassWord_Mode=2\r\nPassWord=Secret\r\n"
    "[Normal Mode]\r\nDisplay_Ansi=1\r\nX-Position=8\r\nY-Position=2\r\nInPut_Color=10\r\n"
    "Hide_with=*\r\n";

TEST(NormalModeTest, ScreenFileThenTheEntryOverItAtTheNormalColumn) {
  std::string ans = "\x1b[1;44mTop line of the screen\r\nPass: ########\r\n|12Red @X1FBold";
  Outcome run = MakeRun(kScreenFileIni, true, ans, true, TypedText("ab\r")).Go();
  EXPECT_EQ(run.exit_code, kLocalNotPassedCode);
  EXPECT_EQ(run.screen.Text(1, 1, 22), "Top line of the screen");
  EXPECT_EQ(run.screen.At(1, 1).attr, 0x1F);
  // Every line is followed by a line end, the colour codes of the file are translated.
  EXPECT_EQ(run.screen.Text(1, 3, 8), "Red Bold");
  EXPECT_EQ(run.screen.At(1, 3).attr, 0x0C);
  EXPECT_EQ(run.screen.At(5, 3).attr, 0x1F);
  EXPECT_EQ(run.screen.cursor_row, 1);  // the entry moved the cursor back up
  // The entry starts at the normal column itself, in the entry colour on black (the foreground
  // sequence resets the background), over the screen file's cells.
  EXPECT_EQ(run.screen.Text(1, 2, 14), "Pass: #***####");
  EXPECT_EQ(run.screen.At(8, 2).attr, 0x0A);
  EXPECT_EQ(run.screen.At(11, 2).attr, 0x1F);
}

// Screen-file lines longer than a text (255 characters): ANSI art with a colour change every few
// cells easily has them. The caller gets every byte of the line and one line end after it, and
// the local screen shows it whole; a pipe code or an @X code where a piece of the line ends
// still works.
TEST(NormalModeTest, ScreenFileLinesLongerThanATextAreShownWhole) {
  std::string art;
  std::string visible;
  for (int i = 0; i < 30; ++i) {
    std::string word = "w" + std::to_string(10 + i) + " ";
    art += "\x1b[0;3" + std::to_string(1 + i % 7) + "m" + word;
    visible += word;
  }
  ASSERT_GT(art.size(), 300u);
  // Plain lines with a pipe code and an @X code across their 255th character.
  std::string pipe = std::string(248, 'x') + " two |12red " + std::string(40, 'y');
  std::string pipe_shown = std::string(248, 'x') + " two red " + std::string(40, 'y');
  std::string at_x = std::string(251, 'z') + " @X1Fblue";
  std::string at_x_shown = std::string(251, 'z') + " blue";
  std::string ans = art + "\r\n" + pipe + "\r\n" + at_x + "\r\nlast";
  DoorRun d = MakeRun(kScreenFileIni, true, ans, true, {});
  d.remote = true;
  d.caller_typing = "ab\r";
  Outcome run = d.Go();
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.sent.find(art + "\r\n"), std::string::npos);
  EXPECT_NE(run.sent.find(" two \x1b[0;1;31mred " + std::string(40, 'y') + "\r\n"),
            std::string::npos);
  size_t z = run.sent.find(std::string(251, 'z') + " \x1b[");
  ASSERT_NE(z, std::string::npos);
  EXPECT_EQ(run.sent.find("@X", z), std::string::npos);
  EXPECT_NE(run.sent.find("blue\r\nlast\r\n", z), std::string::npos);
  // On the local screen: the art on rows 1-2 (the entry's masks at columns 8-10 of row 2), the
  // pipe line on rows 3-6, the @X line on rows 7-10, then the last line.
  EXPECT_EQ(run.screen.Row(1), visible.substr(0, 80));
  EXPECT_EQ(run.screen.Text(11, 2, int(visible.size()) - 90), visible.substr(90));
  EXPECT_EQ(run.screen.At(1, 1).attr, 0x04);  // "\x1b[0;31m": red
  std::string rows;
  for (int r = 3; r <= 6; ++r) rows += run.screen.Row(r);
  EXPECT_EQ(rows.substr(0, pipe_shown.size()), pipe_shown);
  EXPECT_EQ(run.screen.At(253 - 240 + 1, 6).attr, 0x0C);  // "red" from column 254 of the line
  rows.clear();
  for (int r = 7; r <= 10; ++r) rows += run.screen.Row(r);
  EXPECT_EQ(rows.substr(0, at_x_shown.size()), at_x_shown);
  EXPECT_EQ(run.screen.At(252 - 240 + 1, 10).attr, 0x1F);
  EXPECT_EQ(run.screen.Text(1, 11, 4), "last");
}

// Only the value 1 shows the screen file; 0, 2 and any other value show the prompt text (the
// setting keeps the number's low eight bits, so -1 is 255 and 257 is 1).
TEST(NormalModeTest, DisplayAnsiOtherThanOneShowsThePromptText) {
  const struct {
    const char* value;
    bool screen_file;
  } cases[] = {{"0", false},  {"1", true},    {"2", false}, {"7", false},
               {"-1", false}, {"256", false}, {"257", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    std::string ini =
        std::string("[General]\r\nPassWord_Mode=2\r\n[Normal Mode]\r\nDisplay_Ansi=") + c.value +
        "\r\nX-Position=5\r\nY-Position=3\r\n";
    Outcome run = MakeRun(ini, true, "SCREEN FILE", true, TypedText("x\r")).Go();
    EXPECT_EQ(run.exit_code, kLocalNotPassedCode);
    EXPECT_EQ(run.screen.Text(1, 1, 11) == "SCREEN FILE", c.screen_file);
    EXPECT_EQ(run.screen.Text(5, 3, 10) == "PassWord: ", !c.screen_file);
  }
}

TEST(NormalModeTest, MissingScreenFileEndsInARunTimeError) {
  Outcome run = MakeRun(kScreenFileIni, true, "", false, TypedText("Secret\r")).Go();
  EXPECT_EQ(run.exit_code, 2);
  bool found = false;
  for (int r = 1; r <= 25; ++r) found |= run.screen.Row(r).find("Runtime error 2 at") == 0;
  EXPECT_TRUE(found);
  EXPECT_EQ(run.keys_left, 7u);  // no key was read
}

TEST(NormalModeTest, WithoutASettingsFileTheScreenFileAndTheBuildPasswordApply) {
  Outcome run;
  DoorRun d;
  d.with_ini = false;
  d.with_ans = true;
  d.ans = "Hello";
  d.keys = TypedText(std::string(PD_DEFAULT_PASSWORD) + "\r");
  run = d.Go();
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.screen.Text(1, 1, 12), "Welcome Home");
  ExpectBlankExcept(run.screen, 0x0D, 1, 1, 12);
}

struct ModeCase {
  const char* mode;
};
class OtherModesTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(OtherModesTest, EndAtOnceWithoutReadingAKey) {
  std::string ini = std::string("[General]\r\nPassWord_Mode=") + GetParam().mode + "\r\n";
  Outcome run = MakeRun(ini, true, "", false, TypedText("Pebble\r")).Go();
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(run.terminated);
  EXPECT_EQ(run.keys_left, 7u);
  ExpectBlankExcept(run.screen, 0x07, 0, 0, 0);
}

// 256 wraps to 0 in the byte-sized setting; 257 is 1 (hidden mode) and is not among these.
INSTANTIATE_TEST_SUITE_P(Modes, OtherModesTest,
                         ::testing::Values(ModeCase{"0"}, ModeCase{"4"}, ModeCase{"255"},
                                           ModeCase{"256"}, ModeCase{"-1"}));

struct EntryCase {
  const char* what;
  std::string password_line;
  std::vector<Key> keys;
  bool right;
};

class CheckTest : public ::testing::TestWithParam<EntryCase> {};

TEST_P(CheckTest, ComparesTheEntryExactly) {
  const EntryCase& c = GetParam();
  std::string ini = "[General]\r\nPassWord_Mode=1\r\n" + c.password_line +
                    "\r\nString_iF_Pw_Right=OK!\r\nX-Position_of_txt=40\r\nY-Position_of_txt=10\r\n"
                    "[Hidden Mode]\r\nX-Position=1\r\nY-Position=1\r\n";
  Outcome run = MakeRun(ini, true, "", false, c.keys).Go();
  // In local mode only the right password ends with 0.
  EXPECT_EQ(run.exit_code, c.right ? 0 : kLocalNotPassedCode) << c.what;
  EXPECT_EQ(run.screen.Text(40, 10, 3) == "OK!", c.right) << c.what;
}

std::vector<Key> Join(std::vector<Key> a, const std::vector<Key>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

INSTANTIATE_TEST_SUITE_P(
    Entries, CheckTest,
    ::testing::Values(
        EntryCase{"the same text", "PassWord=Pebble", TypedText("Pebble\r"), true},
        EntryCase{"letter case differs", "PassWord=Pebble", TypedText("pebble\r"), false},
        EntryCase{"a trailing blank", "PassWord=Pebble", TypedText("Pebble \r"), false},
        EntryCase{"the last character missing", "PassWord=Pebble", TypedText("Pebbl\r"), false},
        EntryCase{"blanks of the setting are part of the password", "PassWord= Pebble ",
                  TypedText(" Pebble \r"), true},
        EntryCase{"an empty setting gives the build default, never an empty password",
                  "PassWord=", TypedText("\r"), false},
        EntryCase{"an empty setting gives the build default",
                  "PassWord=", TypedText(std::string(PD_DEFAULT_PASSWORD) + "\r"), true},
        EntryCase{"a and b, Backspace, c is ac", "PassWord=ac", TypedText("ab\bc\r"), true},
        EntryCase{"Backspace on an empty entry erases nothing", "PassWord=ok",
                  TypedText("\b\bok\r"), true},
        EntryCase{"code 127 is a character, not an erase", "PassWord=a\x7f",
                  Join(TypedText("a"), {Key{0x0E7F}, Key{0x1C0D}}), true},
        EntryCase{"code 127 does not take a character away", "PassWord=a",
                  Join(TypedText("ab"), {Key{0x0E7F}, Key{0x1C0D}}), false},
        EntryCase{"an extended key is a character of the entry (Up is 200)", "PassWord=x\xc8",
                  Join(TypedText("x"), {Key{0x4800}, Key{0x1C0D}}), true},
        EntryCase{"Escape followed at once by another key gives only that key", "PassWord=q",
                  Join({Key{0x011B}}, TypedText("q\r")), true}));

TEST(EntryTest, EscapeAloneIsACharacterOfTheEntry) {
  // The next key comes long after DoorReadKey has stopped looking for the rest of a sequence.
  TempDosRoot root;
  root.WriteFile("Mirt_Pas.Ini",
                 "[General]\r\nPassWord_Mode=1\r\nPassWord=\x1bq\r\nString_iF_Pw_Right=OK!\r\n");
  std::string screen_top;
  SimRunResult r = RunProgram(
      [&] {
        ResetDoorRuntime();
        SimPushKey(0x011B);
        SimPushKeyAt(SimNowMicros() + 10000000, 0x1071);
        SimPushKeyAt(SimNowMicros() + 11000000, 0x1C0D);
        LocalScreenStart();
        RunPasswordDoor();
        return 0;
      },
      root.Config());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(SimScreenRow(0).substr(0, 3), "OK!");
}

TEST(EntryTest, OnlyTheFirst254TypedCharactersTakePart) {
  std::string typed;
  for (int i = 0; i < 260; ++i) typed.push_back(char('a' + i % 26));
  Outcome run = MakeRun(kHiddenIni, true, "", false, TypedText(typed + "\r")).Go();
  EXPECT_EQ(run.exit_code, kLocalNotPassedCode);
  EXPECT_EQ(run.entry, typed.substr(0, 254));
  EXPECT_EQ(run.keys_left, 0u);
  // A full entry takes no Enter: 255 masks from the entry position (column 10 of row 5) on.
  int masks = 0;
  for (int r = 1; r <= 25; ++r) {
    for (int c = 1; c <= 80; ++c) masks += run.screen.At(c, r).ch == kMask;
  }
  EXPECT_EQ(masks, 255);
  EXPECT_EQ(run.screen.At(9, 5).ch, ' ');
  EXPECT_EQ(run.screen.At(10, 5).ch, kMask);
}

TEST(EntryTest, EchoKeepsOneMaskPerCharacterAndBackspaceErasesItsCell) {
  DoorRun d = MakeRun(kHiddenIni, true, "", false, TypedText("abc\b\b\r"));
  d.snapshots = true;
  Outcome run = d.Go();
  // One snapshot before every key.
  ASSERT_EQ(run.before_waits.size(), 6u);
  auto echo = [](const Screen& s) { return s.Text(10, 5, 4); };
  const std::string m(1, char(kMask)), e(1, char(kErase));
  EXPECT_EQ(echo(run.before_waits[0]), "    ");
  EXPECT_EQ(echo(run.before_waits[1]), m + "   ");
  EXPECT_EQ(echo(run.before_waits[3]), m + m + m + " ");
  // Backspace: the remaining masks, the erase character on the removed character's cell, and
  // the cursor standing on that cell.
  EXPECT_EQ(echo(run.before_waits[4]), m + m + e + " ");
  EXPECT_EQ(run.before_waits[4].cursor_column, 11);
  EXPECT_EQ(run.before_waits[4].cursor_row, 4);
  EXPECT_EQ(echo(run.before_waits[5]), m + e + e + " ");
  EXPECT_EQ(run.before_waits[5].cursor_column, 10);
  // Enter adds its own mask to the entry "a".
  EXPECT_EQ(echo(run.screen), m + m + e + " ");
}

TEST(EntryTest, BackspaceOnAnEmptyEntryLeavesTheEraseCharacterAndTheCursorInPlace) {
  DoorRun d = MakeRun(kHiddenIni, true, "", false, TypedText("\b\r"));
  d.snapshots = true;
  Outcome run = d.Go();
  ASSERT_EQ(run.before_waits.size(), 2u);
  EXPECT_EQ(run.before_waits[1].At(10, 5).ch, kErase);
  EXPECT_EQ(run.before_waits[1].cursor_column, 9);  // 0-based: column 10
  EXPECT_EQ(run.before_waits[1].cursor_row, 4);
  EXPECT_EQ(run.entry, "");
}

const char kNoiseIni[] =
    "[General]\r\nPassWord_Mode=3\r\nPassWord=Secret\r\nString_iF_Pw_Right=In\r\n"
    "X-Position_of_txt=5\r\nY-Position_of_txt=6\r\n"
    "[WirrWarr]\r\nX-Position=20\r\nY-Position=15\r\n";

// Splits what the caller received after the noise into the echo redraws: each starts with the
// cursor move to the entry position.
std::vector<std::string> EchoRedraws(const std::string& sent, size_t from) {
  const std::string go = "\x1b[15;20H";
  std::vector<std::string> redraws;
  size_t at = sent.find(go, from);
  while (at != std::string::npos) {
    size_t next = sent.find(go, at + go.size());
    size_t end = next == std::string::npos ? sent.size() : next;
    redraws.push_back(sent.substr(at + go.size(), end - at - go.size()));
    at = next;
  }
  return redraws;
}

TEST(NoiseModeTest, CallerGetsTwelveHundredRandomCharactersThenARandomEcho) {
  DoorRun d = MakeRun(kNoiseIni, true, "", false, {});
  d.remote = true;
  d.caller_typing = "abcd\r";
  Outcome run = d.Go();
  EXPECT_EQ(run.exit_code, 0);
  const std::string clear = "\x1b[2J";
  ASSERT_EQ(run.sent.compare(0, clear.size(), clear), 0);
  std::string noise = run.sent.substr(clear.size(), 1200);
  std::vector<int> seen(256, 0);
  for (unsigned char c : noise) ++seen[c];
  EXPECT_EQ(seen[255], 0);
  int distinct = 0;
  for (int v = 0; v < 255; ++v) distinct += seen[v] > 0;
  // 1200 draws over 255 values leave almost none unseen (about 2 on average).
  EXPECT_GT(distinct, 240);
  // One redraw per key, with as many echo characters as the entry holds, all different draws.
  // Nothing in the sent noise looks like the cursor move (the noise is taken out first).
  std::vector<std::string> redraws = EchoRedraws(run.sent, clear.size() + 1200);
  ASSERT_EQ(redraws.size(), 5u);
  for (size_t i = 0; i < redraws.size(); ++i) {
    EXPECT_EQ(redraws[i].size(), i + 1) << i;
    for (unsigned char c : redraws[i]) EXPECT_NE(c, 255);
  }
  EXPECT_NE(redraws[3], redraws[4].substr(0, 4));
  EXPECT_NE(redraws[2], redraws[3].substr(0, 3));
}

TEST(NoiseModeTest, RightPasswordLeavesOnlyTheWelcome) {
  DoorRun d = MakeRun(kNoiseIni, true, "", false, TypedText("Secret\r"));
  Outcome run = d.Go();
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.screen.Text(5, 6, 2), "In");
  ExpectBlankExcept(run.screen, run.screen.At(5, 6).attr, 6, 5, 2);
}

TEST(NoiseModeTest, TwoStartsDrawDifferentNoise) {
  DoorRun d = MakeRun(kNoiseIni, true, "", false, {});
  d.remote = true;
  d.caller_typing = "\r";
  Outcome first = d.Go();
  // The clock moves on between the runs: another second of the day gives another seed.
  Outcome second;
  {
    TempDosRoot root;
    root.WriteFile("Mirt_Pas.Ini", kNoiseIni);
    SimConfig config = root.Config();
    config.second = 7;
    SimRunResult r = RunProgram(
        [&] {
          ResetDoorRuntime();
          fake_caller.typed.push_back('\r');
          ConnectFakeCaller();
          LocalScreenStart();
          RunPasswordDoor();
          return 0;
        },
        config);
    EXPECT_EQ(r.exit_code, 0);
    second.sent = fake_caller.received;
  }
  EXPECT_NE(first.sent.substr(4, 1200), second.sent.substr(4, 1200));
}

TEST(RemoteTest, WrongPasswordDropsTheLineAndRightOneDoesNot) {
  DoorRun d = MakeRun(kHiddenIni, true, "", false, {});
  d.remote = true;
  d.caller_typing = "nope\r";
  Outcome wrong = d.Go();
  EXPECT_EQ(wrong.exit_code, 0);
  EXPECT_EQ(fake_caller.hang_ups, 1);
  d.caller_typing = "Secret\r";
  Outcome right = d.Go();
  EXPECT_EQ(right.exit_code, 0);
  EXPECT_EQ(fake_caller.hang_ups, 0);
  // The caller saw the same as the sysop: clear, masks, clear, the welcome at its place.
  EXPECT_EQ(right.sent.substr(0, 4), "\x1b[2J");
  EXPECT_NE(right.sent.find("\x1b[2J\x1b[12;30HCome in"), std::string::npos);
}

}  // namespace
