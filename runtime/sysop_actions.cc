#include "runtime/sysop_actions.h"

#include "comm/timers.h"
#include "rtl/random.h"
#include "rtl/system.h"
#include "runtime/call_watch.h"
#include "runtime/console.h"
#include "runtime/host_records.h"
#include "runtime/text_display.h"

namespace {

constexpr char kBel = 7;
constexpr char kLockoutFile[] = "LOCKOUT";

}  // namespace

void ShowDisplayFile(const char* name) {
  ShortString path = ReadText(config::kDisplayDirectory);
  StrAppend(path, name);
  ShowTextFile(path, false);
}

void SendGarbage() {
  const int count = kGarbageMin + Random(kGarbageSpread);
  for (int i = 0; i < count; ++i) {
    ShortString one;
    StrAssignChar(one, char(kGarbageFirst + Random(kGarbageChars)));
    DoorWrite(one);
  }
}

void SysopHangUp() {
  DoorHangUp();
}

void QuitDoor() {
  DoorSetColor(15, 0);
  DoorClearScreen();
  ShortString bell;
  StrAssignChar(bell, kBel);
  DoorWriteLn(bell);
  DoorWriteLn("The Sysop is throwing you uut of the door!");
  ShortString line = StrFrom("Standby as control returns to ");
  StrAppend(line, ReadText(config::kBbsName));
  DoorWriteLn(line);
  for (int n = kQuitCountdownFrom; n >= 1; --n) {
    ShortString digit;
    StrAssignChar(digit, char('0' + n));
    StrAppendChar(digit, ' ');
    DoorWrite(digit);
    DelayMs(kQuitCountdownMs);
  }
  DoorWrite("Poff!");
  Halt(kQuitDoorExitCode);
}

void CleanScreen() {
  DoorClearScreen();
}

void LockoutCaller() {
  WriteWord(caller::kSecurityLevel, 0);
  ShowDisplayFile(kLockoutFile);
  DoorHangUp();
}
