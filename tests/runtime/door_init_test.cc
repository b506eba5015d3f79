// The door's start on the simulated PC: the two switch passes, the switch help, the BBS directory
// from PCEXPRESS, the node's host files read whole (with their open attempts), the switches they
// set, local mode without them, the theme colours and the conference record.
#include "runtime/door_init.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos_services.h"
#include "platform/host/sim.h"
#include "rtl/console.h"
#include "rtl/textfile.h"
#include "runtime/console.h"
#include "runtime/door_port.h"
#include "runtime/door_state.h"
#include "runtime/host_records.h"
#include "runtime/hot_keys.h"
#include "runtime/status_bar.h"
#include "runtime/termination.h"
#include "tests/rtl/program_runner.h"
#include "tests/rtl/short_text.h"
#include "tests/runtime/door_fixture.h"

namespace {

// A BBS directory C:\BBS on a fresh drive.
struct Bbs {
  // Each Bbs has its own root, so the host files that one test puts there cannot decide the
  // outcome of another.
  TempDosRoot root;
  Bbs() { std::filesystem::create_directories(root.path() + "/BBS"); }
  void Put(const std::string& name, const std::string& bytes) const {
    root.WriteFile("BBS/" + name, bytes);
  }
  std::string Get(const std::string& name) const { return root.ReadFile("BBS/" + name); }
  // A null pcexpress leaves the variable out of the environment, while an empty string sets it to
  // nothing; the directory tests need both forms.
  SimConfig Config(const std::string& tail, const char* pcexpress = "C:\\BBS") const {
    SimConfig c = root.Config();
    c.command_tail = tail;
    if (pcexpress != nullptr) c.environment.push_back(std::string("PCEXPRESS=") + pcexpress);
    return c;
  }
};

// Builds a drop file record of 1704 bytes, zero except for the four fields given here. The offsets
// are written as numbers and not taken from the accessors, so a wrong offset in those shows up as
// a failed test. The minutes are a signed word: -7 is stored as 0xFFF9.
std::string Record(bool ansi, bool local_call, int16_t minutes, const std::string& name = "Joe") {
  std::string r(1704, '\0');
  PutText(r, 0, name);
  PutByte(r, 1319, ansi ? 1 : 0);
  PutByte(r, 1383, local_call ? 1 : 0);
  PutWord(r, 1317, uint16_t(minutes));
  return r;
}

// The full length of 15211 bytes matters as much as the name at 501, because a shorter
// configuration file counts as not read.
std::string ConfigRecord(const std::string& bbs_name = "The Board") {
  std::string r(15211, '\0');
  PutText(r, 501, bbs_name);
  return r;
}

// CountPortOpen takes no arguments, so its count has to live outside Start. Start zeroes it inside
// each run.
int port_opens;
void CountPortOpen() {
  ++port_opens;
}

// What one start left behind, copied while the program was still running. When DoorInit ends the
// program itself, only result is filled in and the rest keeps its zeros.
struct Started {
  SimRunResult result;
  DoorState state;
  bool direct_video;
  int port_opens;
  std::string user_name;
  std::string bbs_name;
  uint8_t file_mode_after_init;
};

// Runs DoorInit once as a whole program and takes the snapshot straight after it. The copies have
// to be made inside the body: the records lie in the simulated machine's memory, and the next run
// starts the door's globals anew.
Started Start(const SimConfig& config) {
  Started s{};
  s.result = RunInDoor(config, [&] {
    port_opens = 0;
    // Has to be in place before DoorInit, which calls this step when the door is not local. The
    // tests then see how often a port would be opened without needing one.
    door_port_steps.open_door_port = CountPortOpen;
    DoorInit();
    s.state = door;
    s.direct_video = direct_video;
    s.port_opens = port_opens;
    s.user_name = ToStd(ReadText(caller::kUserName));
    s.bbs_name = ToStd(ReadText(config::kBbsName));
    s.file_mode_after_init = file_mode;
  });
  return s;
}

// ---- The switch passes ----

struct SwitchCase {
  // One command tail and the state it must lead to. In a row with an exit code of 0 or more only
  // that code is compared, as DoorInit did not come back to leave a state.
  const char* tail;
  int exit_code;  // -1: DoorInit returned
  bool ansi, local_mode, carrier_watch, time_limit_watch, quiet, direct_video;
  int node;
};

TEST(SwitchPassTest, EverySwitchAndEveryMalformedParameter) {
  // Both host files are there and say: remote, ANSI, 30 minutes. Node 3 has its own pair.
  Bbs bbs;
  // Without a pair for node 3 the -N3 row would end in local mode for want of files, and would say
  // nothing about the switch.
  for (const char* node : {"0", "3"}) {
    bbs.Put(std::string("PCEDOOR.DA") + node, Record(true, false, 30));
    bbs.Put(std::string("EXPRESS.CF") + node, ConfigRecord());
  }
  // The first row is the base: ANSI, remote, both watches on, not quiet, direct video, node 0. A
  // valid switch changes its own column, and -L changes two, because local mode also ends the
  // carrier watch. -N takes at most one character: 3 gives node 3, x or nothing gives node 0, and
  // 12 is an error although the other letters ignore what follows them.
  const SwitchCase cases[] = {
      {"", -1, true, false, true, true, false, true, 0},
      {" -A", -1, false, false, true, true, false, true, 0},
      {" -a", -1, false, false, true, true, false, true, 0},
      {" /C", -1, true, false, false, true, false, true, 0},
      {" -D", -1, true, false, true, true, false, false, 0},
      {" /l", -1, true, true, false, true, false, true, 0},
      {" -L", -1, true, true, false, true, false, true, 0},
      {" -N3", -1, true, false, true, true, false, true, 3},
      {" -Nx", -1, true, false, true, true, false, true, 0},
      {" -N", -1, true, false, true, true, false, true, 0},
      {" -T", -1, true, false, true, false, false, true, 0},
      {" -Q", -1, true, false, true, true, true, true, 0},
      // Characters after the letter are ignored; unknown letters do nothing.
      {" -Quiet -Tx /Ansi", -1, false, false, true, false, true, true, 0},
      {" -X /9", -1, true, false, true, true, false, true, 0},
      {"\t-A\t-Q ", -1, false, false, true, true, true, true, 0},
      {" L", 2, false, true, true, false, false, true, 0},
      {" -", 2, false, true, true, false, false, true, 0},
      {" -A +Q", 2, false, true, true, false, false, true, 0},
      {" -N12", 2, false, true, true, false, false, true, 0},
      {" -N33", 2, false, true, true, false, false, true, 0},
  };
  for (const SwitchCase& c : cases) {
    SCOPED_TRACE(c.tail);
    Started s = Start(bbs.Config(c.tail));
    // The snapshot is still all zeros here, so comparing the other columns would test nothing.
    if (c.exit_code >= 0) {
      EXPECT_EQ(s.result.exit_code, c.exit_code);
      continue;
    }
    EXPECT_EQ(s.result.exit_code, 0);
    EXPECT_EQ(s.state.ansi, c.ansi);
    EXPECT_EQ(s.state.local_mode, c.local_mode);
    EXPECT_EQ(s.state.carrier_watch, c.carrier_watch);
    EXPECT_EQ(s.state.time_limit_watch, c.time_limit_watch);
    EXPECT_EQ(s.state.quiet, c.quiet);
    EXPECT_EQ(s.direct_video, c.direct_video);
    EXPECT_EQ(s.state.node, c.node);
    // The port is opened exactly once for a remote caller and not at all in local mode.
    EXPECT_EQ(s.port_opens, c.local_mode ? 0 : 1);
  }
}

TEST(SwitchPassTest, TheFirstPassStopsAtTheFirstMalformedParameterOrHelp) {
  Bbs bbs;
  // The help comes before the error that follows it, the error before the help after it. Both
  // end with exit code 2: neither ran a call.
  const char kHelp[] = " Valid command line switches for all doors written with Torvan Version 2.66";
  const char kError[] = "Torvan 2.66: Abnormal termination.";
  EXPECT_EQ(Start(bbs.Config(" -? -N12")).result.exit_code, kSwitchHelpCode);
  EXPECT_EQ(TrimmedRow(1), kHelp);
  EXPECT_EQ(Start(bbs.Config(" -N12 -?")).result.exit_code, 2);
  EXPECT_EQ(TrimmedRow(1), kError);
  EXPECT_EQ(Start(bbs.Config(" x -?")).result.exit_code, 2);
  EXPECT_EQ(TrimmedRow(1), kError);
  // Second-pass letters are read in the first pass too, so a bad one after them still stops it.
  EXPECT_EQ(Start(bbs.Config(" -L -N45")).result.exit_code, 2);
}

TEST(SwitchHelpTest, TheHelpTextExactlyOnTheLocalScreenOnly) {
  Bbs bbs;
  bbs.Put("PCEDOOR.DA0", Record(true, false, 30));
  bbs.Put("EXPRESS.CF0", ConfigRecord());
  bool returned = false;
  SimRunResult r = RunInDoor(bbs.Config(" /?"), [&] {
    DoorInit();
    returned = true;
  });
  EXPECT_FALSE(returned);
  // Not 0: a board whose door command line asks for the help has a caller on the line.
  EXPECT_EQ(r.exit_code, kSwitchHelpCode);
  const std::string rule =
      " " + std::string(25, char(196)) + "[Torvan]" + std::string(25, char(196));
  const std::vector<std::string> expected = {
      "",
      " Valid command line switches for all doors written with Torvan Version 2.66",
      "",
      " -A  Force no ANSI color switch",
      " -C  Force no carrier checking switch",
      " -D  Force no direct screen writes switch",
      " -L  Force local mode switch",
      " -N  Node number switch",
      " -T  Time limit override switch",
      " -Q  Local quiet mode switch",
      " -?  This help screen switch",
      "",
      rule,
  };
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(TrimmedRow(int(i)), expected[i]) << i;
  for (int row = int(expected.size()); row < 25; ++row) EXPECT_EQ(TrimmedRow(row), "") << row;
  // The help ends the door before the host files are looked at: nothing is written back.
  EXPECT_EQ(bbs.Get("PCEDOOR.DA0"), Record(true, false, 30));
}

// ---- The BBS directory ----

TEST(BbsDirectoryTest, WithAndWithoutTheTrailingBackslashTheSameFilesAreRead) {
  Bbs bbs;
  bbs.Put("PCEDOOR.DA0", Record(false, true, 30, "From BBS"));
  bbs.Put("EXPRESS.CF0", ConfigRecord("Board in BBS"));
  // Each pair is the value of PCEXPRESS and the directory kept from it. A missing backslash is
  // added, one that is there is not doubled, and the letters keep their case, since DOS finds the
  // files either way.
  const std::pair<const char*, const char*> forms[] = {
      {"C:\\BBS", "C:\\BBS\\"}, {"C:\\BBS\\", "C:\\BBS\\"}, {"c:\\bbs", "c:\\bbs\\"}};
  for (const auto& [value, directory] : forms) {
    SCOPED_TRACE(value);
    Started s = Start(bbs.Config("", value));
    EXPECT_EQ(ToStd(s.state.bbs_directory), directory);
    EXPECT_TRUE(s.state.drop_file_read);
    EXPECT_TRUE(s.state.config_read);
    EXPECT_EQ(s.user_name, "From BBS");
    EXPECT_EQ(s.bbs_name, "Board in BBS");
  }
}

TEST(BbsDirectoryTest, UnsetOrEmptyMeansTheCurrentDirectory) {
  Bbs bbs;
  // These files lie in the root and not in BBS, so finding them proves that the names were used
  // without a directory in front.
  bbs.root.WriteFile("PCEDOOR.DA0", Record(false, true, 30, "From root"));
  bbs.root.WriteFile("EXPRESS.CF0", ConfigRecord());
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    Started s = Start(bbs.Config("", value));
    // An empty value must not become a lone backslash, which would name the root of the drive
    // instead of the current directory.
    EXPECT_EQ(s.state.bbs_directory.len, 0);
    EXPECT_TRUE(s.state.drop_file_read);
    EXPECT_EQ(s.user_name, "From root");
  }
}

