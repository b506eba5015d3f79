#include "rtl/heap.h"

#include "platform/program_hooks.h"
#include "platform/rtl_support.h"
#include "rtl/system.h"

namespace {

// Every block starts with two 32-bit words: its size in bytes (header included, a multiple of
// kGranule) and, for a free block, the offset of the next free block (kNone at the end), for a
// used one the tag kUsedTag. Offsets rather than pointers keep the layout the same in both
// builds.
constexpr uint32_t kHeader = 8;
constexpr uint32_t kGranule = 8;
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kUsedTag = 0x55534544u;

uint8_t* base;
uint32_t area_size;
uint32_t first_free;

uint32_t Get(uint32_t off) {
  uint32_t v;
  __builtin_memcpy(&v, base + off, sizeof v);
  return v;
}

void Put(uint32_t off, uint32_t v) {
  __builtin_memcpy(base + off, &v, sizeof v);
}

uint32_t SizeOf(uint32_t block) {
  return Get(block);
}
uint32_t NextOf(uint32_t block) {
  return Get(block + 4);
}
void SetSize(uint32_t block, uint32_t size) {
  Put(block, size);
}
void SetNext(uint32_t block, uint32_t next) {
  Put(block + 4, next);
}

}  // namespace

void HeapStart() {
  uint8_t* start = HeapAreaStart();
  uint32_t size = HeapAreaSize();
  uint32_t skew = uint32_t(reinterpret_cast<uintptr_t>(start) % kGranule);
  if (skew) {
    start += kGranule - skew;
    size = size > kGranule - skew ? size - (kGranule - skew) : 0;
  }
  base = start;
  area_size = size - size % kGranule;
  if (area_size >= kHeader + kGranule) {
    first_free = 0;
    SetSize(0, area_size);
    SetNext(0, kNone);
  } else {
    first_free = kNone;
  }
}

void* HeapAlloc(size_t size) {
  if (size == 0 || size > area_size) return nullptr;
  uint32_t need = (uint32_t(size) + kHeader + kGranule - 1) & ~(kGranule - 1);
  uint32_t prev = kNone;
  for (uint32_t b = first_free; b != kNone; prev = b, b = NextOf(b)) {
    uint32_t have = SizeOf(b);
    if (have < need) continue;
    uint32_t next = NextOf(b);
    if (have - need >= kHeader + kGranule) {
      // Split: the front is handed out, the rest stays free in the same place of the list.
      uint32_t rest = b + need;
      SetSize(rest, have - need);
      SetNext(rest, next);
      next = rest;
      SetSize(b, need);
    }
    if (prev == kNone) {
      first_free = next;
    } else {
      SetNext(prev, next);
    }
    SetNext(b, kUsedTag);
    return base + b + kHeader;
  }
  return nullptr;
}

void HeapFree(void* block) {
  if (!block) return;
  uint8_t* p = static_cast<uint8_t*>(block);
  // Compared as addresses, since the pointer may lie outside the heap's array altogether.
  uintptr_t at = reinterpret_cast<uintptr_t>(p);
  uintptr_t lo = reinterpret_cast<uintptr_t>(base);
  if (at < lo + kHeader || at >= lo + area_size || (at - lo) % kGranule != 0) {
    RunErrorAt(kErrorInvalidPointer, CodeAddressOf(__builtin_return_address(0)));
  }
  uint32_t b = uint32_t(at - lo) - kHeader;
  uint32_t size = SizeOf(b);
  if (NextOf(b) != kUsedTag || size < kHeader + kGranule || size > area_size - b) {
    RunErrorAt(kErrorInvalidPointer, CodeAddressOf(__builtin_return_address(0)));
  }
  uint32_t prev = kNone;
  uint32_t next = first_free;
  while (next != kNone && next < b) {
    prev = next;
    next = NextOf(next);
  }
  if (next != kNone && b + size == next) {
    size += SizeOf(next);
    next = NextOf(next);
  }
  SetSize(b, size);
  SetNext(b, next);
  if (prev == kNone) {
    first_free = b;
  } else if (prev + SizeOf(prev) == b) {
    SetSize(prev, SizeOf(prev) + size);
    SetNext(prev, next);
  } else {
    SetNext(prev, b);
  }
}

uint32_t HeapAvailable() {
  uint32_t total = 0;
  for (uint32_t b = first_free; b != kNone; b = NextOf(b)) total += SizeOf(b) - kHeader;
  return total;
}

uint32_t HeapLargest() {
  uint32_t best = 0;
  for (uint32_t b = first_free; b != kNone; b = NextOf(b)) {
    if (SizeOf(b) - kHeader > best) best = SizeOf(b) - kHeader;
  }
  return best;
}

void* PdCxxAllocate(size_t size) {
  void* p = HeapAlloc(size ? size : 1);
  if (!p) RunError(kErrorHeapOverflow);
  return p;
}

void PdCxxRelease(void* block) {
  HeapFree(block);
}
