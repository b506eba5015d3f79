// The load of the key-poll benchmark, the same on the simulated PC and on DOS, timed with the
// BIOS tick count in local mode: how many passes of the console's key poll (KeyWaiting, one
// keyboard status call) fit in five seconds, and how long DoorReadKey takes to give back a lone
// Escape (its wait for the rest of a cursor key's sequence is a count of those polls).
#pragma once

#include <stdint.h>

struct KeyPollFigures {
  uint32_t polls, poll_ticks;      // key polls and the ticks they took
  uint32_t escapes, escape_ticks;  // lone Escapes read and the ticks they took
};

void MeasureKeyPolls(KeyPollFigures* figures);
