// The sysop's actions behind the Alt hot keys: talk to the caller (runtime/sysop_chat.h), annoy
// or wake him, clear his screen, or end the door in one of three ways. Every text goes to the
// caller and the local screen through the console, so colour codes in it work as usual.
#pragma once

#include <stdint.h>

// The number of characters of one Alt+G and their range.
constexpr int kGarbageMin = 8;
constexpr int kGarbageSpread = 15;  // 8 .. 22 characters
constexpr uint8_t kGarbageFirst = 33;
constexpr int kGarbageChars = 222;  // 33 .. 254

// The exit code with which Alt+Q hands the caller back to the BBS, line kept.
constexpr uint8_t kQuitDoorExitCode = 1;
// The countdown of Alt+Q: from 5 to 1, each digit followed by a blank and this pause.
constexpr int kQuitCountdownFrom = 5;
constexpr uint16_t kQuitCountdownMs = 200;

// Alt+G: 8 to 22 random characters 33-254 to the caller, one write each.
void SendGarbage();
// Alt+H: the line dropped (unless local) and the door ended with exit code 0.
[[noreturn]] void SysopHangUp();
// Alt+Q: a farewell, a countdown and the door ended with exit code 1 without dropping the line.
[[noreturn]] void QuitDoor();
// Alt+S: the caller's screen and the local text window cleared.
void CleanScreen();
// Alt+L: security level 0 in the caller record (the drop file gets it at the end), the BBS's
// LOCKOUT screen, then the line dropped with exit code 0 (in local mode too).
[[noreturn]] void LockoutCaller();

// A display file of the BBS's display-file directory (name without extension, no More prompt);
// nothing when it does not exist.
void ShowDisplayFile(const char* name);
