// The door's console: every text for the caller goes out through DoorWrite, every key comes in
// through DoorReadKey.
//
// A text goes to two places: byte for byte to the caller through the port (unless in local
// mode), and to the sysop's screen through the local ANSI terminal, which draws it as the
// caller's terminal would. On its way out it is rewritten, in this order: pipe codes (|NN),
// macro words (@NAME@), @X codes (@Xgh); colour codes become ANSI colour sequences, or vanish
// when the caller has no ANSI. Every step keeps at most 255 characters and cuts the rest, line
// end included.
//
// Keys come from the sysop's keyboard (first) or from the caller. Extended keys of both sides
// fold into one-byte key codes, so an arrow pressed by the sysop and the same arrow sent by the
// caller's terminal as ESC [ letter give the same code.
//
// What the console does not own plugs in through two plain records of procedures, set by the
// units that own them once they start: the port (caller_link) and the call watch, hot keys and
// macro words (console_hooks). A null entry means that part is absent: with no port nothing is
// sent or read, with no watch the key wait only waits, with no macro words texts keep their @
// words as written.
#pragma once

#include <stdint.h>

#include "rtl/shortstring.h"

// ---- Key codes ----
constexpr uint8_t kKeyBackspace = 8;
constexpr uint8_t kKeyEnter = 13;
constexpr uint8_t kKeyEscape = 27;
constexpr uint8_t kKeyShiftTab = 143;
constexpr uint8_t kKeyF1 = 187;
constexpr uint8_t kKeyF10 = 196;
constexpr uint8_t kKeyHome = 199;
constexpr uint8_t kKeyUp = 200;
constexpr uint8_t kKeyPageUp = 201;
constexpr uint8_t kKeyLeft = 203;
constexpr uint8_t kKeyRight = 205;
constexpr uint8_t kKeyEnd = 207;
constexpr uint8_t kKeyDown = 208;

// ---- The port, as the console uses it ----
struct CallerLink {
  bool (*carrier_detect)();
  // True when the port can take another byte.
  bool (*output_ready)();
  void (*write_char)(uint8_t c);
  // True when a character from the caller is waiting.
  bool (*input_ready)();
  uint8_t (*read_char)();
  // The port layer's status after the last operation; non-zero after a receive error.
  uint16_t (*comm_status)();
  // Discards the caller's waiting input.
  void (*purge_input)();
  // Drops the caller's line (the modem's hang-up, DTR lowered).
  void (*hang_up)();
  // Optional: queues up to `count` bytes as far as there is room and returns how many it took.
  // Without it texts go out through output_ready and write_char, byte by byte.
  uint16_t (*write_block)(const uint8_t* bytes, uint16_t count);
};
extern CallerLink caller_link;

// ---- Parts of the door runtime that act inside the console ----
struct ConsoleHooks {
  // Replaces the macro words of a text in place.
  void (*expand_macro_words)(ShortString& text);
  // Gets every key typed on the local keyboard during a key wait; true when it consumed it (the
  // wait then discards the key and starts over). It may change the key.
  bool (*handle_sysop_key)(uint8_t& key);
  // The call watch: at the start of every key wait (and after a consumed hot key), first on
  // every pass of the wait, and after the key poll and the time-slice release of every pass.
  // Each may end the program.
  void (*watch_start)();
  void (*watch_carrier)();
  void (*watch_limits)();
};
extern ConsoleHooks console_hooks;

// ---- Switches (initialised data; a build may change them) ----
struct ConsoleSwitches {
  bool pipe_codes;    // translate |NN
  bool macro_words;   // expand @NAME@
  bool colour_codes;  // translate @Xgh
  bool hot_key_lock;  // while on, local keys are not offered to the hot-key handler
};
extern ConsoleSwitches console_switches;

// ---- Console state ----
// 0 when the last key of the current key wait came from the local keyboard, 1 when it came
// from the caller or no key has come yet.
extern uint8_t last_key_source;

