#include "platform/host/sim_dos_console.h"

namespace sim_dos {

// ---- Console ----

static void Video(uint8_t ah, uint8_t al) {
  Registers v = {};
  v.ax = MakeWord(ah, al);
  v.bx = 0x0007;
  SimInvokeInterrupt(0x10, &v);
}

void Echo(uint8_t ch) {
  Video(0x0E, ch);
}

void ConsoleWrite(const uint8_t* data, size_t n) {
  Dos& d = dos();
  for (size_t i = 0; i < n; ++i) {
    uint8_t ch = data[i];
    d.output.push_back(char(ch));
    if (ch == '\t') {
      // The console device expands tabs to the next multiple of eight columns.
      Registers v = {};
      v.ax = 0x0300;
      SimInvokeInterrupt(0x10, &v);
      int col = LowByte(v.dx);
      do {
        Echo(' ');
      } while (++col % 8 != 0);
      continue;
    }
    Echo(ch);
  }
}

static uint16_t BiosKey() {
  Registers k = {};
  k.ax = 0x0000;
  SimInvokeInterrupt(0x16, &k);
  return k.ax;
}

static bool BiosHasKey() {
  Registers k = {};
  k.ax = 0x0100;
  SimInvokeInterrupt(0x16, &k);
  return !(k.flags & kFlagZero);
}

// One character of console input: extended keys arrive as 0 and then their scan code.
uint8_t ConsoleChar() {
  Dos& d = dos();
  if (d.pending_scan >= 0) {
    uint8_t s = uint8_t(d.pending_scan);
    d.pending_scan = -1;
    return s;
  }
  uint16_t key = BiosKey();
  uint8_t ch = uint8_t(key);
  if (ch == 0 && (key >> 8) != 0) d.pending_scan = key >> 8;
  return ch;
}

bool ConsoleReady() {
  return dos().pending_scan >= 0 || BiosHasKey();
}

// A line with editing (Backspace), as the console's cooked mode and function 0Ah read it.
std::string ConsoleLine(size_t max) {
  std::string line;
  for (;;) {
    uint8_t ch = ConsoleChar();
    if (ch == 0) {
      ConsoleChar();  // an extended key does nothing here
      continue;
    }
    if (ch == '\r') {
      Echo('\r');
      return line;
    }
    if (ch == 8) {
      if (!line.empty()) {
        line.pop_back();
        Echo(8);
        Echo(' ');
        Echo(8);
      }
      continue;
    }
    if (line.size() + 1 >= max) {
      Echo(7);
      continue;
    }
    line.push_back(char(ch));
    Echo(ch);
  }
}

}  // namespace sim_dos
