// The machine layer: the primitives through which every other unit reaches the PC.
//
// This header is the contract between the two builds. The DOS build implements it with real
// instructions (platform/dos/), the host build with the simulated PC (platform/host/). Everything
// above it is the same code on both, so nothing outside platform/ may use inline assembly, host
// headers or pointer tricks that only hold on one side.
//
// Conventions:
// - Segment:offset addresses are FarPtr values. Far memory is never dereferenced directly; it is
//   read and written through the Far* accessors, which on the host reach the simulated 1 MiB.
// - Software interrupts take a Registers record whose DS/ES are used as given. A service that
//   takes a buffer must get a far address: either a DOS memory block or the transfer buffer.
//   Near (data segment) objects become far addresses only through NearToFar, which succeeds on
//   DOS and fails on the host (host objects do not live in the simulated memory).
#pragma once

#include <stddef.h>
#include <stdint.h>

struct FarPtr {
  uint16_t off;
  uint16_t seg;
};
static_assert(sizeof(FarPtr) == 4, "FarPtr must match the x86 far pointer layout");

constexpr FarPtr MakeFar(uint16_t seg, uint16_t off) { return FarPtr{off, seg}; }
constexpr uint32_t FarLinear(FarPtr p) { return (uint32_t(p.seg) << 4) + p.off; }
constexpr bool FarEqual(FarPtr a, FarPtr b) { return a.seg == b.seg && a.off == b.off; }
constexpr bool FarIsNull(FarPtr p) { return p.seg == 0 && p.off == 0; }
// The same linear address with the offset brought below 16, so that up to 65520 bytes can be
// addressed from it without wrapping.
constexpr FarPtr FarNormalize(FarPtr p) {
  return FarPtr{uint16_t(p.off & 15), uint16_t(p.seg + (p.off >> 4))};
}
// Advances by any number of bytes (beyond 64 KB too) and returns a normalised pointer.
constexpr FarPtr FarAdvance(FarPtr p, uint32_t bytes) {
  return FarPtr{uint16_t((p.off + bytes) & 15), uint16_t(p.seg + ((p.off + bytes) >> 4))};
}

// ---- I/O ports ----
uint8_t PortIn8(uint16_t port);
void PortOut8(uint16_t port, uint8_t value);
uint16_t PortIn16(uint16_t port);
void PortOut16(uint16_t port, uint16_t value);

// ---- Interrupt flag ----
// Clears IF and returns the FLAGS word as it was, for RestoreInterrupts.
uint16_t DisableInterrupts();
// Puts IF back as it was in the saved FLAGS word (other flags are not touched).
void RestoreInterrupts(uint16_t saved_flags);
void EnableInterrupts();

constexpr uint16_t kFlagCarry = 0x0001;
constexpr uint16_t kFlagZero = 0x0040;
constexpr uint16_t kFlagInterrupt = 0x0200;

// ---- Far memory ----
uint8_t FarRead8(FarPtr p);
uint16_t FarRead16(FarPtr p);
uint32_t FarRead32(FarPtr p);
void FarWrite8(FarPtr p, uint8_t value);
void FarWrite16(FarPtr p, uint16_t value);
void FarWrite32(FarPtr p, uint32_t value);
// Block moves of up to 65535 bytes; the far side must not wrap past offset FFFFh.
void FarReadBlock(void* dst, FarPtr src, uint16_t count);
void FarWriteBlock(FarPtr dst, const void* src, uint16_t count);
// Overlapping ranges are handled as memmove does.
void FarCopy(FarPtr dst, FarPtr src, uint16_t count);
void FarFill(FarPtr dst, uint8_t value, uint16_t count);
// The far address of a data-segment object, when the build can give one (DOS: always; host:
// never). Code that passes buffers to services falls back to the transfer buffer.
bool NearToFar(const void* p, FarPtr* out);

// A conventional-memory scratch buffer for services that read or write a caller's buffer
// (file names, DOS reads and writes of near data, BIOS strings). Not reentrant: an interrupt
// handler must not use it.
FarPtr TransferBuffer();
constexpr uint16_t kTransferBufferSize = 2048;

// ---- Software interrupts ----
struct Registers {
  uint16_t ax, bx, cx, dx, si, di, bp, ds, es, flags;
};
constexpr uint8_t LowByte(uint16_t w) { return uint8_t(w & 0xFF); }
constexpr uint8_t HighByte(uint16_t w) { return uint8_t(w >> 8); }
constexpr uint16_t MakeWord(uint8_t high, uint8_t low) { return uint16_t((high << 8) | low); }

// Executes INT n with the given registers and stores the registers and flags it returns.
void Interrupt(uint8_t vector, Registers* regs);
// Far-calls a driver entry point that returns with RETF (the XMS driver's, found through
// INT 2Fh AX=4310h) with the given registers, and stores the registers and flags it returns.
void CallFar(FarPtr entry, Registers* regs);

// ---- Interrupt vectors and handlers ----
FarPtr GetVector(uint8_t vector);
void SetVector(uint8_t vector, FarPtr handler);

// A C++ interrupt handler, entered through an entry stub that saves every register, loads the
// program's segments, switches to a private stack with a clean high word of ESP and re-enables
// nothing. It returns true when the interrupt is finished (the stub returns with IRET) and false
// to pass it on to the vector that was installed before (the stub chains to it). A hardware
// handler sends its own end-of-interrupt. No floating point inside a handler.
typedef bool (*InterruptHandler)();

constexpr int kInterruptSlots = 8;
// Points the vector at a free entry stub running `handler`; returns the slot, or -1 when all
// slots are taken. The previous vector is remembered for chaining and for UnhookInterrupt.
int HookInterrupt(uint8_t vector, InterruptHandler handler);
// Puts the remembered vector back and frees the slot.
void UnhookInterrupt(int slot);
// The vector that was in place when the slot was hooked.
FarPtr PreviousVector(int slot);

// ---- Process ----
uint16_t ProgramPsp();
// The paragraph at which the program's image starts (PSP + 10h); run-time error addresses are
// given relative to it.
uint16_t ImageBaseSegment();
// The code segment that holds the caller.
uint16_t CurrentCodeSegment();
// Ends the process at once with the exit code (DOS function 4Ch); no exit routine runs.
[[noreturn]] void TerminateProcess(uint8_t exit_code);
