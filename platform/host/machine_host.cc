// The machine layer of the host build: every primitive is a call point of the simulated PC
// (platform/host/sim.h), where virtual time moves on and due interrupts are delivered.
//
// The operation itself comes first and the call point after it, so an interrupt that the
// operation caused (a device raising its line on a port write, EnableInterrupts with a request
// pending) is taken right after it, as the CPU takes it after the instruction.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/host/sim.h"
#include "platform/machine.h"

namespace {

// Carries port, memory, interrupt and program-exit requests over to the simulator, keeping no
// state of its own. Accesses of several bytes are finished before their single call point, so no
// handler sees half a word or half a vector. Word and doubleword accesses wrap inside the segment
// (1234:FFFF plus one byte is 1234:0000), while blocks that would wrap abort. Hooking ties a free
// handler slot to a vector and saves the old address for chaining and for unhooking.
uint32_t Linear(FarPtr p, uint32_t i) {
  return (uint32_t(p.seg) << 4) + uint16_t(p.off + i);
}

// The end may touch the segment limit: 10h bytes at offset FFF0h pass, 11h abort. The block loops
// below can therefore count up linear addresses without wrapping.
void CheckBlock(FarPtr p, uint16_t count, const char* what) {
  if (uint32_t(p.off) + count > 0x10000) {
    fprintf(stderr, "machine: %s of %u bytes at %04X:%04X wraps past offset FFFFh\n", what, count,
            p.seg, p.off);
    abort();
  }
}

}  // namespace

uint8_t PortIn8(uint16_t port) {
  uint8_t v = SimBusRead(port);
  SimCallPoint();
  return v;
}

void PortOut8(uint16_t port, uint8_t value) {
  SimBusWrite(port, value);
  SimCallPoint();
}

uint16_t PortIn16(uint16_t port) {
  uint8_t low = SimBusRead(port);
  uint8_t high = SimBusRead(uint16_t(port + 1));
  SimCallPoint();
  return MakeWord(high, low);
}

void PortOut16(uint16_t port, uint16_t value) {
  SimBusWrite(port, LowByte(value));
  SimBusWrite(uint16_t(port + 1), HighByte(value));
  SimCallPoint();
}

uint16_t DisableInterrupts() {
  // The flag is sampled before it is cleared, so in nested pairs the inner RestoreInterrupts
  // leaves interrupts off and only the outer one turns them on again.
  uint16_t flags = uint16_t(0x0002 | (SimInterruptsEnabled() ? kFlagInterrupt : 0));
  SimSetInterruptsEnabled(false);
  SimCallPoint();
  return flags;
}

void RestoreInterrupts(uint16_t saved_flags) {
  SimSetInterruptsEnabled(saved_flags & kFlagInterrupt);
  SimCallPoint();
}

void EnableInterrupts() {
  SimSetInterruptsEnabled(true);
  SimCallPoint();
}

uint8_t FarRead8(FarPtr p) {
  uint8_t v = SimMemoryRead(FarLinear(p));
  SimCallPoint();
  return v;
}

uint16_t FarRead16(FarPtr p) {
  uint16_t v = uint16_t(SimMemoryRead(Linear(p, 0)) | (SimMemoryRead(Linear(p, 1)) << 8));
  SimCallPoint();
  return v;
}

uint32_t FarRead32(FarPtr p) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < 4; ++i) v |= uint32_t(SimMemoryRead(Linear(p, i))) << (8 * i);
  SimCallPoint();
  return v;
}

void FarWrite8(FarPtr p, uint8_t value) {
  SimMemoryWrite(FarLinear(p), value);
  SimCallPoint();
}

void FarWrite16(FarPtr p, uint16_t value) {
  SimMemoryWrite(Linear(p, 0), LowByte(value));
  SimMemoryWrite(Linear(p, 1), HighByte(value));
  SimCallPoint();
}

void FarWrite32(FarPtr p, uint32_t value) {
  for (uint32_t i = 0; i < 4; ++i) SimMemoryWrite(Linear(p, i), uint8_t(value >> (8 * i)));
  SimCallPoint();
}

void FarReadBlock(void* dst, FarPtr src, uint16_t count) {
  CheckBlock(src, count, "FarReadBlock");
  SimReadBytes(src, dst, count);
  SimCallPoint();
}

void FarWriteBlock(FarPtr dst, const void* src, uint16_t count) {
  CheckBlock(dst, count, "FarWriteBlock");
  SimWriteBytes(dst, src, count);
  SimCallPoint();
}

