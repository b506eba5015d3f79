// SCRPROBE.EXE: the scroller with a frame hook, for the DOSBox tests and the benchmark (tail as
// in tests/bench/frame_probe.h). Freezing writes FONT.BIN, BG.BIN (the 64000-byte background
// buffer) and MSG.BIN (the 248 message characters) before READY.TXT.
#include "rtl/system.h"
#include "scroller/scroller.h"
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
  ProbeWriteFar("BG.BIN", ScrollerBackground(), 64000);
  static char message[kMessageLength];
  for (uint16_t i = 1; i <= kMessageLength; ++i) message[i - 1] = ScrollerMessageChar(i);
  ProbeWriteNear("MSG.BIN", message, kMessageLength);
  ProbeWriteNear("READY.TXT", "ready\r\n", 7);
  ProbeWaitEscapeHeld();
  return true;
}

}  // namespace

int ProgramMain() {
  args = ProbeParseTail();
  if (args.mode != 'F' && args.mode != 'B') return 2;
  ScrollerSetFrameHook(Hook);
  return ScrollerMain();
}
