// The VGA as the info screen drives it: BIOS calls, the unchained 320x400 256-colour mode in four
// planes, the DAC, the retrace wait and the keyboard controller's Escape test.
#pragma once

#include <stdint.h>

#include "platform/machine.h"

constexpr int kPlanarWidth = 320;
constexpr int kPlanarHeight = 400;
constexpr uint16_t kPlanarRowBytes = kPlanarWidth / 4;

// True when the video BIOS answers the display-combination call (a VGA or MCGA BIOS).
bool PlanarHasVga();
// BIOS mode set (INT 10h AH=00h).
void PlanarSetBiosMode(uint8_t mode);
// The BIOS's 8x8 font for the first 128 characters (INT 10h AX=1130h BH=03h).
FarPtr PlanarBiosFont();
// From mode 13h to the unchained mode: odd/even and chain 4 off, all four planes cleared, one
// scan line per row and byte addressing, so that the 400 rows show from 80-byte plane rows.
void PlanarUnchain();
// One DAC register, components 0 to 63.
void PlanarSetColour(uint8_t index, uint8_t red, uint8_t green, uint8_t blue);
// Pixels x1 to x2 (x1 <= x2) of one row. A line from column 0 fills whole 4-pixel groups with
// all planes at once; everything else goes pixel by pixel through the map mask.
void PlanarLine(int x1, int x2, int row, uint8_t colour);
void PlanarPixel(int x, int row, uint8_t colour);
// Pixels x1 to x2 (x1 <= x2) of one row, a 4-pixel group at a time: one map mask (the planes of
// the group's pixels in the span) and one byte per group, the same pixels as PlanarLine gives.
// The sequencer's index must already be on the map mask (PlanarSelectMapMask).
void PlanarSpan(int x1, int x2, int row, uint8_t colour);
void PlanarSelectMapMask();
// Waits, with interrupts disabled, for the next vertical retrace to begin and then to end.
void PlanarWaitRetrace();
// True while the keyboard controller's data port holds Escape's press code.
bool PlanarEscapeDown();
