// The interrupt machinery of the simulated PC: the 8259 pair as programs drive it through its
// ports, delivery of requests to hooked handlers under the interrupt flag, chaining along the
// vector table, and service models.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/bios_data.h"
#include "platform/host/sim.h"
#include "platform/machine.h"
#include "tests/platform/sim_test_support.h"

namespace {

std::vector<std::string> events;

void Note(const std::string& what) {
  events.push_back(what);
}

// Reads the master's or slave's ISR / IRR through OCW3, as a program does.
uint8_t ReadIsr(uint16_t command_port) {
  PortOut8(command_port, 0x0B);
  uint8_t v = PortIn8(command_port);
  PortOut8(command_port, 0x0A);
  return v;
}
uint8_t ReadIrr(uint16_t command_port) {
  PortOut8(command_port, 0x0A);
  return PortIn8(command_port);
}

class InterruptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SimReset(SimConfig());
    events.clear();
    // Only the lines a test unmasks itself; the timer stays out of the way.
    PortOut8(0x21, 0xFF);
    PortOut8(0xA1, 0xFF);
  }
  void Unmask(int irq) {
    if (irq >= 8) {
      PortOut8(0xA1, uint8_t(PortIn8(0xA1) & ~(1 << (irq - 8))));
      irq = 2;
    }
    PortOut8(0x21, uint8_t(PortIn8(0x21) & ~(1 << irq)));
  }
};

bool Irq3Handler() {
  Note("irq3 isr=" + std::to_string(ReadIsr(0x20)) +
       " if=" + std::to_string(SimInterruptsEnabled()));
  PortOut8(0x20, 0x20);
  return true;
}

bool Irq4Handler() {
  Note("irq4");
  PortOut8(0x20, 0x20);
  return true;
}

TEST_F(InterruptTest, DeliveredOnlyWithInterruptFlagAndOncePerEdge) {
  HookInterrupt(0x0B, Irq3Handler);
  Unmask(3);
  uint16_t flags = DisableInterrupts();
  SimRaiseIrq(3);
  for (int i = 0; i < 50; ++i) FarRead8(MakeFar(kBiosDataSegment, kBdaComBases));
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(ReadIrr(0x20) & 0x08, 0x08);
  RestoreInterrupts(flags);
  ASSERT_EQ(events.size(), 1u);
  // Inside the handler: IRQ 3 in service, interrupt flag clear.
  EXPECT_EQ(events[0], "irq3 isr=8 if=0");
  EXPECT_TRUE(SimInterruptsEnabled());
  // The line stays high: no new edge, no new interrupt.
  for (int i = 0; i < 50; ++i) FarRead8(MakeFar(kBiosDataSegment, kBdaComBases));
  EXPECT_EQ(events.size(), 1u);
  SimLowerIrq(3);
  SimRaiseIrq(3);
  FarRead8(MakeFar(kBiosDataSegment, kBdaComBases));
  EXPECT_EQ(events.size(), 2u);
}

TEST_F(InterruptTest, WithdrawnRequestIsNotDelivered) {
  HookInterrupt(0x0B, Irq3Handler);
  Unmask(3);
  DisableInterrupts();
  SimRaiseIrq(3);
  SimLowerIrq(3);
  EnableInterrupts();
  EXPECT_TRUE(events.empty());
}

TEST_F(InterruptTest, MaskedRequestWaitsInIrrUntilUnmasked) {
  HookInterrupt(0x0C, Irq4Handler);
  SimRaiseIrq(4);
  FarRead8(MakeFar(kBiosDataSegment, kBdaComBases));
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(ReadIrr(0x20) & 0x10, 0x10);
  EXPECT_EQ(PortIn8(0x21) & 0x10, 0x10);
  Unmask(4);
  EXPECT_EQ(events, std::vector<std::string>{"irq4"});
  EXPECT_EQ(ReadIrr(0x20) & 0x10, 0);
  EXPECT_EQ(ReadIsr(0x20), 0);
}

bool NoEoiHandler3() {
  Note("3");
  return true;
}
bool NoEoiHandler5() {
  Note("5");
  return true;
}

