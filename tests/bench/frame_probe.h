// Helpers of the DOS test builds of the demos (SCRPROBE.EXE, INFPROBE.EXE) and of the byte-copy
// baseline (FRAMECPY.EXE), run in DOSBox by tests/dosbox/ and tools/demo_bench.py.
//
// Command tail of a probe: a letter and a number.
//   F n   freeze: after n frames, write the probe's files and READY.TXT, then wait until the
//         keyboard controller reports Escape held and end the program.
//   B n   bench: time n frames against the system timer and write BENCH.TXT.
#pragma once

#include <stdint.h>

#include "platform/machine.h"

struct ProbeArgs {
  char mode;  // 'F', 'B', or 0 when the tail gave none
  uint32_t count;
  uint32_t extra;  // a second number, 0 when absent
};
ProbeArgs ProbeParseTail();

// Writes a file in the current directory; true when all of it was written.
bool ProbeWriteFar(const char* name, FarPtr data, uint16_t count);
bool ProbeWriteNear(const char* name, const void* data, uint16_t count);
// FONT.BIN: the video BIOS's 8x8 font, 256 characters (INT 10h AX=1130h, BH=03h and 04h).
bool ProbeWriteFont();
// Spins until port 60h reads Escape's press code.
void ProbeWaitEscapeHeld();

// Frame timing: channel 0 of the system timer runs as a rate generator with the BIOS's period
// (the tick count goes on as before), and each mark, made right after a retrace wait, notes how
// many retraces went by since the previous one.
void FrameTimerStart();
void FrameTimerMark();
// BENCH.TXT: "frames F", "retraces R", "missed M" (retraces that passed without a frame) and
// "worst W" (most retraces between two marks), one per line.
bool FrameTimerReport();
void FrameTimerStop();

// The frame hook both demo probes share: in bench mode it times `args.count` frames and writes
// BENCH.TXT; in freeze mode, after `args.count` frames, it writes FONT.BIN, calls
// `write_files` for the probe's own files, writes READY.TXT and waits for Escape held. Returns
// true when the program is to stop.
bool ProbeFrameHook(const ProbeArgs& args, uint32_t frames_drawn, void (*write_files)());
