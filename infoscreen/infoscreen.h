// The info screen demo: centred lines of dotted white text over a black and blue background whose
// halves meet at a moving wavy boundary, in the unchained 320x400 256-colour mode, until Escape.
#pragma once

#include <stdint.h>

// The wave tables: the boundary of even row r is A[(r + phase A) mod 255] + B[(r + phase B) mod
// 255], phase A advancing by 1 and phase B by -2 each frame.
constexpr int kWaveLength = 255;
uint8_t InfoWaveA(int n);
int8_t InfoWaveB(int n);
constexpr uint16_t kInfoStartPhaseA = 2;
constexpr uint16_t kInfoStartPhaseB = 5;

// Text line i (1 to 19) of the screen, empty for the unused ones.
constexpr int kInfoLines = 19;
const char* InfoLineText(int i);

// Called after each retrace wait of the animation with the number of frames drawn before it (the
// first draw not counted); returning true ends the program as Escape does. A test build uses it
// to stop, freeze or time the animation at a known frame; the release has none.
typedef bool (*InfoFrameHook)(uint32_t frames_drawn);
void InfoSetFrameHook(InfoFrameHook hook);

// The whole program; the result is the exit code. Without a VGA BIOS the process ends at once
// with exit code 1.
int InfoscreenMain();