TEST_F(InterruptTest, PriorityAndEndOfInterruptKinds) {
  HookInterrupt(0x0B, NoEoiHandler3);
  HookInterrupt(0x0D, NoEoiHandler5);
  Unmask(3);
  Unmask(5);
  DisableInterrupts();
  SimRaiseIrq(5);
  SimRaiseIrq(3);
  EnableInterrupts();
  // IRQ 3 goes first; without its EOI the lower-priority IRQ 5 waits.
  EXPECT_EQ(events, std::vector<std::string>{"3"});
  EXPECT_EQ(ReadIsr(0x20), 0x08);
  // A specific EOI for a level that is not in service changes nothing.
  PortOut8(0x20, 0x65);
  EXPECT_EQ(events.size(), 1u);
  // Non-specific EOI ends the highest in service (3); then 5 is taken.
  PortOut8(0x20, 0x20);
  EXPECT_EQ(events, (std::vector<std::string>{"3", "5"}));
  EXPECT_EQ(ReadIsr(0x20), 0x20);
  // A specific EOI for level 5.
  PortOut8(0x20, 0x65);
  EXPECT_EQ(ReadIsr(0x20), 0);
}

TEST_F(InterruptTest, HigherPriorityPreemptsInServiceOutsideHandlers) {
  HookInterrupt(0x0D, NoEoiHandler5);
  HookInterrupt(0x0B, NoEoiHandler3);
  Unmask(3);
  Unmask(5);
  SimRaiseIrq(5);
  FarRead8(MakeFar(kBiosDataSegment, kBdaComBases));
  SimRaiseIrq(3);
  FarRead8(MakeFar(kBiosDataSegment, kBdaComBases));
  EXPECT_EQ(events, (std::vector<std::string>{"5", "3"}));
  EXPECT_EQ(ReadIsr(0x20), 0x28);
  // A non-specific EOI ends the level of highest priority, not the one taken last.
  PortOut8(0x20, 0x20);
  EXPECT_EQ(ReadIsr(0x20), 0x20);
}

TEST_F(InterruptTest, PriorityRotationMakesTheServicedLevelLowest) {
  HookInterrupt(0x0B, NoEoiHandler3);
  HookInterrupt(0x0D, NoEoiHandler5);
  Unmask(3);
  Unmask(5);
  // Set priority: level 4 lowest, so 5 now ranks above 3.
  PortOut8(0x20, 0xC4);
  DisableInterrupts();
  SimRaiseIrq(3);
  SimRaiseIrq(5);
  EnableInterrupts();
  EXPECT_EQ(events, std::vector<std::string>{"5"});
  // Rotate on non-specific EOI: 5 becomes lowest, 3 is served next.
  PortOut8(0x20, 0xA0);
  EXPECT_EQ(events, (std::vector<std::string>{"5", "3"}));
}

bool SlaveHandler() {
  Note("irq10 master_isr=" + std::to_string(ReadIsr(0x20)) +
       " slave_isr=" + std::to_string(ReadIsr(0xA0)));
  PortOut8(0xA0, 0x20);
  PortOut8(0x20, 0x20);
  return true;
}

TEST_F(InterruptTest, SlaveRequestsCascadeThroughIrq2) {
  HookInterrupt(0x72, SlaveHandler);
  SimRaiseIrq(10);
  FarRead8(MakeFar(kBiosDataSegment, kBdaComBases));
  EXPECT_TRUE(events.empty());
  Unmask(10);
  EXPECT_EQ(events, std::vector<std::string>{"irq10 master_isr=4 slave_isr=4"});
  EXPECT_EQ(ReadIsr(0x20), 0);
  EXPECT_EQ(ReadIsr(0xA0), 0);
}

bool Base50Handler() {
  Note("int54");
  PortOut8(0x20, 0x20);
  return true;
}

TEST_F(InterruptTest, ReinitialisedControllerUsesTheNewVectorBase) {
  HookInterrupt(0x54, Base50Handler);
  HookInterrupt(0x0C, Irq4Handler);
  // ICW1 (edge, cascade, ICW4), ICW2 base 50h, ICW3 slave on 2, ICW4 8086 mode.
  PortOut8(0x20, 0x11);
  PortOut8(0x21, 0x50);
  PortOut8(0x21, 0x04);
  PortOut8(0x21, 0x01);
  EXPECT_EQ(PortIn8(0x21), 0x00);  // the initialisation cleared the mask
  PortOut8(0x21, 0xEF);
  SimRaiseIrq(4);
  FarRead8(MakeFar(kBiosDataSegment, kBdaComBases));
  EXPECT_EQ(events, std::vector<std::string>{"int54"});
}

TEST_F(InterruptTest, AutomaticEndOfInterruptLeavesNothingInService) {
  HookInterrupt(0x0D, NoEoiHandler5);
  PortOut8(0x20, 0x11);
  PortOut8(0x21, 0x08);
  PortOut8(0x21, 0x04);
  PortOut8(0x21, 0x03);  // 8086 mode with AEOI
  PortOut8(0x21, 0xDF);
  SimRaiseIrq(5);
  FarRead8(MakeFar(kBiosDataSegment, kBdaComBases));
  EXPECT_EQ(events, std::vector<std::string>{"5"});
  EXPECT_EQ(ReadIsr(0x20), 0);
}

