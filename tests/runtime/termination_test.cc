// The door's end on the simulated PC: the exit routine's steps and their order, the error
// groups and texts, the run-time error report word for word, and the command-line and port
// start-up messages on the local screen only.
#include "runtime/termination.h"
#include "platform/bios_data.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos_services.h"
#include "platform/host/sim.h"
#include "rtl/console.h"
#include "rtl/system.h"
#include "rtl/textfile.h"
#include "runtime/call_watch.h"
#include "runtime/console.h"
#include "runtime/door_init.h"
#include "runtime/door_port.h"
#include "runtime/door_state.h"
#include "tests/rtl/program_runner.h"
#include "tests/runtime/door_fixture.h"
#include "tests/runtime/fake_caller.h"

namespace {

// Character 196 is the horizontal line of the PC character set. The widths belong together: 7, the
// 21 characters of "[ ERROR INFORMATION ]" and 37 make 65, so the two rules of the report are
// equally wide.
const std::string kRule7 = std::string(7, char(196));
const std::string kRule37 = std::string(37, char(196));
const std::string kRule65 = std::string(65, char(196));

// A DOS root with a C:\BBS directory for the two host files. The object outlives a run, so a test
// can write the files, run the door once or several times, and then compare the bytes left behind.
struct Bbs {
  TempDosRoot root;
  Bbs() { std::filesystem::create_directories(root.path() + "/BBS"); }
  void Put(const std::string& name, const std::string& bytes) const {
    root.WriteFile("BBS/" + name, bytes);
  }
  std::string Get(const std::string& name) const { return root.ReadFile("BBS/" + name); }
  // The tail is passed on as DOS would hold it, with its leading blank (" -T"). The environment
  // entry leads the door to C:\BBS, and the program path is the one that the error report must
  // print.
  SimConfig Config(const std::string& tail = "") const {
    SimConfig c = root.Config();
    c.command_tail = tail;
    c.environment.push_back("PCEXPRESS=C:\\BBS");
    c.program_path = "C:\\DOORS\\PASSDOOR.EXE";
    return c;
  }
  // Both host files, the drop file saying remote (or local) with `minutes` left.
  void Both(bool local_call, int16_t minutes, uint32_t seed = 1) {
    // The two records get different seeds, so they are not made from the same one; a test that
    // needs other bytes passes its own seed.
    Put("PCEDOOR.DA0", RandomCallerRecord(seed, local_call, minutes));
    Put("EXPRESS.CF0", RandomConfigRecord(seed + 1));
  }
};

// ---- DescribeError ----

struct ErrorCase {
  // An int rather than a byte, so that a case can hold a number above 255 (256 + 103 below) and
  // failure messages print it as a number.
  int code;
  const char* group;
  const char* text;
};

TEST(DescribeErrorTest, GroupsByRangeAndTextsByCode) {
  // Holds both edges of every range: 1 and 99, 100 and 149, 150 and 199, 200 and 249, with 0 and
  // 250 outside them all. A code without a text of its own still gets the group of its range. The
  // spelling of the texts is part of what is compared.
  const ErrorCase cases[] = {
      {0, "UNKNOWN ERROR", "Unkown."},
      {1, "DOS ERROR", "Unkown."},
      {2, "DOS ERROR", "File not found"},
      {3, "DOS ERROR", "Path not found"},
      {4, "DOS ERROR", "Too many open files"},
      {5, "DOS ERROR", "File access denied"},
      {6, "DOS ERROR", "Bad file handle"},
      {12, "DOS ERROR", "Bad file access code"},
      {15, "DOS ERROR", "Bad drive number"},
      {16, "DOS ERROR", "Can't remove current dir"},
      {17, "DOS ERROR", "Can't rename across drives"},
      {32, "DOS ERROR", "Unkown."},
      {99, "DOS ERROR", "Unkown."},
      {100, "I/O ERROR", "Disk read error, read past eof on Typed File"},
      {101, "I/O ERROR", "Disk write error"},
      {102, "I/O ERROR", "File not assigned"},
      {103, "I/O ERROR", "File not open"},
      {104, "I/O ERROR", "File not open for input"},
      {105, "I/O ERROR", "File not open for output"},
      {106, "I/O ERROR", "Bad numeric format"},
      {149, "I/O ERROR", "Unkown."},
      {150, "CRITICAL ERROR", "Disk is write-protected"},
      {151, "CRITICAL ERROR", "Unknown diskette unit"},
      {152, "CRITICAL ERROR", "Drive not ready"},
      {153, "CRITICAL ERROR", "Unknown command"},
      {154, "CRITICAL ERROR", "CRC error in data"},
      {155, "CRITICAL ERROR", "Bad drive request structure length"},
      {156, "CRITICAL ERROR", "Disk seek error"},
      {157, "CRITICAL ERROR", "Unknown diskette type"},
      {158, "CRITICAL ERROR", "Sector not found"},
      {159, "CRITICAL ERROR", "Printer out of paper"},
      {160, "CRITICAL ERROR", "Device write fault"},
      {161, "CRITICAL ERROR", "Device read fault"},
      {162, "CRITICAL ERROR", "Hardware failure"},
      {199, "CRITICAL ERROR", "Unkown."},
      {200, "FATAL ERROR", "Division by zero"},
      {201, "FATAL ERROR", "Range check"},
      {202, "FATAL ERROR", "Stack overflow"},
      {203, "FATAL ERROR", "Heap overflow (Not enough memory to run)"},
      {204, "FATAL ERROR", "Bad pointer operation"},
      {205, "FATAL ERROR", "Floating point overflow"},
      {206, "FATAL ERROR", "Floating point underflow"},
      {207, "FATAL ERROR", "Bad floating point operation"},
      {210, "FATAL ERROR", "Unkown."},
      {249, "FATAL ERROR", "Unkown."},
      {250, "UNKNOWN ERROR", "Unkown."},
      {255, "UNKNOWN ERROR", "Unkown."},
  };
  for (const ErrorCase& c : cases) {
    EXPECT_STREQ(ErrorGroup(uint8_t(c.code)), c.group) << c.code;
    EXPECT_STREQ(ErrorText(uint8_t(c.code)), c.text) << c.code;
  }
  // Codes of the table are unique: every one of 0-255 not listed above gives "Unkown.".
  int known = 0;
  for (int code = 0; code < 256; ++code)
    known += std::string(ErrorText(uint8_t(code))) != "Unkown.";
  // 9 DOS, 7 I/O, 13 critical and 8 fatal texts. A text added for a code that the table lacks
  // fails here, so a new one needs both a row above and a higher count.
  EXPECT_EQ(known, 37);
}

TEST(DescribeErrorTest, OneLineThroughTheDoorsConsole) {
  RunInDoor(SimConfig(), [] {
    ConnectFakeCaller();
    DescribeError(210);
    DescribeError(2);
  });
  // The same two lines must reach the caller byte for byte and stand on the local screen, each
  // with its two-blank indent and its own line end.
  EXPECT_EQ(fake_caller.received, "  FATAL ERROR: Unkown.\r\n  DOS ERROR: File not found\r\n");
  EXPECT_EQ(TrimmedRow(0), "  FATAL ERROR: Unkown.");
  EXPECT_EQ(TrimmedRow(1), "  DOS ERROR: File not found");
}

// ---- The run-time error report ----

std::string ExpectedReport(const std::string& path, const std::string& error_line) {
  // The line end after the clear-screen sequence leaves the top row empty, which is why the screen
  // checks find the first text on row 1 and the error line on row 17.
  std::string r = "\x1b[0;37;40m\x1b[2J\r\n";
  // Each element becomes one line, so an empty string is a blank row and the last one ends the
  // report with a blank line. The blank after "problem." counts in the bytes sent, but the trimmed
  // screen rows do not show it.
  for (const std::string& line : std::vector<std::string>{
           "  Torvan has intercepted a run-time error!", "",
           "  Exception: Your computer has attempted to execute an invalid",
           "  instruction due to an error in one of your programs,", "  namely: " + path, "",
           "  This is NOT a Torvan error, but Torvan is reporting the error so",
           "  you will know what program caused the error and so you can take",
           "  appropriate steps to prevent this same error from occuring again.", "",
           "  Please write down the information below and contact the publisher",
           "  of " + path + " so they may correct the problem. ",
           "  It might also be a good idea to write down WHEN this error occures,",
           "  it may be valuable information for the programmer.", "",
           "  " + kRule7 + "[ ERROR INFORMATION ]" + kRule37, error_line, "  " + kRule65, ""}) {
    r += line + "\r\n";
  }
  return r;
}

TEST(RunTimeErrorReportTest, WordForWordToTheCallerAndTheSysopThenExitCode0) {
  Bbs bbs;
  bbs.Both(false, 30);
  size_t sent_before_close = 0;
  int hang_ups_before_close = 0;
  // The replaced close step captures nothing, so it reaches this test's counters through static
  // pointers, which are set again before the run starts.
  static size_t* sent_at_close;
  static int* hang_ups_at_close;
  sent_at_close = &sent_before_close;
  hang_ups_at_close = &hang_ups_before_close;
  SimRunResult r = RunInDoor(bbs.Config(), [] {
    door_port_steps.close_door_port = [] {
      *sent_at_close = fake_caller.received.size();
      *hang_ups_at_close = fake_caller.hang_ups;
    };
    DoorInit();
    ConnectFakeCaller();
    door.ansi = true;
    // Ends the program from inside the lambda, so everything after it is checked from the outside,
    // once the exit routine has finished.
    RunError(2);
  });
  // The error was number 2, yet the program ends with 0. That is right only because the hang-up
  // really dropped the line; the tests below cover the endings where it did not.
  EXPECT_EQ(r.exit_code, 0);
  const std::string expected =
      ExpectedReport("C:\\DOORS\\PASSDOOR.EXE", "  DOS ERROR: File not found");
  EXPECT_EQ(fake_caller.received, expected);
  // The report goes out, the line is dropped (the caller was never checked), then the port is
  // closed.
  EXPECT_EQ(sent_before_close, expected.size());
  // The first count was taken as the port closed, so 1 shows that the hang-up came before it. The
  // second count, still 1 at the end, shows that closing did not hang up again.
  EXPECT_EQ(hang_ups_before_close, 1);
  EXPECT_EQ(fake_caller.hang_ups, 1);
  // The same on the local screen, from its top row (the window was cleared).
  EXPECT_EQ(TrimmedRow(0), "");
  EXPECT_EQ(TrimmedRow(1), "  Torvan has intercepted a run-time error!");
  EXPECT_EQ(TrimmedRow(5), "  namely: C:\\DOORS\\PASSDOOR.EXE");
  EXPECT_EQ(TrimmedRow(12), "  of C:\\DOORS\\PASSDOOR.EXE so they may correct the problem.");
  EXPECT_EQ(TrimmedRow(16), "  " + kRule7 + "[ ERROR INFORMATION ]" + kRule37);
  EXPECT_EQ(TrimmedRow(17), "  DOS ERROR: File not found");
  EXPECT_EQ(TrimmedRow(18), "  " + kRule65);
  // Nothing of the run time's own message.
  EXPECT_EQ(SimDosOutput().find("Runtime error"), std::string::npos);
  EXPECT_EQ(ScreenText().find("Runtime error"), std::string::npos);
}

TEST(RunTimeErrorReportTest, TheLowByteOfTheErrorNumberIsDescribed) {
  // The second number is 359, whose low byte is 103, so it must read as "File not open". The first
  // has a group but no text.
  for (const ErrorCase& c : {ErrorCase{210, "FATAL ERROR", "Unkown."},
                             ErrorCase{256 + 103, "I/O ERROR", "File not open"}}) {
    SimRunResult r = RunInDoor(SimConfig(), [&] {
      DoorInit();
      RunError(uint16_t(c.code));
    });
    // This run has no host files, so it counts as local and the report ends with the local code
    // instead of 0.
    EXPECT_EQ(r.exit_code, kLocalNotPassedCode);
    EXPECT_EQ(TrimmedRow(17), std::string("  ") + c.group + ": " + c.text) << c.code;
  }
}

TEST(RunTimeErrorReportTest, ARemoteCallerWhoMayStillBeOnTheLineDoesNotGetExitCode0) {
  // The hang-up after errors switched off, a port not open yet, a carrier that stays: the
  // caller may still be on the line, so the ending must not read as a pass.
  enum Case { kSwitchOff, kNoPortYet, kCarrierStays, kDropped };
  // Each case spoils one condition of a clean hang-up, and kDropped is the control in which all of
  // them hold.
  for (Case c : {kSwitchOff, kNoPortYet, kCarrierStays, kDropped}) {
    SCOPED_TRACE(c);
    Bbs bbs;
    bbs.Both(false, 30);
    SimRunResult r = RunInDoor(bbs.Config(), [c] {
      DoorInit();
      // Without a connection there is no line to hang up, so the exit routine must treat the
      // caller as possibly still there.
      if (c != kNoPortYet) ConnectFakeCaller();
      hang_up_after_error = c != kSwitchOff;
      // Here the hang-up is carried out and counted, but the carrier survives it. The exit code
      // must therefore follow the carrier and not the attempt.
      fake_caller.keeps_carrier = c == kCarrierStays;
      RunError(2);
    });
    EXPECT_EQ(r.exit_code, c == kDropped ? 0 : kLineStillUpCode);
    EXPECT_EQ(fake_caller.hang_ups, c == kSwitchOff || c == kNoPortYet ? 0 : 1);
    EXPECT_EQ(TrimmedRow(17), "  DOS ERROR: File not found");
    // The warning text and the exit code go together: the text is on the local screen exactly in
    // the cases that do not end with 0.
    EXPECT_EQ(ScreenText().find(kLineStillUpText) != std::string::npos, c != kDropped);
  }
}

// In local mode nobody can tell whether a caller is on the line: the report never ends with
// the code that lets him in.
TEST(RunTimeErrorReportTest, InLocalModeTheReportEndsWithTheLocalCodeNot0) {
  Bbs bbs;
  bbs.Both(false, 30);
  SimRunResult r = RunInDoor(bbs.Config(), [] {
    DoorInit();
    ConnectFakeCaller();
    // Set after DoorInit, over a drop file that says remote and with a caller connected. Local
    // mode must win over both: no hang-up, and not exit code 0.
    door.local_mode = true;
    RunError(2);
  });
  EXPECT_EQ(r.exit_code, kLocalNotPassedCode);
  EXPECT_EQ(fake_caller.hang_ups, 0);
  EXPECT_EQ(TrimmedRow(17), "  DOS ERROR: File not found");
}

// A drive that is not ready asks nobody "Abort, Retry, Fail?": the read fails and the report
// names the critical error.
TEST(RunTimeErrorReportTest, ADriveThatIsNotReadyIsReportedAsACriticalError) {
  Bbs bbs;
  bbs.Both(false, 30);
  SimConfig config = bbs.Config();
  config.drive_b_not_ready = true;
  SimRunResult r = RunInDoor(config, [] {
    DoorInit();
    ConnectFakeCaller();
    door.local_mode = true;
    static TextFile on_b;
    Assign(on_b, "B:\\PASSDOOR.CFG");
    // No RunError here: the failed Reset raises the error by itself. "Drive not ready" is the text
    // of code 152, from the critical range.
    Reset(on_b);
  });
  EXPECT_EQ(r.exit_code, kLocalNotPassedCode);
  EXPECT_EQ(TrimmedRow(17), "  CRITICAL ERROR: Drive not ready");
}

TEST(RunTimeErrorReportTest, WithTheSwitchOffTheRunTimeReportsItsOwnWay) {
  SimRunResult r = RunInDoor(SimConfig(), [] {
    DoorInit();
    error_report = false;
    RunError(2);
  });
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(ScreenText().find("Torvan has intercepted"), std::string::npos);
  // Only the start of the message is compared, since an address follows "at".
  EXPECT_NE(SimDosOutput().find("Runtime error 2 at "), std::string::npos);
}

TEST(RunTimeErrorReportTest, NoErrorNoReport) {
  SimRunResult r = RunInDoor(SimConfig(), [] {
    DoorInit();
    Halt(0);
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(ScreenText(), "");
}

// ---- Command-line errors and port start-up failures ----

TEST(ArgErrorTest, TheAbnormalTerminationLinesOnTheLocalScreenOnly) {
  Bbs bbs;
  bbs.Both(false, 30);
  for (const char* tail : {" L", " -N12"}) {
    SCOPED_TRACE(tail);
    SimRunResult r = RunInDoor(bbs.Config(tail), [] {
      // Connected before DoorInit, because DoorInit does not return with these tails. With a
      // caller on the line, the empty received text shows that the message stayed local.
      ConnectFakeCaller();
      DoorInit();
    });
    EXPECT_EQ(r.exit_code, 2);
    const std::vector<std::string> expected = {
        "",
        "Torvan 2.66: Abnormal termination.",
        "ERROR #2 Invalid or missing value in -N:x. \"x\" should be 0..9",
        "",
        "Use /? or -? for help with command line switches...",
        "",
        "",
    };
    // The blank rows are compared too, so an additional line before, between or just after the
    // texts fails the test.
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(TrimmedRow(int(i)), expected[i]) << i;
    EXPECT_EQ(fake_caller.received, "");
  }
}

TEST(ArgErrorTest, AnExtraTextGetsALineOfItsOwnAndOnlyCode2ExplainsTheNode) {
  SimRunResult r = RunInDoor(SimConfig(), [] { ArgError(7, StrFrom("Something else")); });
  EXPECT_EQ(r.exit_code, 7);
  EXPECT_EQ(TrimmedRow(2), "ERROR #7 Something else");
  EXPECT_EQ(TrimmedRow(3), "");
  EXPECT_EQ(TrimmedRow(4), "Use /? or -? for help with command line switches...");
  // Code 2 with an extra text moves the node explanation down to row 3. Without an extra text, as
  // in the test above, it stands on row 2 right after the number.
  r = RunInDoor(SimConfig(), [] { ArgError(2, StrFrom("Extra")); });
  EXPECT_EQ(TrimmedRow(2), "ERROR #2 Extra");
  EXPECT_EQ(TrimmedRow(3), "Invalid or missing value in -N:x. \"x\" should be 0..9");
}

void FailedPort() {
  // The code is cut to a byte: 8903 - 34 * 256 = 199, which is both the number shown and the exit
  // code.
  FatalStartError(StrFrom("Failed to open port..."), uint8_t(8903));
}
void NoCarrier() {
  FatalStartError(StrFrom("No carrier..."), 99);
}

TEST(FatalStartErrorTest, TheTextABellAndTheCodeThenThatExitCode) {
  Bbs bbs;
  bbs.Both(false, 30);
  struct Case {
    void (*open)();
    const char* text;
    int code;
  };
  for (const Case& c :
       {Case{FailedPort, "Failed to open port...", 199}, Case{NoCarrier, "No carrier...", 99}}) {
    SCOPED_TRACE(c.text);
    int beeps = 0;
    SimRunResult r = RunInDoor(bbs.Config(), [&] {
      door_port_steps.open_door_port = c.open;
      // Read inside the run and just before DoorInit, so that the difference counts only the bells
      // from the start-up on.
      beeps = SimBeepCount();
      DoorInit();
    });
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_EQ(SimBeepCount(), beeps + 1);
    EXPECT_EQ(TrimmedRow(0), "");
    EXPECT_EQ(TrimmedRow(1), c.text);
    EXPECT_EQ(TrimmedRow(2), "Error code: " + std::to_string(c.code));
    EXPECT_EQ(TrimmedRow(3), "");
  }
}

// ---- The exit routine ----

ExitRoutine before_door;
int door_routine_done;
uint8_t mode_seen_after_door;
uint8_t attr_seen_after_door;
// Stands for an exit routine installed before the door's. Exit routines run last installed first,
// so it sees the state that the door's routine leaves, and it hands on to the one before it by
// putting that back into exit_routine.
void RoutineBeforeTheDoors() {
  exit_routine = before_door;
  ++door_routine_done;
  mode_seen_after_door = file_mode;
  attr_seen_after_door = text_attr;
}

TEST(ExitRoutineTest, RunsOnceBeforeTheRoutinesInstalledEarlierAndPutsTheModesBack) {
  Bbs bbs;
  bbs.Both(true, 30);
  door_routine_done = 0;
  uint16_t mode_inside = 0;
  SimRunResult r = RunInDoor(bbs.Config(), [&] {
    before_door = exit_routine;
    exit_routine = RoutineBeforeTheDoors;
    // The attribute in force when DoorInit runs is the one to be restored. 0x4F, set afterwards,
    // must be gone by the time the earlier routine looks.
    text_attr = 0x1E;
    DoorInit();
    text_attr = 0x4F;
    SetTextMode(2);
    mode_inside = CurrentTextMode();
    Halt(0);
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(mode_inside, 2);
  EXPECT_EQ(door_routine_done, 1);
  // 2 is the DOS open mode for reading and writing.
  EXPECT_EQ(mode_seen_after_door, 0x02);
  EXPECT_EQ(attr_seen_after_door, 0x1E);
  EXPECT_EQ(CurrentTextMode(), 3);
  EXPECT_EQ(SimScreenRows(), 25);
}

TEST(ExitRoutineTest, ATallScreenCountsAsAnotherMode) {
  uint16_t mode_inside = 0;
  SimRunResult r = RunInDoor(SimConfig(), [&] {
    DoorInit();
    // The row count that the BIOS keeps for 43/50-line screens (the simulated BIOS has no
    // 8x8 font to load).
    FarWrite8(MakeFar(kBiosDataSegment, kBdaRows), 49);
    mode_inside = CurrentTextMode();
    Halt(0);
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(mode_inside, 3 | kFont8x8);
  EXPECT_EQ(CurrentTextMode(), 3);
}

TEST(ExitRoutineTest, AnUnchangedScreenModeIsLeftAlone) {
  SimRunResult r = RunInDoor(SimConfig(), [] {
    DoorInit();
    ConsoleWriteText(StrFrom("still here"));
    Halt(0);
  });
  EXPECT_EQ(r.exit_code, 0);
  // Setting a video mode clears the screen, so the text that is still there shows that no mode was
  // set.
  EXPECT_EQ(TrimmedRow(0), "still here");
}

TEST(ExitRoutineTest, TheDropFileGetsTheLiveMinutesLeftAndNothingElseChanges) {
  Bbs bbs;
  bbs.Both(true, 45, 11);
  const std::string drop = bbs.Get("PCEDOOR.DA0");
  const std::string config = bbs.Get("EXPRESS.CF0");
  for (const char* tail : {"", " -T"}) {
    SCOPED_TRACE(tail);
    // Written afresh for each tail, because the first pass changes the minutes in the file.
    bbs.Put("PCEDOOR.DA0", drop);
    SimRunResult r = RunInDoor(bbs.Config(tail), [] {
      DoorInit();
      SimAdvance(150 * 1000000ull);  // 12:02:30
      Halt(0);
    });
    EXPECT_EQ(r.exit_code, 0);
    std::string expected = drop;
    // Two and a half minutes of the 45 have passed and 43 are written, as a word at offset 1317.
    // With -T the file must keep its old bytes. Comparing the whole record catches a change
    // anywhere else.
    if (tail[0] == 0) PutWord(expected, 1317, 43);
    EXPECT_EQ(bbs.Get("PCEDOOR.DA0"), expected);
    EXPECT_EQ(bbs.Get("EXPRESS.CF0"), config);
  }
}

TEST(ExitRoutineTest, ALockedFileIsTried21TimesAndLeftAsItWas) {
  Bbs bbs;
  bbs.Both(true, 45, 5);
  const std::string drop = bbs.Get("PCEDOOR.DA0");
  int opens = 0;
  static int* opens_at_end;
  opens_at_end = &opens;
  SimRunResult r = RunInDoor(bbs.Config(), [] {
    // Runs after the door's routine, which was installed after it.
    before_door = exit_routine;
    exit_routine = [] {
      exit_routine = before_door;
      *opens_at_end = OpensCounted();
    };
    DoorInit();
    // Makes the minutes left differ from those in the file, so that a write that did get through
    // would show in the final comparison.
    SimAdvance(65 * 1000000ull);
    // Somebody reads the drop file and keeps it open: the end's exclusive open fails.
    uint16_t handle = 0;
    // 0x40 is reading with sharing allowed to all. It is opened before the counting starts, so
    // this open is not among the 21, and the handle stays open through the exit.
    ASSERT_EQ(DosOpen("C:\\BBS\\PCEDOOR.DA0", 0x40, &handle), 0);
    CountOpens("PCEDOOR.DA0");
    Halt(0);
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(opens, 21);
  EXPECT_EQ(bbs.Get("PCEDOOR.DA0"), drop);
}

TEST(ExitRoutineTest, InLocalModeWithoutHostFilesNothingIsWrittenAndNoPortTouched) {
  Bbs bbs;
  static int closes;
  closes = 0;
  SimRunResult r = RunInDoor(bbs.Config(), [] {
    door_port_steps.close_door_port = [] { ++closes; };
    DoorInit();
    Halt(0);
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(closes, 0);
  EXPECT_FALSE(bbs.root.Exists("BBS/PCEDOOR.DA0"));
  EXPECT_FALSE(bbs.root.Exists("BBS/EXPRESS.CF0"));
  // The door's start directory is checked as well, in case the file were created without the BBS
  // path.
  EXPECT_FALSE(bbs.root.Exists("PCEDOOR.DA0"));
  // A drop file that says local: written back, still no port.
  bbs.Both(true, 20);
  r = RunInDoor(bbs.Config(), [] {
    door_port_steps.close_door_port = [] { ++closes; };
    DoorInit();
    Halt(0);
  });
  // The counter is not reset between the three runs, so it must stay 0 through both local ones and
  // reach 1 only after the remote one.
  EXPECT_EQ(closes, 0);
  bbs.Both(false, 20);
  r = RunInDoor(bbs.Config(), [] {
    door_port_steps.close_door_port = [] { ++closes; };
    DoorInit();
    Halt(0);
  });
  EXPECT_EQ(closes, 1);
}

}  // namespace
