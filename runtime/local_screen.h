// The sysop's side of the door: cursor shape and placement, the Shift-key test of the hot keys,
// saving and restoring the whole text screen, the small texts that the runtime builds (numbers,
// padding, centring, time and date), the file-exists test, the sharing mode of the runtime's
// file opens and a text file that opens with DOS file sharing.
//
// The local console itself (text window, attribute, character output, clearing, keys, sound)
// is the console library's (rtl/console.h); everything here is built on it and on the BIOS and
// DOS wrappers of platform/.
#pragma once

#include <stdint.h>

#include "rtl/shortstring.h"
#include "rtl/textfile.h"

// ---- Keyboard ----
// True while either Shift key is down (BIOS keyboard flags at 0040:0017, bits 0 and 1).
bool ShiftHeld();

// ---- Cursor ----
// Places the hardware cursor of video page 0 at a screen position (1-based, not relative to
// the text window).
void PlaceCursor(int column, int row);
// "B" block, "U" underline, "H" half block, "N" none (hidden), in either case; any other letter
// does nothing. Every shape but "N" is remembered, as given, for RestoreCursorShape.
void SetCursorShape(char letter);
void HideCursor();
void RestoreCursorShape();
// The remembered shape letter ("U" at start).
char RememberedCursorShape();

// ---- Whole screen ----
// SaveScreen keeps the first 25 rows of 80 cells of the text page (B000h in mode 7, B800h
// otherwise), the window-relative cursor position and the text attribute; RestoreScreen puts
// all three back. One copy: a second SaveScreen replaces the first.
void SaveScreen();
void RestoreScreen();
constexpr uint16_t kScreenBufferBytes = 4000;

// ---- Texts ----
// Decimal, a leading minus sign when negative, right-aligned in `width` with spaces when
// shorter (never cut).
ShortString NumberText(int32_t value, int width);
// Fixed-point decimal text with `decimals` digits after the point (none and no point for 0),
// rounded half away from zero, right-aligned in `width`.
ShortString RealText(double value, int width, int decimals);
// Exactly `width` characters: the text, then `fill` up to the width; a longer text is cut.
ShortString PadText(const ShortString& text, int width, char fill);
// Exactly `width` characters: a shorter text centred with `fill` around it (an odd spare
// character goes to the right), a longer one reduced to its middle `width` characters.
ShortString CenterText(const ShortString& text, int width, char fill);
// Decimal with a "0" in front of a one-character result.
ShortString TwoDigits(int n);
ShortString FirstChars(const ShortString& text, int n);
ShortString UpperCaseText(const ShortString& text);
// The clock's time: form "U" (either case) 12-hour with " a.m."/" p.m.", any other 24-hour.
ShortString TimeText(char form);
// The clock's date: "L" (either case) "Monday January 5, 1997"; "M" "Mon 1997-01-05";
// "U" "01/05/97"; any other "97-01-05".
ShortString DateText(char form);

// ---- Files ----
// Whether a file of exactly this name exists (cut to 79 characters, no search path, wildcards
// match nothing, directories and volume labels are not files).
bool FileExists(const ShortString& name);
// A whole text as a 16-bit decimal number (leading blanks and a sign allowed); 0 when it is
// empty, not a number or out of range.
int16_t ParseNumber(const ShortString& text);
// The DOS open mode of the runtime's later file opens (the run time's file_mode): read/write
// access plus deny none, deny write (others may only read), deny read (others may only write)
// or deny read/write.
void SetShareMode(bool others_may_read, bool others_may_write);
uint8_t ShareMode();
// SetShareMode, then prepares a text file of that name that opens for reading through DOS with
// the sharing bits of the mode and read access. Open it with Reset.
void AssignShared(TextFile& file, const ShortString& name, bool others_may_read,
                  bool others_may_write);

// The unit's start-up step (after the console library's): remembered shape "U", the screen
// buffer's memory, and the local ANSI terminal reset.
void LocalScreenStart();