// A complete colour-setting sequence of at most 10 characters, stored as the BBS stores it
// (an 11-byte short string).
constexpr int kThemeColourMax = 10;
struct ThemeColour {
  uint8_t len;
  char chars[kThemeColourMax];
};
constexpr int kThemeColours = 6;
constexpr int kSysopChatColour = 4;   // index into theme_colours
constexpr int kCallerChatColour = 5;  // index into theme_colours
// Theme colours 1-4 (pipe codes 51-54, @X codes 91-94), then the sysop's and the caller's chat
// colours. At start they hold the built-in set (BuildThemeColours); the start-up replaces them
// with the BBS's own when its configuration has been read.
extern ThemeColour theme_colours[kThemeColours];
// Fills the theme colours with SgrForeground(a) + "m" for the attributes 7, 9, 15, 1, 14, 11.
void BuildThemeColours();
ShortString ThemeColourText(int index);
void SetThemeColour(int index, const ShortString& text);

// ---- Colour code building ----
// ESC [, "5;" for a blinking attribute (128 and up) or "0;" (which resets the caller's
// attributes first), "1;" for a bright colour (8-15), "3" and the ANSI digit of the colour;
// no final "m". 7 gives ESC[0;37, 14 ESC[0;1;33, 129 ESC[5;34. For attributes outside 0-15 and
// 128-143 the colour digit is taken from the low three bits of what is left.
ShortString SgrForeground(uint8_t attribute);
// ";4" and the colour digit (continued) or ESC[4 and the digit; colours above 7 use their low
// three bits, as the local screen does.
ShortString SgrBackground(uint8_t colour, bool continued);
// The ANSI colour digit of a PC colour 0-7 (the low three bits of larger values).
char AnsiColourDigit(uint8_t pc_colour);
// Rewrite a text in place: |NN pipe codes and @Xgh codes become ANSI sequences (or nothing when
// the ANSI switch is off); anything that is not a complete code stays as written.
void TranslatePipeCodes(ShortString& text);
void TranslateColourCodes(ShortString& text);

// ---- Output ----
void DoorWrite(const ShortString& text);
void DoorWrite(const char* text);
void DoorWriteLn(const ShortString& text);
void DoorWriteLn(const char* text);
void DoorNewLine();
// ESC[row;columnH, sent whatever the ANSI switch says (the numbers are bytes, in decimal).
void DoorGotoXY(uint8_t column, uint8_t row);
// Only with ANSI on; otherwise nothing at all, neither to the caller nor locally.
void DoorSetColor(uint8_t foreground, uint8_t background);
void DoorSetForeground(uint8_t foreground);
// ESC[s and ESC[u, whatever the ANSI switch says.
void DoorSaveCursor();
void DoorRestoreCursor();
// ESC[2J to the caller (unless local), untranslated; the local text window cleared.
void DoorClearScreen();
// Waits, giving time away, until the port takes the byte; then sends it.
void SendCallerByte(uint8_t c);
// The bytes of a text to the caller as they are (nothing in local mode), as SendCallerByte would
// send them one by one but through the port's block write where it has one.
void SendCallerText(const ShortString& text);
// Gives the rest of the time slice to a DOS multitasker (INT 15h AX=1000h, INT 2Fh AX=1680h).
void ReleaseTimeSlice();
// What DoorWrite does when it finds the carrier gone: the message on the local screen only,
// then the end with exit code 99. Shared with the call watch's own carrier test.
[[noreturn]] void CarrierLost();

// ---- Input ----
// One key from the sysop or the caller, ESC [ letter folded into the cursor key codes.
uint8_t DoorReadKey();
// One raw key; the call watch and the hot keys act while it waits.
uint8_t WaitKey();
// A local key waiting, or (not in local mode) a character from the caller.
bool KeyWaiting();
// One local key, extended keys mapped to key codes (LocalKeyCode).
uint8_t ReadLocalKey();
// The key code of an extended local key from its scan code.
uint8_t LocalKeyCode(uint8_t scan);
// One character from the caller; a receive error discards the rest of the waiting input.
uint8_t ReadCallerKey();
// Discards every waiting local key and (not in local mode) the caller's waiting input.
void DoorFlushInput();
