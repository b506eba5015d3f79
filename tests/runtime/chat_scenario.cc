#include "tests/runtime/chat_scenario.h"

#include "runtime/console.h"
#include "runtime/door_state.h"
#include "tests/runtime/door_fixture.h"
#include "tests/runtime/fake_caller.h"

namespace {

constexpr uint64_t kKeyGapUs = 5000000;
constexpr uint16_t kAltC = 0x2E00;
constexpr uint16_t kEscapeKey = 0x011B;

void CallerByte(void* c) {
  fake_caller.typed.push_back(uint8_t(reinterpret_cast<uintptr_t>(c)));
}
void CallerTypesAt(uint64_t at, uint8_t c) {
  SimScheduleAt(at, CallerByte, reinterpret_cast<void*>(uintptr_t(c)));
}

}  // namespace

ChatScenarioResult RunChatScenario(ChatEnd end) {
  ChatScenarioResult result;
  RunInDoor(SimConfig(), [&] {
    ConnectTimedCaller();
    door.ansi = true;
    // The prompt of the normal mode: magenta text, the entry in light magenta after it.
    DoorClearScreen();
    DoorGotoXY(15, 9);
    DoorSetColor(5, 0);
    DoorWrite("PassWord: ");
    DoorSetColor(13, 0);
    // Keys far apart, so that no Escape is taken for the start of a cursor key.
    uint64_t at = SimNowMicros();
    if (end != ChatEnd::kNoChat) {
      SimPushKeyAt(at += kKeyGapUs, kAltC);
      SimPushKeyAt(at += kKeyGapUs, 0x2368);  // h
      if (end == ChatEnd::kSysopEscape) {
        SimPushKeyAt(at += kKeyGapUs, kEscapeKey);
      } else {
        CallerTypesAt(at += kKeyGapUs, 27);
      }
    }
    CallerTypesAt(at += kKeyGapUs, 'x');
    // The chat runs inside this wait; the caller's key ends it.
    DoorReadKey();
    DoorGotoXY(25, 9);
    DoorWrite("*");
  });
  result.sent = SentText();
  for (int r = 0; r < 25; ++r) {
    for (int c = 0; c < 80; ++c) result.cells[r][c] = SimScreenCell(r, c);
  }
  result.cursor_row = SimCursorRow();
  result.cursor_column = SimCursorColumn();
  return result;
}
