// The EMS and XMS models as a program sees them through INT 67h and the XMS entry point.
#include <gtest/gtest.h>
#include <string.h>

#include "platform/host/ems_model.h"
#include "platform/host/sim.h"
#include "platform/host/xms_model.h"
#include "platform/machine.h"

namespace {

// Drives the simulated EMS and XMS drivers the way a program does, through registers, and checks
// the status codes they return and the memory they move. Ems raises INT 67h, while Xms calls the
// entry point that INT 2Fh hands out; both start from zeroed registers and return them as the
// driver left them. A test resets the simulator before it attaches a model, because all calls work
// on the same simulated memory and vectors.
Registers Ems(uint16_t ax, uint16_t bx = 0, uint16_t dx = 0) {
  Registers r = {};
  r.ax = ax;
  r.bx = bx;
  r.dx = dx;
  Interrupt(0x67, &r);
  return r;
}

TEST(EmsModel, DeviceNameStatusVersionFrameAndPaging) {
  SimReset(SimConfig());
  EmsModel* m = EmsModelAttach();
  FarPtr v = GetVector(0x67);
  char name[9] = {};
  SimReadBytes(MakeFar(v.seg, 0x0A), name, 8);
  EXPECT_STREQ("EMMXXXX0", name);
  EXPECT_EQ(0, HighByte(Ems(0x4000).ax));
  EXPECT_EQ(0x40, LowByte(Ems(0x4600).ax));
  EXPECT_EQ(0xE000, Ems(0x4100).bx);
  Registers a = Ems(0x4300, 3);
  ASSERT_EQ(0, HighByte(a.ax));
  uint16_t handle = a.dx;
  // The model starts with 64 pages, so 64 - 3 = 61 are left. That fixes two refusals further down:
  // 62 pages are more than are free (88h), 65 more than exist (87h).
  EXPECT_EQ(61, EmsModelFreePages(m));
  // Page 0 and page 2 hold different data through physical page 0; both survive remapping.
  ASSERT_EQ(0, HighByte(Ems(0x4400, 0, handle).ax));
  SimMemory()[0xE0000] = 0x11;
  ASSERT_EQ(0, HighByte(Ems(0x4400, 2, handle).ax));
  EXPECT_EQ(0, SimMemory()[0xE0000]);
  SimMemory()[0xE0000] = 0x22;
  ASSERT_EQ(0, HighByte(Ems(0x4400, 0, handle).ax));
  EXPECT_EQ(0x11, SimMemory()[0xE0000]);
  ASSERT_EQ(0, HighByte(Ems(0x4400, 2, handle).ax));
  EXPECT_EQ(0x22, SimMemory()[0xE0000]);
  // With three pages allocated, logical pages run from 0 to 2 and page 3 gives 8Ah. AL = 4 is past
  // the physical pages 0 to 3 and gives 8Bh.
  EXPECT_EQ(0x8A, HighByte(Ems(0x4400, 3, handle).ax));
  EXPECT_EQ(0x8B, HighByte(Ems(0x4404, 0, handle).ax));
  EXPECT_EQ(0x88, HighByte(Ems(0x4300, 62).ax));
  EXPECT_EQ(0x87, HighByte(Ems(0x4300, 65).ax));
  EXPECT_EQ(0, HighByte(Ems(0x4500, 0, handle).ax));
  EXPECT_EQ(0x83, HighByte(Ems(0x4500, 0, handle).ax));
  EXPECT_EQ(0, EmsModelOpenHandles(m));
}

TEST(EmsModel, InjectedMapFailureAndOtherName) {
  SimReset(SimConfig());
  EmsModelConfig c;
  c.device_name = false;
  c.fail_map_call = 2;
  EmsModelAttach(c);
  char name[9] = {};
  SimReadBytes(MakeFar(GetVector(0x67).seg, 0x0A), name, 8);
  EXPECT_STRNE("EMMXXXX0", name);
  uint16_t handle = Ems(0x4300, 1).dx;
  EXPECT_EQ(0, HighByte(Ems(0x4400, 0, handle).ax));
  // The injected failure hits the second map call alone: the third, with the same arguments,
  // succeeds.
  EXPECT_EQ(0x80, HighByte(Ems(0x4400, 0, handle).ax));
  EXPECT_EQ(0, HighByte(Ems(0x4400, 0, handle).ax));
}

Registers Xms(FarPtr entry, uint16_t ax, uint16_t dx = 0, uint16_t ds = 0, uint16_t si = 0) {
  Registers r = {};
  r.ax = ax;
  r.dx = dx;
  r.ds = ds;
  r.si = si;
  CallFar(entry, &r);
  return r;
}

TEST(XmsModel, FoundThroughMultiplexAndMovesBothWays) {
  SimReset(SimConfig());
  XmsModelConfig c;
  c.fail_move = 3;
  XmsModel* m = XmsModelAttach(c);
  Registers r = {};
  r.ax = 0x4300;
  Interrupt(0x2F, &r);
  EXPECT_EQ(0x80, LowByte(r.ax));
  r = Registers{};
  r.ax = 0x4310;
  Interrupt(0x2F, &r);
  FarPtr entry = MakeFar(r.es, r.bx);
  EXPECT_EQ(0x0300, Xms(entry, 0x0000).ax);
  Registers a = Xms(entry, 0x0900, 100);
  ASSERT_EQ(1, a.ax);
  uint16_t handle = a.dx;
  EXPECT_EQ(3996, Xms(entry, 0x0800).dx);
  // 70000 bytes out of conventional memory at 2000:0000 to offset 10 of the block and back to
  // 5000:0000: one move each way, past 64 KB.
  for (uint32_t i = 0; i < 70000; ++i) SimMemory()[0x20000 + i] = uint8_t(i * 7);
  uint32_t move = 0x600;
  // Builds the 16-byte move block at linear 0x600, which is 0060:0000 in DS:SI: length, source
  // handle and offset, destination handle and offset. With handle 0 the offset is a far pointer,
  // so 0x20000000 means 2000:0000.
  auto Move = [&](uint16_t src_h, uint32_t src, uint16_t dst_h, uint32_t dst) {
    SimPoke32(move, 70000);
    SimPoke16(move + 4, src_h);
    SimPoke32(move + 6, src);
    SimPoke16(move + 10, dst_h);
    SimPoke32(move + 12, dst);
    return Xms(entry, 0x0B00, 0, 0x0060, 0);
  };
  EXPECT_EQ(1, Move(0, 0x20000000, handle, 10).ax);
  EXPECT_EQ(1, Move(handle, 10, 0, 0x50000000).ax);
  EXPECT_EQ(0, memcmp(SimMemory() + 0x20000, SimMemory() + 0x50000, 70000));
  Registers failed = Move(handle, 10, 0, 0x50000000);
  EXPECT_EQ(0, failed.ax);
  EXPECT_EQ(0x82, LowByte(failed.bx));
  EXPECT_EQ(0xA5, LowByte(Move(0, 0x20000000, 99, 0).bx));
  // The block holds 100 * 1024 = 102400 bytes, so 70000 bytes to offset 102398 would run past its
  // end.
  EXPECT_EQ(0xA6, LowByte(Move(0, 0x20000000, handle, 100 * 1024 - 2).bx));
  EXPECT_EQ(1, Xms(entry, 0x0A00, handle).ax);
  EXPECT_EQ(0, XmsModelOpenHandles(m));
  EXPECT_EQ(0xA2, LowByte(Xms(entry, 0x0A00, handle).bx));
}

}  // namespace