TEST(BbsDirectoryTest, KeptToItsFirst79Characters) {
  Bbs bbs;
  const std::string longer = "C:\\" + std::string(90, 'D');
  // -L: without it a directory this long leaves no room for the drop file's name, and the door
  // refuses the call.
  Started s = Start(bbs.Config(" -L", longer.c_str()));
  EXPECT_EQ(ToStd(s.state.bbs_directory), longer.substr(0, 79));
}

TEST(NodeTest, TheNodeDigitChoosesBothHostFiles) {
  Bbs bbs;
  bbs.Put("PCEDOOR.DA0", Record(false, true, 30, "Node zero"));
  bbs.Put("EXPRESS.CF0", ConfigRecord("Board zero"));
  bbs.Put("PCEDOOR.DA3", Record(false, true, 30, "Node three"));
  bbs.Put("EXPRESS.CF3", ConfigRecord("Board three"));
  Started three = Start(bbs.Config(" -N3"));
  EXPECT_EQ(three.user_name, "Node three");
  EXPECT_EQ(three.bbs_name, "Board three");
  // Both names follow the node left by the latest run, so they must be asked for before the next
  // Start, which goes back to node 0.
  EXPECT_EQ(ToStd(DropFileName()), "C:\\BBS\\PCEDOOR.DA3");
  EXPECT_EQ(ToStd(ConfigFileName()), "C:\\BBS\\EXPRESS.CF3");
  // A letter in place of the digit is no error and means node 0, so the first pair of files is
  // read.
  Started letter = Start(bbs.Config(" -Nq"));
  EXPECT_EQ(letter.user_name, "Node zero");
  EXPECT_EQ(letter.bbs_name, "Board zero");
  // Node 5 has no files: local mode, nothing read.
  Started five = Start(bbs.Config(" -n5"));
  EXPECT_FALSE(five.state.drop_file_read);
  EXPECT_FALSE(five.state.config_read);
  EXPECT_TRUE(five.state.local_mode);
}

