// The local ANSI terminal: draws on the local console what the caller's terminal shows for the
// same bytes, so that the sysop watches the call as the caller sees it.
//
// It understands the subset of ANSI control sequences that BBS screens use (cursor moves,
// clears, save and restore of the position, colours) and writes every other character through
// the console's character output, inside the current text window and in its attribute. It is
// not a VT100: the clears work on a fixed 80x25 screen, cursor moves that would leave the
// window are dropped rather than clamped, and sequences it cannot take are shown as text. What
// it keeps between calls (the parser, the attribute flags, the saved position) lets a sequence
// arrive split over several writes.
//
// The parser is a pure transition function, AnsiTransition, from (state, character) to (next
// state, action); LocalTerminalPut applies the actions to the console.
#pragma once

#include <stdint.h>

#include "rtl/shortstring.h"

// ---- Parser ----
enum AnsiState : uint8_t {
  kAnsiText = 0,       // normal text
  kAnsiEscape = 1,     // after ESC
  kAnsiBracket = 2,    // after ESC [
  kAnsiSemicolon = 3,  // just after a ";"
  kAnsiNumber = 4,     // inside a number
};

enum AnsiAction : uint8_t {
  kAnsiDraw,      // the character through the console's character output
  kAnsiLineFeed,  // LF, with a black background for the row it may scroll in
  kAnsiFormFeed,  // clear the window
  kAnsiBell,      // LocalBeep
  kAnsiBegin,     // ESC: a sequence begins
  kAnsiOpen,      // "[" after ESC: parameters follow
  kAnsiAbort,     // not a sequence after all: the characters after the ESC are shown
  kAnsiDigit,     // a digit of the current parameter
  kAnsiIgnore,    // "=" and "?" inside the parameters
  kAnsiNextSlot,  // ";": the next parameter (the sequence is aborted past the fifth)
  kAnsiExecute,   // the final character
};

struct AnsiStep {
  AnsiState next;
  AnsiAction action;
};

AnsiStep AnsiTransition(AnsiState state, uint8_t c);

// ---- Parameters and colours ----
constexpr int kAnsiSlots = 5;
constexpr int kAnsiDigitsPerSlot = 5;
constexpr int kAnsiRawMax = 10;

struct AnsiParameters {
  uint8_t length[kAnsiSlots];
  char digits[kAnsiSlots][kAnsiDigitsPerSlot];
};
// A slot's value is its digits as a decimal number in 16 bits; an empty slot is 1 and marked
// missing. Then a missing first value becomes 2 for "J" and "K", and a first value of 0 becomes
// 1 for "A" to "D".
void AnsiParameterValues(const AnsiParameters& params, uint8_t final_char,
                         int16_t values[kAnsiSlots], bool missing[kAnsiSlots]);

struct AnsiFlags {
  bool bold;
  bool blink;
  bool reverse;
};
// One parameter of "m" applied to an attribute: the reversal undone, the parameter's effect,
// the reversal again, then the bold and blink bits.
uint8_t AnsiApplySgr(uint8_t attr, AnsiFlags* flags, int16_t p);

// ---- Terminal ----
void LocalTerminalPut(uint8_t c);
void LocalTerminalWrite(const ShortString& text);
void LocalTerminalWriteBytes(const char* bytes, uint16_t count);
// Ends any sequence in progress without drawing it: parser state 0, raw sequence and parameters
// emptied, slot 1.
void LocalTerminalReset();
// 400 Hz for 150 ms, then 300 Hz for 100 ms.
void LocalBeep();

// The start-up step (run by LocalScreenStart): flags off, saved position 1,1, parser reset.
void LocalTerminalStart();

// The colour sequences that bring a terminal, this one or the caller's, to the colours and flags
// this one has now (those that the sequences sent so far gave it): ESC[0;3f;4bm, then ESC[7;1;5m
// with those of reverse, bold and blink that are on. For a text that changes the colours and
// must leave them as it found them (the sysop's chat).
ShortString LocalTerminalColourText();

// For tests: the state between calls.
AnsiState LocalTerminalState();
AnsiFlags LocalTerminalFlags();
