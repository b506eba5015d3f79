// The run time's random number generator: one generator for the whole program, which a program
// may seed (from the clock, say) and otherwise starts from a fixed state.
#pragma once

#include <stdint.h>

// Restarts the sequence from `seed` (any value; 0 is replaced by a fixed non-zero one).
void RandomSeed(uint32_t seed);
// A uniform number 0 .. n-1; 0 when n is 0.
uint16_t Random(uint16_t n);
// A seed that differs from run to run: the time of day to the hundredth of a second, mixed with
// the BIOS tick count.
uint32_t ClockSeed();
