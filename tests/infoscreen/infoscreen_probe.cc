// INFPROBE.EXE: the info screen with a frame hook, for the DOSBox tests and the benchmark (tail
// as in tests/bench/frame_probe.h). Freezing writes FONT.BIN and LINES.TXT (the 19 text lines)
// before READY.TXT.
#include "infoscreen/infoscreen.h"
#include "rtl/system.h"
#include "tests/bench/frame_probe.h"

namespace {

ProbeArgs args;

bool Hook(uint32_t frames_drawn) {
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
  // LINES.TXT: the 19 text lines, one per line.
  static char lines[kInfoLines * 22];
  uint16_t n = 0;
  for (int i = 1; i <= kInfoLines; ++i) {
    for (const char* t = InfoLineText(i); *t; ++t) lines[n++] = *t;
    lines[n++] = '\r';
    lines[n++] = '\n';
  }
  ProbeWriteNear("LINES.TXT", lines, n);
  ProbeWriteNear("READY.TXT", "ready\r\n", 7);
  ProbeWaitEscapeHeld();
  return true;
}

}  // namespace

int ProgramMain() {
  args = ProbeParseTail();
  if (args.mode != 'F' && args.mode != 'B') return 2;
  InfoSetFrameHook(Hook);
  return InfoscreenMain();
}
