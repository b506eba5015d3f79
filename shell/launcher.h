// The launcher: the door-level shell operation and RunProgram, which finds the program, builds
// its command tail, redirections and environment, decides between a start in place of the
// door, a plain start and a start with the door swapped out (shell/swap), and puts the run
// time's interrupt vectors back around the program.
//
// Result codes: when the program ran, how it ended in the high byte (0 normally, 1 Ctrl-C, 2
// critical error, 3 resident) and its exit code in the low byte; otherwise one of the kResult*
// codes (here and in shell/swap.h).
#pragma once

#include <stdint.h>

#include "comm/port.h"
#include "rtl/shortstring.h"
#include "shell/swap.h"

constexpr uint16_t kResultNotFound = 0x0200;  // + a path parser error's magnitude
constexpr uint16_t kResultNoInterpreter = 0x0207;
constexpr uint16_t kResultNoEnvironmentMemory = 0x0400;
constexpr uint16_t kResultBadRedirection = 0x0600;
// The command tail would be longer than the 126 characters that DOS carries.
constexpr uint16_t kResultTailTooLong = 0x0700;

constexpr int kCommandTailMax = 126;

// Called right before the start is tried, once the program and a swap target have been found,
// for the caller's own preparations: the door clears its screen there.
typedef void (*ProgramStartHook)();

// Runs `program` (empty: the command interpreter) with `arguments`. `methods` are the swap
// method flags (0: start it in place of the door, which then does not return); `needed` the
// paragraphs it needs (FFFFh: always swap); `new_environment` gives it the child environment
// table instead of a copy of the door's environment. A swap file whose directory has no room
// for it is tried in the next swap directory.
uint16_t RunProgram(const ShortString& program, const ShortString& arguments, uint16_t methods,
                    uint16_t needed, bool new_environment, ProgramStartHook before_start = nullptr);

// The command interpreter, interactive when `command` is empty (else "/C command"), with every
// swap target allowed, a new environment, and the serial port (null when the door runs
// locally) drained, saved and suspended around it; `caller_present` is the door's test of the
// caller's line for the drain (DCD when null).
uint16_t RunShell(const ShortString& command, PortRecord* port,
                  ProgramStartHook before_start = nullptr, bool (*caller_present)() = nullptr);

// Splits the redirections off the end of `arguments` (from the later of the first "<" and the
// first ">"); false when they cannot be parsed.
bool ParseRedirections(ShortString& arguments, Redirections* out);

// The shell subsystem's start-up step (child environment, command interpreter, swap).
void ShellStart();
