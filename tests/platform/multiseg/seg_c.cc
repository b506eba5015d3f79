#include "tests/platform/multiseg/multiseg.h"

int32_t SegCSubtract(int32_t a, int32_t b) { return a - b; }

int32_t SegCPingPong(int32_t depth) { return depth <= 0 ? 1000 : SegAPingPong(depth - 1) + 1; }

static int32_t Difference(int32_t a, int32_t b) { return a - b; }
static int32_t ScaleAndAdd(int32_t a, int32_t b) { return SegAScale(a) + b; }

int32_t (*SegCPickOperation(int which))(int32_t, int32_t) {
  return which == 0 ? Difference : ScaleAndAdd;
}

int32_t Shape::Scaled(int32_t factor) const { return Area() * factor; }

struct Rectangle : Shape {
  int32_t w, h;
  int32_t Area() const override { return w * h; }
};

static Rectangle rectangle;

const Shape* SegCMakeRectangle(int32_t w, int32_t h) {
  rectangle.w = w;
  rectangle.h = h;
  return &rectangle;
}

volatile uint32_t seg_c_ticks;
volatile uint32_t seg_c_tick_checks;
volatile uint32_t seg_c_dirty_esp;

// INT 1Ch: the BIOS calls it from the timer interrupt; chaining on keeps the BIOS's own hook.
bool SegCTimerHandler() {
  // Compiled code addresses the stack through all of ESP: the entry stub must leave its high
  // word clear (DOSBox would not fault on a dirty one, a real 386 would).
  uint32_t esp;
  asm volatile("movl %%esp, %0" : "=r"(esp));
  if (esp >> 16) seg_c_dirty_esp = seg_c_dirty_esp + 1;
  uint32_t n = seg_c_ticks;
  if (SegBTickWork(n) == n * 7 + 1 && SegBPingPong(3) == 1003) seg_c_tick_checks = seg_c_tick_checks + 1;
  seg_c_ticks = n + 1;
  return false;
}
