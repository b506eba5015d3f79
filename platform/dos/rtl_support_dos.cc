// DOS side of the run time's build support.
//
// The heap is the area that tools/dosld.py reserves between BSS and the stack. A call between
// code segments reaches its callee with the near return address 4 (the far-return stub of the
// callee's segment) while the caller's real address waits on the glue's return stack, top entry
// first: offset word, then segment word.
#include "platform/rtl_support.h"

extern "C" {
extern uint8_t __heap_start[];
extern uint8_t __heap_end[];
extern uint16_t __pd_shadow_sp;
}

namespace {
constexpr uint16_t kFarReturnStub = 4;
}

uint8_t* HeapAreaStart() {
  return __heap_start;
}
uint32_t HeapAreaSize() {
  return uint32_t(__heap_end - __heap_start);
}

__attribute__((noinline)) FarPtr CodeAddressOf(const void* return_address) {
  const uint16_t* entry = reinterpret_cast<const uint16_t*>(uintptr_t(__pd_shadow_sp));
  // The segment of the function that took the return address: ours when it called us near,
  // else the one its far call came from (which the glue put on the return stack).
  uint16_t taker_segment = CurrentCodeSegment();
  if (uint16_t(uintptr_t(__builtin_return_address(0))) == kFarReturnStub) {
    taker_segment = entry[1];
    entry += 2;
  }
  uint16_t off = uint16_t(uintptr_t(return_address));
  if (off == kFarReturnStub) return MakeFar(entry[1], entry[0]);
  return MakeFar(taker_segment, off);
}
