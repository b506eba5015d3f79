// PC BIOS services and BIOS data area fields used by the console library and the local screen.
// Screen positions here are 0-based rows and columns of video page 0, as the BIOS counts them.
#pragma once

#include <stdint.h>

#include "platform/bios_data.h"
#include "platform/machine.h"

// ---- BIOS data area (segment 0040h; offsets in platform/bios_data.h) ----
// Timer ticks since midnight (about 18.2 per second), 0040:006C.
uint32_t BiosTicks();
// Keyboard shift flags, 0040:0017: bit 0 right Shift, 1 left Shift, 2 Ctrl, 3 Alt.
uint8_t BiosShiftFlags();
// Current video mode, 0040:0049 (7 = monochrome text).
uint8_t BiosVideoMode();
// Text columns, 0040:004A.
uint16_t BiosScreenColumns();
// Text rows: 0040:0084 plus one on an EGA or later, 25 where the BIOS keeps no row count.
uint16_t BiosScreenRows();
// The text video memory segment for the current mode: B000h in mode 7, B800h otherwise.
uint16_t BiosTextSegment();
// The BIOS's record of the cursor position of video page 0 (0040:0050, column then row): what
// INT 10h function 03h reports. Writing the record does not move the hardware cursor; the next
// BiosSetCursor does.
void BiosCursorRecord(uint8_t* row, uint8_t* column);
void SetBiosCursorRecord(uint8_t row, uint8_t column);

// ---- Keyboard (INT 16h) ----
// A key as the BIOS gives it: scan code in the high byte, character in the low byte.
// True when a key is waiting; *key (may be null) gets it without taking it out.
bool BiosKeyWaiting(uint16_t* key);
// Takes the next key, waiting for one.
uint16_t BiosReadKey();

// ---- Video (INT 10h) ----
void BiosSetCursor(uint8_t row, uint8_t column);
void BiosGetCursor(uint8_t* row, uint8_t* column);
// Cursor shape: start and end scan lines (a start of 20h hides the cursor).
void BiosSetCursorShape(uint8_t start, uint8_t end);
// Scrolls the rectangle up (or down) by `lines`, filling with blanks in `attr`; 0 lines blanks it.
void BiosScrollUp(uint8_t lines, uint8_t attr, uint8_t top, uint8_t left, uint8_t bottom,
                  uint8_t right);
void BiosScrollDown(uint8_t lines, uint8_t attr, uint8_t top, uint8_t left, uint8_t bottom,
                    uint8_t right);
// Writes `count` copies of a character and attribute at the cursor; the cursor does not move.
void BiosWriteCharAttr(uint8_t ch, uint8_t attr, uint16_t count);
// Character and attribute at the cursor.
uint16_t BiosReadCharAttr();
// Teletype output of one character (BEL beeps, CR/LF/BS move the cursor).
void BiosTeletype(uint8_t ch);
void BiosSetVideoMode(uint8_t mode);
// Loads the ROM 8x8 font into the text mode (43 rows on an EGA, 50 on a VGA), AX=1112h.
void BiosLoadFont8x8();
// True when an EGA or later answers the EGA information call (AH=12h, BL=10h).
bool BiosEgaPresent();
// The display combination code (AX=1A00h): the active display in the low byte, or 0 when the
// BIOS does not know the call (no VGA or MCGA).
uint16_t BiosDisplayCombination();
