// The settings reader against settings files on the simulated PC's drive.
#include "door/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/dos_services.h"
#include "tests/rtl/program_runner.h"
#include "tests/rtl/short_text.h"

namespace {

// Runs one lookup inside a program on a drive holding `file` as Mirt_Pas.Ini (no file when
// `file` is null).
std::string LookUpString(const char* file, const std::string& section, const std::string& key,
                         const std::string& fallback) {
  // The root is declared before the run and lives until the function returns, so the drive is
  // there for the whole of RunProgram. Each lookup builds its own, which keeps one case's settings
  // file away from the next.
  TempDosRoot root;
  if (file != nullptr) root.WriteFile("Mirt_Pas.Ini", file);
  std::string got;
  SimRunResult r = RunProgram(
      [&] {
        // The result leaves the simulated program through the captured `got`. If the program ended
        // before this assignment, `got` would stay empty, which differs from the "<default>" the
        // tests pass as fallback.
        got = ToStd(
            ReadSettingString(Short("Mirt_Pas.Ini"), Short(section), Short(key), Short(fallback)));
        return 0;
      },
      root.Config());
  // 0 is what the lambda returns, so a program that ends early with another code fails here, apart
  // from the comparison of the text.
  EXPECT_EQ(r.exit_code, 0);
  return got;
}

// Takes the same path as LookUpString for a number. The fallback is 16-bit like the setting
// itself, and the result is widened to int so that negative values compare directly with the int
// in a test's table.
int LookUpInteger(const char* file, const std::string& section, const std::string& key,
                  int16_t fallback) {
  TempDosRoot root;
  if (file != nullptr) root.WriteFile("Mirt_Pas.Ini", file);
  int got = 0;
  RunProgram(
      [&] {
        got = ReadSettingInteger(Short("Mirt_Pas.Ini"), Short(section), Short(key), fallback);
        return 0;
      },
      root.Config());
  return got;
}

// LoadDoorSettings is given no file name, so the file has to be written under the name it looks
// for. Its return value is dropped here; the last test in the file checks that, and the others
// look at the fields alone.
DoorSettings LoadFrom(const char* file) {
  TempDosRoot root;
  if (file != nullptr) root.WriteFile("Mirt_Pas.Ini", file);
  DoorSettings s;
  RunProgram(
      [&] {
        LoadDoorSettings(s);
        return 0;
      },
      root.Config());
  return s;
}

// The members point at string literals, so a case owns nothing and may be copied freely. `what` is
// the text shown when the case fails.
struct StringCase {
  const char* what;
  const char* file;
  const char* section;
  const char* key;
  const char* expected;  // "<default>" stands for the fallback
};

// No state is needed, just the parameter. The instantiated suite is called
// Rules/SettingStringTest, so the plain TEST below with the same first name forms a suite of its
// own.
class SettingStringTest : public ::testing::TestWithParam<StringCase> {};

TEST_P(SettingStringTest, FindsTheValueOrFallsBack) {
  const StringCase& c = GetParam();
  // "<default>" occurs in none of the files in the table, so getting it back proves that the
  // fallback was used and no line matched with a value.
  std::string got = LookUpString(c.file, c.section, c.key, "<default>");
  EXPECT_EQ(got, c.expected) << c.what;
}

// Most texts differ from a working file in one detail, so a failure points at one rule. 0x84 and
// 0x8E are the small and capital a-umlaut of code page 437: folding them would make the header
// match and give "x". Their hex escapes end before the "n", which is no hex digit. The cases with
// a header on the last line come with and without a line end, since the search for the key must
// stop at the end of the file either way.
INSTANTIATE_TEST_SUITE_P(
    Rules, SettingStringTest,
    ::testing::Values(
        StringCase{"names ignore the case of a-z", "[general]\r\npassWORD=Secret\r\n", "General",
                   "PassWord", "Secret"},
        StringCase{"the value keeps its case and its blanks",
                   "[General]\r\nPassWord=  Two Blanks \r\n", "General", "PassWord",
                   "  Two Blanks "},
        StringCase{"blank before the header", " [General]\r\nPassWord=x\r\n", "General", "PassWord",
                   "<default>"},
        StringCase{"blank after the header", "[General] \r\nPassWord=x\r\n", "General", "PassWord",
                   "<default>"},
        StringCase{"blanks around the equals sign", "[General]\r\nPassWord = x\r\n", "General",
                   "PassWord", "<default>"},
        StringCase{"blank before the key", "[General]\r\n PassWord=x\r\n", "General", "PassWord",
                   "<default>"},
        StringCase{"a semicolon is no comment syntax, the line just never matches",
                   "[General]\r\n;PassWord=x\r\nPassWord=y\r\n", "General", "PassWord", "y"},
        StringCase{"an empty value gives the default", "[General]\r\nPassWord=\r\n", "General",
                   "PassWord", "<default>"},
        StringCase{"a key before its section is not seen",
                   "PassWord=early\r\n[General]\r\nOther=1\r\n", "General", "PassWord",
                   "<default>"},
        StringCase{"the key search runs on into later sections",
                   "[General]\r\nA=1\r\n[Other]\r\nPassWord=later\r\n", "General", "PassWord",
                   "later"},
        StringCase{"the first matching header and key line win",
                   "[General]\r\nPassWord=first\r\nPassWord=second\r\n[General]\r\n"
                   "PassWord=third\r\n",
                   "General", "PassWord", "first"},
        StringCase{"a longer key that begins with the key is not the key",
                   "[General]\r\nPassWordX=no\r\nPassWord=yes\r\n", "General", "PassWord", "yes"},
        StringCase{"a header on the last line has nothing under it", "A=1\r\n[General]", "General",
                   "PassWord", "<default>"},
        StringCase{"a header on the last line, with its line end", "A=1\r\n[General]\r\n",
                   "General", "PassWord", "<default>"},
        StringCase{"the last line needs no line end", "[General]\r\nPassWord=end", "General",
                   "PassWord", "end"},
        StringCase{"the file ends at a Ctrl-Z", "[General]\r\n\x1a\r\nPassWord=hidden\r\n",
                   "General", "PassWord", "<default>"},
        StringCase{"the section name is matched whole", "[General Mode]\r\nPassWord=x\r\n",
                   "General", "PassWord", "<default>"},
        StringCase{"letters beyond a-z are not folded", "[G\x84neral]\r\nPassWord=x\r\n",
                   "G\x8eneral", "PassWord", "<default>"},
        StringCase{"the literal {@} is kept as a text value", "[General]\r\nPassWord={@}\r\n",
                   "General", "PassWord", "{@}"}));

TEST(SettingStringTest, MissingFileGivesTheDefault) {
  EXPECT_EQ(LookUpString(nullptr, "General", "PassWord", "<default>"), "<default>");
}

TEST(SettingStringTest, LongLinesAreCutAt255AndTheirRestIsSkipped) {
  // A 300-character line whose tail looks like a key line: it must not be read as a line of
  // its own, and the value of a long key line keeps only what fits in 255 characters.
  std::string filler(260, 'x');
  // The filler alone is longer than 255, so what is kept of that line is all x, and
  // "PassWord=tail" lies wholly in the part to be skipped.
  std::string file =
      "[General]\r\n" + filler + "PassWord=tail\r\nPassWord=" + std::string(300, 'v') + "\r\n";
  std::string got = LookUpString(file.c_str(), "General", "PassWord", "<default>");
  // "PassWord=" takes 9 of the 255 characters, so 246 of the 300 v's remain.
  EXPECT_EQ(got, std::string(255 - 9, 'v'));
}

// A password fills its line at kPasswordMax characters; one character more and the line is cut,
// which LoadDoorSettings notes for the door to tell the sysop. A long line of another key, or a
// long line before the password's, notes nothing.
TEST(DoorSettingsTest, APasswordLongerThanALineHoldsIsNotedAsCut) {
  // The texts are std::string because the long ones are put together at run time. `length` is the
  // password length expected after any cut.
  struct Case {
    const char* what;
    std::string file;
    size_t length;
    bool cut;
  };
  const std::string crlf = "\r\n";
  // The cases sit on both sides of the limit: 9 characters of "PassWord=" and 246 of password make
  // exactly 255, and one more makes 256, which loses its last character and sets the flag. Both
  // give length 246, so the flag alone tells them apart.
  const Case cases[] = {
      {"short", "[General]\r\nPassWord=Secret\r\n", 6, false},
      {"as long as a line holds", "[General]\r\nPassWord=" + std::string(kPasswordMax, 'p') + crlf,
       246, false},
      {"one longer", "[General]\r\nPassWord=" + std::string(kPasswordMax + 1, 'p') + crlf, 246,
       true},
      {"the last line, without a line end",
       "[General]\r\nPassWord=" + std::string(kPasswordMax + 1, 'p'), 246, true},
      {"300 characters", "[General]\r\nPassWord=" + std::string(300, 'p') + crlf, 246, true},
      {"a long line of another key before it",
       "[General]\r\nPassWord_Mode=2" + std::string(300, ' ') + crlf + "PassWord=Secret" + crlf, 6,
       false},
      {"a long welcome text after it",
       "[General]\r\nPassWord=Secret\r\nString_iF_Pw_Right=" + std::string(300, 'w') + crlf, 6,
       false},
  };
  // The texts are built from kPasswordMax but the expected lengths are written as 246; this fails
  // first if the constant changes without the table.
  EXPECT_EQ(kPasswordMax, 246);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DoorSettings s = LoadFrom(c.file.c_str());
    EXPECT_EQ(s.password.len, c.length);
    EXPECT_EQ(s.password_cut, c.cut);
  }
}

