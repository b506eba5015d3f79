// C++ allocation on DOS: every new and delete goes to the run time's near heap. A request that
// the heap cannot meet is a run-time error (heap overflow), since compiled code never checks
// the result of new. The host build keeps its C library's operators (the sanitizers need them).
#include <stddef.h>

#include "rtl/heap.h"
#include "rtl/system.h"

namespace {

void* Allocate(size_t size) {
  void* p = HeapAlloc(size ? size : 1);
  if (!p) RunError(kErrorHeapOverflow);
  return p;
}

}  // namespace

void* operator new(size_t size) {
  return Allocate(size);
}
void* operator new[](size_t size) {
  return Allocate(size);
}
void operator delete(void* p) noexcept {
  HeapFree(p);
}
void operator delete[](void* p) noexcept {
  HeapFree(p);
}
void operator delete(void* p, size_t) noexcept {
  HeapFree(p);
}
void operator delete[](void* p, size_t) noexcept {
  HeapFree(p);
}
