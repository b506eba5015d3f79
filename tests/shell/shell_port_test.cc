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
};

int Child(void* context, const SimExecRequest&) {
  Seen* seen = static_cast<Seen*>(context);
  seen->runs++;
  seen->vector = SimPeekFar(0x0C * 4);
  seen->ier = SimBusRead(0x3F9);
  return 0;
}

class ShellPortTest : public UartTest {};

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
