// Program end: the exit-routine chain, Halt, run-time errors and their report, the run time's
// interrupt vectors.
#include "rtl/system.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "platform/critical_error.h"
#include "platform/host/sim.h"
#include "tests/rtl/program_runner.h"

namespace {

// What the exit routines saw, in the order they ran.
struct Seen {
  char who;
  uint16_t code;
  // True while error_address is not null, which is how a run-time error shows itself to an exit
  // routine.
  bool error_pending;
};
// Exit routines take no arguments, so they report through this global. It also lies outside the
// program's frames, which a longjmp leaves behind. Tests that read it clear it first.
std::vector<Seen> seen;
// Each one keeps the routine that was installed before its own, which is the link to the next one
// to run.
ExitRoutine saved_a, saved_b, saved_c;

void Record(char who) {
  seen.push_back({who, exit_code, !FarIsNull(error_address)});
}
void RoutineA() {
  // Putting the previous routine back passes the chain on to it.
  exit_routine = saved_a;
  Record('A');
}
void RoutineB() {
  exit_routine = saved_b;
  Record('B');
}
void RoutineC() {
  exit_routine = saved_c;
  Record('C');
}

// Each save must come before the store that follows it, or a routine would keep itself as its
// predecessor. Afterwards exit_routine is RoutineC, saved_c is RoutineB and saved_b is RoutineA,
// hence the order C, B, A.
void InstallThree() {
  saved_a = exit_routine;
  exit_routine = RoutineA;
  saved_b = exit_routine;
  exit_routine = RoutineB;
  saved_c = exit_routine;
  exit_routine = RoutineC;
}

enum class Ending { kReturn, kHalt, kRunError };

struct EndingCase {
  Ending ending;
  // Serves both as the value the program ends with and as the exit code expected from it.
  int code;
  bool error_pending;
};

class ExitChainTest : public ::testing::TestWithParam<EndingCase> {};

TEST_P(ExitChainTest, RunsInReverseOrderOfInstallationWhateverTheEnding) {
  const EndingCase& c = GetParam();
  seen.clear();
  SimRunResult r = RunProgram([&]() -> int {
    InstallThree();
    if (c.ending == Ending::kHalt) Halt(uint16_t(c.code));
    if (c.ending == Ending::kRunError) RunError(uint16_t(c.code));
    // Reached only for kReturn, as Halt and RunError do not come back.
    return c.code;
  });
  EXPECT_TRUE(r.terminated);
  EXPECT_EQ(r.exit_code, c.code);
  // Has to stop the test on failure, because the loop below indexes three entries.
  ASSERT_EQ(seen.size(), 3u);
  const char order[] = {'C', 'B', 'A'};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(seen[i].who, order[i]);
    EXPECT_EQ(seen[i].code, c.code) << "routine " << seen[i].who;
    EXPECT_EQ(seen[i].error_pending, c.error_pending) << "routine " << seen[i].who;
  }
  if (c.error_pending) {
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the address open.
    EXPECT_EQ(SimDosOutput().rfind("Runtime error " + std::to_string(c.code) + " at ", 0), 0u)
        << SimDosOutput();
  } else {
    EXPECT_EQ(SimDosOutput(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Endings, ExitChainTest,
                         ::testing::Values(EndingCase{Ending::kReturn, 7, false},
                                           EndingCase{Ending::kHalt, 3, false},
                                           EndingCase{Ending::kRunError, 201, true}));

TEST(RunErrorTest, ReportsNumberAndAddressOnStandardOutput) {
  SimRunResult r = RunProgram([]() -> int { RunError(106); });
  EXPECT_EQ(r.exit_code, 106);
  // Host code addresses are shown against the image base, so the segment part is 0000.
  EXPECT_TRUE(
      std::regex_match(SimDosOutput(), std::regex("Runtime error 106 at 0000:[0-9A-F]{4}\\.\r\n")))
      << SimDosOutput();
}

TEST(RunErrorTest, ReportsTheCallersAddress) {
  // The offset is the low word of a return address in this test binary, not a fixed value of
  // the run time: two call sites give two offsets.
  std::regex report("Runtime error 5 at 0000:([0-9A-F]{4})\\.\r\n");
  std::smatch m;
  RunProgram([]() -> int { RunError(5); });
  // The match results point into the text searched, so the output is held in a named string, and
  // the captured offset is copied out before m is used again.
  std::string out1 = SimDosOutput();
  ASSERT_TRUE(std::regex_match(out1, m, report)) << out1;
  std::string first = m[1];
  RunProgram([]() -> int {
    // The error is raised only if exit_code is 0 when the body starts; otherwise the body returns
    // 1 and the match below fails.
    if (exit_code == 0) RunError(5);
    return 1;
  });
  std::string out2 = SimDosOutput();
  ASSERT_TRUE(std::regex_match(out2, m, report)) << out2;
  EXPECT_NE(first, std::string(m[1]));
}

TEST(RunErrorTest, AnExitRoutineThatClearsTheErrorSilencesTheReport) {
  SimRunResult r = RunProgram([]() -> int {
    saved_a = exit_routine;
    exit_routine = [] {
      exit_routine = saved_a;
      // A null address means that no error is pending, which suppresses the report; the exit code
      // is separate and has to be cleared as well.
      error_address = MakeFar(0, 0);
      exit_code = 0;
    };
    RunError(2);
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(SimDosOutput(), "");
}

TEST(HaltTest, HaltInsideAnExitRoutineSkipsItsRestButNotTheEarlierRoutines) {
  seen.clear();
  SimRunResult r = RunProgram([]() -> int {
    saved_a = exit_routine;
    exit_routine = RoutineA;
    saved_b = exit_routine;
    exit_routine = [] {
      // Must come before Halt: the end begun there goes on with exit_routine, now RoutineA, and
      // never returns here.
      exit_routine = saved_b;
      Record('B');
      Halt(99);
      Record('X');  // never reached
    };
    RunError(103);
  });
  EXPECT_EQ(r.exit_code, 99);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].who, 'B');
  EXPECT_TRUE(seen[0].error_pending);
  EXPECT_EQ(seen[1].who, 'A');
  EXPECT_EQ(seen[1].code, 99);
  // The inner Halt ended the program normally: no report.
  EXPECT_FALSE(seen[1].error_pending);
  EXPECT_EQ(SimDosOutput(), "");
}

TEST(HaltTest, ProcessGetsTheLowByteOfTheExitCode) {
  // 0x1234 leaves 0x34, and 0x0100 leaves 0, so a nonzero result can look like success to the
  // caller.
  EXPECT_EQ(RunProgram([]() -> int { Halt(0x1234); }).exit_code, 0x34);
  EXPECT_EQ(RunProgram([]() -> int { return 0x0100; }).exit_code, 0);
}

TEST(HaltTest, CallDepthOverflowIsStackOverflowError) {
  SimRunResult r = RunProgram([]() -> int {
    PdCallDepthOverflow();
    return 0;
  });
  EXPECT_EQ(r.exit_code, 202);
  EXPECT_EQ(SimDosOutput().rfind("Runtime error 202 at ", 0), 0u);
}

// Reads a vector straight from the simulated memory, so it works before the program starts and
// after it has ended. Each vector takes four bytes, offset word first and low byte first: 0x24
// lies at 0x90, with its segment at 0x92.
FarPtr VectorInMemory(uint8_t v) {
  const uint8_t* m = SimMemory() + v * 4;
  return MakeFar(uint16_t(m[2] | m[3] << 8), uint16_t(m[0] | m[1] << 8));
}

TEST(VectorsTest, TakenWhileRunningPutBackAtTheEndAndBySwapVectors) {
  // RunProgram resets the machine again with the same default configuration, so the addresses read
  // here can be compared with those seen in the program.
  SimReset(SimConfig());
  FarPtr before_1b = VectorInMemory(0x1B);
  FarPtr before_23 = VectorInMemory(0x23);
  FarPtr before_24 = VectorInMemory(0x24);
  struct Snap {
    FarPtr v1b, v23, v24;
    bool taken;
  } running, swapped, retaken;
  FarPtr handler = MakeFar(0, 0);
  SimRunResult r = RunProgram([&]() -> int {
    handler = RunTimeCriticalHandler();
    running = {GetVector(0x1B), GetVector(0x23), GetVector(0x24), RunTimeVectorsTaken()};
    // The first call puts the earlier vectors back, and the second takes them again.
    SwapVectors();
    swapped = {GetVector(0x1B), GetVector(0x23), GetVector(0x24), RunTimeVectorsTaken()};
    SwapVectors();
    retaken = {GetVector(0x1B), GetVector(0x23), GetVector(0x24), RunTimeVectorsTaken()};
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0);
  // If these two were equal, the later checks of vector 0x24 could not tell the states apart.
  EXPECT_FALSE(FarEqual(handler, before_24));
  EXPECT_TRUE(running.taken);
  EXPECT_FALSE(FarEqual(running.v1b, before_1b));
  EXPECT_FALSE(FarEqual(running.v23, before_23));
  EXPECT_TRUE(FarEqual(running.v24, handler));
  EXPECT_FALSE(swapped.taken);
  EXPECT_TRUE(FarEqual(swapped.v1b, before_1b));
  EXPECT_TRUE(FarEqual(swapped.v23, before_23));
  EXPECT_TRUE(FarEqual(swapped.v24, before_24));
  EXPECT_TRUE(retaken.taken);
  EXPECT_FALSE(FarEqual(retaken.v1b, before_1b));
  EXPECT_TRUE(FarEqual(retaken.v24, handler));
  // The body returned with the vectors taken, so it is the program's end that put these back.
  EXPECT_TRUE(FarEqual(VectorInMemory(0x1B), before_1b));
  EXPECT_TRUE(FarEqual(VectorInMemory(0x23), before_23));
  EXPECT_TRUE(FarEqual(VectorInMemory(0x24), before_24));
}

// The run time's critical-error handler answers what DOS allows: "fail" where it may, else
// "ignore" (a "fail" DOS may not take would become "abort"), and keeps the error's code for
// the I/O result, once.
TEST(VectorsTest, CriticalErrorHandlerFailsTheCallAndKeepsTheCodeOnce) {
  struct Case {
    uint8_t allowed;  // AH: bit 3 fail, bit 4 retry, bit 5 ignore
    uint8_t code;     // DI's low byte
    uint8_t answer;
  };
  // 0x30 has bits 4 and 5 but not bit 3, so "ignore" (0) is expected. 0x10 and 0x00 permit neither
  // "fail" nor "ignore", and there the answer is still 3.
  const Case cases[] = {{0x38, 2, 3}, {0x08, 0, 3}, {0x30, 12, 0}, {0x10, 4, 3}, {0x00, 9, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.allowed));
    uint8_t answer = 0xFF;
    uint16_t bx_after = 0;
    // -2 is neither a code nor the -1 that stands for none, so a body that never got this far
    // would show.
    int first = -2, second = -2;
    int none = -2;
    RunProgram([&]() -> int {
      none = TakeCriticalErrorCode();
      Registers regs = {};
      // AL starts as 1, which is none of the expected answers, so a handler that left it alone
      // would fail the test.
      regs.ax = MakeWord(c.allowed, 1);
      regs.bx = 0x1234;
      // The high byte is filled to show that only DI's low byte is kept as the code.
      regs.di = uint16_t(0xAB00 | c.code);
      Interrupt(0x24, &regs);
      answer = LowByte(regs.ax);
      bx_after = regs.bx;
      first = TakeCriticalErrorCode();
      second = TakeCriticalErrorCode();
      return 0;
    });
    EXPECT_EQ(none, -1);
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(bx_after, 0x1234);
    // Code 0 is a real error code and must come back as 0, distinct from -1.
    EXPECT_EQ(first, c.code);
    EXPECT_EQ(second, -1);
  }
}

TEST(VectorsTest, CtrlCFromDosOnlyRaisesTheFlag) {
  // Both start at the opposite of what is expected, so the checks fail unless the body sets them.
  uint8_t flag_before = 1, flag_after = 0;
  SimRunResult r = RunProgram([&]() -> int {
    flag_before = break_pending;
    Registers regs = {};
    Interrupt(0x23, &regs);
    flag_after = break_pending;
    // Cleared so that the program ends with no break pending and its own return value, 4, is the
    // exit code.
    break_pending = 0;
    return 4;
  });
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(flag_before, 0);
  EXPECT_EQ(flag_after, 1);
}

}  // namespace
