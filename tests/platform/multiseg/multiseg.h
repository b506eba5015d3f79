// A program spread over three code segments that call each other in every way the compiler
// produces: register and stack arguments, 64-bit and structure results, function pointers and
// virtual calls across segments, recursion through all three, and cross-segment calls from an
// interrupt handler while the main flow is itself between segments.
#pragma once

#include <stdint.h>

struct Triple {
  int32_t a, b, c;
};

struct Shape {
  virtual int32_t Area() const = 0;
  virtual int32_t Scaled(int32_t factor) const;
};

// Segment A (with the main flow)
int32_t SegAScale(int32_t v);
int32_t SegAPingPong(int32_t depth);

// Segment B
int32_t SegBAdd3(int32_t a, int32_t b, int32_t c);
int64_t SegBMul64(int64_t a, int64_t b, int32_t x, int32_t y, int32_t z);
Triple SegBMakeTriple(int32_t a, int32_t b, int32_t c);
int32_t SegBApply(int32_t (*fn)(int32_t, int32_t), int32_t x, int32_t y);
int32_t SegBAreaOf(const Shape* s);
int32_t SegBPingPong(int32_t depth);
int32_t SegBSum(int32_t count, ...);
uint32_t SegBTickWork(uint32_t v);

// Segment C
int32_t SegCSubtract(int32_t a, int32_t b);
int32_t SegCPingPong(int32_t depth);
const Shape* SegCMakeRectangle(int32_t w, int32_t h);
int32_t (*SegCPickOperation(int which))(int32_t, int32_t);
bool SegCTimerHandler();
extern volatile uint32_t seg_c_ticks;
extern volatile uint32_t seg_c_tick_checks;
extern volatile uint32_t seg_c_dirty_esp;
