// The door's settings file: a text file of sections ("[name]" alone on a line) holding lines of
// the form key=value, read one key at a time.
//
// Matching is deliberately literal, because that is how sysops' existing files are written and
// read: the section header must fill its whole line, and the key must stand at the very start
// of its line directly followed by "=". Section and key names ignore the case of a-z only; the
// value is kept byte for byte (blanks included). A key that is missing from its own section is
// taken from the first later line that has it, whatever section that is in. Nothing here ever
// fails or reports: a missing file, section, key, an empty value or a bad number all give the
// caller's default.
#pragma once

#include <stdint.h>

#include "rtl/shortstring.h"

// The settings file, looked up in the current directory (the one the BBS started the door in).
extern const char kSettingsFileName[];

// The password that applies when the settings file gives none. Its value is a build setting
// (the PD_DEFAULT_PASSWORD cache variable of the build).
extern const char kDefaultPassword[];

// Stands in for a missing key when numbers are read, so that a missing key and a value that is
// not a number can both fall back to the default. A value that is literally this text counts as
// missing too.
extern const char kMissingValueMarker[];

// The value of `key` in `section`, or `default_text` when there is none (or it is empty).
ShortString ReadSettingString(const ShortString& file_name, const ShortString& section,
                              const ShortString& key, const ShortString& default_text);
// The value of `key` read as a number (ParseSettingInteger), or `default_number`.
int16_t ReadSettingInteger(const ShortString& file_name, const ShortString& section,
                           const ShortString& key, int16_t default_number);
// Reads a whole text as a number: leading blanks, an optional + or -, then decimal digits or "$"
// and hexadecimal digits, nothing after them, within the signed 32-bit range. On success
// *number gets the low 16 bits of the value.
bool ParseSettingInteger(const ShortString& text, int16_t* number);

// A line of the settings file holds 255 characters (the rest of a longer one is skipped), so a
// password can have no more than what "PassWord=" leaves of them.
constexpr int kPasswordMax = 255 - 9;

// Everything the password door takes from its settings file. Numbers keep the low 8 bits of
// what the file says (300 becomes 44, -1 becomes 255): there are no range checks.
struct DoorSettings {
  uint8_t prompt_mode;  // 1 hidden, 2 normal, 3 noise; anything else: no prompt at all
  ShortString password;
  // The PassWord line was longer than a line of the file holds: the password is its first
  // kPasswordMax characters.
  bool password_cut;
  ShortString welcome_text;
  uint8_t welcome_column, welcome_row;
  uint8_t hidden_column, hidden_row;
  uint8_t screen_flag;  // 1: show the screen file instead of the prompt text
  uint8_t normal_column, normal_row;
  uint8_t prompt_background, prompt_foreground;
  uint8_t entry_foreground, entry_background;
  ShortString prompt_text;
  char mask_char;   // echoed for each typed character (hidden and normal mode)
  char erase_char;  // written over the cell of an erased character (every mode)
  uint8_t noise_column, noise_row;
};

// Fills the record from the settings file, one lookup per key, in the file's documented order.
// False when the file is there but one of the lookups could not open it or read it through (held
// by another program, a directory of that name, a read error): the record then holds defaults
// for what could not be read, the built-in password among them, which must not let a caller in.
bool LoadDoorSettings(DoorSettings& settings);