// ---- Reading the host files ----

struct AttemptCase {
  int locked_attempts;  // opens that fail before the file gives in
  int expected_opens;
  bool read;
};

TEST(HostFileOpenTest, UpTo21AttemptsInARowStoppingAtTheFirstSuccess) {
  Bbs bbs;
  bbs.Put("PCEDOOR.DA0", Record(false, false, 30, "Caller"));
  bbs.Put("EXPRESS.CF0", ConfigRecord());
  for (const AttemptCase& c :
       {AttemptCase{0, 1, true}, AttemptCase{5, 6, true}, AttemptCase{20, 21, true},
        AttemptCase{21, 21, false}, AttemptCase{1000, 21, false}}) {
    SCOPED_TRACE(c.locked_attempts);
    DoorState state{};
    uint8_t mode = 0;
    int opens = -1;
    SimRunResult r = RunInDoor(bbs.Config(""), [&] {
      CountOpens("PCEDOOR.DA0", c.locked_attempts);
      DoorInit();
      opens = OpensCounted();
      state = door;
      mode = file_mode;
    });
    // A refused start counts only the attempts of the start: nothing is written back.
    EXPECT_EQ(opens == -1 ? OpensCounted() : opens, c.expected_opens);
    if (c.read) {
      EXPECT_TRUE(state.drop_file_read);
      EXPECT_FALSE(state.local_mode);
      // The start leaves the open mode at read/write, deny write.
      EXPECT_EQ(mode, 0x22);
    } else {
      // A drop file that stays locked may still mean a caller on the line.
      EXPECT_EQ(r.exit_code, kHostFilesUnreadableCode);
    }
  }
}

