// The text drop files of the boards that are not Pc-Express: DOOR.SYS and DORINFOn.DEF, as a
// board writes them for a node, read by the parser and by the door's start; what reaches the
// caller record; what the end writes back; and the port such a file names, opened through a
// FOSSIL driver when one answers for it, watched on the modem inputs that were on at the open.
#include "runtime/drop_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "comm/fossil.h"
#include "comm/port.h"
#include "comm/serial_start.h"
#include "platform/host/fossil_model.h"
#include "platform/host/sim.h"
#include "platform/host/uart_model.h"
#include "rtl/system.h"
#include "runtime/call_watch.h"
#include "runtime/door_init.h"
#include "runtime/door_port.h"
#include "runtime/door_state.h"
#include "runtime/host_records.h"
#include "runtime/remote_port.h"
#include "runtime/termination.h"
#include "tests/rtl/program_runner.h"
#include "tests/rtl/short_text.h"
#include "tests/runtime/door_fixture.h"

namespace {

// ---- Files as boards write them ----

std::string Join(const std::vector<std::string>& lines, const std::string& end) {
  // The end goes after each line, the last one too, so text that a test appends (an "x", a Ctrl-Z)
  // starts a line of its own. No lines at all give an empty text.
  std::string s;
  for (const std::string& l : lines) s += l + end;
  return s;
}

// The 52 lines of a newer DOOR.SYS for a caller on COM1 at 38400, the port locked at 115200.
std::vector<std::string> DoorSysLines() {
  return {"COM1:",
          "38400",
          "8",
          "1",
          "115200",
          "Y",
          "Y",
          "Y",
          "Y",
          "Jane Caller",
          "Leeds, UK",
          "0113 496 0000",
          "0113 496 0001",
          "SECRET",
          "110",
          "42",
          "12/30/26",
          "2700",
          "45",
          "GR",
          "24",
          "N",
          "1,2,3",
          "1",
          "12/31/99",
          "17",
          "Z",
          "5",
          "9",
          "0",
          "9999",
          "04/01/80",
          "C:\\BBS\\MAIN",
          "C:\\BBS\\GEN",
          "Sam Sysop",
          "Janey",
          "00:00",
          "Y",
          "N",
          "Y",
          "7",
          "0",
          "12/29/26",
          "11:05",
          "21:40",
          "99",
          "0",
          "1200",
          "3400",
          "Knows the way",
          "3",
          "77"};
}

// Port, rate, name, level and minutes all differ from those in DoorSysLines, so a test with both
// files in one directory can tell which of them was read. The names of sysop and caller take two
// lines each here, which the parser has to join with a space.
std::vector<std::string> DorinfoLines() {
  return {"Dark Side BBS",
          "Sam",
          "Sysop",
          "COM2",
          "57600 BAUD,N,8,1",
          "0",
          "JANE",
          "CALLER",
          "Leeds UK",
          "1",
          "60",
          "33",
          "-1"};
}

// One row of a parser table: `what` labels a failure, `text` is the whole file and `fault` the
// result expected from Parse.
struct ParseCase {
  const char* what;
  std::string text;
  TextDropFormat format;
  DropFileFault fault;
};

// Runs a whole parse, begin to finish, and leaves the fields in *p for the caller to look at. With
// `piece` 0 the text goes in at one go; otherwise in chunks of that size with a shorter last one,
// so 10 bytes in pieces of 4 arrive as 4, 4 and 2.
DropFileFault Parse(const std::string& text, TextDropFormat format, DropFileParser* p,
                    size_t piece = 0) {
  DropFileBegin(p, format);
  if (piece == 0) piece = text.size() == 0 ? 1 : text.size();
  for (size_t at = 0; at < text.size(); at += piece) {
    const size_t n = std::min(piece, text.size() - at);
    // The length is passed as 16 bits, so a piece must stay below 65536 bytes; a longer one would
    // be cut short without notice.
    DropFileFeed(p, text.data() + at, uint16_t(n));
  }
  return DropFileFinish(p);
}

// `line` counts from 1 and must exist in the file, as nothing checks it. The lines come in by
// value, so the caller's own list stays as it was.
std::string With(std::vector<std::string> lines, size_t line, const std::string& value,
                 const std::string& end = "\r\n") {
  lines[line - 1] = value;
  return Join(lines, end);
}

// The same replacement as With, but it gives back the lines rather than the text, so that a second
// change can be made on top: With(Set(lines, 5, "Y"), 1, "COM0:") alters two lines of one file.
std::vector<std::string> Set(std::vector<std::string> lines, size_t line,
                             const std::string& value) {
  lines[line - 1] = value;
  return lines;
}

// The last line kept still has its line end. A count above the number of lines would add empty
// lines instead of cutting.
std::string Cut(std::vector<std::string> lines, size_t count, const std::string& end = "\r\n") {
  lines.resize(count);
  return Join(lines, end);
}

TEST(DropFileParserTest, DoorSysLongFormGivesEveryFieldTheDoorUses) {
  DropFileParser p;
  ASSERT_EQ(Parse(Join(DoorSysLines(), "\r\n"), TextDropFormat::kDoorSys, &p), DropFileFault::kOk);
  const DropFileFields& f = p.fields;
  EXPECT_EQ(f.port, 1);
  EXPECT_EQ(f.line.caller_rate, 38400);
  EXPECT_EQ(f.line.port_rate, 115200);
  EXPECT_EQ(f.line.data_bits, 8);
  EXPECT_EQ(f.node, 1);
  EXPECT_EQ(ToStd(f.user_name), "Jane Caller");
  EXPECT_EQ(ToStd(f.location), "Leeds, UK");
  EXPECT_EQ(ToStd(f.phone), "0113 496 0000");
  EXPECT_EQ(f.security_level, 110);
  EXPECT_EQ(f.calls, 42);
  EXPECT_EQ(ToStd(f.last_call_date), "12/30/26");
  EXPECT_EQ(f.minutes_left, 45);
  EXPECT_TRUE(f.ansi);
  EXPECT_EQ(f.page_length, 24);
  EXPECT_EQ(f.uploads, 5);
  EXPECT_EQ(f.downloads, 9);
  EXPECT_EQ(ToStd(f.birth_date), "04/01/80");
  EXPECT_EQ(ToStd(f.sysop_name), "Sam Sysop");
  EXPECT_EQ(ToStd(f.last_call_time), "21:40");
  EXPECT_EQ(f.kilobytes_up, 1200);
  EXPECT_EQ(f.kilobytes_down, 3400);
  EXPECT_EQ(ToStd(f.comment), "Knows the way");
  EXPECT_EQ(f.messages, 77);
  EXPECT_EQ(f.lines, 52);
}

TEST(DropFileParserTest, FormsLineEndsAndDamagedLines) {
  const auto D = TextDropFormat::kDoorSys;
  const auto R = TextDropFormat::kDorinfo;
  const auto ok = DropFileFault::kOk;
  // Most rows change one thing in a good file, so the fault can come from that alone. The rows
  // around the limits fix the shortest forms: 31 lines for DOOR.SYS and 12 for DORINFO pass, 30
  // and 11 do not. In the Ctrl-Z row 31 good lines follow the mark, yet the file counts as ending
  // after 19. A bad port, rate, node, level or minutes value refuses the file, while a bad call
  // count is let through.
  const std::vector<ParseCase> cases = {
      {"DOOR.SYS, 52 lines, LF", Join(DoorSysLines(), "\n"), D, ok},
      {"DOOR.SYS, 31 lines", Cut(DoorSysLines(), 31), D, ok},
      {"DOOR.SYS, 31 lines, LF, no end on the last", Cut(DoorSysLines(), 31, "\n") + "x", D, ok},
      {"DOOR.SYS, 30 lines", Cut(DoorSysLines(), 30), D, DropFileFault::kMissingLine},
      {"DOOR.SYS, empty", "", D, DropFileFault::kMissingLine},
      {"DOOR.SYS, a Ctrl-Z at line 20", Cut(DoorSysLines(), 19) + "\x1a" + Cut(DoorSysLines(), 31),
       D, DropFileFault::kMissingLine},
      {"port without colon", With(DoorSysLines(), 1, "com2"), D, ok},
      {"port COM9", With(DoorSysLines(), 1, "COM9:"), D, DropFileFault::kBadPort},
      {"port a word", With(DoorSysLines(), 1, "LOCAL"), D, DropFileFault::kBadPort},
      {"port COMX", With(DoorSysLines(), 1, "COMX:"), D, DropFileFault::kBadPort},
      {"caller rate a word", With(DoorSysLines(), 2, "fast"), D, DropFileFault::kBadNumber},
      {"old 19200 flag Y", With(DoorSysLines(), 5, "Y"), D, ok},
      {"locked rate a word", With(DoorSysLines(), 5, "maybe"), D, DropFileFault::kBadNumber},
      {"node empty", With(DoorSysLines(), 4, ""), D, DropFileFault::kBadNumber},
      {"level too big", With(DoorSysLines(), 15, "70000"), D, DropFileFault::kBadNumber},
      {"minutes empty", With(DoorSysLines(), 19, " "), D, DropFileFault::kBadNumber},
      {"minutes negative", With(DoorSysLines(), 19, "-5"), D, ok},
      {"a count that is not a number costs only the count", With(DoorSysLines(), 16, "many"), D,
       ok},
      {"DORINFO, 13 lines", Join(DorinfoLines(), "\r\n"), R, ok},
      {"DORINFO, LF", Join(DorinfoLines(), "\n"), R, ok},
      {"DORINFO, 12 lines", Cut(DorinfoLines(), 12), R, ok},
      {"DORINFO, 11 lines", Cut(DorinfoLines(), 11), R, DropFileFault::kMissingLine},
      {"DORINFO, port COM0", With(DorinfoLines(), 4, "COM0"), R, ok},
      {"DORINFO, port junk", With(DorinfoLines(), 4, "2"), R, DropFileFault::kBadPort},
      {"DORINFO, rate junk", With(DorinfoLines(), 5, "BAUD,N,8,1"), R, DropFileFault::kBadNumber},
      {"DORINFO, graphics junk", With(DorinfoLines(), 10, "ANSI"), R, DropFileFault::kBadNumber},
      {"DORINFO, minutes junk", With(DorinfoLines(), 12, "lots"), R, DropFileFault::kBadNumber},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each text is parsed twice with separate parsers, once whole and once byte by byte, which
    // puts a piece boundary inside each CR LF and each number.
    DropFileParser whole, bytes;
    EXPECT_EQ(Parse(c.text, c.format, &whole), c.fault);
    // The pieces the text comes in change nothing.
    EXPECT_EQ(Parse(c.text, c.format, &bytes, 1), c.fault);
    // These are compared for the refused files as well, so what a parser holds after a fault must
    // not depend on the pieces either.
    EXPECT_EQ(whole.fields.lines, bytes.fields.lines);
    EXPECT_EQ(whole.fields.minutes_left, bytes.fields.minutes_left);
  }
}

TEST(DropFileParserTest, WhatEachFormOfAFieldMeans) {
  DropFileParser p;
  ASSERT_EQ(
      Parse(With(Set(DoorSysLines(), 5, "Y"), 1, "COM0:", "\n"), TextDropFormat::kDoorSys, &p),
      DropFileFault::kOk);
  EXPECT_EQ(p.fields.port, 0);  // local
  EXPECT_EQ(p.fields.line.port_rate, 19200);
  ASSERT_EQ(Parse(With(DoorSysLines(), 5, "N"), TextDropFormat::kDoorSys, &p), DropFileFault::kOk);
  // N leaves the port rate at 0, meaning not locked; the door's start then has to fall back on the
  // caller's rate.
  EXPECT_EQ(p.fields.line.port_rate, 0);
  // NG is no ANSI, unless the newer line 39 says the terminal has it; 7E is the 7E1 caller.
  std::vector<std::string> ng = DoorSysLines();
  ng[19] = "NG";
  ng[38] = "N";
  ng[2] = "7";
  ASSERT_EQ(Parse(Join(ng, "\r\n"), TextDropFormat::kDoorSys, &p), DropFileFault::kOk);
  EXPECT_FALSE(p.fields.ansi);
  EXPECT_EQ(p.fields.line.data_bits, 7);
  EXPECT_EQ(p.fields.line.parity, 2);
  ng[38] = "Y";
  ASSERT_EQ(Parse(Join(ng, "\r\n"), TextDropFormat::kDoorSys, &p), DropFileFault::kOk);
  EXPECT_TRUE(p.fields.ansi);
  // Ten-character dates keep the eight the caller record holds.
  ASSERT_EQ(Parse(With(DoorSysLines(), 17, "12-30-2026"), TextDropFormat::kDoorSys, &p),
            DropFileFault::kOk);
  EXPECT_EQ(ToStd(p.fields.last_call_date), "12-30-26");

  ASSERT_EQ(Parse(Join(DorinfoLines(), "\r\n"), TextDropFormat::kDorinfo, &p), DropFileFault::kOk);
  EXPECT_EQ(ToStd(p.fields.bbs_name), "Dark Side BBS");
  EXPECT_EQ(ToStd(p.fields.sysop_name), "Sam Sysop");
  EXPECT_EQ(p.fields.port, 2);
  EXPECT_EQ(p.fields.line.port_rate, 57600);
  EXPECT_EQ(p.fields.line.caller_rate, 57600);
  EXPECT_EQ(ToStd(p.fields.user_name), "JANE CALLER");
  EXPECT_EQ(ToStd(p.fields.location), "Leeds UK");
  EXPECT_TRUE(p.fields.ansi);
  EXPECT_EQ(p.fields.security_level, 60);
  EXPECT_EQ(p.fields.minutes_left, 33);
  // The file as it stands has 1 on the graphics line, so together with these two values and the 0
  // below, 0 to 3 are all covered; only 0 means no ANSI.
  for (const char* graphics : {"2", "3"}) {
    ASSERT_EQ(Parse(With(DorinfoLines(), 10, graphics), TextDropFormat::kDorinfo, &p),
              DropFileFault::kOk);
    EXPECT_TRUE(p.fields.ansi) << graphics;
  }
  ASSERT_EQ(
      Parse(With(Set(DorinfoLines(), 10, "0"), 5, "2400 BAUD,E,7,1"), TextDropFormat::kDorinfo, &p),
      DropFileFault::kOk);
  EXPECT_FALSE(p.fields.ansi);
  EXPECT_EQ(p.fields.line.port_rate, 2400);
  EXPECT_EQ(p.fields.line.parity, 2);
  EXPECT_EQ(p.fields.line.data_bits, 7);
}

TEST(DropFileNameTest, TheFormatComesFromTheLastPartOfThePath) {
  struct Case {
    const char* path;
    TextDropFormat format;
    // The node that the file name carries, or -1 where none is expected; the node is then not
    // checked.
    int node;
  };
  const Case cases[] = {
      {"DOOR.SYS", TextDropFormat::kDoorSys, -1},
      {"c:\\node1\\door.sys", TextDropFormat::kDoorSys, -1},
      {"D:DOOR.SYS", TextDropFormat::kDoorSys, -1},
      {"C:\\NODE1\\DORINFO1.DEF", TextDropFormat::kDorinfo, 1},
      {"dorinfo0.def", TextDropFormat::kDorinfo, 0},
      {"DORINFOB.DEF", TextDropFormat::kDorinfo, 11},
      {"C:\\DOOR.SYS\\X", TextDropFormat::kNone, -1},
      {"DOOR.SYSX", TextDropFormat::kNone, -1},
      {"DORINFO.DEF", TextDropFormat::kNone, -1},
      {"DORINFO!.DEF", TextDropFormat::kNone, -1},
      {"PCEDOOR.DA1", TextDropFormat::kNone, -1},
  };
  for (const Case& c : cases) {
    // The start value is one that no row expects, so a call that leaves the node unwritten fails
    // the check, even for node 0. After 9 the names go on with letters: A would be 10, and
    // DORINFOB gives 11.
    uint8_t node = 99;
    EXPECT_EQ(TextDropFormatOfName(StrFrom(c.path), &node), c.format) << c.path;
    if (c.node >= 0) EXPECT_EQ(node, c.node) << c.path;
  }
}

// ---- The door's start and end on a board's node directory ----

struct Node {
  // The directory that stands for drive C: in the simulated PC, so NODE1 below it is C:\NODE1 to
  // the door. Each test builds its own Node and starts from empty directories.
  TempDosRoot root;
  Node() {
    std::filesystem::create_directories(root.path() + "/NODE1");
    std::filesystem::create_directories(root.path() + "/EMPTY");
    std::filesystem::create_directories(root.path() + "/BBS");
  }
  // The bytes go to the file as given, so line ends and a closing Ctrl-Z are the test's own
  // choice.
  void Put(const std::string& name, const std::string& bytes) const {
    root.WriteFile("NODE1/" + name, bytes);
  }
  std::string Get(const std::string& name) const { return root.ReadFile("NODE1/" + name); }
  // The tail is the command line after the program name and begins with its space, as DOS hands it
  // over. PCEXPRESS is set in each run, so a board's named file has to win over that directory.
  SimConfig Config(const std::string& tail) const {
    SimConfig c = root.Config();
    c.command_tail = tail;
    c.environment.push_back("PCEXPRESS=C:\\BBS");
    return c;
  }
};

// The counter is shared by the runs of this program, so Start sets it to 0 before each DoorInit
// and copies it into the result afterwards.
int port_opens;
void CountPortOpen() {
  ++port_opens;
}

// What a start left behind, copied while the door's memory is still there. If DoorInit ends the
// program instead of returning, only `result` is filled and the rest keeps these defaults, so look
// at the exit code first.
struct Started {
  SimRunResult result;
  DoorState state;
  int port_opens = 0;
  std::string user_name, location, bbs_name, sysop_name;
  uint16_t level = 0;
  uint8_t port = 0, node = 0, local_byte = 0;
  int32_t connect_rate = 0, port_rate = 0;
};

// DoorInit with the port step counted instead of run; then `after` (the door's run) if given.
Started Start(const SimConfig& config, const std::function<void()>& after = nullptr) {
  Started s;
  s.result = RunInDoor(config, [&] {
    port_opens = 0;
    door_port_steps.open_door_port = CountPortOpen;
    // No port is really opened in these runs, so there is no step to close one.
    door_port_steps.close_door_port = nullptr;
    DoorInit();
    // Copied before `after` runs, so the state is that of the start, whatever the door's run
    // changes later.
    s.state = door;
    s.port_opens = port_opens;
    s.user_name = ToStd(ReadText(caller::kUserName));
    s.location = ToStd(ReadText(caller::kLocation));
    s.bbs_name = ToStd(ReadText(config::kBbsName));
    s.sysop_name = ToStd(ReadText(config::kSysopName));
    s.level = ReadWord(caller::kSecurityLevel);
    s.port = ReadByte(caller::kSerialPort);
    s.node = ReadByte(caller::kNode);
    s.local_byte = ReadByte(caller::kLocalCall);
    s.connect_rate = ReadLong(caller::kConnectRate);
    s.port_rate = ReadLong(caller::kPortRate);
    // This has to come last: `after` may end the program with Halt or DoorHangUp, and nothing
    // below it would run then.
    if (after) after();
  });
  return s;
}

TEST(TextDropFileStartTest, ANamedDoorSysOrDorinfoIsTheCall) {
  Node node;
  node.Put("DOOR.SYS", Join(DoorSysLines(), "\r\n"));
  node.Put("DORINFO1.DEF", Join(DorinfoLines(), "\r\n"));
  // Pc-Express files in PCEXPRESS are not looked at when a board names its own file.
  node.root.WriteFile("BBS/PCEDOOR.DA0", std::string(1704, '\x55'));
  // A file name, a directory with and without the backslash, and a directory behind an option.
  // Both drop files are in the directory, and the name and rates checked below show that DOOR.SYS
  // is taken before DORINFO1.DEF.
  for (const char* tail : {" C:\\NODE1\\DOOR.SYS", " c:\\node1", " C:\\NODE1\\", " -Q C:\\NODE1"}) {
    SCOPED_TRACE(tail);
    Started s = Start(node.Config(tail));
    EXPECT_EQ(s.result.exit_code, 0);
    EXPECT_FALSE(s.state.local_mode);
    EXPECT_TRUE(s.state.ansi);
    EXPECT_TRUE(s.state.carrier_watch);
    EXPECT_TRUE(s.state.time_limit_watch);
    EXPECT_EQ(s.state.time_limit, 45);
    EXPECT_EQ(s.port_opens, 1);
    EXPECT_EQ(s.user_name, "Jane Caller");
    EXPECT_EQ(s.location, "Leeds, UK");
    EXPECT_EQ(s.sysop_name, "Sam Sysop");
    // DOOR.SYS as written here has no line with the board's name, so the name stays empty rather
    // than being taken from the DORINFO1.DEF beside it.
    EXPECT_EQ(s.bbs_name, "");
    EXPECT_EQ(s.level, 110);
    EXPECT_EQ(s.port, 1);
    EXPECT_EQ(s.node, 1);
    EXPECT_EQ(s.connect_rate, 38400);
    EXPECT_EQ(s.port_rate, 115200);
  }
  // The Pc-Express file was neither read as the call nor written at the end.
  EXPECT_EQ(node.root.ReadFile("BBS/PCEDOOR.DA0"), std::string(1704, '\x55'));
  Started d = Start(node.Config(" C:\\NODE1\\DORINFO1.DEF"));
  EXPECT_EQ(d.result.exit_code, 0);
  EXPECT_FALSE(d.state.local_mode);
  EXPECT_EQ(d.port_opens, 1);
  EXPECT_EQ(d.user_name, "JANE CALLER");
  EXPECT_EQ(d.bbs_name, "Dark Side BBS");
  EXPECT_EQ(d.sysop_name, "Sam Sysop");
  EXPECT_EQ(d.level, 60);
  EXPECT_EQ(d.port, 2);
  // No line of DORINFO holds the node; it is the digit in the file's name.
  EXPECT_EQ(d.node, 1);
  EXPECT_EQ(d.state.time_limit, 33);
  EXPECT_EQ(d.port_rate, 57600);
}

TEST(TextDropFileStartTest, TheCurrentDirectoryAndADriveNameAreDirectoriesToo) {
  Node node;
  node.root.WriteFile("DOOR.SYS", Join(DoorSysLines(), "\r\n"));
  // The file lies in the root of the drive, so the current directory, the bare drive name and the
  // root path all have to lead to it.
  for (const char* tail : {" .", " C:", " C:\\"}) {
    SCOPED_TRACE(tail);
    Started s = Start(node.Config(tail));
    EXPECT_EQ(s.result.exit_code, 0);
    EXPECT_EQ(s.user_name, "Jane Caller");
    EXPECT_EQ(s.port_opens, 1);
  }
}

TEST(TextDropFileStartTest, ComZeroIsALocalSession) {
  Node node;
  node.Put("DOOR.SYS", With(DoorSysLines(), 1, "COM0:"));
  node.Put("DORINFO1.DEF", With(DorinfoLines(), 4, "COM0"));
  for (const char* tail : {" C:\\NODE1\\DOOR.SYS", " C:\\NODE1\\DORINFO1.DEF"}) {
    SCOPED_TRACE(tail);
    Started s = Start(node.Config(tail));
    EXPECT_EQ(s.result.exit_code, 0);
    EXPECT_TRUE(s.state.local_mode);
    EXPECT_FALSE(s.state.carrier_watch);
    // Only the line is missing in a local session: the minutes in the file still limit the time,
    // while there is no carrier to watch.
    EXPECT_TRUE(s.state.time_limit_watch);
    EXPECT_EQ(s.port_opens, 0);
    EXPECT_EQ(s.local_byte, 1);
    // A local session's hang-up (a wrong password, the time-out) drops no line: not exit 0.
    EXPECT_EQ(Start(node.Config(tail), [] { DoorHangUp(); }).result.exit_code,
              kLocalNotPassedCode);
  }
}

TEST(TextDropFileStartTest, WordsThatNameNoDropFileAreCommandLineErrors) {
  Node node;
  node.Put("DOOR.SYS", Join(DoorSysLines(), "\r\n"));
  node.Put("README.TXT", "hello\r\n");
  // A drop file for node 2. Naming the directory does not find it, so C:\EMPTY is refused below as
  // if nothing were there.
  node.root.WriteFile("EMPTY/DORINFO2.DEF", Join(DorinfoLines(), "\r\n"));
  // In order: a directory that does not exist, one without a file the door looks for, a file of
  // another name, two paths, a stray word after and before a good path, and a file name with a
  // backslash behind it. A good file somewhere on the line does not save the rest.
  for (const char* tail : {" C:\\NODE2\\DOOR.SYS", " C:\\EMPTY", " C:\\NODE1\\README.TXT",
                           " C:\\NODE1\\DOOR.SYS C:\\NODE1\\DOOR.SYS", " C:\\NODE1 -A x",
                           " x C:\\NODE1", " C:\\NODE1\\DOOR.SYS\\"}) {
    SCOPED_TRACE(tail);
    Started s = Start(node.Config(tail));
    // Exit code 2 is an error in the command line; a file that is found but cannot be read gives
    // 3.
    EXPECT_EQ(s.result.exit_code, 2);
    EXPECT_NE(ScreenText().find("Invalid or missing value in -N:x."), std::string::npos);
  }
  EXPECT_EQ(node.Get("DOOR.SYS"), Join(DoorSysLines(), "\r\n"));
}

TEST(TextDropFileStartTest, AFileThatIsThereButDoesNotParseRefusesTheCall) {
  Node node;
  const std::vector<std::pair<const char*, std::string>> damaged = {
      {"DOOR.SYS", Cut(DoorSysLines(), 20)},
      {"DOOR.SYS", With(DoorSysLines(), 1, "COMA:")},
      {"DOOR.SYS", With(DoorSysLines(), 19, "soon")},
      {"DORINFO1.DEF", With(DorinfoLines(), 5, "fast")},
      {"DORINFO1.DEF", Cut(DorinfoLines(), 6)},
  };
  for (const auto& [name, text] : damaged) {
    SCOPED_TRACE(text);
    // Both files go before each round. A DOOR.SYS left from an earlier row would be found first,
    // and the damaged DORINFO1.DEF would not be looked at.
    std::filesystem::remove(node.root.path() + "/NODE1/DOOR.SYS");
    std::filesystem::remove(node.root.path() + "/NODE1/DORINFO1.DEF");
    node.Put(name, text);
    Started s = Start(node.Config(" C:\\NODE1"));
    EXPECT_EQ(s.result.exit_code, 3);
    EXPECT_EQ(s.port_opens, 0);
    EXPECT_NE(ScreenText().find(std::string("Cannot read the BBS file C:\\NODE1\\") + name),
              std::string::npos)
        << ScreenText();
    // The damaged file must come through byte for byte, both here and after the local run below.
    EXPECT_EQ(node.Get(name), text);
    // The sysop's -L runs it locally, as with a Pc-Express drop file.
    Started local = Start(node.Config(" C:\\NODE1 -L"));
    EXPECT_EQ(local.result.exit_code, 0);
    EXPECT_TRUE(local.state.local_mode);
    EXPECT_EQ(node.Get(name), text);
  }
}

// ---- The end ----

TEST(TextDropFileEndTest, DoorSysGetsTheLevelAndTimeLeftAndNothingElse) {
  struct Case {
    const char* what;
    const char* end;
    const char* tail;
    bool time_back;
  };
  const Case cases[] = {
      {"CR LF", "\r\n", " C:\\NODE1\\DOOR.SYS", true},
      {"LF", "\n", " C:\\NODE1\\DOOR.SYS", true},
      {"-T: the time is not the door's to write", "\r\n", " C:\\NODE1\\DOOR.SYS -T", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Node node;
    // The Ctrl-Z behind the last line is there to show that the rewrite keeps what follows the
    // lines, as well as the kind of line end.
    const std::string before = Join(DoorSysLines(), c.end) + "\x1a";
    node.Put("DOOR.SYS", before);
    Started s = Start(node.Config(c.tail), [] {
      // The sysop locks the caller out (level 0) and gives him ten minutes more; three
      // minutes pass.
      WriteWord(caller::kSecurityLevel, 0);
      door.time_limit = int16_t(door.time_limit + 10);
      // Simulated time runs in microseconds, so this is three minutes: 3 * 60 * 1000000.
      SimAdvance(3ull * 60 * 1000000);
      Halt(0);
    });
    EXPECT_EQ(s.result.exit_code, 0);
    std::vector<std::string> lines = DoorSysLines();
    lines[14] = "0";
    if (c.time_back) {
      lines[17] = std::to_string(52 * 60);
      lines[18] = "52";
    }
    // The whole file is compared, so a change to any other line fails as well.
    EXPECT_EQ(node.Get("DOOR.SYS"), Join(lines, c.end) + "\x1a");
  }
}

TEST(TextDropFileEndTest, DorinfoAndRefusedFilesAreNeverWritten) {
  Node node;
  const std::string dorinfo = Join(DorinfoLines(), "\r\n");
  node.Put("DORINFO1.DEF", dorinfo);
  Started s = Start(node.Config(" C:\\NODE1\\DORINFO1.DEF"), [] {
    // The same change that is written back to a DOOR.SYS; here it must leave no trace, neither in
    // DORINFO1.DEF nor in a new file of another format.
    WriteWord(caller::kSecurityLevel, 0);
    Halt(0);
  });
  EXPECT_EQ(s.result.exit_code, 0);
  EXPECT_EQ(node.Get("DORINFO1.DEF"), dorinfo);
  EXPECT_FALSE(node.root.Exists("NODE1/DOOR.SYS"));
  EXPECT_FALSE(node.root.Exists("BBS/PCEDOOR.DA0"));
}

// ---- The port ----

struct PortRun {
  SimRunResult result;
  bool fossil_initialised = false;
  int fossil_inits = 0;
  uint16_t divisor = 0;
  uint8_t lcr = 0;
  // Set as the last step of the run, so it stays false when the start or `during` ends the
  // program. The chip and FOSSIL values above mean something only if DoorInit came back.
  bool returned = false;
};

// DoorInit on a line of the simulated PC: a UART at COM1 with the given inputs, and a FOSSIL
// driver for `fossil_port` when it is 0-7. `during` runs after the start.
PortRun OpenOn(const Node& node, const std::string& tail, bool dcd, bool dsr, int fossil_port,
               bool signature = true, const std::function<void(UartModel*)>& during = nullptr) {
  PortRun out;
  out.result = RunInDoor(node.Config(tail), [&] {
    SerialStart();
    RemotePortStart();
    // The chip and its inputs must be in place before DoorInit, because the inputs that are on
    // when the port opens decide what is watched afterwards.
    UartModel* uart = UartModelAttach(UartModelConfig());
    UartModelSetDcd(uart, dcd);
    UartModelSetDsr(uart, dsr);
    // Both a modem and DOSBox's null modem let the door send while the line is up.
    UartModelSetCts(uart, dcd || dsr);
    FossilModel* fossil = nullptr;
    // FOSSIL ports count from 0, so 0 is COM1; -1 leaves the machine without a driver.
    if (fossil_port >= 0) {
      FossilModelConfig config;
      config.port = uint8_t(fossil_port);
      config.signature = signature;
      fossil = FossilModelAttach(config);
      FossilModelSetCarrier(fossil, dcd);
    }
    DoorInit();
    if (fossil != nullptr) {
      out.fossil_initialised = FossilModelPeek(fossil).initialised;
      out.fossil_inits = FossilModelPeek(fossil).inits;
    }
    // Read before `during`, so the divisor and line control are those the start set, not what a
    // hang-up may leave.
    const UartModelState chip = UartModelPeek(uart);
    out.divisor = chip.divisor;
    out.lcr = chip.lcr;
    if (during) during(uart);
    out.returned = true;
  });
  return out;
}

TEST(TextDropFilePortTest, AFossilDriverThatAnswersForThePortIsUsedUnlessTheSysopSaysOtherwise) {
  Node node;
  node.Put("DOOR.SYS", Join(DoorSysLines(), "\r\n"));
  struct Case {
    const char* what;
    const char* tail;
    int fossil_port;
    bool signature;
    bool fossil_used;
  };
  const Case cases[] = {
      {"a FOSSIL for COM1", " C:\\NODE1", 0, true, true},
      {"-U: the UART all the same", " C:\\NODE1 -U", 0, true, false},
      {"a FOSSIL for COM2 only", " C:\\NODE1", 1, true, false},
      {"no signature at the handler", " C:\\NODE1", 0, false, false},
      {"-F with a driver that hides its signature", " C:\\NODE1 -F", 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PortRun r = OpenOn(node, c.tail, true, true, c.fossil_port, c.signature);
    EXPECT_TRUE(r.returned);
    EXPECT_EQ(r.fossil_initialised, c.fossil_used);
    if (!c.fossil_used) {
      // The UART runs the line at the locked rate of line 5, 8N1.
      EXPECT_EQ(r.divisor, 1);
      // The mask drops the top two bits of the line control register, break and divisor latch
      // access. The 3 that remains is 8 data bits, no parity and 1 stop bit.
      EXPECT_EQ(r.lcr & 0x3F, 0x03);
    }
  }
  // -F where no FOSSIL driver answers: the port does not open (2950's low byte).
  PortRun none = OpenOn(node, " C:\\NODE1 -F", true, true, -1);
  EXPECT_FALSE(none.returned);
  // An exit code is one byte, so 2950 (0x0B86) comes out as 0x86, which is 134.
  EXPECT_EQ(none.result.exit_code, kCommNoFossil & 0xFF);
}

TEST(TextDropFilePortTest, TheCallersRateWhenThePortIsNotLocked) {
  Node node;
  node.Put("DOOR.SYS", With(DoorSysLines(), 5, "N"));
  PortRun r = OpenOn(node, " C:\\NODE1", true, true, -1);
  EXPECT_TRUE(r.returned);
  // The divisor is 115200 over the rate: 115200 / 38400 = 3. A locked port would have given 1.
  EXPECT_EQ(r.divisor, 3);  // 38400
  node.Put("DOOR.SYS", With(Set(DoorSysLines(), 5, "N"), 3, "7"));
  r = OpenOn(node, " C:\\NODE1", true, true, -1);
  // 0x1A is binary 011010: the low bits 10 are 7 data bits, the clear bit 2 is one stop bit, and
  // bits 3 and 4 turn parity on and make it even.
  EXPECT_EQ(r.lcr & 0x3F, 0x1A);  // 7 data bits, even parity, 1 stop bit
}

TEST(TextDropFilePortTest, ANullModemLineIsWatchedOnDsr) {
  Node node;
  node.Put("DOOR.SYS", Join(DoorSysLines(), "\r\n"));
  // A modem (DCD and DSR on) and a null-modem line (DSR only) both start; a line with neither
  // has no caller.
  EXPECT_TRUE(OpenOn(node, " C:\\NODE1", true, true, -1).returned);
  EXPECT_TRUE(OpenOn(node, " C:\\NODE1", false, true, -1).returned);
  PortRun dead = OpenOn(node, " C:\\NODE1", false, false, -1);
  EXPECT_FALSE(dead.returned);
  EXPECT_EQ(dead.result.exit_code, kNoCarrierExitCode);
  // The connection behind the null modem closes: DSR goes, and with it the caller.
  bool watched_on = false;
  // The first WatchCarrier must come back although DCD is off, which is what watched_on proves.
  // The second, after DSR has dropped, must end the door, so `returned` stays false.
  PortRun gone = OpenOn(node, " C:\\NODE1", false, true, -1, true, [&](UartModel* uart) {
    WatchCarrier();
    watched_on = true;
    UartModelSetDsr(uart, false);
    SimAdvance(1000);
    WatchCarrier();
  });
  EXPECT_TRUE(watched_on);
  EXPECT_FALSE(gone.returned);
  EXPECT_EQ(gone.result.exit_code, kNoCarrierExitCode);
  // On a modem line DSR dropping alone is a caller gone too (a modem set to drop DSR with the
  // carrier); DCD dropping certainly is.
  PortRun modem = OpenOn(node, " C:\\NODE1", true, true, -1, true, [&](UartModel* uart) {
    UartModelSetDcd(uart, false);
    SimAdvance(1000);
    WatchCarrier();
  });
  EXPECT_EQ(modem.result.exit_code, kNoCarrierExitCode);
}

TEST(TextDropFilePortTest, AHangUpThatLeavesANullModemCallerOnTheLineIsNeverAPass) {
  Node node;
  node.Put("DOOR.SYS", Join(DoorSysLines(), "\r\n"));
  struct Case {
    const char* what;
    bool dsr_follows_dtr;  // the far end ends the connection when the door lowers DTR
    int exit_code;
  };
  const Case cases[] = {{"DTR reaches nobody", false, kLineStillUpCode},
                        {"the far end hangs up on DTR", true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Kept from inside the run, because what the door sent is looked at after it has ended.
    UartModel* line = nullptr;
    PortRun r = OpenOn(node, " C:\\NODE1", false, true, -1, true, [&](UartModel* uart) {
      line = uart;
      if (c.dsr_follows_dtr) {
        UartModelObserver observer;
        observer.context = uart;
        observer.modem_control = [](void* context, uint8_t mcr) {
          // Bit 0 of the modem control register is DTR. When the door lowers it, the far end
          // closes the connection, and the null modem shows that as DSR going off.
          if (!(mcr & 0x01)) UartModelSetDsr(static_cast<UartModel*>(context), false);
        };
        UartModelSetObserver(uart, observer);
      }
      DoorHangUp();
    });
    // A null pointer here means that the start ended the program before the hang-up was tried.
    ASSERT_NE(line, nullptr);
    const std::string sent = UartModelTransmittedText(line);
    // Only a line seen to go down may end with 0. With DSR still on the caller is still there, and
    // the exit code has to tell the board so.
    EXPECT_EQ(r.result.exit_code, c.exit_code);
    // No modem command goes to a caller on a null-modem line.
    EXPECT_EQ(sent.find("ATH"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("+++"), std::string::npos) << sent;
  }
}

}  // namespace