// `value_line` is the whole line and not just the value, so that a case can also leave the key
// out, as the Y-Position one does.
struct IntegerCase {
  const char* value_line;
  int expected;  // as ReadSettingInteger returns it, 16-bit signed; -999 for the default
};

class SettingIntegerTest : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(SettingIntegerTest, ReadsNumbersOrFallsBack) {
  const IntegerCase& c = GetParam();
  std::string file = std::string("[Hidden Mode]\r\n") + c.value_line + "\r\n";
  // -999 is the expected result of no case that reads a number, so it can stand for the fallback.
  EXPECT_EQ(LookUpInteger(file.c_str(), "Hidden Mode", "X-Position", -999), c.expected)
      << c.value_line;
}

// A number must fit in 32 signed bits, or the default is used; its low 16 bits are then taken as
// signed. So 70000 gives 70000 - 65536 = 4464, 2147483647 ($7FFFFFFF) gives $FFFF = -1, and
// -2147483648 gives 0, while $80000000 is already too large. Blanks are accepted before the number
// but not after it.
INSTANTIATE_TEST_SUITE_P(
    Numbers, SettingIntegerTest,
    ::testing::Values(
        IntegerCase{"X-Position=12", 12}, IntegerCase{"X-Position=$0C", 12},
        IntegerCase{"X-Position=$0c", 12}, IntegerCase{"X-Position=+12", 12},
        IntegerCase{"X-Position=   12", 12}, IntegerCase{"X-Position=-1", -1},
        IntegerCase{"X-Position=-$10", -16}, IntegerCase{"X-Position=300", 300},
        IntegerCase{"X-Position=70000", 70000 - 65536}, IntegerCase{"X-Position=2147483647", -1},
        IntegerCase{"X-Position=-2147483648", 0}, IntegerCase{"X-Position=$7FFFFFFF", -1},
        IntegerCase{"X-Position=12 ", -999}, IntegerCase{"X-Position=1a", -999},
        IntegerCase{"X-Position=", -999}, IntegerCase{"X-Position=+", -999},
        IntegerCase{"X-Position=$", -999}, IntegerCase{"X-Position=-$", -999},
        IntegerCase{"X-Position=$G", -999}, IntegerCase{"X-Position=1 2", -999},
        IntegerCase{"X-Position=2147483648", -999}, IntegerCase{"X-Position=-2147483649", -999},
        IntegerCase{"X-Position=$80000000", -999}, IntegerCase{"X-Position=$FFFFFFFF", -999},
        IntegerCase{"X-Position={@}", -999}, IntegerCase{"X-Position=0x10", -999},
        IntegerCase{"Y-Position=5", -999}));