TEST(HostFileOpenTest, AMissingFileIsNotTriedAtAll) {
  Bbs bbs;
  // Starts at -1, so that the 0 expected below can only come from the count and not from a run
  // that stopped early.
  int opens = -1;
  RunInDoor(bbs.Config(""), [&] {
    CountOpens("PCEDOOR.DA0");
    DoorInit();
    opens = OpensCounted();
  });
  EXPECT_EQ(opens, 0);
}

TEST(HostFileOpenTest, WithoutHostFilesTheStartStillLeavesTheOpenModeAt22h) {
  Bbs bbs;
  Started s = Start(bbs.Config(""));
  EXPECT_EQ(s.result.exit_code, 0);
  EXPECT_TRUE(s.state.local_mode);
  EXPECT_EQ(s.file_mode_after_init, 0x22);
}

// ---- A call the door cannot run ----

// Fails every DOS read of `failing_read_size` bytes with a read fault, as a bad sector under
// the file would.
uint16_t failing_read_size;
bool FailingRead(void*, uint8_t vector, Registers* regs) {
  if (vector != 0x21 || HighByte(regs->ax) != 0x3F || regs->cx != failing_read_size) {
    return false;
  }
  regs->ax = 30;
  regs->flags |= kFlagCarry;
  return true;
}

enum class Trouble { kNone, kMissing, kShort, kDirectory, kLocked, kReadError };

struct RefusalCase {
  const char* what;
  Trouble drop, config;
  bool drop_says_local;
  const char* tail;
  bool refused;       // else DoorInit returns in local mode
  const char* named;  // the file the message names
};

