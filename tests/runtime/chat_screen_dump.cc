// Runs the chat scenario of chat_scenario.h without a chat and with a chat ended by either side,
// and prints, as JSON, what the caller received in each run (a list of byte values) and the local
// screen at its end (cursor and cells, as ansi_screen_dump prints them), for test_against_pyte.py
// to hold against a real terminal emulator fed with the same bytes.
#include <stdio.h>

#include "tests/runtime/chat_scenario.h"

int main() {
  struct Run {
    const char* name;
    ChatEnd end;
  };
  const Run runs[] = {{"no_chat", ChatEnd::kNoChat},
                      {"sysop_ends_the_chat", ChatEnd::kSysopEscape},
                      {"caller_ends_the_chat", ChatEnd::kCallerEscape}};
  printf("{");
  bool first_run = true;
  for (const Run& run : runs) {
    const ChatScenarioResult r = RunChatScenario(run.end);
    printf("%s\n  \"%s\": {\"sent\": [", first_run ? "" : ",", run.name);
    for (size_t i = 0; i < r.sent.size(); ++i) printf("%s%d", i ? "," : "", uint8_t(r.sent[i]));
    printf("],\n   \"cursor\": [%d, %d], \"rows\": [", r.cursor_column + 1, r.cursor_row + 1);
    for (int row = 0; row < 25; ++row) {
      printf("%s\n    [", row ? "," : "");
      for (int c = 0; c < 80; ++c) {
        printf("%s[%d,%d]", c ? "," : "", r.cells[row][c].ch, r.cells[row][c].attr);
      }
      printf("]");
    }
    printf("]}");
    first_run = false;
  }
  printf("\n}\n");
  return 0;
}