bool PollHandler() {
  Note("handler");
  return true;
}

TEST_F(InterruptTest, PollCommandAcknowledgesWithoutACall) {
  HookInterrupt(0x0D, PollHandler);
  Unmask(5);
  DisableInterrupts();
  SimRaiseIrq(5);
  PortOut8(0x20, 0x0C);
  EXPECT_EQ(PortIn8(0x20), 0x85);
  EXPECT_EQ(ReadIsr(0x20), 0x20);
  PortOut8(0x20, 0x20);
  EnableInterrupts();
  EXPECT_TRUE(events.empty());
}

// ---- Chaining and the vector table ----

bool ChainNewer() {
  Note("newer");
  return false;
}
bool ChainOlder() {
  Note("older");
  return false;
}

TEST_F(InterruptTest, FalseChainsToThePreviousVectorDownToTheBiosDefault) {
  FarPtr bios = GetVector(0x0C);
  int older = HookInterrupt(0x0C, ChainOlder);
  int newer = HookInterrupt(0x0C, ChainNewer);
  EXPECT_TRUE(FarEqual(PreviousVector(older), bios));
  EXPECT_TRUE(FarEqual(PreviousVector(newer), SimSlotStub(older)));
  Unmask(4);
  SimRaiseIrq(4);
  FarRead8(MakeFar(kBiosDataSegment, kBdaComBases));
  EXPECT_EQ(events, (std::vector<std::string>{"newer", "older"}));
  // The BIOS default sent the end-of-interrupt.
  EXPECT_EQ(ReadIsr(0x20), 0);
  UnhookInterrupt(newer);
  EXPECT_TRUE(FarEqual(GetVector(0x0C), SimSlotStub(older)));
  UnhookInterrupt(older);
  EXPECT_TRUE(FarEqual(GetVector(0x0C), bios));
}

bool SwallowAll() {
  Note("swallow");
  return true;
}
bool PassOn() {
  Note("pass");
  return false;
}

TEST_F(InterruptTest, SoftwareInterruptChainsToTheBuiltInService) {
  int slot = HookInterrupt(0x21, PassOn);
  Registers r = Call(0x21, 0x3000);
  EXPECT_EQ(events, std::vector<std::string>{"pass"});
  EXPECT_EQ(LowByte(r.ax), 5);
  UnhookInterrupt(slot);
  slot = HookInterrupt(0x21, SwallowAll);
  r = Call(0x21, 0x3000, 0x1234);
  EXPECT_EQ(r.ax, 0x3000);
  EXPECT_EQ(r.bx, 0x1234);
  UnhookInterrupt(slot);
}

TEST_F(InterruptTest, UnknownHandlerAddressActsAsIret) {
  SetVector(0x21, MakeFar(0x1234, 0x5678));
  Registers r = Call(0x21, 0x3000, 0x1111, 0x2222, 0x3333);
  EXPECT_EQ(r.ax, 0x3000);
  EXPECT_EQ(r.bx, 0x1111);
  EXPECT_EQ(r.cx, 0x2222);
  EXPECT_EQ(r.dx, 0x3333);
  // Pointing it back at DOS's entry brings DOS back.
  SetVector(0x21, SimDefaultVector(0x21));
  EXPECT_EQ(LowByte(Call(0x21, 0x3000).ax), 5);
}

int reentries;
bool CallsItsOwnVector() {
  // A handler that issues its own interrupt again reaches the vector it chained from.
  ++reentries;
  Registers r = Call(0x21, 0x3000);
  Note("inner " + std::to_string(LowByte(r.ax)));
  return true;
}

TEST_F(InterruptTest, HandlerReenteringItsVectorReachesThePreviousOne) {
  reentries = 0;
  HookInterrupt(0x21, CallsItsOwnVector);
  Call(0x21, 0x3000);
  EXPECT_EQ(reentries, 1);
  EXPECT_EQ(events, std::vector<std::string>{"inner 5"});
}

bool Nop() {
  return true;
}

TEST_F(InterruptTest, SlotsAreDistinctAndRunOut) {
  std::vector<int> slots;
  for (int i = 0; i < kInterruptSlots; ++i) slots.push_back(HookInterrupt(uint8_t(0x60 + i), Nop));
  EXPECT_EQ(HookInterrupt(0x70, Nop), -1);
  for (int i = 0; i < kInterruptSlots; ++i) {
    EXPECT_EQ(slots[size_t(i)], i);
    EXPECT_TRUE(FarEqual(GetVector(uint8_t(0x60 + i)), SimSlotStub(i)));
    for (int j = 0; j < i; ++j) EXPECT_FALSE(FarEqual(SimSlotStub(i), SimSlotStub(j)));
    // Stubs look like code of the program, never like the BIOS or DOS.
    EXPECT_EQ(SimSlotStub(i).seg, CurrentCodeSegment());
  }
  UnhookInterrupt(3);
  EXPECT_EQ(HookInterrupt(0x70, Nop), 3);
}