TEST(RefusalTest, ADropFileMeansACallerAndACallTheDoorCannotRunEndsWithItsOwnCode) {
  using T = Trouble;
  const RefusalCase cases[] = {
      {"drop file short", T::kShort, T::kNone, false, "", true, "PCEDOOR.DA0"},
      {"drop file a directory", T::kDirectory, T::kNone, false, "", true, "PCEDOOR.DA0"},
      {"drop file locked", T::kLocked, T::kNone, false, "", true, "PCEDOOR.DA0"},
      {"drop file read error", T::kReadError, T::kNone, false, "", true, "PCEDOOR.DA0"},
      {"drop file short, no configuration", T::kShort, T::kMissing, false, "", true, "PCEDOOR.DA0"},
      {"remote, no configuration", T::kNone, T::kMissing, false, "", true, "EXPRESS.CF0"},
      {"remote, configuration short", T::kNone, T::kShort, false, "", true, "EXPRESS.CF0"},
      {"remote, configuration a directory", T::kNone, T::kDirectory, false, "", true,
       "EXPRESS.CF0"},
      {"remote, configuration locked", T::kNone, T::kLocked, false, "", true, "EXPRESS.CF0"},
      {"remote, configuration read error", T::kNone, T::kReadError, false, "", true, "EXPRESS.CF0"},
      // The sysop at the console: local mode as before.
      {"drop file short, -L", T::kShort, T::kNone, false, " -L", false, ""},
      {"drop file locked, /l", T::kLocked, T::kLocked, false, " /l", false, ""},
      {"remote, configuration locked, -L", T::kNone, T::kLocked, false, " -L", false, ""},
      {"local, configuration short", T::kNone, T::kShort, true, "", false, ""},
      {"local, configuration read error", T::kNone, T::kReadError, true, "", false, ""},
      {"no drop file, configuration short", T::kMissing, T::kShort, false, "", false, ""},
      {"no drop file, configuration locked", T::kMissing, T::kLocked, false, "", false, ""},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.what);
    Bbs bbs;
    const std::string drop = Record(true, c.drop_says_local, 30, "Caller");
    const std::string config = ConfigRecord();
    auto put = [&](const std::string& name, Trouble trouble, const std::string& record) {
      if (trouble == T::kMissing) return;
      if (trouble == T::kDirectory) {
        std::filesystem::create_directories(bbs.root.path() + "/BBS/" + name);
      } else {
        bbs.Put(name, trouble == T::kShort ? record.substr(0, record.size() - 1) : record);
      }
    };
    put("PCEDOOR.DA0", c.drop, drop);
    put("EXPRESS.CF0", c.config, config);
    std::string screen;
    Started s{};
    s.result = RunInDoor(bbs.Config(c.tail), [&] {
      port_opens = 0;
      door_port_steps.open_door_port = CountPortOpen;
      // Another program on the machine holds a locked file with deny read/write.
      uint16_t handle = 0;
      if (c.drop == T::kLocked) ASSERT_EQ(DosOpen("C:\\BBS\\PCEDOOR.DA0", 0x12, &handle), 0);
      if (c.config == T::kLocked) ASSERT_EQ(DosOpen("C:\\BBS\\EXPRESS.CF0", 0x12, &handle), 0);
      failing_read_size = 0;
      if (c.drop == T::kReadError) failing_read_size = 1704;
      if (c.config == T::kReadError) failing_read_size = 15211;
      SimRegisterService(0x21, FailingRead, nullptr);
      DoorInit();
      s.state = door;
    });
    SimUnregisterService(0x21, FailingRead, nullptr);
    EXPECT_EQ(port_opens, 0);
    if (c.refused) {
      EXPECT_EQ(s.result.exit_code, kHostFilesUnreadableCode);
      EXPECT_EQ(TrimmedRow(1), std::string("Cannot read the BBS file C:\\BBS\\") + c.named + "...");
      EXPECT_EQ(TrimmedRow(2), "Error code: 3");
    } else {
      EXPECT_EQ(s.result.exit_code, 0);
      EXPECT_TRUE(s.state.local_mode);
      EXPECT_FALSE(s.state.carrier_watch);
    }
    // Nothing is written back, whatever was read.
    if (c.drop == T::kNone) EXPECT_EQ(bbs.Get("PCEDOOR.DA0"), drop);
    if (c.config == T::kNone) EXPECT_EQ(bbs.Get("EXPRESS.CF0"), config);
  }
}

// Answers INT 21h AX=4300h (the attributes) for names ending in `failing_name` with a DOS error.
std::string failing_name;
uint16_t failing_error;
bool FailingAttributes(void*, uint8_t vector, Registers* regs) {
  if (vector != 0x21 || regs->ax != 0x4300) return false;
  std::string name = SimReadString(MakeFar(regs->ds, regs->dx), 127);
  if (name.size() < failing_name.size() ||
      name.compare(name.size() - failing_name.size(), failing_name.size(), failing_name) != 0) {
    return false;
  }
  regs->ax = failing_error;
  regs->flags |= kFlagCarry;
  return true;
}