// A fallback other than the table's -999 shows that the caller's own value comes back.
TEST(SettingIntegerTest, MissingFileGivesTheDefault) {
  EXPECT_EQ(LookUpInteger(nullptr, "Hidden Mode", "X-Position", 77), 77);
}

TEST(DoorSettingsTest, WithoutASettingsFileEveryKeyTakesItsDefault) {
  DoorSettings s = LoadFrom(nullptr);
  EXPECT_EQ(s.prompt_mode, 2);
  EXPECT_EQ(ToStd(s.password), PD_DEFAULT_PASSWORD);
  EXPECT_EQ(ToStd(s.welcome_text), "Welcome Home");
  EXPECT_EQ(s.welcome_column, 1);
  EXPECT_EQ(s.welcome_row, 1);
  EXPECT_EQ(s.hidden_column, 1);
  EXPECT_EQ(s.hidden_row, 1);
  EXPECT_EQ(s.screen_flag, 1);
  EXPECT_EQ(s.normal_column, 1);
  EXPECT_EQ(s.normal_row, 1);
  EXPECT_EQ(s.prompt_background, 0);
  EXPECT_EQ(s.prompt_foreground, 5);
  EXPECT_EQ(s.entry_foreground, 13);
  EXPECT_EQ(s.entry_background, 0);
  EXPECT_EQ(ToStd(s.prompt_text), "PassWord: ");
  // Plain char may be signed, and 254 would then compare as -2; the cast avoids that.
  EXPECT_EQ(uint8_t(s.mask_char), 254);
  EXPECT_EQ(uint8_t(s.erase_char), 250);
  EXPECT_EQ(s.noise_column, 1);
  EXPECT_EQ(s.noise_row, 1);
}

