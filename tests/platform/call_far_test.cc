// Far calls of driver entry points on the simulated PC: a model answers at its entry address
// with the caller's registers, and what it returns comes back.
#include <gtest/gtest.h>

#include "platform/host/sim.h"
#include "platform/machine.h"

namespace {

bool FakeDriver(void* context, uint8_t vector, Registers* regs) {
  *static_cast<int*>(context) += 1;
  EXPECT_EQ(vector, 0);
  regs->ax = uint16_t(regs->ax + regs->dx);
  regs->bx = 0x1234;
  regs->flags |= kFlagCarry;
  return true;
}

TEST(CallFar, ReachesTheModelAtItsEntryAddressOnly) {
  SimConfig config;
  SimReset(config);
  int calls = 0;
  FarPtr entry = MakeFar(0xC800, 0x0010);
  SimRegisterFarEntry(entry, FakeDriver, &calls);
  Registers r = {};
  r.ax = 40;
  r.dx = 2;
  // The same linear address through another segment:offset is the same entry point.
  CallFar(MakeFar(0xC801, 0x0000), &r);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(r.ax, 42);
  EXPECT_EQ(r.bx, 0x1234);
  EXPECT_TRUE(r.flags & kFlagCarry);
  SimUnregisterFarEntry(entry);
  EXPECT_DEATH(CallFar(entry, &r), "no model answers");
}

}  // namespace
