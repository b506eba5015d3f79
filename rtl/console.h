// The console library: the local text screen and keyboard.
//
// Output goes into a text window (1-based screen coordinates, the whole screen at start) in the
// current text attribute; cursor positions given to and reported by the console are relative to
// the window's top left corner (column 1, row 1). The cursor of video page 0 is the cursor: its
// position is read from the BIOS's record before and placed through the BIOS after every
// output, so other code may move it too.
// With direct_video on, characters are stored straight into text video memory (B000h in mode 7,
// B800h otherwise); with it off they go through the BIOS video services.
//
// Ctrl-Break and Ctrl-C only raise a flag (system.h). At the next console read or write, "^C"
// and CR LF are written and the program ends with Halt(255), so the exit routines run; the text
// of that write is not written. With check_break off the flag is dropped instead.
//
// standard_output (textfile.h) writes through this console once ConsoleStart has run.
#pragma once

#include <stdint.h>

#include "rtl/shortstring.h"
#include "rtl/textfile.h"

// Current text attribute: foreground bits 0-3, background bits 4-6, blink bit 7. 07h at start.
extern uint8_t text_attr;
extern bool direct_video;
extern bool check_break;
// The text mode at start, in the form of CurrentTextMode().
extern uint16_t startup_text_mode;

// ---- Output ----
// At the cursor in the current attribute, advancing: CR to column 1, LF one row down, BS one
// column left unless in column 1, BEL beeps; past the window's right edge on to the next row;
// below its bottom row the window scrolls up one row, the new row blank in the current
// attribute.
void ConsoleWriteChar(char c);
void ConsoleWrite(const char* bytes, uint16_t count);
void ConsoleWriteText(const ShortString& text);
// Every cell of the window blank in the current attribute; cursor to the window's top left.
void ClearWindow();
// From the cursor to the window's right edge; the cursor stays.
void ClearToEndOfLine();
// A blank row at the cursor's row, the rows below moving down (the bottom one is lost), and
// the opposite; the cursor stays.
void InsertLine();
void DeleteLine();

// Between ConsoleHoldCursor and the matching ConsoleReleaseCursor (they nest), output and cursor
// moves keep the BIOS's record of the cursor position (which every read of the position sees)
// but leave the hardware cursor where it is; the release puts it in place with one BIOS call.
// For a writer of many small pieces that the sysop should see as one write.
void ConsoleHoldCursor();
void ConsoleReleaseCursor();

// ---- Cursor and window ----
// Window-relative; a position outside the window is ignored and the cursor stays.
void MoveCursor(int column, int row);
int CursorColumn();
int CursorRow();
// Screen coordinates, 1-based; a rectangle that is empty or leaves the screen is ignored.
// The cursor goes to the new window's top left.
void SetWindow(int left, int top, int right, int bottom);
int WindowLeft();
int WindowTop();
int WindowRight();
int WindowBottom();
int ScreenColumns();
int ScreenRows();

// ---- Attribute ----
// 0-15: the foreground, blink off; 16 and up: the low four bits as foreground, blink on. The
// background stays.
void SetTextColor(uint8_t colour);
// The low three bits become the background; foreground and blink stay.
void SetTextBackground(uint8_t colour);

// ---- Keyboard ----
bool KeyPressed();
// Waits for a key: its character, or 0 and then (at the next call) the scan code for a key
// without one (function keys, cursor keys, Alt combinations).
char ReadKey();

// ---- Sound and time ----
// The speaker at a frequency (PIT channel 2); 0 is NoSound.
void Sound(uint16_t hertz);
void NoSound();
// Waits about `ms` milliseconds: a busy loop measured against the BIOS timer tick at its first
// use (which adds up to two ticks to that first wait).
void Delay(uint16_t ms);

// ---- Text modes ----
// A BIOS text mode (2, 3, 7) with kFont8x8 added for the 8x8 font: 43 rows on an EGA, 50 on a
// VGA. The window becomes the whole new screen; the attribute stays.
constexpr uint16_t kFont8x8 = 0x0100;
void SetTextMode(uint16_t mode);
// The BIOS video mode, with kFont8x8 when the screen has more than 25 rows.
uint16_t CurrentTextMode();

// ---- Text files ----
// Makes a text file (standard_output at start) write through the console; it is then opened
// with Rewrite. Reading from it is error 104.
void ConsoleAssign(TextFile& file);
// Acts on a pending Ctrl-Break now (the console reads and writes call it).
void ConsoleCheckBreak();

// The unit's start-up step: screen size and video memory from the BIOS, the whole screen as
// window, attribute 07h, direct video on, break checking on, standard output on the console.
void ConsoleStart();
