// INFPROBE.EXE: the info screen with a frame hook, for the DOSBox tests and the benchmark (tail
// as in tests/bench/frame_probe.h). Freezing writes FONT.BIN and LINES.TXT (the 19 text lines)
// before READY.TXT.
#include "infoscreen/infoscreen.h"
#include "rtl/system.h"
#include "tests/bench/frame_probe.h"

namespace {

ProbeArgs args;

// LINES.TXT: the 19 text lines, one per line.
void WriteFiles() {
  static char lines[kInfoLines * 22];
  uint16_t n = 0;
  for (int i = 1; i <= kInfoLines; ++i) {
    for (const char* t = InfoLineText(i); *t; ++t) lines[n++] = *t;
    lines[n++] = '\r';
    lines[n++] = '\n';
  }
  ProbeWriteNear("LINES.TXT", lines, n);
}

bool Hook(uint32_t frames_drawn) {
  return ProbeFrameHook(args, frames_drawn, WriteFiles);
}

}  // namespace

int ProgramMain() {
  args = ProbeParseTail();
  if (args.mode != 'F' && args.mode != 'B') return 2;
  InfoSetFrameHook(Hook);
  return InfoscreenMain();
}
