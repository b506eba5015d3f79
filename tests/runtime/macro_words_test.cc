// Macro words: every name and what replaces it, the search from the first "@" that stops at an
// unknown word, the restart after each replacement, @CLS@, and the words that read BBS.DAT and
// CONFER.CFG (with the files missing or locked).
#include "runtime/macro_words.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/dos_services.h"
#include "platform/host/sim.h"
#include "runtime/console.h"
#include "runtime/door_state.h"
#include "runtime/host_records.h"
#include "tests/rtl/program_runner.h"
#include "tests/rtl/short_text.h"
#include "tests/runtime/door_fixture.h"
#include "tests/runtime/fake_caller.h"

namespace {

// A caller record and a configuration record with a value in every field a word reads.
std::string Caller() {
  // Unset bytes are zero. The odd-looking numbers test how each field is read: 65535 has to print
  // unsigned, while 0xFFFFFFFF and 0x80000000 have to come out as -1 and -2147483648.
  std::string r(1704, '\0');
  PutText(r, 0, "Joe Caller");
  PutText(r, 31, "Springfield");
  PutText(r, 78, "555-0199");
  PutText(r, 94, "21:14");
  PutText(r, 103, "04-01-97");
  PutWord(r, 1139, 11);
  PutWord(r, 1141, 12);
  PutWord(r, 1143, 65535);
  PutWord(r, 1145, 3);
  PutWord(r, 1147, 1234);
  PutWord(r, 1149, 15);
  PutWord(r, 1151, 16);
  PutWord(r, 1153, 17);
  PutWord(r, 1155, 2);
  PutWord(r, 1159, 1);
  PutWord(r, 1161, 90);
  PutLong(r, 1165, 0xFFFFFFFF);
  PutLong(r, 1173, 2000000000);
  PutLong(r, 1177, 0x80000000);
  PutWord(r, 1260, 1650);
  PutWord(r, 1262, 1700);
  PutLong(r, 1307, 19200);
  // The conference number counts from 1, so 2 selects "Games" in the file that Conferences builds.
  PutByte(r, 1315, 2);
  PutByte(r, 1316, 4);
  PutWord(r, 1317, uint16_t(-3));
  return r;
}

std::string Config() {
  std::string r(15211, '\0');
  PutText(r, 501, "The Board");
  PutText(r, 532, "Sam Sysop");
  // The computer names are entries of 16 bytes from offset 1232. Index 1 is at 1248, and index 34,
  // the last one, at 1776.
  PutText(r, 1232, "IBM PC");
  PutText(r, 1232 + 16, "Amiga");
  PutText(r, 1232 + 16 * 34, "Last one");
  PutText(r, 5271, "Shelbyville");
  return r;
}

// Replaces both records whole, so a test that changes a single field has to write it after this
// call.
void LoadRecords(const std::string& caller, const std::string& config) {
  SimWriteBytes(HostRecordAddress(HostRecordId::kCaller), caller.data(), uint32_t(caller.size()));
  SimWriteBytes(HostRecordAddress(HostRecordId::kConfig), config.data(), uint32_t(config.size()));
}

// The filler comes from RandomBytes, not zeros, so a read at the wrong offset is unlikely to give
// the expected number. The total is 32 bits at offset 0, today's count 16 bits at offset 17.
std::string CallStats(int32_t total, uint16_t today) {
  std::string r = RandomBytes(131, 3);
  PutLong(r, 0, uint32_t(total));
  PutWord(r, 17, today);
  return r;
}

// Each record is 718 bytes with the name at its start, so conference 2 begins at byte 718.
std::string Conferences() {
  std::string file;
  for (const char* name : {"Main", "Games", "Files"}) {
    std::string r(718, '\0');
    PutText(r, 0, name);
    file += r;
  }
  return file;
}

// Expands each text with the records above and the BBS directory C:\BBS (holding BBS.DAT and
// CONFER.CFG unless told otherwise); the clock stands at 14:05:07 on 5 January 1997.
std::vector<std::string> Expand(const std::vector<std::string>& texts, bool local_mode = true,
                                bool with_files = true,
                                const std::function<void()>& before = nullptr) {
  TempDosRoot root;
  // Made even when the files are left out, so those tests meet a missing file and not a missing
  // directory.
  std::filesystem::create_directories(root.path() + "/BBS");
  if (with_files) {
    root.WriteFile("BBS/BBS.DAT", CallStats(-123456, 42));
    root.WriteFile("BBS/CONFER.CFG", Conferences());
  }
  SimConfig config = root.Config();
  config.hour = 14;
  config.minute = 5;
  config.second = 7;
  std::vector<std::string> out;
  RunInDoor(config, [&] {
    LoadRecords(Caller(), Config());
    door.local_mode = local_mode;
    door.bbs_directory = StrFrom("C:\\BBS\\");
    // Runs after the records and door fields are set, so it can override any of them, and before
    // the first text is expanded.
    if (before) before();
    // The texts share one run of the door, so whatever one expansion leaves behind is there for
    // the next.
    for (const std::string& t : texts) {
      ShortString s = Short(t);
      ExpandMacroWords(s);
      out.push_back(ToStd(s));
    }
  });
  return out;
}

struct WordCase {
  const char* text;
  const char* expected;
};

TEST(MacroWordTest, EveryNameAndItsReplacement) {
  const WordCase cases[] = {
      {"@USERNAME@", "Joe Caller"},
      {"@LOCATION@", "Springfield"},
      {"@BOARDNAME@", "The Board"},
      {"@SYSOP@", "Sam Sysop"},
      {"@BBSLOCATION@", "Shelbyville"},
      {"@KITVERSION@", "2.66"},
      {"@SECLEVELS@", "65535"},
      {"@PHONENR@", "555-0199"},
      {"@LASTTIME@", "21:14"},
      {"@LASTDATE@", "04-01-97"},
      {"@LASTCONF@", "3"},
      {"@MPOSTED@", "11"},
      {"@MRECIVED@", "12"},
      {"@UPS@", "15"},
      {"@DOWNS@", "16"},
      {"@RATIO@", "17"},
      {"@RATIOTYPE@", "bytes only"},
      {"@COMPUTERTYPE@", "Amiga"},
      {"@TIMEDAY@", "90"},
      {"@TOPUPCPS@", "1650"},
      {"@TOPDOWNCPS@", "1700"},
      {"@DOWNBDAY@", "-1"},
      {"@UPK@", "2000000000"},
      {"@DOWNK@", "-2147483648"},
      {"@CONFNAME@", "Games"},
      {"@CALLS@", "1234"},
      {"@TIMELEFT@", "-3"},
      {"@DATE@", "Sun 1997-01-05"},
      {"@TIME@", "14:05:07"},
      {"@NODENR@", "4"},
      {"@TOTALSCALLS@", "-123456"},
      {"@TODAYCALLS@", "42"},
      {"@BAUD@", "Local"},
      {"@MOREOFF@", ""},
      {"@MOREON@", ""},
      {"a@MOREON@b@MOREOFF@c", "abc"},
  };
  std::vector<std::string> texts;
  for (const WordCase& c : cases) texts.push_back(c.text);
  std::vector<std::string> out = Expand(texts);
  // Results come back in the order of the texts, which is why the same index fits both lists.
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(out[i], cases[i].expected) << texts[i];
}

// Neither a name with an extra letter nor the beginning of a name counts, and both "@" signs are
// needed. Text that doesn't match comes back unchanged, in its own case.
TEST(MacroWordTest, NamesIgnoreCaseAndAreMatchedWhole) {
  std::vector<std::string> out =
      Expand({"@username@", "@UserName@", "@USERNAMES@", "@USER@", "@USERNAME", "USERNAME@"});
  EXPECT_EQ(out[0], "Joe Caller");
  EXPECT_EQ(out[1], "Joe Caller");
  EXPECT_EQ(out[2], "@USERNAMES@");
  EXPECT_EQ(out[3], "@USER@");
  EXPECT_EQ(out[4], "@USERNAME");
  EXPECT_EQ(out[5], "USERNAME@");
}

TEST(MacroWordTest, TheSearchStopsAtTheFirstUnknownWord) {
  std::vector<std::string> out = Expand({
      "Hello @USERNAME@, welcome to @BOARDNAME@!",
      "@X0FHi @USERNAME@",
      "@USERNAME@ @X0FHi",
      "mail me@home @USERNAME@",
      "@CALLS@@UPS@@DOWNS@",
      // A word longer than 21 characters is never a name, and ends the search.
      "@ABCDEFGHIJKLMNOPQRSTU@USERNAME@",
      "@@USERNAME@",
  });
  EXPECT_EQ(out[0], "Hello Joe Caller, welcome to The Board!");
  // The word is what stands between the first two "@" signs, here "X0FHi ". It is unknown, so the
  // search ends and the valid name behind it stays.
  EXPECT_EQ(out[1], "@X0FHi @USERNAME@");
  EXPECT_EQ(out[2], "Joe Caller @X0FHi");
  EXPECT_EQ(out[3], "mail me@home @USERNAME@");
  // Replaced words may touch: 1234, 15 and 16 run together.
  EXPECT_EQ(out[4], "12341516");
  EXPECT_EQ(out[5], "@ABCDEFGHIJKLMNOPQRSTU@USERNAME@");
  // Two "@" signs in a row enclose an empty word, which is unknown and ends the search.
  EXPECT_EQ(out[6], "@@USERNAME@");
}

// Meant to run as the before step of Expand, where it replaces the caller record already loaded by
// one with another name.
void NameTheCaller(const std::string& name) {
  std::string r = Caller();
  PutText(r, 0, name);
  LoadRecords(r, Config());
}

TEST(MacroWordTest, AfterEachReplacementTheSearchStartsAgainFromTheBeginning) {
  std::vector<std::string> out =
      Expand({"Hi @USERNAME@"}, true, true, [] { NameTheCaller("@TIME@ @LOCATION@"); });
  // The name brings in "@TIME@ @LOCATION@", and since the search starts over, both are replaced in
  // turn.
  EXPECT_EQ(out[0], "Hi 14:05:07 Springfield");
  // An "@" brought in by a replacement ends the expansion there, even for a word after it.
  out = Expand({"@USERNAME@ @UPS@"}, true, true, [] { NameTheCaller("me@home"); });
  EXPECT_EQ(out[0], "me@home @UPS@");
}

// The replacement equals the word it replaces, so searching again without a limit would never
// finish. The expansion has to return, with the text unchanged.
TEST(MacroWordTest, AWordThatBringsItselfBackEnds) {
  std::vector<std::string> out =
      Expand({"Hi @USERNAME@!"}, true, true, [] { NameTheCaller("@USERNAME@"); });
  EXPECT_EQ(out[0], "Hi @USERNAME@!");
}

TEST(MacroWordTest, TheTextIsCutAt255Characters) {
  // The text is 254 characters at first and fits. The 30-letter name would make it 274, so only 15
  // letters fit after the 240 dots, and "tail" is lost.
  std::string long_name(30, 'n');
  std::vector<std::string> out = Expand({std::string(240, '.') + "@USERNAME@" + "tail"}, true, true,
                                        [&] { NameTheCaller(long_name); });
  EXPECT_EQ(out[0], std::string(240, '.') + std::string(15, 'n'));
}

TEST(MacroWordTest, BaudIsLocalInLocalModeOtherwiseTheConnectRate) {
  EXPECT_EQ(Expand({"@BAUD@"}, true)[0], "Local");
  EXPECT_EQ(Expand({"@BAUD@"}, false)[0], "19200");
}

TEST(MacroWordTest, RatioTypeNamesAndAnyOtherValueAsItsNumber) {
  const char* const names[] = {"files+bytes", "files only", "bytes only", "disabled", "7"};
  const uint16_t values[] = {0, 1, 2, 3, 7};
  // Each value needs its own run, because the before step writes the field once, ahead of the
  // expansion.
  for (int i = 0; i < 5; ++i) {
    std::vector<std::string> out =
        Expand({"@RATIOTYPE@"}, true, true, [&] { WriteWord(caller::kRatioType, values[i]); });
    EXPECT_EQ(out[0], names[i]);
  }
}

TEST(MacroWordTest, ComputerTypeIsAnEntryOfTheBbsListAndNothingBeyondIt) {
  // The list has 35 entries, 0 to 34. 35 is the first index beyond it and 65535 the largest a word
  // can hold. The brackets in the text make an empty result visible.
  const std::pair<uint16_t, const char*> cases[] = {
      {0, "IBM PC"}, {1, "Amiga"}, {34, "Last one"}, {35, ""}, {65535, ""}};
  for (const auto& [index, name] : cases) {
    // The index is captured by an explicit copy because C++17 lambdas can't capture a structured
    // binding directly.
    std::vector<std::string> out = Expand({"[@COMPUTERTYPE@]"}, true, true, [&, index = index] {
      WriteWord(caller::kComputerType, index);
    });
    EXPECT_EQ(out[0], std::string("[") + name + "]") << index;
  }
}

TEST(MacroWordTest, TimeLeftIsAsTheDropFileGaveItNotTheLiveValue) {
  // The live limit is set to 50 and its watch turned on, yet the word must still give the -3 of
  // the caller record.
  std::vector<std::string> out = Expand({"@TIMELEFT@"}, true, true, [] {
    door.time_limit = 50;
    door.time_limit_watch = true;
  });
  EXPECT_EQ(out[0], "-3");
}

TEST(MacroWordTest, CallStatisticsWithoutBbsDatAreZeroAndTheCallGoesOn) {
  std::vector<std::string> out = Expand({"@TOTALSCALLS@/@TODAYCALLS@"}, true, false);
  EXPECT_EQ(out[0], "0/0");
}

TEST(MacroWordTest, ALockedBbsDatIsTried101TimesThenZeroAndReadFreshForEachWord) {
  TempDosRoot root;
  std::filesystem::create_directories(root.path() + "/BBS");
  root.WriteFile("BBS/BBS.DAT", CallStats(77, 5));
  // Results leave the door through these captured variables and are compared once the run has
  // ended.
  int locked_opens = 0, free_opens = 0;
  std::string locked, free;
  RunInDoor(root.Config(), [&] {
    door.bbs_directory = StrFrom("C:\\BBS\\");
    uint16_t handle = 0;
    // Mode 0x12 denies all sharing, so while this handle is open every attempt by the expansion to
    // open the file fails.
    ASSERT_EQ(DosOpen("C:\\BBS\\BBS.DAT", 0x12, &handle), 0);
    // Counting starts after the test's own open, so that one isn't among the 101.
    CountOpens("BBS.DAT");
    ShortString s = StrFrom("@TOTALSCALLS@");
    ExpandMacroWords(s);
    locked = ToStd(s);
    locked_opens = OpensCounted();
    // Has to be released before the second expansion, which could otherwise never read the 77.
    DosClose(handle);
    // Read fresh for every word: the second open finds it free again.
    CountOpens("BBS.DAT", 3);
    s = StrFrom("@TOTALSCALLS@");
    ExpandMacroWords(s);
    free = ToStd(s);
    free_opens = OpensCounted();
  });
  EXPECT_EQ(locked, "0");
  EXPECT_EQ(locked_opens, 101);
  EXPECT_EQ(free, "77");
  EXPECT_EQ(free_opens, 4);
}

TEST(MacroWordTest, AShortBbsDatIsZero) {
  TempDosRoot root;
  // The total at offset 0 lies within these 100 bytes, but the record of 131 is incomplete, so the
  // word gives 0 and not 77. The file is in the root because this run sets no BBS directory.
  root.WriteFile("BBS.DAT", CallStats(77, 5).substr(0, 100));
  std::string out;
  SimRunResult r = RunInDoor(root.Config(), [&] {
    ShortString s = StrFrom("@TOTALSCALLS@");
    ExpandMacroWords(s);
    out = ToStd(s);
  });
  // The short read must not end the door with an error.
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(out, "0");
}

TEST(MacroWordTest, AConferenceTheFileDoesNotHoldKeepsTheNameReadLast) {
  std::vector<std::string> out = Expand({"@CONFNAME@"}, true, true, [] {
    // Conference 3 first (Files), then 9, which the three records do not hold.
    WriteByte(caller::kConference, 3);
    // This expansion is done only for its side effect: it reads "Files" into the conference
    // record, which the failed read for conference 9 then leaves in place.
    ShortString s = StrFrom("@CONFNAME@");
    ExpandMacroWords(s);
    WriteByte(caller::kConference, 9);
  });
  EXPECT_EQ(out[0], "Files");
  // Without CONFER.CFG the record was never filled.
  EXPECT_EQ(Expand({"[@CONFNAME@]"}, true, false)[0], "[]");
}

// The clear goes out while the text is still being expanded, so "Old ", which stands before the
// word, isn't wiped but appears after the clear together with "Menu".
TEST(MacroWordTest, ClsClearsTheScreenBeforeAnyOfTheTextGoesOut) {
  SimRunResult r = RunInDoor(SimConfig(), [] {
    ConnectFakeCaller();
    door.ansi = true;
    DoorWrite("before");
    DoorWriteLn("");
    DoorWrite("Old @CLS@Menu");
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(fake_caller.received, "before\r\n\x1b[2JOld Menu");
  // The local screen is cleared as well: the text starts on the top row although the cursor had
  // already moved to the second.
  EXPECT_EQ(TrimmedRow(0), "Old Menu");
  EXPECT_EQ(TrimmedRow(1), "");
}

TEST(MacroWordTest, DoorWriteExpandsBeforeTheColourCodes) {
  SimRunResult r = RunInDoor(SimConfig(), [] {
    ConnectFakeCaller();
    door.ansi = true;
    // The value has a single "@", so expansion finds no complete word in it and leaves the colour
    // code for the later step. There 1E becomes bright yellow on blue, sent as 1;33;44.
    std::string name = "|14@X1EJoe";
    std::string rec(1704, '\0');
    PutText(rec, 0, name);
    SimWriteBytes(HostRecordAddress(HostRecordId::kCaller), rec.data(), uint32_t(rec.size()));
    DoorWrite("@USERNAME@");
  });
  EXPECT_EQ(r.exit_code, 0);
  // The pipe code of the value goes out as written, its @X code is translated.
  EXPECT_EQ(fake_caller.received, "|14\x1b[1;33;44mJoe");
}

}  // namespace