void FarCopy(FarPtr dst, FarPtr src, uint16_t count) {
  CheckBlock(src, count, "FarCopy");
  CheckBlock(dst, count, "FarCopy");
  uint32_t s = FarLinear(src);
  uint32_t d = FarLinear(dst);
  // Overlap is judged on linear addresses, because different segments can name the same bytes.
  // Copying 4 bytes from 1000h to 1002h upwards would overwrite 1002h before it is read, so that
  // case runs from the end down.
  if (d > s && d < s + count) {
    for (uint32_t i = count; i-- > 0;) SimMemoryWrite(d + i, SimMemoryRead(s + i));
  } else {
    for (uint32_t i = 0; i < count; ++i) SimMemoryWrite(d + i, SimMemoryRead(s + i));
  }
  SimCallPoint();
}

void FarFill(FarPtr dst, uint8_t value, uint16_t count) {
  CheckBlock(dst, count, "FarFill");
  uint32_t d = FarLinear(dst);
  for (uint32_t i = 0; i < count; ++i) SimMemoryWrite(d + i, value);
  SimCallPoint();
}

bool NearToFar(const void*, FarPtr* out) {
  *out = MakeFar(0, 0);
  // Host pointers have no real-mode address, so the answer is a refusal with a null far pointer.
  return false;
}

FarPtr TransferBuffer() {
  return SimTransferBuffer();
}

void Interrupt(uint8_t vector, Registers* regs) {
  SimInvokeInterrupt(vector, regs);
  SimCallPoint();
}

void CallFar(FarPtr entry, Registers* regs) {
  SimInvokeFarCall(entry, regs);
  SimCallPoint();
}

FarPtr GetVector(uint8_t vector) {
  // An entry holds the offset first and then the segment: INT 21h has its offset at 84h and its
  // segment at 86h.
  FarPtr v =
      MakeFar(uint16_t(SimMemoryRead(vector * 4u + 2) | (SimMemoryRead(vector * 4u + 3) << 8)),
              uint16_t(SimMemoryRead(vector * 4u) | (SimMemoryRead(vector * 4u + 1) << 8)));
  SimCallPoint();
  return v;
}

void SetVector(uint8_t vector, FarPtr handler) {
  SimMemoryWrite(vector * 4u, LowByte(handler.off));
  SimMemoryWrite(vector * 4u + 1, HighByte(handler.off));
  SimMemoryWrite(vector * 4u + 2, LowByte(handler.seg));
  SimMemoryWrite(vector * 4u + 3, HighByte(handler.seg));
  SimCallPoint();
}

int HookInterrupt(uint8_t vector, InterruptHandler handler) {
  for (int slot = 0; slot < kInterruptSlots; ++slot) {
    if (SimSlotInUse(slot)) continue;
    // The slot is filled before the vector points at it. SetVector ends in a call point, where an
    // interrupt may already arrive, and dispatch aborts on a free slot.
    SimSetSlot(slot, vector, handler, GetVector(vector));
    SetVector(vector, SimSlotStub(slot));
    return slot;
  }
  // With every slot taken the vector is left as it was.
  return -1;
}

void UnhookInterrupt(int slot) {
  if (!SimSlotInUse(slot)) return;
  // The vector goes back before the slot is freed, for the same reason in reverse. The saved
  // address is written whatever the vector holds now, so hooks stacked on one vector must come off
  // in reverse order.
  SetVector(SimSlotVector(slot), SimSlotPrevious(slot));
  SimClearSlot(slot);
}

FarPtr PreviousVector(int slot) {
  if (slot < 0 || slot >= kInterruptSlots) return MakeFar(0, 0);
  return SimSlotPrevious(slot);
}

uint16_t ProgramPsp() {
  return SimProgramPsp();
}
uint16_t ImageBaseSegment() {
  // The PSP takes 100h bytes, which is 10h paragraphs: a PSP at 1000h puts the image at 1010h.
  return uint16_t(SimProgramPsp() + 0x10);
}
uint16_t CurrentCodeSegment() {
  return SimCodeSegment();
}

void TerminateProcess(uint8_t exit_code) {
  Registers r = {};
  // AH is the DOS terminate function and AL the exit code, so code 3 gives AX = 4C03h. Going
  // through the interrupt table lets a hooked INT 21h see the exit.
  r.ax = MakeWord(0x4C, exit_code);
  Interrupt(0x21, &r);
  SimTerminate(exit_code);  // only when a program hooked INT 21h and swallowed the call
}
