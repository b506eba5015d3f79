// The few C library and compiler support routines that clang's code calls on its own in a
// freestanding build: block moves and fills, string length, 64-bit division and shifts, and
// the C++ ABI's static-destructor registration and pure-virtual trap.
//
// Compiled code keeps DS = ES = SS, and near pointers are 16-bit offsets with a zero high word,
// so the string instructions work with the 32-bit registers as they are.
//
// The 64-bit helpers must not use 64-bit division or variable shifts themselves (the compiler
// would call them back); they work on 32-bit halves. Their arguments arrive as clang passes
// library calls with -mregparm=3: the first 64-bit operand in EDX:EAX, the rest on the stack,
// which is what these definitions compile to.
#include <stddef.h>
#include <stdint.h>

#include "platform/program_hooks.h"

extern "C" {

// Four bytes at a time, then the rest: a REP MOVSD iteration costs what a REP MOVSB one does.
void* memcpy(void* dst, const void* src, size_t n) {
  void* d = dst;
  asm volatile(
      "movl %%ecx, %%edx\n\tshrl $2, %%ecx\n\trep movsl (%%esi), %%es:(%%edi)\n\t"
      "movl %%edx, %%ecx\n\tandl $3, %%ecx\n\trep movsb (%%esi), %%es:(%%edi)"
      : "+D"(d), "+S"(src), "+c"(n)
      :
      : "edx", "memory");
  return dst;
}

void* memmove(void* dst, const void* src, size_t n) {
  if (dst <= src || static_cast<const char*>(src) + n <= static_cast<char*>(dst)) {
    return memcpy(dst, src, n);
  }
  char* d = static_cast<char*>(dst) + n - 1;
  const char* s = static_cast<const char*>(src) + n - 1;
  asm volatile("std\n\trep movsb (%%esi), %%es:(%%edi)\n\tcld"
               : "+D"(d), "+S"(s), "+c"(n)
               :
               : "memory");
  return dst;
}

void* memset(void* dst, int value, size_t n) {
  void* d = dst;
  asm volatile("rep stosb %%al, %%es:(%%edi)" : "+D"(d), "+c"(n) : "a"(value) : "memory");
  return dst;
}

int memcmp(const void* a, const void* b, size_t n) {
  const unsigned char* x = static_cast<const unsigned char*>(a);
  const unsigned char* y = static_cast<const unsigned char*>(b);
  for (size_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}

size_t strlen(const char* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

// ---- 64-bit helpers ----

namespace {

struct Halves {
  uint32_t lo, hi;
};

Halves Split(uint64_t v) {
  return Halves{uint32_t(v), uint32_t(v >> 32)};
}
uint64_t Join(Halves h) {
  return (uint64_t(h.hi) << 32) | h.lo;
}

Halves ShiftLeft(Halves v, unsigned s) {
  s &= 63;
  if (s == 0) return v;
  if (s >= 32) return Halves{0, v.lo << (s - 32)};
  return Halves{v.lo << s, (v.hi << s) | (v.lo >> (32 - s))};
}

Halves ShiftRight(Halves v, unsigned s) {
  s &= 63;
  if (s == 0) return v;
  if (s >= 32) return Halves{v.hi >> (s - 32), 0};
  return Halves{(v.lo >> s) | (v.hi << (32 - s)), v.hi >> s};
}

Halves ShiftRightArithmetic(Halves v, unsigned s) {
  s &= 63;
  if (s == 0) return v;
  uint32_t fill = (v.hi & 0x80000000u) ? 0xFFFFFFFFu : 0;
  if (s >= 32) {
    uint32_t lo = s == 32 ? v.hi : ((v.hi >> (s - 32)) | (fill << (64 - s)));
    return Halves{lo, fill};
  }
  return Halves{(v.lo >> s) | (v.hi << (32 - s)), (v.hi >> s) | (fill << (32 - s))};
}

bool Below(Halves a, Halves b) {
  return a.hi < b.hi || (a.hi == b.hi && a.lo < b.lo);
}

Halves Subtract(Halves a, Halves b) {
  uint32_t lo = a.lo - b.lo;
  return Halves{lo, a.hi - b.hi - (a.lo < b.lo ? 1u : 0u)};
}

Halves Negate(Halves v) {
  return Subtract(Halves{0, 0}, v);
}

// Restoring division, one quotient bit per step; division by zero gives all ones (the caller's
// code has undefined behaviour then anyway) instead of trapping.
void DivideUnsigned(Halves n, Halves d, Halves* quotient, Halves* remainder) {
  Halves q = {0, 0};
  Halves r = {0, 0};
  if (d.lo == 0 && d.hi == 0) {
    *quotient = Halves{0xFFFFFFFFu, 0xFFFFFFFFu};
    *remainder = n;
    return;
  }
  if (n.hi == 0 && d.hi == 0) {
    *quotient = Halves{n.lo / d.lo, 0};
    *remainder = Halves{n.lo % d.lo, 0};
    return;
  }
  for (int bit = 63; bit >= 0; --bit) {
    r = ShiftLeft(r, 1);
    uint32_t nbit = bit >= 32 ? (n.hi >> (bit - 32)) & 1 : (n.lo >> bit) & 1;
    r.lo |= nbit;
    if (!Below(r, d)) {
      r = Subtract(r, d);
      if (bit >= 32) {
        q.hi |= 1u << (bit - 32);
      } else {
        q.lo |= 1u << bit;
      }
    }
  }
  *quotient = q;
  *remainder = r;
}

bool Negative(Halves v) {
  return (v.hi & 0x80000000u) != 0;
}

}  // namespace

uint64_t __udivdi3(uint64_t a, uint64_t b) {
  Halves q, r;
  DivideUnsigned(Split(a), Split(b), &q, &r);
  return Join(q);
}

uint64_t __umoddi3(uint64_t a, uint64_t b) {
  Halves q, r;
  DivideUnsigned(Split(a), Split(b), &q, &r);
  return Join(r);
}

int64_t __divdi3(int64_t a, int64_t b) {
  Halves x = Split(uint64_t(a));
  Halves y = Split(uint64_t(b));
  bool negative = Negative(x) != Negative(y);
  if (Negative(x)) x = Negate(x);
  if (Negative(y)) y = Negate(y);
  Halves q, r;
  DivideUnsigned(x, y, &q, &r);
  return int64_t(Join(negative ? Negate(q) : q));
}

int64_t __moddi3(int64_t a, int64_t b) {
  Halves x = Split(uint64_t(a));
  Halves y = Split(uint64_t(b));
  bool negative = Negative(x);
  if (Negative(x)) x = Negate(x);
  if (Negative(y)) y = Negate(y);
  Halves q, r;
  DivideUnsigned(x, y, &q, &r);
  return int64_t(Join(negative ? Negate(r) : r));
}

uint64_t __ashldi3(uint64_t a, int s) {
  return Join(ShiftLeft(Split(a), unsigned(s)));
}
uint64_t __lshrdi3(uint64_t a, int s) {
  return Join(ShiftRight(Split(a), unsigned(s)));
}
int64_t __ashrdi3(int64_t a, int s) {
  return int64_t(Join(ShiftRightArithmetic(Split(uint64_t(a)), unsigned(s))));
}

// ---- C++ ABI ----

// Static destructors are not run: every program ends through the run time's Halt, which ends
// the process without unwinding. clang passes these arguments on the stack whatever
// -mregparm says, hence regparm(0).
__attribute__((regparm(0))) int __cxa_atexit(void (*)(void*), void*, void*) {
  return 0;
}
__attribute__((regparm(0))) int atexit(void (*)()) {
  return 0;
}
void* __dso_handle = nullptr;

// A call of a pure virtual function: the object was not (or no longer) fully built.
void __cxa_pure_virtual() {
  PdAbstractCall();
}

}  // extern "C"
