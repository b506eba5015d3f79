// The sysop's hot keys: every key typed on the local keyboard during a key wait comes here first
// (the console's key wait hands it over), and either acts (a bar page, a change to the caller
// record, the screen's line count, one of the sysop's actions) and is consumed, or goes on to the
// door as an ordinary key.
//
// Keys of the table marked with Shift act only while either Shift key is held; without Shift
// they are not consumed and reach the door as their codes (Insert alone is 210). Keys not in the
// table are never consumed.
//
// Changes to the VIP flag, the kill flag and the security level stay in the caller record, and
// the time limit in the door switches; the door's exit routine writes them all back to the drop
// file, so the BBS sees them after the door.
#pragma once

#include <stdint.h>

// Actions that other units provide (the DOS shell, the file prompts). Each unit that brings one
// sets its entry in its start-up step; a key whose entry is null is consumed and does nothing.
struct SysopKeySlots {
  void (*jump_to_dos)();  // Alt+J
  void (*type_file)();    // Alt+T
  void (*send_file)();    // Alt+Z
};
extern SysopKeySlots sysop_key_slots;

// Key codes of the table (extended keys are their scan code + 128).
constexpr uint8_t kKeyShiftInsert = 210;
constexpr uint8_t kKeyShiftDelete = 211;
constexpr uint8_t kKeyShiftHome = 199;
constexpr uint8_t kKeyShiftEnd = 207;
constexpr uint8_t kKeyShiftPageUp = 201;
constexpr uint8_t kKeyShiftPageDown = 209;
constexpr uint8_t kKeyShiftUp = 200;
constexpr uint8_t kKeyShiftDown = 208;
constexpr uint8_t kKeyShiftRight = 205;
constexpr uint8_t kKeyShiftLeft = 203;
constexpr uint8_t kKeyAltC = 174;
constexpr uint8_t kKeyAltG = 162;
constexpr uint8_t kKeyAltH = 163;
constexpr uint8_t kKeyAltQ = 144;
constexpr uint8_t kKeyAltS = 159;
constexpr uint8_t kKeyAltT = 148;
constexpr uint8_t kKeyAltZ = 172;
constexpr uint8_t kKeyAltJ = 164;
constexpr uint8_t kKeyAltL = 166;

// Limits the keys hold the caller's values in.
constexpr uint16_t kLevelStep = 5;
constexpr uint16_t kLevelMax = 255;
constexpr int16_t kTimeLimitMax = 999;

// The short beep of a changed value, and the kill flag's sweep (one hertz per millisecond between
// the two frequencies, rising when the flag is cleared and falling when it is set).
constexpr uint16_t kShortBeepHertz = 200;
constexpr uint16_t kShortBeepMs = 5;
constexpr uint16_t kSweepLowHertz = 2000;
constexpr uint16_t kSweepHighHertz = 4000;

// The key wait's hot-key handler: true when it consumed the key. Some actions end the door and
// never return.
bool HandleSysopKey(uint8_t& key);

// The value rules of the level and time keys.
uint16_t RaisedLevel(uint16_t level);
uint16_t LoweredLevel(uint16_t level);
int16_t ChangedTimeLimit(int16_t limit, int delta);

void ShortBeep();
// Plays the kill flag's sweep for the flag's old value (about two seconds, nothing else runs).
void KillSweep(bool was_set);

// The unit's start-up step: the handler in the console's key wait.
void HotKeysStart();
