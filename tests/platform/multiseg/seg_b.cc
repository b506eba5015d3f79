/*
 * Small functions with results known in advance, called from the other segments and partly calling
 * back into them, so that a call that goes wrong shows as a wrong number.
 */
#include <stdarg.h>

#include "tests/platform/multiseg/multiseg.h"

int32_t SegBAdd3(int32_t a, int32_t b, int32_t c) { return SegCSubtract(a, -b) + c; }

int64_t SegBMul64(int64_t a, int64_t b, int32_t x, int32_t y, int32_t z) {
  return a * b + int64_t(x) * y * z;
}

Triple SegBMakeTriple(int32_t a, int32_t b, int32_t c) {
  // SegAScale triples, so each field is twice its argument: 1, 2, 3 gives 2, 4, 6.
  return Triple{SegAScale(a) - a, SegAScale(b) - b, SegAScale(c) - c};
}

int32_t SegBApply(int32_t (*fn)(int32_t, int32_t), int32_t x, int32_t y) { return fn(x, y); }

int32_t SegBAreaOf(const Shape* s) { return s->Area(); }

int32_t SegBPingPong(int32_t depth) { return depth <= 0 ? 1000 : SegCPingPong(depth - 1) + 1; }

int32_t SegBSum(int32_t count, ...) {
  va_list ap;
  va_start(ap, count);
  int32_t sum = 0;
  for (int32_t i = 0; i < count; ++i) sum += va_arg(ap, int32_t);
  va_end(ap);
  return sum;
}

uint32_t SegBTickWork(uint32_t v) { return v * 7 + 1; }
