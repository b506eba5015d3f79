// Host side of the run time's build support: the heap is a static array, and code addresses
// are not real-mode addresses, so only their low 16 bits are shown (against the image base).
#include "platform/rtl_support.h"

namespace {
constexpr uint32_t kHostHeapSize = 16384;
alignas(16) uint8_t host_heap[kHostHeapSize];
}  // namespace

uint8_t* HeapAreaStart() {
  return host_heap;
}
uint32_t HeapAreaSize() {
  return kHostHeapSize;
}

FarPtr CodeAddressOf(const void* return_address) {
  return MakeFar(ImageBaseSegment(), uint16_t(reinterpret_cast<uintptr_t>(return_address)));
}
