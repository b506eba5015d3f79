// C++ allocation on DOS: every new and delete goes to the run time's near heap (through the hooks
// of platform/program_hooks.h). The host build keeps its C library's operators (the sanitizers
// need them).
#include <stddef.h>

#include "platform/program_hooks.h"

void* operator new(size_t size) {
  return PdCxxAllocate(size);
}
void* operator new[](size_t size) {
  return PdCxxAllocate(size);
}
void operator delete(void* p) noexcept {
  PdCxxRelease(p);
}
void operator delete[](void* p) noexcept {
  PdCxxRelease(p);
}
void operator delete(void* p, size_t) noexcept {
  PdCxxRelease(p);
}
void operator delete[](void* p, size_t) noexcept {
  PdCxxRelease(p);
}
