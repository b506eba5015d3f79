#include "tests/runtime/runtime_test_support.h"

#include "rtl/console.h"
#include "rtl/textfile.h"
#include "runtime/local_screen.h"

// The runtime's units need a program to belong to; the tests drive them directly.
int ProgramMain() {
  return 0;
}

void StartLocalScreen(const SimConfig& config) {
  SimReset(config);
  TextFileStart();
  ConsoleStart();
  LocalScreenStart();
}

std::string RowText(int row) {
  return SimScreenRow(row);
}

uint8_t AttrAt(int row, int column) {
  return SimScreenCell(row, column).attr;
}

void FillScreen(char ch, uint8_t attr) {
  uint32_t base = SimCurrentConfig().colour ? 0xB8000 : 0xB0000;
  for (int i = 0; i < 80 * 25; ++i) {
    SimMemoryWrite(base + 2 * i, uint8_t(ch));
    SimMemoryWrite(base + 2 * i + 1, attr);
  }
}
