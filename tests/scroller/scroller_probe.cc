// SCRPROBE.EXE: the scroller with a frame hook, for the DOSBox tests and the benchmark (tail as
// in tests/bench/frame_probe.h). Freezing writes FONT.BIN, BG.BIN (the 64000-byte background
// buffer) and MSG.BIN (the 248 message characters) before READY.TXT.
#include "rtl/system.h"
#include "scroller/scroller.h"
#include "tests/bench/frame_probe.h"

namespace {

ProbeArgs args;

void WriteFiles() {
  ProbeWriteFar("BG.BIN", ScrollerBackground(), 64000);
  static char message[kMessageLength];
  for (uint16_t i = 1; i <= kMessageLength; ++i) message[i - 1] = ScrollerMessageChar(i);
  ProbeWriteNear("MSG.BIN", message, kMessageLength);
}

bool Hook(uint32_t frames_drawn) {
  return ProbeFrameHook(args, frames_drawn, WriteFiles);
}

}  // namespace

int ProgramMain() {
  args = ProbeParseTail();
  if (args.mode != 'F' && args.mode != 'B') return 2;
  ScrollerSetFrameHook(Hook);
  return ScrollerMain();
}
