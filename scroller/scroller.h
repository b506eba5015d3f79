// The scroller demo: an enlarged title over a noise background in mode 13h and a big-pixel text
// scroller across the middle of the screen, until Escape.
#pragma once

#include <stdint.h>

#include "platform/machine.h"

// The scroll message: always this many characters, padded with blanks.
constexpr uint16_t kMessageLength = 248;
// The message character at a 1-based index.
char ScrollerMessageChar(uint16_t index);

// Called after each retrace wait of the scroller with the number of frames drawn before it;
// returning true ends the program as Escape does. A test build uses it to stop, freeze or time
// the scroller at a known frame; the release has none.
typedef bool (*ScrollerFrameHook)(uint32_t frames_drawn);
void ScrollerSetFrameHook(ScrollerFrameHook hook);

// The background buffer (the master copy of the screen), null before it is allocated.
FarPtr ScrollerBackground();

// The whole program; the result is the exit code. Without a VGA BIOS the process ends at once
// with exit code 1.
int ScrollerMain();