TEST(RefusalTest, OnlyFileNotFoundMeansThereIsNoDropFile) {
  // Access denied (a network drive), invalid drive, a failed critical error, a path DOS cannot
  // find (the BBS directory on a drive this session lacks): a drop file may be there.
  for (uint16_t error : {5, 15, 83, 2, 3}) {
    SCOPED_TRACE(error);
    Bbs bbs;
    SimRunResult r = RunInDoor(bbs.Config(""), [&] {
      failing_name = "PCEDOOR.DA0";
      failing_error = error;
      SimRegisterService(0x21, FailingAttributes, nullptr);
      DoorInit();
    });
    SimUnregisterService(0x21, FailingAttributes, nullptr);
    EXPECT_EQ(r.exit_code, error == 2 ? 0 : kHostFilesUnreadableCode);
  }
}

TEST(RefusalTest, APcexpressDosCannotFindIsRefusedAndOnlyAnEmptyOneMeansLocal) {
  // A BBS directory that is not there, on drive C: or on a drive the session does not have, is
  // one DOS answers "path not found" for: the board's files and its caller may be where the
  // board meant. An existing directory without host files is local mode as before.
  const struct {
    const char* pcexpress;
    bool refused;
  } cases[] = {{"C:\\NOBBS", true},   {"Q:\\BBS", true},  {"C:\\BBS\\NODE1", true},
               {"C:\\BBS.TXT", true}, {"C:\\BBS", false}, {"C:\\", false},
               {"", false},           {nullptr, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pcexpress == nullptr ? "(unset)" : c.pcexpress);
    Bbs bbs;
    bbs.root.WriteFile("BBS.TXT", "a file, not a directory");
    Started s = Start(bbs.Config("", c.pcexpress));
    EXPECT_EQ(s.port_opens, 0);
    if (c.refused) {
      EXPECT_EQ(s.result.exit_code, kHostFilesUnreadableCode);
      EXPECT_EQ(TrimmedRow(1),
                std::string("Cannot read the BBS file ") + c.pcexpress + "\\PCEDOOR.DA0...");
      // DOSBox answers "file not found" for a file in a directory that is not there: the
      // directory itself decides.
      failing_name = "PCEDOOR.DA0";
      failing_error = 2;
      SimRunResult r = RunInDoor(bbs.Config("", c.pcexpress), [&] {
        SimRegisterService(0x21, FailingAttributes, nullptr);
        DoorInit();
      });
      SimUnregisterService(0x21, FailingAttributes, nullptr);
      EXPECT_EQ(r.exit_code, kHostFilesUnreadableCode);
    } else {
      EXPECT_EQ(s.result.exit_code, 0);
      EXPECT_TRUE(s.state.local_mode);
    }
  }
}

TEST(RefusalTest, ADropFileNameTooLongForDosIsNeverTakenForMissing) {
  // 79 characters of BBS directory leave no room for the drop file's name.
  Bbs bbs;
  const std::string dir = "C:\\" + std::string(76, 'D');
  SimRunResult r = RunInDoor(bbs.Config("", dir.c_str()), [&] { DoorInit(); });
  EXPECT_EQ(r.exit_code, kHostFilesUnreadableCode);
  // With -L the sysop runs the door at the console.
  r = RunInDoor(bbs.Config(" -L", dir.c_str()), [&] { DoorInit(); });
  EXPECT_EQ(r.exit_code, 0);
}

// ---- The switches from the files ----

struct FlagCase {
  // The label names the row in a failure. The two bytes are given raw, because a flag in the file
  // may hold more than 0 and 1.
  const char* what;
  bool drop_file, config_file;
  uint8_t ansi_byte, local_byte;
  const char* tail;
  // expected
  bool ansi, local_mode, carrier_watch, time_limit_watch, drop_read, config_read;
};