bool RaisesAnother() {
  Note("outer start");
  SimRaiseIrq(4);
  for (int i = 0; i < 10; ++i) FarRead8(MakeFar(kBiosDataSegment, kBdaComBases));
  Note("outer end");
  PortOut8(0x20, 0x20);
  return true;
}

TEST_F(InterruptTest, HandlersDoNotNest) {
  HookInterrupt(0x0B, RaisesAnother);
  HookInterrupt(0x0C, Irq4Handler);
  Unmask(3);
  Unmask(4);
  SimRaiseIrq(3);
  FarRead8(MakeFar(kBiosDataSegment, kBdaComBases));
  EXPECT_EQ(events, (std::vector<std::string>{"outer start", "outer end", "irq4"}));
}

TEST_F(InterruptTest, DefaultVectorsPointAtDistinctBiosAndDosEntries) {
  EXPECT_EQ(GetVector(0x10).seg, 0xF000);
  EXPECT_EQ(GetVector(0x16).seg, 0xF000);
  EXPECT_EQ(GetVector(0x21).seg, 0x0070);
  EXPECT_FALSE(FarEqual(GetVector(0x10), GetVector(0x16)));
  EXPECT_FALSE(FarEqual(GetVector(0x21), GetVector(0x2F)));
}

// ---- Service models ----

struct ServiceLog {
  int calls = 0;
  bool handle = true;
};

bool Int10Model(void* context, uint8_t vector, Registers* regs) {
  auto* log = static_cast<ServiceLog*>(context);
  log->calls++;
  if (!log->handle || regs->ax != 0x0013) return false;
  regs->bx = 0xBEEF;
  return true;
}

TEST_F(InterruptTest, ServiceModelsComeBeforeTheBuiltInService) {
  ServiceLog log;
  SimRegisterService(0x10, Int10Model, &log);
  Registers r = Call(0x10, 0x0013);
  EXPECT_EQ(r.bx, 0xBEEF);
  // A call the model passes on reaches the BIOS: mode 3 is set as usual.
  Call(0x10, 0x0003);
  EXPECT_EQ(LowByte(Call(0x10, 0x0F00).ax), 3);
  EXPECT_EQ(log.calls, 3);
  // A hooked vector that does not chain keeps the model out.
  int slot = HookInterrupt(0x10, SwallowAll);
  Call(0x10, 0x0013);
  EXPECT_EQ(log.calls, 3);
  UnhookInterrupt(slot);
  SimUnregisterService(0x10, Int10Model, &log);
  Call(0x10, 0x0013);
  EXPECT_EQ(log.calls, 3);
}

bool Int67Model(void*, uint8_t, Registers* regs) {
  regs->ax = 0x0042;
  return true;
}

TEST_F(InterruptTest, ModelEntryCanMoveToItsOwnSegment) {
  SimRegisterService(0x67, Int67Model, nullptr);
  SimSetDefaultVector(0x67, MakeFar(0xE800, 0x0000));
  EXPECT_TRUE(FarEqual(GetVector(0x67), MakeFar(0xE800, 0)));
  EXPECT_EQ(Call(0x67, 0x4000).ax, 0x0042);
}

// ---- I/O bus ----

uint8_t last_write;
uint8_t DeviceRead(void* context, uint16_t port) {
  return uint8_t(port + *static_cast<uint8_t*>(context));
}
void DeviceWrite(void*, uint16_t, uint8_t value) {
  last_write = value;
}

TEST_F(InterruptTest, BusRoutesClaimedPortsAndFloatsTheRest) {
  uint8_t bias = 1;
  SimRegisterIo(0x300, 0x303, SimIoHandler{&bias, DeviceRead, DeviceWrite});
  EXPECT_EQ(PortIn8(0x302), uint8_t(0x302 + 1));
  EXPECT_EQ(PortIn8(0x304), 0xFF);
  EXPECT_EQ(PortIn16(0x300), MakeWord(0x02, 0x01));
  PortOut8(0x301, 0x5A);
  EXPECT_EQ(last_write, 0x5A);
  SimUnregisterIo(0x300, 0x303);
  EXPECT_EQ(PortIn8(0x302), 0xFF);
}

}  // namespace
