// The simulated PC's screen and keyboard on the host's terminal, for running a program
// interactively: the text page is drawn on the terminal (code page 437 as Unicode, the 16 PC
// colours as ANSI colours), and the keys typed there become BIOS keys of the simulated keyboard
// (cursor and function keys included). While it runs, the simulated clock is held to real
// time, so waiting loops sleep instead of racing ahead.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// Puts the terminal into raw mode and attaches to the current machine (after SimReset).
// `footer` (UTF-8, or null for none) is written once on the terminal's row 26, under the
// 25 rows of the screen, which the frames never draw over: a note that stays readable while
// the program runs. Returns false when standard input or output is not a terminal (nothing is
// changed then).
bool TerminalFrontendStart(const char* footer);
// Draws the last screen, reports the exit code under it and waits for a key, then gives the
// terminal back as it was.
void TerminalFrontendStop(int exit_code);

// ---- The pieces, for tests ----
// The Unicode character that a code page 437 byte shows as on the PC's text screen (the
// control range shows as the PC's glyphs; 0 shows as a blank).
uint32_t Cp437ToUnicode(uint8_t c);
// UTF-8 of a code point.
std::string Utf8(uint32_t code_point);

// A key of the simulated keyboard from terminal input.
struct TerminalKey {
  uint16_t bios_key;    // scan code high, character low, as INT 16h returns it
  uint8_t shift_flags;  // for 0040:0017 while the key is read (bit 1 left Shift, 2 Ctrl, 3 Alt)
  bool ctrl_break;      // Ctrl-C: the simulated Ctrl-Break instead of a key
};
// Takes the complete keys at the front of `input` (terminal bytes: UTF-8 text and the xterm
// escape sequences of cursor, editing and function keys) and removes their bytes. An ESC that
// starts nothing known, or stands alone when `final` is true, is the Escape key.
std::vector<TerminalKey> DecodeTerminalInput(std::string& input, bool final);

// The whole 80x25 page as terminal output: home, every row with its colours, the cursor moved
// to `cursor_row`, `cursor_column` (0-based). `cells` holds character and attribute pairs.
std::string RenderTextPage(const uint8_t* cells, int rows, int columns, int cursor_row,
                           int cursor_column);
