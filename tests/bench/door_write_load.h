// The load of the DoorWrite benchmark, the same on the simulated PC and on DOS: lines such as a
// BBS sends, with pipe codes and @X codes every few words, written through DoorWrite and
// DoorWriteLn in local mode, so that the local ANSI terminal draws every translated byte and
// the screen keeps scrolling.
#pragma once

#include <stdint.h>

struct DoorWriteCount {
  uint32_t texts;      // DoorWrite / DoorWriteLn calls
  uint32_t chars_in;   // characters handed to them, codes included
  uint32_t chars_out;  // characters after translation: what the caller and the local screen get
};

// Works out the translated lengths once (before the timing starts).
void PrepareDoorWriteLoad();
// One round of the lines, counted into `count`.
void WriteDoorWriteRound(DoorWriteCount* count);
