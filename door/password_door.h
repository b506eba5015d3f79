// The password door's main flow: one prompt, one masked entry, one check, and out.
//
// The prompt comes in one of three modes (the settings file chooses): hidden (only the masks of
// the typed characters, at a configured place), normal (a screen file or a coloured prompt
// text, then the masks) and noise (the screen filled with random characters first, the echo
// random too). Everything the caller sees goes through the console (runtime/console.h), so the
// sysop's screen shows the same. A right password leaves the welcome text alone on the screen;
// a wrong one drops the line. There is no retry: one entry per call.
#pragma once

#include <stdint.h>

#include "door/settings.h"
#include "rtl/shortstring.h"

constexpr uint8_t kHiddenMode = 1;
constexpr uint8_t kNormalMode = 2;
constexpr uint8_t kNoiseMode = 3;
// Characters drawn to fill the screen before the noise mode's entry.
constexpr int kNoiseCharacters = 1200;

// The screen file of the normal mode, in the current directory.
extern const char kScreenFileName[];

// The settings as read at the start of the flow, and the entry being typed.
extern DoorSettings door_settings;
extern ShortString entry_text;

// The flow after the door's start-up: ANSI on, screen cleared, settings read, then the prompt of
// the configured mode, the entry and the check. Never returns for modes 1-3 (the check ends the
// program); any other mode ends the program at once with exit code 0.
[[noreturn]] void RunPasswordDoor();

// Writes a text file, line by line (each followed by CR LF), to the caller and the local screen.
// The file must exist: a failed open is a run-time error (the I/O error code).
void ShowScreenFile(const ShortString& file_name);

// Reads keys until Enter, echoing one mask per typed character at the mode's entry position and
// erasing with Backspace; `entry` gets the typed text without the Enter.
void ReadMaskedPassword(ShortString& entry);

// Compares entry_text with the password: equal, the welcome text on a cleared screen and exit
// code 0; different, the line is dropped (exit code 0 too).
[[noreturn]] void CheckPassword();

// The noise mode's generator: seeded from the time of day, uniform over 0..254.
void SeedNoise();
uint8_t NoiseCharacter();