TEST(DoorFlagsTest, EachFlagAsTheFilesAndTheSwitchesSay) {
  const FlagCase cases[] = {
      {"no files", false, false, 0, 0, "", false, true, false, false, false, false},
      {"remote", true, true, 1, 0, "", true, false, true, true, true, true},
      {"remote, -A", true, true, 1, 0, " -A", false, false, true, true, true, true},
      {"remote without ANSI", true, true, 0, 0, "", false, false, true, true, true, true},
      {"any non-zero byte is on", true, true, 0x80, 0, "", true, false, true, true, true, true},
      {"drop file says local", true, true, 1, 1, "", true, true, false, true, true, true},
      {"local byte 255", true, true, 0, 255, "", false, true, false, true, true, true},
      {"no configuration, drop file says local", true, false, 1, 1, "", true, true, false, true,
       true, false},
      {"no configuration, -L", true, false, 1, 0, " -L", true, true, false, true, true, false},
      {"no drop file", false, true, 0, 0, "", false, true, false, false, false, true},
      {"remote, -C", true, true, 0, 0, " -C", false, false, false, true, true, true},
      {"remote, -L", true, true, 0, 0, " -L", false, true, false, true, true, true},
      {"remote, -T", true, true, 0, 0, " -T", false, false, true, false, true, true},
  };
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(c.what);
    Bbs bbs;
    if (c.drop_file) {
      std::string r = Record(false, false, 42);
      PutByte(r, 1319, c.ansi_byte);
      PutByte(r, 1383, c.local_byte);
      bbs.Put("PCEDOOR.DA0", r);
    }
    if (c.config_file) bbs.Put("EXPRESS.CF0", ConfigRecord());
    Started s = Start(bbs.Config(c.tail));
    EXPECT_EQ(s.result.exit_code, 0);
    EXPECT_EQ(s.state.ansi, c.ansi);
    EXPECT_EQ(s.state.local_mode, c.local_mode);
    EXPECT_EQ(s.state.carrier_watch, c.carrier_watch);
    EXPECT_EQ(s.state.time_limit_watch, c.time_limit_watch);
    EXPECT_EQ(s.state.drop_file_read, c.drop_read);
    EXPECT_EQ(s.state.config_read, c.config_read);
    EXPECT_EQ(s.port_opens, c.local_mode ? 0 : 1);
    EXPECT_FALSE(s.state.quiet);
    EXPECT_EQ(s.state.time_limit, c.drop_read ? 42 : kTimeLimitMax);
  }
}

// Without a drop file (a door started by hand) no limit is watched; page 2 shows the most the
// sysop's time keys give, counted from the door's start, not from midnight.
TEST(DoorFlagsTest, WithoutADropFileTheTimeLeftCountsFromTheStart) {
  for (bool missing_file : {true, false}) {
    SCOPED_TRACE(missing_file ? "no drop file" : "an unreadable drop file and -L");
    Bbs bbs;
    if (!missing_file) bbs.Put("PCEDOOR.DA0", "short");
    SimConfig config = bbs.Config(missing_file ? "" : " -L");
    config.hour = 9;
    config.minute = 16;
    std::string min_at_start, min_later;
    RunInDoor(config, [&] {
      DoorInit();
      EXPECT_FALSE(door.time_limit_watch);
      ShowBarPage(2);
      min_at_start = SimScreenRow(1).substr(0, 10);
      SimAdvance(5 * 60 * 1000000ull);
      ShowBarPage(2);
      min_later = SimScreenRow(1).substr(0, 10);
    });
    EXPECT_EQ(min_at_start, " Min [999]");
    EXPECT_EQ(min_later, " Min [994]");
  }
}

TEST(DoorFlagsTest, TheTimeLimitAndTheStartTimeComeWithTheDropFile) {
  Bbs bbs;
  // The limit is signed: a caller already 7 minutes over stays at -7 instead of becoming 65529,
  // and the watch is still on.
  bbs.Put("PCEDOOR.DA0", Record(false, true, -7));
  SimConfig config = bbs.Config("");
  config.hour = 23;
  config.minute = 47;
  config.second = 59;
  Started s = Start(config);
  EXPECT_EQ(s.state.time_limit, -7);
  EXPECT_EQ(s.state.start_hour, 23);
  EXPECT_EQ(s.state.start_minute, 47);
  EXPECT_TRUE(s.state.time_limit_watch);
}

TEST(DoorFlagsTest, TheScreenModeAndAttributeAreSavedAndMode7IsMonochrome) {
  Bbs bbs;
  // No host files are needed, since the screen is saved in local mode too.
  for (bool colour : {true, false}) {
    SimConfig config = bbs.Config("");
    config.colour = colour;
    DoorState state{};
    RunInDoor(config, [&] {
      // Set before DoorInit, which has to save the attribute it finds before it prints or changes
      // anything.
      text_attr = 0x1E;
      DoorInit();
      state = door;
    });
    // 3 is the BIOS mode for 80-column colour text and 7 the one for monochrome text.
    EXPECT_EQ(state.saved_screen_mode, colour ? 3 : 7);
    EXPECT_EQ(state.saved_text_attribute, 0x1E);
    EXPECT_EQ(state.monochrome, !colour);
  }
}

// ---- Theme colours ----

