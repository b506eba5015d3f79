// The call watch: a door must not hold a BBS line longer than the caller may have it, nor keep a
// line whose caller has gone quiet or hung up. The watch runs inside every key wait of the
// console (and nowhere else) and ends the call from there:
//
// - carrier: a lost carrier (while the carrier-watch switch is on) ends the door with exit code
//   99, with a message on the local screen only;
// - inactivity: after 120 seconds without a key the caller gets a warning, after 180 seconds the
//   BBS's TIMEOUT screen, a line saying when it happened, and the line is dropped;
// - time limit (while the time-limit-watch switch is on): a warning when two minutes are left
//   (once per door run, whatever the sysop adds later), and when no time is left an expiry line
//   and the line is dropped.
//
// Warnings are drawn over the row above the cursor, starting at the cursor's column, and the
// cursor comes back to where it was; nothing erases them later.
#pragma once

#include <stdint.h>

constexpr int32_t kInactivityLimitSecs = 180;
constexpr int32_t kInactivityWarningSecs = 120;

// Drops the caller's line (not in local mode) and ends the program with exit code 0 through
// the exit routines. Exit code 0 means "right password" to a BBS that still finds the caller on
// the line, so when the carrier stays up after the hang-up, the door ends with
// kLineStillUpCode instead, with a line on the local screen.
[[noreturn]] void DoorHangUp();
// Drops the caller's line and tells whether he is known to be gone: always in local mode (there
// is no line); in remote mode when the carrier is down afterwards, or when the carrier watch is
// off (-C: the carrier means nothing on that line, so nothing can be checked). False when there
// is no port to drop the line with yet, or the carrier stays.
bool HangUpCaller();
// The local screen's line for an ending that may have left the caller on the line.
extern const char kLineStillUpText[];

// Minutes left for the call: the time limit less the whole minutes of the clock since the start
// time. A call lasts less than a day, so a clock earlier than the start time is on the next day.
int16_t MinutesLeft();

// The steps the key wait runs: at the start of a wait and after every consumed hot key, first on
// every pass, and after the key poll and the time-slice release of every pass.
void WatchStart();
void WatchCarrier();
void WatchLimits();

// Whether the two-minute warning has come in this door run.
bool TimeWarningShown();

// The unit's start-up step: the two-minute warning not shown yet, the three steps in the
// console's key wait.
void CallWatchStart();
