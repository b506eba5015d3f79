#include "tests/bench/frame_probe.h"

#include "platform/bios_data.h"
#include "platform/dos_services.h"

namespace {

constexpr uint32_t kPitHz = 1193182;
constexpr uint32_t kFrameHz = 70;

struct FrameTimer {
  bool started;
  uint32_t last;
  uint32_t marks;
  uint32_t retraces;
  uint32_t worst;
};
FrameTimer timer;

// Timer ticks since the BIOS count's zero (modulo 2^32): the BIOS count gives the high word and
// the latched counter the low word. The count is read again when a tick came in between.
uint32_t PitNow() {
  const FarPtr ticks = MakeFar(kBiosDataSegment, kBdaTickCount);
  for (;;) {
    uint16_t before = FarRead16(ticks);
    PortOut8(0x43, 0x00);  // latch channel 0
    uint8_t lo = PortIn8(0x40);
    uint8_t hi = PortIn8(0x40);
    uint16_t after = FarRead16(ticks);
    if (before != after) continue;
    uint16_t count = uint16_t(hi << 8 | lo);
    return uint32_t(before) << 16 | uint16_t(0 - count);
  }
}

uint32_t ParseNumber(const char* s, int* i, int n) {
  while (*i < n && s[*i] == ' ') ++*i;
  uint32_t v = 0;
  while (*i < n && s[*i] >= '0' && s[*i] <= '9') v = v * 10 + uint32_t(s[(*i)++] - '0');
  return v;
}

char* AppendNumber(char* p, const char* label, uint32_t v) {
  while (*label) *p++ = *label++;
  char digits[10];
  int n = 0;
  do {
    digits[n++] = char('0' + v % 10);
    v /= 10;
  } while (v);
  while (n) *p++ = digits[--n];
  *p++ = '\r';
  *p++ = '\n';
  return p;
}

}  // namespace

ProbeArgs ProbeParseTail() {
  char tail[128];
  FarPtr psp_tail = MakeFar(ProgramPsp(), 0x80);
  int n = FarRead8(psp_tail);
  if (n > 126) n = 126;
  FarReadBlock(tail, FarAdvance(psp_tail, 1), uint16_t(n));
  ProbeArgs a = {0, 0, 0};
  int i = 0;
  while (i < n && tail[i] == ' ') ++i;
  if (i < n) a.mode = char(tail[i++] & ~0x20);
  a.count = ParseNumber(tail, &i, n);
  a.extra = ParseNumber(tail, &i, n);
  return a;
}

bool ProbeWriteFar(const char* name, FarPtr data, uint16_t count) {
  uint16_t handle;
  if (DosCreate(name, 0, &handle) != kDosOk) return false;
  uint16_t done = 0;
  uint16_t err = DosWriteFar(handle, data, count, &done);
  return DosClose(handle) == kDosOk && err == kDosOk && done == count;
}

bool ProbeWriteNear(const char* name, const void* data, uint16_t count) {
  uint16_t handle;
  if (DosCreate(name, 0, &handle) != kDosOk) return false;
  uint16_t done = 0;
  uint16_t err = DosWrite(handle, data, count, &done);
  return DosClose(handle) == kDosOk && err == kDosOk && done == count;
}

bool ProbeWriteFont() {
  static uint8_t font[256 * 8];
  for (int half = 0; half < 2; ++half) {
    Registers r = {};
    r.ax = 0x1130;
    r.bx = half == 0 ? 0x0300 : 0x0400;
    Interrupt(0x10, &r);
    FarReadBlock(font + half * 1024, MakeFar(r.es, r.bp), 1024);
  }
  return ProbeWriteNear("FONT.BIN", font, sizeof(font));
}

void ProbeWaitEscapeHeld() {
  while (PortIn8(0x60) != 0x01) {
  }
}

void FrameTimerStart() {
  // Rate generator (mode 2), binary, reload 0 = 65536: the same period as the BIOS's square wave,
  // but the counter runs down once per period, so that it can be read as a clock.
  uint16_t flags = DisableInterrupts();
  PortOut8(0x43, 0x34);
  PortOut8(0x40, 0);
  PortOut8(0x40, 0);
  RestoreInterrupts(flags);
  timer = FrameTimer{true, PitNow(), 0, 0, 0};
}

void FrameTimerMark() {
  if (!timer.started) return;
  uint32_t now = PitNow();
  uint32_t delta = now - timer.last;
  timer.last = now;
  uint32_t retraces = (delta * kFrameHz + kPitHz / 2) / kPitHz;
  ++timer.marks;
  timer.retraces += retraces;
  if (retraces > timer.worst) timer.worst = retraces;
}

bool FrameTimerReport() {
  char text[96];
  char* p = text;
  p = AppendNumber(p, "frames ", timer.marks);
  p = AppendNumber(p, "retraces ", timer.retraces);
  p = AppendNumber(p, "missed ", timer.retraces - timer.marks);
  p = AppendNumber(p, "worst ", timer.worst);
  return ProbeWriteNear("BENCH.TXT", text, uint16_t(p - text));
}

void FrameTimerStop() {
  uint16_t flags = DisableInterrupts();
  PortOut8(0x43, 0x36);  // back to the BIOS's square wave
  PortOut8(0x40, 0);
  PortOut8(0x40, 0);
  RestoreInterrupts(flags);
}

bool ProbeFrameHook(const ProbeArgs& args, uint32_t frames_drawn, void (*write_files)()) {
  if (args.mode == 'B') {
    // Timing starts at the end of the first retrace wait; each later wait ends one frame.
    if (frames_drawn == 0) {
      FrameTimerStart();
      return false;
    }
    FrameTimerMark();
    if (frames_drawn < args.count) return false;
    FrameTimerStop();
    FrameTimerReport();
    return true;
  }
  if (frames_drawn < args.count) return false;
  ProbeWriteFont();
  write_files();
  ProbeWriteNear("READY.TXT", "ready\r\n", 7);
  ProbeWaitEscapeHeld();
  return true;
}
