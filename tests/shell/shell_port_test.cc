// RunShell with the caller's port open: the port's state is saved, its interrupt unhooked while
// the shell runs, and everything is back afterwards.
#include <gtest/gtest.h>

#include "comm/port.h"
#include "platform/host/sim.h"
#include "platform/host/uart_model.h"
#include "platform/host/xms_model.h"
#include "shell/launcher.h"
#include "tests/comm/uart_fixture.h"
#include "tests/rtl/program_runner.h"

namespace {

struct Seen {
  int runs = 0;
  FarPtr vector = {0, 0};
  uint8_t ier = 0xFF;
  std::string on_the_line;  // what had left the chip when the shell started
  uint64_t at_us = 0;
};

UartModel* line_model;

int Child(void* context, const SimExecRequest&) {
  Seen* seen = static_cast<Seen*>(context);
  seen->runs++;
  seen->vector = SimPeekFar(0x0C * 4);
  seen->ier = SimBusRead(0x3F9);
  seen->at_us = SimNowMicros();
  if (line_model != nullptr) seen->on_the_line = UartModelTransmittedText(line_model);
  return 0;
}

class ShellPortTest : public UartTest {
 protected:
  // The caller's port open at `divisor` (115200 / divisor bps), XMS for the swap, COMMAND.COM.
  void OpenLine(TempDosRoot& root, uint16_t divisor) {
    root.WriteFile("COMMAND.COM", "x");
    SimConfig config = root.Config();
    StartSerialMachine(config);
    model = UartModelAttach(UartModelConfig());
    line_model = model;
    UartModelSetDcd(model, true);
    UartModelSetDsr(model, true);
    UartModelSetCts(model, true);
    FoundState found;
    found.divisor = divisor;
    LeaveChipAs(0x3F8, found);
    port = Open(0);
    XmsModelAttach();
    ShellStart();
  }
  void TearDown() override {
    line_model = nullptr;
    UartTest::TearDown();
  }
};

// The sysop's "SysOp has left the building..." goes into the transmit ring right before the
// shell: it has to reach the caller before the port is suspended, not after the shell.
TEST_F(ShellPortTest, OutputQueuedBeforeTheShellLeavesBeforeThePortIsSuspended) {
  const std::string text = "SysOp has left the building...";
  struct Case {
    const char* name;
    uint16_t divisor;
    bool carrier;
    bool cts;
    bool all_out;  // everything on the line when the shell starts
  };
  const Case cases[] = {
      {"2400 bps", 48, true, true, true},
      {"115200 bps", 1, true, true, true},
      // Nobody to wait for: the shell starts at once.
      {"carrier lost", 48, false, true, false},
      // The far end holds the line: the wait is bounded, the rest goes after the shell.
      {"flow held", 48, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDosRoot root;
    OpenLine(root, c.divisor);
    EnableHardwareFlow(port, 4000, 500, kFlowHoldOnCts);
    Seen seen;
    SimSetChildProgram(Child, &seen);
    UartModelSetCts(model, c.cts);
    UartModelSetDcd(model, c.carrier);
    WriteString(port, StrFrom(text.c_str()));
    const uint64_t start_us = SimNowMicros();
    ShortString none;
    StrClear(none);
    EXPECT_EQ(0, RunShell(none, port));
    ASSERT_EQ(1, seen.runs);
    const uint64_t waited_us = seen.at_us - start_us;
    const uint64_t line_us = text.size() * UartModelCharTimeNs(model) / 1000;
    if (c.all_out) {
      EXPECT_EQ(text, seen.on_the_line);
      // Not much longer than the characters take on the line.
      EXPECT_LT(waited_us, line_us + 20000) << waited_us;
    } else {
      EXPECT_NE(text, seen.on_the_line);
    }
    if (!c.carrier) EXPECT_LT(waited_us, 20000u);
    // Held by flow control: bounded by the line time of a full chip besides the text, plus
    // ten ticks.
    if (!c.cts) EXPECT_LT(waited_us, line_us * 2 + 11 * 54925u) << waited_us;
    if (c.carrier && !c.cts) {
      // Released after the shell: nothing was lost.
      UartModelSetCts(model, true);
      DrainToLine(port, 36);
      EXPECT_EQ(text, UartModelTransmittedText(model));
    }
    ClosePort(&port);
  }
}

TEST_F(ShellPortTest, PortSuspendedAroundTheShellAndResumedAfter) {
  TempDosRoot root;
  root.WriteFile("COMMAND.COM", "x");
  SimConfig config = root.Config();
  StartSerialMachine(config);
  model = UartModelAttach(UartModelConfig());
  UartModelSetDcd(model, true);
  UartModelSetDsr(model, true);
  UartModelSetCts(model, true);
  LeaveChipAs(0x3F8, FoundState());
  FarPtr bios_vector = GetVector(0x0C);
  port = Open(0);
  FarPtr door_vector = GetVector(0x0C);
  uint8_t door_ier = SimBusRead(0x3F9);
  ASSERT_FALSE(FarEqual(bios_vector, door_vector));
  XmsModelAttach();
  Seen seen;
  SimSetChildProgram(Child, &seen);
  ShellStart();
  ShortString none;
  StrClear(none);
  EXPECT_EQ(0, RunShell(none, port));
  ASSERT_EQ(1, seen.runs);
  EXPECT_TRUE(FarEqual(bios_vector, seen.vector));
  EXPECT_EQ(0, seen.ier);
  EXPECT_TRUE(FarEqual(door_vector, GetVector(0x0C)));
  EXPECT_EQ(door_ier, SimBusRead(0x3F9));
  // The line still works: a character from the far end arrives.
  UartModelSend(model, "k");
  EXPECT_EQ("k", ReadAll(port, 1, 100000));
}

}  // namespace