TEST(ThemeColourTest, FromTheConfigurationWhenItWasReadOtherwiseBuilt) {
  Bbs bbs;
  std::string config = ConfigRecord();
  // Four theme colours lie 11 bytes apart from 1920 on, and the two chat colours follow much later
  // at 3662 and 3673. They are not one table, so each index needs its own offset.
  const size_t offsets[] = {1920, 1931, 1942, 1953, 3662, 3673};
  // Each colour gets a different number, 40 to 45, so two that were swapped would be noticed.
  for (int i = 0; i < 6; ++i) PutText(config, offsets[i], "\x1b[" + std::to_string(40 + i) + "m");
  bbs.Put("EXPRESS.CF0", config);
  bbs.Put("PCEDOOR.DA0", Record(false, true, 10));
  std::vector<std::string> read, built;
  auto take = [](std::vector<std::string>& into) {
    for (int i = 0; i < kThemeColours; ++i) into.push_back(ToStd(ThemeColourText(i)));
  };
  RunInDoor(bbs.Config(""), [&] {
    DoorInit();
    take(read);
  });
  for (int i = 0; i < 6; ++i) EXPECT_EQ(read[i], "\x1b[" + std::to_string(40 + i) + "m") << i;

  // Without the configuration file the six are built, whatever they held before.
  std::filesystem::remove(bbs.root.path() + "/BBS/EXPRESS.CF0");
  RunInDoor(bbs.Config(""), [&] {
    // Junk is put in first so that the expected values can only come from DoorInit and not from an
    // earlier start.
    for (int i = 0; i < kThemeColours; ++i) SetThemeColour(i, StrFrom("junk"));
    DoorInit();
    take(built);
  });
  // Each sequence begins with 0, which clears the attributes before it, so a bright colour does
  // not leak into the next one.
  const std::vector<std::string> expected = {"\x1b[0;37m", "\x1b[0;1;34m", "\x1b[0;1;37m",
                                             "\x1b[0;34m", "\x1b[0;1;33m", "\x1b[0;1;36m"};
  EXPECT_EQ(built, expected);
}

// ---- The conference record ----

TEST(ReadConferenceTest, RecordKMinusOneAndThePreviousNameWhereThereIsNone) {
  Bbs bbs;
  std::string file;
  for (const char* name : {"Main", "Games", "Files"}) {
    // The bytes behind each name are random, so the name must end where its length byte says and
    // not at a zero.
    std::string r = RandomBytes(718, 7);
    PutText(r, 0, name);
    file += r;
  }
  bbs.Put("CONFER.CFG", file);
  std::vector<std::string> names;
  RunInDoor(bbs.Config(""), [&] {
    DoorInit();
    auto read = [&](uint8_t k) {
      ReadConference(k);
      names.push_back(ToStd(ReadText(conference::kName)));
    };
    // Record k starts at (k - 1) * 718, so 2 reads at 718, and 0 is taken as the first record like
    // 1. The second 2 changes the name from Files to Games before 201 and 255, so the last two
    // results cannot be left over from 4 and 200.
    for (uint8_t k : {0, 2, 1, 3, 4, 200, 2, 201, 255}) read(k);
  });
  // 4 and 200 lie past the end of the three records, 201 and 255 above the limit: the name
  // read last stays.
  const std::vector<std::string> expected = {"Main",  "Games", "Main",  "Files", "Files",
                                             "Files", "Games", "Games", "Games"};
  EXPECT_EQ(names, expected);
}

TEST(ReadConferenceTest, AMissingOrLockedFileKeepsTheRecord) {
  Bbs bbs;
  std::string r(718, '\0');
  PutText(r, 0, "Main");
  bbs.Put("CONFER.CFG", r);
  std::string after_lock, after_missing;
  int opens = 0;
  SimRunResult result = RunInDoor(bbs.Config(""), [&] {
    DoorInit();
    // A successful read comes first, so there is a record for the failed ones to keep.
    ReadConference(1);
    uint16_t handle = 0;
    ASSERT_EQ(DosOpen("C:\\BBS\\CONFER.CFG", 0x12, &handle), 0);
    CountOpens("CONFER.CFG");
    // Offset 0 holds the length, so offset 1 is the first letter and Main becomes Xain in memory
    // only. Any read that went through would bring Main back.
    WriteByte(ByteField{HostRecordId::kConference, 1}, 'X');
    ReadConference(1);
    opens = OpensCounted();
    after_lock = ToStd(ReadText(conference::kName));
    // The lock is released before the file is removed, so the last read fails for the missing file
    // and not for the lock.
    DosClose(handle);
    std::filesystem::remove(bbs.root.path() + "/BBS/CONFER.CFG");
    ReadConference(1);
    after_missing = ToStd(ReadText(conference::kName));
  });
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(opens, 21);
  EXPECT_EQ(after_lock, "Xain");
  EXPECT_EQ(after_missing, "Xain");
}

}  // namespace
