// FRAMECPY.EXE: the baseline of the demo benchmark. In mode 13h it copies a number of bytes from a
// DOS memory block to the screen after each retrace, with a plain byte copy, and times the
// frames as the demo probes do. Tail: "B frames bytes".
#include "platform/dos_services.h"
#include "platform/machine.h"
#include "rtl/system.h"
#include "tests/bench/frame_probe.h"

namespace {

void WaitRetrace() {
  uint16_t flags = DisableInterrupts();
  while (!(PortIn8(0x3DA) & 0x08)) {
  }
  while (PortIn8(0x3DA) & 0x08) {
  }
  RestoreInterrupts(flags);
}

void SetMode(uint8_t mode) {
  Registers r = {};
  r.ax = mode;
  Interrupt(0x10, &r);
}

}  // namespace

int ProgramMain() {
  ProbeArgs a = ProbeParseTail();
  if (a.mode != 'B' || a.count == 0 || a.extra == 0 || a.extra > 64000) return 2;
  uint16_t segment;
  if (DosAlloc(4000, &segment) != kDosOk) return 3;
  FarFill(MakeFar(segment, 0), 7, 64000);
  SetMode(0x13);
  WaitRetrace();
  FrameTimerStart();
  for (uint32_t f = 0; f < a.count; ++f) {
    FarCopy(MakeFar(0xA000, 0), MakeFar(segment, 0), uint16_t(a.extra));
    WaitRetrace();
    FrameTimerMark();
  }
  FrameTimerStop();
  SetMode(0x03);
  return FrameTimerReport() ? 0 : 4;
}
