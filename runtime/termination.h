// Every way out of the door ends here.
//
// A door must leave the machine as the BBS expects it: the drop file updated with the caller's
// remaining time (and whatever the sysop changed), the configuration file as it was read, the
// port closed without dropping the caller, the local screen in its mode and colour, and an exit
// code that the BBS acts on:
//
//   0    right password, no prompt; in remote mode also a wrong password, the
//        time-out, the time limit, a hang-up and a run-time error after its report, each with
//        the caller's line dropped
//   1    the sysop sends the caller back to the BBS
//   2    command-line error, or the switch help
//   3    a drop file is there but the door cannot run the call: the drop file cannot be read
//        whole, or it says remote and the BBS configuration file cannot be read
//   4    the door meant to drop a remote caller's line and cannot tell that it did: the carrier
//        stayed after the hang-up, or a run-time error came before the port was open or with
//        the hang-up after errors switched off
//   5    local mode and no right password: a wrong password, the time-out, the time limit, a
//        hang-up, a lockout or a run-time error after its report
//   99   carrier lost, or none right after the port was opened
//   the low 8 bits of the port layer's status when the port failed to open
//   255  Ctrl-Break on the local keyboard
//
// A run-time error (a file that must be there and is not, for example) is reported to the
// caller and the sysop by the door's exit routine instead of the run time's one-line message.
// Command-line errors and port start-up failures go to the local screen only (the console
// library's standard output): the caller cannot be reached, or the door has not started.
#pragma once

#include <stdint.h>

#include "rtl/shortstring.h"

// The report of run-time errors by the exit routine; with it off the run time reports them its
// own way. A build may change it.
extern bool error_report;
// After that report, a remote caller's line is dropped. A door that failed before it could check
// the caller must not hand him back to the BBS still connected: the BBS takes a caller who is
// still on the line after exit code 0 as one who passed. A build may change it.
extern bool hang_up_after_error;

// The exit code of a call the door refuses because it cannot read the BBS's files. The BBS must
// not take it for a right password (0), nor for any other ending the door reports.
constexpr uint8_t kHostFilesUnreadableCode = 3;

// The exit code of an ending that should have dropped the caller's line but may have left him on
// it: the BBS must not take him for one who passed (0).
constexpr uint8_t kLineStillUpCode = 4;

// The exit code of the switch help (-?), the same as a command-line error's: the door showed
// the help instead of running a call, and a board whose door command line asks for it (a
// caller on the line all the same) must not take the ending for a pass (0).
constexpr uint8_t kSwitchHelpCode = 2;

// The exit code of every ending in local mode that did not see the right password. In local mode
// the door never touches the line, so it cannot tell that nobody is on it: a board that started
// the door local while a caller was in fact online (a damaged drop file, a wrong switch) must not
// read the ending as the one that lets him in (0), nor as any other the door reports.
constexpr uint8_t kLocalNotPassedCode = 5;

// The open mode of the end's writes: read/write access, nobody else may open the file meanwhile.
constexpr uint8_t kHostWriteMode = 0x12;
// The run time's open mode, which the end puts back.
constexpr uint8_t kCompatibleOpenMode = 0x02;

// Puts the door's exit routine in front of those installed before it (DoorInit does).
void InstallDoorExitRoutine();
// The exit routine itself (the exit-routine chain calls it; it is never called directly).
void DoorExitRoutine();

// One line through DoorWriteLn: two blanks, the error's group, ": " and its text.
void DescribeError(uint8_t code);
// The group and the text of an error number, as DescribeError writes them.
const char* ErrorGroup(uint8_t code);
const char* ErrorText(uint8_t code);

// A command-line error on the local screen; ends the program with the code.
[[noreturn]] void ArgError(uint8_t code, const ShortString& extra_text);
// A port start-up failure on the local screen; ends the program with the code.
[[noreturn]] void FatalStartError(const ShortString& text, uint8_t code);