TEST(DoorSettingsTest, EveryKeyLandsInItsOwnField) {
  // The position keys have the same names in three sections, so their tens digit tells the section
  // (2, 3 or 4) and the units digit the axis. Every number here differs from the default checked
  // in the test above, so a key that was not read shows up.
  const char* file =
      "[General]\r\n"
      "PassWord_Mode=3\r\n"
      "PassWord=Open Sesame\r\n"
      "String_iF_Pw_Right=|14Hi\r\n"
      "X-Position_of_txt=11\r\n"
      "Y-Position_of_txt=12\r\n"
      "[Hidden Mode]\r\n"
      "X-Position=21\r\n"
      "Y-Position=22\r\n"
      "[Normal Mode]\r\n"
      "Display_Ansi=0\r\n"
      "X-Position=31\r\n"
      "Y-Position=32\r\n"
      "OutPut_Background_Color=1\r\n"
      "OutPut_Color=2\r\n"
      "InPut_Color=3\r\n"
      "InPut_BackGroundColor=4\r\n"
      "OutPut_String=Word? \r\n"
      "Hide_with=*#\r\n"
      "BackSpace_Char=_\r\n"
      "[WirrWarr]\r\n"
      "X-Position=41\r\n"
      "Y-Position=42\r\n";
  DoorSettings s = LoadFrom(file);
  EXPECT_EQ(s.prompt_mode, 3);
  EXPECT_EQ(ToStd(s.password), "Open Sesame");
  EXPECT_EQ(ToStd(s.welcome_text), "|14Hi");
  EXPECT_EQ(s.welcome_column, 11);
  EXPECT_EQ(s.welcome_row, 12);
  EXPECT_EQ(s.hidden_column, 21);
  EXPECT_EQ(s.hidden_row, 22);
  EXPECT_EQ(s.screen_flag, 0);
  EXPECT_EQ(s.normal_column, 31);
  EXPECT_EQ(s.normal_row, 32);
  EXPECT_EQ(s.prompt_background, 1);
  EXPECT_EQ(s.prompt_foreground, 2);
  EXPECT_EQ(s.entry_foreground, 3);
  EXPECT_EQ(s.entry_background, 4);
  EXPECT_EQ(ToStd(s.prompt_text), "Word? ");
  // Hide_with holds two characters, "*#", and the first one is taken.
  EXPECT_EQ(s.mask_char, '*');
  EXPECT_EQ(s.erase_char, '_');
  EXPECT_EQ(s.noise_column, 41);
  EXPECT_EQ(s.noise_row, 42);
}

