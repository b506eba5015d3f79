/*
 * Warns a caller who goes idle or is nearly out of time, and ends the call when either limit is
 * reached or the carrier drops. CallWatchStart puts three routines into console_hooks: one
 * restarts the inactivity timer, one checks the carrier and one compares idle and call time with
 * their limits. Both timeouts show a message and finish in DoorHangUp, which halts the program, so
 * neither returns to its caller.
 */
#include "runtime/call_watch.h"

#include "comm/timers.h"
#include "platform/dos_services.h"
#include "rtl/numtext.h"
#include "rtl/system.h"
#include "runtime/console.h"
#include "runtime/door_state.h"
#include "runtime/host_records.h"
#include "runtime/local_screen.h"
#include "runtime/termination.h"
#include "runtime/text_display.h"

namespace {

constexpr int kMinutesPerDay = 24 * 60;
constexpr int16_t kTimeWarningMinutes = 2;
constexpr char kBel = 7;
constexpr char kTimeWarningText[] = "Warning: Less then 2 minutes remaining for this call.";
constexpr char kExpiredText[] = "Your time limit has expired, please call back tomorrow.";
constexpr char kTimeoutScreen[] = "TIMEOUT";

EventTimer inactivity_timer;
// Cleared at each timer restart, so every idle spell gets its own warning; time_warning_shown is
// cleared only by CallWatchStart.
bool inactivity_warning_shown;
bool time_warning_shown;

// Up one row, two beeps, the text, then back down and left by the text's length: the cursor
// ends where it was.
void ShowWarning(const ShortString& warning) {
  DoorWrite("\x1b[1A");
  ShortString bells;
  StrAssignChar(bells, kBel);
  StrAppendChar(bells, kBel);
  DoorWrite(bells);
  ShortString text = warning;
  StrAppend(text, "\x1b[1B\x1b[");
  StrAppend(text, IntToText(warning.len));
  // The count is warning.len, not text.len, because text already holds escape codes that do not
  // move the cursor right.
  StrAppendChar(text, 'D');
  DoorWrite(text);
}

ShortString InactivityWarningText() {
  ShortString text = StrFrom("Warning: Inactivity timeout in ");
  StrAppend(text, IntToText(kInactivityLimitSecs - kInactivityWarningSecs));
  StrAppend(text, " sec.");
  return text;
}

[[noreturn]] void InactivityTimeout() {
  ShortString screen = ReadText(config::kDisplayDirectory);
  StrAppend(screen, kTimeoutScreen);
  ShowTextFile(screen, false);
  DoorNewLine();
  console_switches.pipe_codes = true;
  ShortString line = StrFrom("|07Torvan: Inactivity occured at ");
  StrAppend(line, TimeText('H'));
  DoorWrite(line);
  line = StrFrom(" on ");
  StrAppend(line, DateText('L'));
  StrAppendChar(line, '.');
  DoorWrite(line);
  DoorHangUp();
}

[[noreturn]] void TimeExpired() {
  DoorSetColor(7, 0);
  DoorNewLine();
  DoorWrite(kExpiredText);
  DoorHangUp();
}

}  // namespace

const char kLineStillUpText[] = "The line did not drop, the caller may still be on it...";

// False means the line may still be up: there is no hang-up routine, or the carrier is still there
// afterwards. Without carrier watching or detection the hang-up counts as done.
bool HangUpCaller() {
  if (door.local_mode) return true;
  if (caller_link.hang_up == nullptr) return false;
  caller_link.hang_up();
  if (!door.carrier_watch || caller_link.carrier_detect == nullptr) return true;
  return !caller_link.carrier_detect();
}

void DoorHangUp() {
  if (!HangUpCaller()) FatalStartError(StrFrom(kLineStillUpText), kLineStillUpCode);
  // A dropped line tells the BBS that nobody passed; without a line to drop, the exit code must.
  Halt(door.local_mode ? kLocalNotPassedCode : 0);
}

int16_t MinutesLeft() {
  DosTime now;
  DosGetTime(&now);
  int elapsed =
      (int(now.hour) * 60 + now.minute) - (int(door.start_hour) * 60 + int(door.start_minute));
  // Past midnight the difference turns negative: a start at 23:50 and a clock at 00:10 give 10 -
  // 1430 = -1420, and adding 1440 makes 20 minutes.
  if (elapsed < 0) elapsed += kMinutesPerDay;
  int left = door.time_limit - elapsed;
  return int16_t(left < INT16_MIN ? INT16_MIN : left);
}

void WatchStart() {
  StartTimerSecs(&inactivity_timer, kInactivityLimitSecs);
  inactivity_warning_shown = false;
}

void WatchCarrier() {
  if (door.carrier_watch && caller_link.carrier_detect != nullptr &&
      !caller_link.carrier_detect()) {
    CarrierLost();
  }
}

// Expects WatchStart to have set the timer. When both limits have passed, the time limit wins,
// since TimeExpired does not return.
void WatchLimits() {
  if (ElapsedSeconds(inactivity_timer) >= kInactivityWarningSecs && !inactivity_warning_shown) {
    inactivity_warning_shown = true;
    ShowWarning(InactivityWarningText());
  }
  if (door.time_limit_watch) {
    if (MinutesLeft() == kTimeWarningMinutes && !time_warning_shown) {
      time_warning_shown = true;
      ShowWarning(StrFrom(kTimeWarningText));
    } else if (MinutesLeft() <= 0) {
      // Not only at exactly 0: a time left that starts below it, or that passes from 1 to -1
      // between two key waits, ends the call as well.
      TimeExpired();
    }
  }
  if (ElapsedSeconds(inactivity_timer) >= kInactivityLimitSecs) InactivityTimeout();
}

bool TimeWarningShown() {
  return time_warning_shown;
}

// Leaves the inactivity timer alone; it first runs when the watch_start hook is called.
void CallWatchStart() {
  time_warning_shown = false;
  inactivity_warning_shown = false;
  console_hooks.watch_start = WatchStart;
  console_hooks.watch_carrier = WatchCarrier;
  console_hooks.watch_limits = WatchLimits;
}
