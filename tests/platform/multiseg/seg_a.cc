/*
 * Runs the checks of calls between the segments and writes a PASS or FAIL line for each to
 * MULTISEG.TXT. ProgramMain creates the file first, because Check writes through the shared
 * out_handle; Check also counts in failures, which becomes the exit code. The last part hooks INT
 * 1Ch, so that the handler makes such calls while the main loop is making them too.
 */
#include <stdarg.h>

#include "platform/machine.h"
#include "rtl/system.h"
#include "tests/platform/multiseg/multiseg.h"

int32_t SegAScale(int32_t v) { return v * 3; }

int32_t SegAPingPong(int32_t depth) { return depth <= 0 ? 1000 : SegBPingPong(depth - 1) + 1; }

// Results go to MULTISEG.TXT, one line per check, so that the test sees which one failed.
static uint16_t out_handle;
static int failures;

static void WriteOut(const char* text) {
  uint16_t n = 0;
  while (text[n]) ++n;
  // The text goes through the transfer buffer because DOS takes its address as a real-mode segment
  // and offset.
  FarPtr buf = TransferBuffer();
  FarWriteBlock(buf, text, n);
  Registers r = {};
  r.ax = 0x4000;
  r.bx = out_handle;
  r.cx = n;
  r.ds = buf.seg;
  r.dx = buf.off;
  Interrupt(0x21, &r);
}

// Hexadecimal, so that this check program needs no 64-bit division or shift helpers.
static void WriteNumber(int64_t v) {
  char digits[17];
  uint32_t halves[2] = {uint32_t(uint64_t(v) >> 32), uint32_t(v)};
  // The first eight digits come from the high half, the next eight from the low one. Digit 8 is
  // halves[1] >> 28, digit 15 is halves[1] >> 0.
  for (int i = 0; i < 16; ++i) digits[i] = "0123456789ABCDEF"[(halves[i / 8] >> (28 - 4 * (i % 8))) & 15];
  digits[16] = 0;
  WriteOut(digits);
}

static void Check(const char* name, int64_t got, int64_t want) {
  WriteOut(got == want ? "PASS " : "FAIL ");
  WriteOut(name);
  WriteOut(" ");
  WriteNumber(got);
  WriteOut("\r\n");
  if (got != want) ++failures;
}

struct Square : Shape {
  int32_t side;
  int32_t Area() const override { return side * side; }
};

int ProgramMain() {
  FarPtr name = TransferBuffer();
  // Twelve characters and the NUL that ends the name for DOS.
  FarWriteBlock(name, "MULTISEG.TXT", 13);
  Registers r = {};
  r.ax = 0x3C00;
  r.ds = name.seg;
  r.dx = name.off;
  Interrupt(0x21, &r);
  if (r.flags & kFlagCarry) return 200;
  out_handle = r.ax;

  Check("add3", SegBAdd3(100000, -7, 23), 99993 + 23);
  Check("mul64", SegBMul64(int64_t(3) << 33, -5, 7, 11, 13), (int64_t(3) << 33) * -5 + 7 * 11 * 13);
  Triple t = SegBMakeTriple(1, 2, 3);
  Check("triple", t.a * 100 + t.b * 10 + t.c, 2 * 100 + 4 * 10 + 6);
  Check("fnptr-local", SegBApply(SegCPickOperation(0), 50, 8), 42);
  Check("fnptr-far", SegBApply(SegCPickOperation(1), 6, 7), 6 * 3 + 7);
  const Shape* rect = SegCMakeRectangle(6, 9);
  Check("virtual", SegBAreaOf(rect), 54);
  Check("virtual-scaled", rect->Scaled(2), 108);
  Square sq;
  sq.side = 12;
  Check("virtual-from-a", SegBAreaOf(&sq), 144);
  // Every level adds 1 to the 1000 at the bottom, so a depth of 60 gives 1060.
  Check("pingpong", SegAPingPong(60), 1060);
  Check("varargs", SegBSum(5, 1, 2, 3, 4, 100000), 100010);

  // Cross-segment calls in the timer handler while the main flow loops through the same glue.
  int slot = HookInterrupt(0x1C, SegCTimerHandler);
  Check("hook", slot >= 0, 1);
  uint32_t start_ticks = seg_c_ticks;
  uint32_t loops = 0;
  int32_t bad = 0;
  while (seg_c_ticks - start_ticks < 6) {
    if (SegBAdd3(int32_t(loops), 1, 2) != int32_t(loops) + 3) ++bad;
    if (SegBPingPong(5) != 1005) ++bad;
    ++loops;
  }
  // Unhooked before the counters are compared; a tick between reading the two would make them
  // differ.
  UnhookInterrupt(slot);
  Check("isr-main-consistent", bad, 0);
  Check("isr-checks-consistent", seg_c_tick_checks, seg_c_ticks);
  // A few loops would hardly ever be interrupted in the middle of a call.
  Check("isr-loops-ran", loops > 10, 1);
  Check("isr-esp-clean", seg_c_dirty_esp, 0);

  WriteOut(failures ? "FAILED\r\n" : "ALL PASSED\r\n");
  r = {};
  r.ax = 0x3E00;
  r.bx = out_handle;
  Interrupt(0x21, &r);
  return failures;
}
