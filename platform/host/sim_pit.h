// The simulated timer chip (8253/8254 on ports 40h-43h) and the PC speaker behind port 61h.
//
// Three channels count down from their reload value at the chip's input clock (1193180 Hz); a
// program reads them through latches and writes them through the access modes of the control
// word. The speaker sounds while port 61h has both the channel 2 gate (bit 0) and the speaker
// data bit (bit 1) set, at the frequency channel 2 was loaded with. Every tone the speaker
// plays is logged with its divisor and its start and stop times (sim.h: SimToneLog), so tests
// can check what a program made the sysop hear and in what order.
#pragma once

#include <stdint.h>

#include "platform/pit.h"

// How many of the chip's input clocks (kPitInputHz, platform/pit.h) have passed on the machine's
// clock: the BIOS counts its time of day in the same clocks, so channel 0 runs in step with the
// tick.
typedef int64_t (*PitClock)();

// Fresh chip and speaker on the machine's I/O bus: channels in mode 3 with 16-bit access,
// channel 2 holding `beep_divisor` (what a BIOS's beep leaves there), the speaker off, the tone
// log empty.
void PitReset(PitClock clock, uint16_t beep_divisor);
// A beep the BIOS itself sounds (BEL through the teletype); counted with the speaker's.
void PitCountBell();
