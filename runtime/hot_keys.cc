#include "runtime/hot_keys.h"

#include "comm/timers.h"
#include "rtl/console.h"
#include "runtime/call_watch.h"
#include "runtime/console.h"
#include "runtime/door_state.h"
#include "runtime/host_records.h"
#include "runtime/local_screen.h"
#include "runtime/status_bar.h"
#include "runtime/sysop_actions.h"
#include "runtime/sysop_chat.h"

SysopKeySlots sysop_key_slots = {};

namespace {

constexpr char kBel = 7;

ShortString MarkText(bool set) {
  ShortString s;
  StrAssignChar(s, set ? kBarMark : ' ');
  return s;
}

// A set mark in its own colour (mapped for a monochrome screen, where it shows blinking white on
// black); a cleared one as a blank of the bar itself.
void WriteMark(bool set, uint8_t set_colour, int column, int row) {
  if (set) {
    WriteBarField(set_colour, bar_settings.background, column, row, MarkText(true));
  } else {
    WriteInBarColour(bar_settings.text_colour, column, row, MarkText(false));
  }
}

bool PageShown(uint8_t page) {
  return bar_state.shown && bar_state.current_page == page;
}

void ToggleVip() {
  const bool set = !ReadFlag(caller::kVipFlag);
  WriteByte(caller::kVipFlag, set ? 1 : 0);
  if (PageShown(1)) WriteMark(set, kVipMarkColour, kVipMarkColumn, 1);
  ShortBeep();
}

void ToggleKill() {
  const bool was_set = ReadFlag(caller::kKillFlag);
  KillSweep(was_set);
  const bool set = !was_set;
  WriteByte(caller::kKillFlag, set ? 1 : 0);
  if (PageShown(2)) WriteMark(set, kFlagMarkColour, kKillMarkColumn, 2);
}

void RingCaller() {
  ShortString bell;
  StrAssignChar(bell, kBel);
  DoorWrite(bell);
}

// Page 2 shows the value at once when it is on the bar. A value of more than three digits
// takes more room and moves the rest of its row, so a change from or to one redraws the page
// rather than leave a stale digit behind.
void UpdatePage2Value(int row, int32_t old_value, int32_t value) {
  if (!PageShown(2)) return;
  const ShortString old_text = NumberText(old_value, 3);
  const ShortString text = NumberText(value, 3);
  if (old_text.len != 3 || text.len != 3) {
    ShowBarPage(2);
    return;
  }
  WriteInBarColour(bar_settings.highlight_colour, kBarValueColumn, row, text);
}

void SetLevel(uint16_t level) {
  const uint16_t old_level = ReadWord(caller::kSecurityLevel);
  WriteWord(caller::kSecurityLevel, level);
  UpdatePage2Value(1, old_level, level);
  ShortBeep();
}

void LevelUp() {
  SetLevel(RaisedLevel(ReadWord(caller::kSecurityLevel)));
}
void LevelDown() {
  SetLevel(LoweredLevel(ReadWord(caller::kSecurityLevel)));
}

void ChangeTime(int delta) {
  const int32_t old_minutes = MinutesLeft();
  door.time_limit = ChangedTimeLimit(door.time_limit, delta);
  UpdatePage2Value(2, old_minutes, MinutesLeft());
  ShortBeep();
}

void TimeUp1() {
  ChangeTime(1);
}
void TimeDown1() {
  ChangeTime(-1);
}
void TimeUp5() {
  ChangeTime(5);
}
void TimeDown5() {
  ChangeTime(-5);
}

void JumpToDos() {
  if (sysop_key_slots.jump_to_dos != nullptr) sysop_key_slots.jump_to_dos();
}
void TypeFile() {
  if (sysop_key_slots.type_file != nullptr) sysop_key_slots.type_file();
}
void SendFile() {
  if (sysop_key_slots.send_file != nullptr) sysop_key_slots.send_file();
}

struct HotKey {
  uint8_t code;
  bool shift;  // acts only while a Shift key is held
  void (*action)();
};

// The bar's page keys are handled before the table (F1-F10 are one range).
const HotKey kHotKeys[] = {
    {kKeyShiftInsert, true, ToggleVip}, {kKeyShiftDelete, true, ToggleKill},
    {kKeyShiftHome, true, RingCaller},  {kKeyShiftEnd, true, ToggleScreenLines},
    {kKeyShiftPageUp, true, LevelUp},   {kKeyShiftPageDown, true, LevelDown},
    {kKeyShiftUp, true, TimeUp1},       {kKeyShiftDown, true, TimeDown1},
    {kKeyShiftRight, true, TimeUp5},    {kKeyShiftLeft, true, TimeDown5},
    {kKeyAltC, false, SysopChat},       {kKeyAltG, false, SendGarbage},
    {kKeyAltH, false, SysopHangUp},     {kKeyAltQ, false, QuitDoor},
    {kKeyAltS, false, CleanScreen},     {kKeyAltT, false, TypeFile},
    {kKeyAltZ, false, SendFile},        {kKeyAltJ, false, JumpToDos},
    {kKeyAltL, false, LockoutCaller},
};

}  // namespace

uint16_t RaisedLevel(uint16_t level) {
  const int raised = level + kLevelStep;
  return raised > kLevelMax ? kLevelMax : uint16_t(raised);
}

uint16_t LoweredLevel(uint16_t level) {
  const int lowered = int(level) - kLevelStep;
  return lowered < 0 || lowered > kLevelMax ? 0 : uint16_t(lowered);
}

int16_t ChangedTimeLimit(int16_t limit, int delta) {
  int changed = limit + delta;
  if (delta > 0 && changed > kTimeLimitMax) changed = kTimeLimitMax;
  if (delta < 0 && changed < 0) changed = 0;
  return int16_t(changed);
}

void ShortBeep() {
  Sound(kShortBeepHertz);
  DelayMs(kShortBeepMs);
  NoSound();
}

void KillSweep(bool was_set) {
  if (was_set) {
    for (uint16_t hz = kSweepLowHertz; hz <= kSweepHighHertz; ++hz) {
      Sound(hz);
      DelayMs(1);
    }
  } else {
    for (uint16_t hz = kSweepHighHertz; hz >= kSweepLowHertz; --hz) {
      Sound(hz);
      DelayMs(1);
    }
  }
  NoSound();
}

bool HandleSysopKey(uint8_t& key) {
  if (key >= kKeyF1 && key <= kKeyF10) {
    ShowBarPage(uint8_t(key - kKeyF1 + 1));
    return true;
  }
  for (const HotKey& k : kHotKeys) {
    if (k.code != key) continue;
    if (k.shift && !ShiftHeld()) return false;
    k.action();
    return true;
  }
  return false;
}

void HotKeysStart() {
  // The slots are left alone: the units that fill them start before the door runtime.
  console_hooks.handle_sysop_key = HandleSysopKey;
}