// The columns and rows are a byte wide: 300 - 256 = 44, -1 becomes 255, and $1FF = 511 leaves 255.
TEST(DoorSettingsTest, NumbersKeepTheirLowEightBits) {
  DoorSettings s = LoadFrom(
      "[General]\r\nX-Position_of_txt=300\r\nY-Position_of_txt=-1\r\n"
      "[Hidden Mode]\r\nX-Position=$1FF\r\n");
  EXPECT_EQ(s.welcome_column, 44);
  EXPECT_EQ(s.welcome_row, 255);
  EXPECT_EQ(s.hidden_column, 255);
}

TEST(DoorSettingsTest, AKeyMissingFromItsSectionComesFromALaterOne) {
  DoorSettings s = LoadFrom("[Hidden Mode]\r\nY-Position=5\r\n[Normal Mode]\r\nX-Position=20\r\n");
  // [Hidden Mode] has no X-Position, so the search runs on into [Normal Mode] and finds 20 there;
  // both fields come from the same line.
  EXPECT_EQ(s.hidden_column, 20);
  EXPECT_EQ(s.hidden_row, 5);
  EXPECT_EQ(s.normal_column, 20);
  // WirrWarr has no section at all: defaults.
  EXPECT_EQ(s.noise_column, 1);
}

// An empty value counts as a missing key, so a password line left blank does not make an empty
// password. The second check ties the constant to the build macro.
TEST(DoorSettingsTest, AnEmptyPasswordGivesTheBuildDefault) {
  DoorSettings s = LoadFrom("[General]\r\nPassWord=\r\n");
  EXPECT_EQ(ToStd(s.password), PD_DEFAULT_PASSWORD);
  EXPECT_EQ(std::string(kDefaultPassword), PD_DEFAULT_PASSWORD);
}

// ---- A settings file that is there but cannot be read ----

TEST(SettingsLoadTest, AFileThatIsThereButCannotBeReadIsReportedAMissingOneIsNot) {
  // Missing: the defaults, as the door has always had them. Held by another program or a
  // directory of that name: defaults too, but reported, since the default password then stands
  // in for the sysop's own.
  enum Case { kMissing, kReadable, kLocked, kDirectory };
  for (Case c : {kMissing, kReadable, kLocked, kDirectory}) {
    SCOPED_TRACE(c);
    // A new root for each pass, so the file of one case cannot stand in the way of the directory
    // of another.
    TempDosRoot root;
    if (c == kReadable || c == kLocked)
      root.WriteFile("Mirt_Pas.Ini", "[General]\r\nPassWord=Own\r\n");
    if (c == kDirectory) std::filesystem::create_directories(root.path() + "/Mirt_Pas.Ini");
    DoorSettings s{};
    // Starts as false, so a program that ended before the load would fail the missing and readable
    // cases.
    bool read = false;
    RunProgram(
        [&] {
          uint16_t handle = 0;
          // The file must be opened before the load, and the handle stays open during it. In a DOS
          // open mode, 0x12 is read and write access (2) with all sharing denied (10h), so the
          // second open is refused.
          if (c == kLocked) EXPECT_EQ(DosOpen("Mirt_Pas.Ini", 0x12, &handle), 0);
          read = LoadDoorSettings(s);
          return 0;
        },
        root.Config());
    EXPECT_EQ(read, c == kMissing || c == kReadable);
    // The locked file also says "Own", so getting the default there shows that nothing was read
    // from it.
    EXPECT_EQ(ToStd(s.password), c == kReadable ? "Own" : PD_DEFAULT_PASSWORD);
  }
}

}  // namespace
