// The video and keyboard services the scroller uses: the VGA BIOS calls, the retrace wait on the
// input status register and the keyboard controller's Escape test.
#pragma once

#include <stdint.h>

#include "platform/machine.h"

constexpr uint16_t kVideoSegment = 0xA000;
constexpr int kScreenWidth = 320;
constexpr int kScreenHeight = 200;

// True when the video BIOS answers the display-combination call (a VGA or MCGA BIOS).
bool VideoHasVga();
// BIOS mode set (INT 10h AH=00h).
void VideoSetMode(uint8_t mode);
// Loads count DAC registers from first on with the 3-byte entries of table (INT 10h AX=1012h).
void VideoLoadPalette(const uint8_t* table, uint16_t first, uint16_t count);
// BIOS write string (INT 10h AX=1301h) on page 0 at the given text cell.
void VideoWriteString(const char* text, uint16_t length, uint8_t attribute, uint8_t row,
                      uint8_t column);
// Waits, with interrupts disabled, for the next vertical retrace to begin and then to end.
void VideoWaitRetrace();
// True while the keyboard controller's data port holds Escape's press code.
bool KeyEscapeDown();
