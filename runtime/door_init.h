// The door's start: what a door learns about the call before it shows anything.
//
// Three sources: the command line (switches, each "/" or "-" and a letter), the environment
// variable PCEXPRESS (the BBS directory) and the BBS's files in that directory, the node's drop
// file (who is calling, with how much time) and the node's configuration file (the board). Both
// files are read whole into the host records. Without a drop file, with one that says local, or
// with -L, the door runs in local mode (the sysop at the console). A drop file means a caller may
// be on the line: when it cannot be read whole, or it says remote and the configuration file
// cannot be read whole, the door refuses the call with exit code 3 (kHostFilesUnreadableCode).
//
// The command line is walked twice, before and after the files are read: -N (node), -D (no
// direct video), -Q (quiet) and -? (help) act before, so -N chooses which files are read;
// -A (no ANSI), -C (no carrier watch), -L (local) and -T (no time limit) act after, so they
// override what the drop file says. -F and -U choose the driver of a text drop file's port.
// Other letters do nothing. One parameter that is not a switch may name a board's DOOR.SYS or
// DORINFOn.DEF (or the directory that holds it, runtime/drop_files.h): the call then comes from
// that file and the Pc-Express files are not read. Any other such parameter, a second one, or
// an -N with more than one character after it, ends the door with exit code 2.
#pragma once

#include <stdint.h>

#include "rtl/shortstring.h"

// Every try to open a host file makes this many attempts in a row.
constexpr int kHostFileOpenAttempts = 21;
// The open mode of the start's reads: read/write access, others may only read.
constexpr uint8_t kHostReadMode = 0x22;
// The highest conference number that ReadConference reads.
constexpr uint8_t kConferenceMax = 200;

// Reads the command line, the BBS directory and the BBS's files, sets the door switches, chooses
// local or remote mode (opening the port in remote mode), fills the theme colours, and installs
// the door's exit routine. Ends the program for -?, a bad parameter, host files it cannot read
// for a call, or a port that fails.
void DoorInit();

// Reads the conference record of conference k from CONFER.CFG (conferences 0 and 1 are both its
// first record). Above 200, with CONFER.CFG missing or locked, or for a conference the file does
// not hold, the record keeps what it held.
void ReadConference(uint8_t k);

// The BBS directory followed by `name`; the node's drop file and configuration file.
ShortString BbsFileName(const char* name);
ShortString DropFileName();
ShortString ConfigFileName();

// The door runtime's start-up step, after those of the units below it: the host records' memory,
// the call watch (the two-minute warning not shown yet), the macro words, the status bar and
// the hot keys.
void DoorRuntimeStart();
