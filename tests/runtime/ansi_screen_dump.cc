// Feeds a file through the local ANSI terminal on the simulated PC (80x25 colour text screen,
// attribute 07h, cursor at the top left) and prints the resulting screen as JSON: the cursor
// (1-based column and row) and, for each of the 25 rows, its 80 cells as [character, attribute]
// pairs. The comparison with a reference terminal (test_against_pyte.py) reads it.
#include <stdio.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/host/sim.h"
#include "rtl/console.h"
#include "runtime/ansi_terminal.h"
#include "tests/runtime/runtime_test_support.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
    return 2;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  StartLocalScreen();
  ClearWindow();
  LocalTerminalWriteBytes(bytes.data(), uint16_t(bytes.size() > 65535 ? 65535 : bytes.size()));
  printf("{\"cursor\": [%d, %d], \"rows\": [\n", CursorColumn(), CursorRow());
  for (int r = 0; r < 25; ++r) {
    printf("  [");
    for (int c = 0; c < 80; ++c) {
      SimCell cell = SimScreenCell(r, c);
      printf("%s[%d,%d]", c ? "," : "", cell.ch, cell.attr);
    }
    printf("]%s\n", r < 24 ? "," : "");
  }
  printf("]}\n");
  return 0;
}
