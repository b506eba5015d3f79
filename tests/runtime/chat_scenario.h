// A sysop's chat in the middle of the password entry, on the simulated PC with an ANSI caller on
// the line: the door has drawn its prompt in its colours, the chat runs (the sysop types one
// character, then either side ends it with Escape), and the door then draws a mask over the
// chat's character at the entry's place, as its entry does after the caller's next key. The
// same steps without the chat give the screens that the chat must leave the door's output
// looking like. The host tests compare the local screens; test_against_pyte.py feeds what the
// caller received to a real terminal emulator (through chat_screen_dump).
#pragma once

#include <string>

#include "platform/host/sim.h"

enum class ChatEnd { kNoChat, kSysopEscape, kCallerEscape };

struct ChatScenarioResult {
  std::string sent;  // every byte the caller received
  SimCell cells[25][80];
  int cursor_row, cursor_column;  // 0-based, of the local screen
};

ChatScenarioResult RunChatScenario(ChatEnd end);
