// Paths and program search for the launcher: a path split into drive, directory, name and
// extension and made absolute, and the search for a program along the current directory and
// PATH.
#pragma once

#include <stdint.h>

#include "rtl/shortstring.h"

// ParsePath findings (a set of bits; the DOS attribute byte of what was found in bits 8-14).
constexpr uint16_t kPathWildcard = 0x01;
constexpr uint16_t kPathExtension = 0x02;
constexpr uint16_t kPathName = 0x04;
constexpr uint16_t kPathDirectory = 0x08;
constexpr uint16_t kPathDrive = 0x10;
constexpr uint16_t kPathFileFound = 0x20;
constexpr int kPathAttributeShift = 8;

// ParsePath errors (negative results).
constexpr int kPathDriveUnreadable = -1;
constexpr int kPathNoDirectory = -2;
constexpr int kPathBadName = -3;
constexpr int kPathBadDrive = -4;
constexpr int kPathTooLong = -5;
constexpr int kPathCriticalError = -6;
// FindProgram only: an empty name and no command interpreter.
constexpr int kPathNoInterpreter = -7;

// The directory part may hold at most this many characters (backslashes included).
constexpr int kPathDirectoryMax = 66;

// Splits and normalises `path` in place (drive in capitals, absolute directory with "." and
// ".." resolved, name cut to 8 and extension to 3 characters) and returns its findings, or a
// negative error. A name that is a directory moves into the directory unless `files_only`.
// The DOS critical-error handler is replaced while it runs (a critical error gives -6).
int ParsePath(ShortString& path, bool files_only);

// FindProgram results.
constexpr int kFoundNothing = 0;
constexpr int kFoundProgram = 1;
constexpr int kFoundBatch = 2;
constexpr int kFoundInterpreter = 3;

// Looks for the program of a run request: an empty name is the command interpreter; a name with
// an extension counts when the file exists (".BAT" is a batch file); without one ".COM", ".EXE"
// and ".BAT" are tried in that order; a name without drive and directory is then looked for
// along PATH. The found name replaces `name`.
int FindProgram(ShortString& name);

// The command interpreter: found once from COMSPEC (or COMMAND.COM along the search) and kept;
// false when there is none. `path` and `arguments` (ending in a blank when not empty) may be null.
bool CommandInterpreter(ShortString* path, ShortString* arguments);

// Characters that end a file name in COMSPEC and in redirections.
bool IsNameEnd(char c);

// The unit's start-up step: no command interpreter known yet.
void PathParserStart();
