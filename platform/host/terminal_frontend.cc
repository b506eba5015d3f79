/*
 * Shows the simulated PC's text screen on a real terminal and turns terminal input into BIOS key
 * codes. After TerminalFrontendStart, Tick runs as a timer on the simulated clock: it waits until
 * real time has caught up, decodes the bytes read so far, passes the keys on, redraws a changed
 * screen and schedules itself again. Bytes that may be the start of a longer sequence stay pending
 * between ticks. TerminalFrontendStop cancels the timer and puts the terminal settings back.
 * DecodeTerminalInput and RenderTextPage work on their arguments alone and need no running front
 * end.
 */
#include "platform/host/terminal_frontend.h"

#include <stdio.h>
#include <string.h>
#include <sys/select.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "platform/host/sim.h"

namespace {

// The PC's glyphs of code page 437, as Unicode code points.
constexpr uint16_t kCp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 78
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// US-layout scan codes of the printable ASCII characters (unshifted and shifted alike).
uint8_t UsScan(char c) {
  static const char* const kRows[] = {
      "1234567890-=",  // 02-0D
      "qwertyuiop[]",  // 10-1B
      "asdfghjkl;'`",  // 1E-29
      "\\zxcvbnm,./",  // 2B-35
  };
  static const char* const kShifted[] = {"!@#$%^&*()_+", "QWERTYUIOP{}", "ASDFGHJKL:\"~",
                                         "|ZXCVBNM<>?"};
  // Scan code of the first key in each row; the place in the row is added. The 'r' is at index 3
  // of the second row, so it gets 10h + 3 = 13h.
  static const uint8_t kFirst[] = {0x02, 0x10, 0x1E, 0x2B};
  if (c == ' ') return 0x39;
  for (int r = 0; r < 4; ++r) {
    const char* p = strchr(kRows[r], c);
    // The test for 0 is needed because strchr also finds the string's closing zero.
    if (p != nullptr && c != 0) return uint8_t(kFirst[r] + (p - kRows[r]));
    p = strchr(kShifted[r], c);
    if (p != nullptr && c != 0) return uint8_t(kFirst[r] + (p - kShifted[r]));
  }
  return 0;
}

// Bits of the BIOS shift-flag byte; the shift bit is the one of the left Shift key.
constexpr uint8_t kShift = 0x02, kCtrl = 0x04, kAlt = 0x08;

// The PC colour order (blue first) to the ANSI one (red first).
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// A BIOS key word has the scan code in the high byte and the character in the low byte, which is 0
// for keys without one.
TerminalKey Key(uint16_t bios, uint8_t flags = 0) {
  return TerminalKey{bios, flags, false};
}

// xterm's modifier parameter: 1 + (1 shift, 2 alt, 4 ctrl).
uint8_t ModifierFlags(int m) {
  // Values 0 and 1 mean no modifier. A 6 gives bits 5, which is shift and ctrl.
  if (m < 2) return 0;
  int bits = m - 1;
  return uint8_t(((bits & 1) ? kShift : 0) | ((bits & 2) ? kAlt : 0) | ((bits & 4) ? kCtrl : 0));
}

// A cursor or editing key with modifiers: the BIOS has own codes for some Ctrl forms.
TerminalKey Movement(uint8_t scan, uint8_t flags) {
  // Keys without an entry here, such as Ctrl with the up arrow, keep their plain scan code and
  // differ only in the flags.
  if (flags & kCtrl) {
    switch (scan) {
      case 0x4B:
        return Key(0x7300, flags);
      case 0x4D:
        return Key(0x7400, flags);
      case 0x4F:
        return Key(0x7500, flags);
      case 0x51:
        return Key(0x7600, flags);
      case 0x47:
        return Key(0x7700, flags);
      case 0x49:
        return Key(0x8400, flags);
      default:
        break;
    }
  }
  return Key(uint16_t(scan << 8), flags);
}

// Function key n (1-12) with modifiers.
TerminalKey FunctionKey(int n, uint8_t flags) {
  uint8_t scan;
  if (n <= 10) {
    // Alt wins over Ctrl and Ctrl over Shift when several are held. Each modifier has its own run
    // of codes: Ctrl-F3 is 5Eh + 2 = 60h.
    uint8_t base = (flags & kAlt) ? 0x68 : (flags & kCtrl) ? 0x5E : (flags & kShift) ? 0x54 : 0x3B;
    scan = uint8_t(base + n - 1);
  } else {
    // F11 and F12 have separate codes outside the runs of F1 to F10, two for each modifier.
    uint8_t base = (flags & kAlt) ? 0x8B : (flags & kCtrl) ? 0x89 : (flags & kShift) ? 0x87 : 0x85;
    scan = uint8_t(base + n - 11);
  }
  return Key(uint16_t(scan << 8), flags);
}

// Alt with a printable character: letters give their scan code, the digit row its own codes.
bool AltKey(char c, TerminalKey* key) {
  // The digit row must be handled before UsScan, which would return the codes of the keys without
  // Alt. Alt-5 becomes 78h + 4 = 7Ch with character 0.
  if (c >= '1' && c <= '9') {
    *key = Key(uint16_t((0x78 + c - '1') << 8), kAlt);
    return true;
  }
  if (c == '0' || c == '-' || c == '=') {
    *key = Key(uint16_t((c == '0' ? 0x81 : c == '-' ? 0x82 : 0x83) << 8), kAlt);
    return true;
  }
  uint8_t scan = UsScan(c);
  // Without a US key for the character the caller takes the ESC as a key of its own.
  if (scan == 0) return false;
  *key = Key(uint16_t(scan << 8), kAlt);
  return true;
}

// A single byte that is a key of its own.
TerminalKey PlainKey(uint8_t b) {
  // Enter, Backspace, Tab and Ctrl-C have to be tested before the general control range, because
  // most of them lie in it and would come out as Ctrl with a letter.
  if (b == '\r' || b == '\n') return Key(0x1C0D);
  if (b == 0x7F || b == 0x08) return Key(0x0E08);
  if (b == '\t') return Key(0x0F09);
  // Ctrl-C is reported as a break instead of a key code; Tick passes it to SimCtrlBreak.
  if (b == 0x03) return TerminalKey{0, 0, true};
  if (b < 0x20) {
    // Control codes count from Ctrl-A = 1, so 1 gives 'a', scan code 1Eh and the key word 1E01h.
    char letter = char('a' + b - 1);
    return Key(uint16_t((UsScan(letter) << 8) | b), kCtrl);
  }
  return Key(uint16_t((UsScan(char(b)) << 8) | b));
}

// The keys that both the SS3 and the CSI forms name by their final letter: the arrows, Home,
// End and F1-F4.
bool LetterKey(char f, uint8_t flags, TerminalKey* key) {
  switch (f) {
    case 'A':
      *key = Movement(0x48, flags);
      return true;
    case 'B':
      *key = Movement(0x50, flags);
      return true;
    case 'C':
      *key = Movement(0x4D, flags);
      return true;
    case 'D':
      *key = Movement(0x4B, flags);
      return true;
    case 'H':
      *key = Movement(0x47, flags);
      return true;
    case 'F':
      *key = Movement(0x4F, flags);
      return true;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      *key = FunctionKey(f - 'P' + 1, flags);
      return true;
    default:
      return false;
  }
}

// Parses a CSI or SS3 sequence starting at input[0] == ESC. Returns its length, 0 when it is
// incomplete; *key is set when it names a known key (*known).
size_t ParseEscape(const std::string& in, TerminalKey* key, bool* known) {
  *known = false;
  // For example, ESC [ 1 ; 5 C has the parameters 1 and 5; the 5 means Ctrl and C is the right
  // arrow, so the result is 7400h with length 6.
  if (in.size() < 2) return 0;
  char kind = in[1];
  if (kind == 'O') {
    // The SS3 form is three bytes long and carries no modifiers.
    if (in.size() < 3) return 0;
    *known = LetterKey(in[2], 0, key);
    return 3;
  }
  // CSI: parameters (digits and ;) then one final byte.
  size_t i = 2;
  int params[4] = {0, 0, 0, 0};
  int count = 0;
  while (i < in.size() && ((in[i] >= '0' && in[i] <= '9') || in[i] == ';')) {
    if (in[i] == ';') {
      // The index stops at 3 to stay inside the array. Only the first two parameters are used: the
      // key number and the modifiers.
      if (count < 3) ++count;
    } else {
      params[count] = params[count] * 10 + (in[i] - '0');
    }
    ++i;
  }
  // The final byte has not arrived yet.
  if (i >= in.size()) return 0;
  char f = in[i];
  uint8_t flags = ModifierFlags(params[1]);
  *known = true;
  if (LetterKey(f, flags, key)) return i + 1;
  switch (f) {
    case 'Z':
      *key = Key(0x0F00, kShift);
      break;
    case '~':
      switch (params[0]) {
        case 1:
        case 7:
          *key = Movement(0x47, flags);
          break;
        case 4:
        case 8:
          *key = Movement(0x4F, flags);
          break;
        case 2:
          *key = Movement(0x52, flags);
          break;
        case 3:
          *key = Movement(0x53, flags);
          break;
        case 5:
          *key = Movement(0x49, flags);
          break;
        case 6:
          *key = Movement(0x51, flags);
          break;
        case 11:
        case 12:
        case 13:
        case 14:
          *key = FunctionKey(params[0] - 10, flags);
          break;
        case 15:
          *key = FunctionKey(5, flags);
          break;
        // The numbers have gaps at 16 and 22, so the amount subtracted changes: 17 - 11 is F6, 23
        // - 12 is F11.
        case 17:
        case 18:
        case 19:
        case 20:
        case 21:
          *key = FunctionKey(params[0] - 11, flags);
          break;
        case 23:
        case 24:
          *key = FunctionKey(params[0] - 12, flags);
          break;
        default:
          *known = false;
          break;
      }
      break;
    default:
      *known = false;
      break;
  }
  // The length is returned for unknown sequences too, so the caller drops them whole instead of
  // typing their letters.
  return i + 1;
}

// Decodes one UTF-8 character at the front; 0 when incomplete, its length otherwise (invalid
// bytes count as one character each, *code_point 0).
size_t Utf8Decode(const std::string& in, uint32_t* code_point) {
  // The input must not be empty. The lead byte alone decides the length.
  uint8_t b = uint8_t(in[0]);
  size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  if (n == 1) {
    *code_point = 0;
    return 1;
  }
  if (in.size() < n) return 0;
  // The mask drops the length bits of the lead byte: 1Fh for two bytes, 0Fh for three, 07h for
  // four. C3h A9h gives 3 * 64 + 29h = E9h.
  uint32_t cp = b & (0x3F >> (n - 1));
  for (size_t i = 1; i < n; ++i) cp = (cp << 6) | (uint8_t(in[i]) & 0x3F);
  *code_point = cp;
  return n;
}

// ---- The running front end ----

struct FrontEnd {
  // Set only once raw mode is on; the saved settings are valid from then on and
  // TerminalFrontendStop does nothing without it.
  bool active = false;
  termios saved;
  // Together with real_start the common zero point from which Tick compares both clocks.
  uint64_t virtual_start = 0;
  timespec real_start;
  std::string pending;
  uint64_t pending_since_us = 0;  // real time at which the pending bytes arrived
  // The frame last sent, so that an unchanged screen is not written again.
  std::string last_frame;
};
FrontEnd fe;

constexpr uint64_t kTickMicros = 10000;
// A lone ESC is the Escape key once nothing has followed it for this long.
constexpr uint64_t kEscapeWaitMicros = 40000;

uint64_t RealMicros() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The microsecond parts may differ by a negative amount; unsigned arithmetic wraps and the sum
  // still comes out right. From 1.9 s to 3.1 s it is 2000000 + 100000 - 900000 = 1200000.
  return uint64_t(now.tv_sec - fe.real_start.tv_sec) * 1000000u + uint64_t(now.tv_nsec / 1000) -
         uint64_t(fe.real_start.tv_nsec / 1000);
}

void WriteAll(const std::string& s) {
  // A write may take only part of the data, so it is repeated for the rest. On an error the
  // remainder is dropped.
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = write(1, s.data() + done, s.size() - done);
    if (n <= 0) return;
    done += size_t(n);
  }
}

// Waits up to `micros` for terminal input and takes what has come.
void ReadInput(uint64_t micros) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(0, &set);
  timeval tv;
  tv.tv_sec = time_t(micros / 1000000);
  tv.tv_usec = suseconds_t(micros % 1000000);
  // The wait doubles as the sleep that slows the simulated machine, and a key press ends it early.
  if (select(1, &set, nullptr, nullptr, &tv) <= 0) return;
  char buf[256];
  ssize_t n = read(0, buf, sizeof buf);
  if (n > 0) {
    // Stamped only when nothing was pending, so bytes that follow do not restart the wait for a
    // lone ESC.
    if (fe.pending.empty()) fe.pending_since_us = RealMicros();
    fe.pending.append(buf, size_t(n));
  }
}

void Render() {
  uint8_t cells[25 * 80 * 2];
  // The cell buffer holds 25 lines of 80, so a larger screen is cut to its upper left part.
  int rows = SimScreenRows() < 25 ? SimScreenRows() : 25;
  int columns = SimScreenColumns() < 80 ? SimScreenColumns() : 80;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      SimCell cell = SimScreenCell(r, c);
      cells[(r * columns + c) * 2] = cell.ch;
      cells[(r * columns + c) * 2 + 1] = cell.attr;
    }
  }
  std::string frame = RenderTextPage(cells, rows, columns, SimCursorRow(), SimCursorColumn());
  if (frame == fe.last_frame) return;
  fe.last_frame = frame;
  WriteAll(frame);
}

void Tick(void*) {
  // Hold the simulated clock to real time: a program that polls in a loop sleeps here.
  uint64_t virtual_elapsed = SimNowMicros() - fe.virtual_start;
  uint64_t real_elapsed = RealMicros();
  // With 50000 simulated and 42000 real microseconds gone the wait is 8000. When the simulation is
  // behind there is none, and input is just polled.
  uint64_t ahead = virtual_elapsed > real_elapsed ? virtual_elapsed - real_elapsed : 0;
  // The limit of a tenth of a second keeps the screen and keys alive when the simulated clock
  // jumps far ahead.
  ReadInput(ahead < 100000 ? ahead : 100000);
  // From here on an incomplete sequence is taken as it stands, see DecodeTerminalInput.
  bool final = !fe.pending.empty() && RealMicros() - fe.pending_since_us >= kEscapeWaitMicros;
  for (const TerminalKey& k : DecodeTerminalInput(fe.pending, final)) {
    // Set before the key goes in, so a program that reads the key finds the matching shift state.
    SimSetShiftFlags(k.shift_flags);
    if (k.ctrl_break) {
      SimCtrlBreak();
    } else {
      SimPushKey(k.bios_key);
    }
  }
  Render();
  // Each tick schedules the next one; TerminalFrontendStop has to cancel it to end the chain.
  SimScheduleAt(SimNowMicros() + kTickMicros, Tick, nullptr);
}

}  // namespace

uint32_t Cp437ToUnicode(uint8_t c) {
  return kCp437[c];
}

// Writes up to three bytes, which covers code points to FFFFh and with them the whole 16-bit glyph
// table. The full block 2588h becomes E2h 96h 88h.
std::string Utf8(uint32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s.push_back(char(cp));
  } else if (cp < 0x800) {
    s.push_back(char(0xC0 | (cp >> 6)));
    s.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    s.push_back(char(0xE0 | (cp >> 12)));
    s.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    s.push_back(char(0x80 | (cp & 0x3F)));
  }
  return s;
}

// Takes decoded bytes off the front of the caller's string and leaves an incomplete sequence there
// for the next call. With final set no more bytes are expected, so nothing stays behind.
std::vector<TerminalKey> DecodeTerminalInput(std::string& in, bool final) {
  std::vector<TerminalKey> keys;
  while (!in.empty()) {
    uint8_t b = uint8_t(in[0]);
    if (b == 0x1B) {
      if (in.size() == 1) {
        if (!final) break;
        keys.push_back(Key(0x011B));
        in.erase(0, 1);
        continue;
      }
      // ESC with either of these opens a sequence; with other characters it can be an Alt key, as
      // terminals send Alt as an ESC in front.
      if (in[1] == '[' || in[1] == 'O') {
        TerminalKey key;
        bool known;
        size_t n = ParseEscape(in, &key, &known);
        if (n == 0) {
          if (!final) break;
          // Never completed: the ESC was a key, the rest is typed text.
          keys.push_back(Key(0x011B));
          in.erase(0, 1);
          continue;
        }
        if (known) keys.push_back(key);
        in.erase(0, n);
        continue;
      }
      TerminalKey key;
      // ESC x becomes Alt-X, 2D00h. Of two ESC in a row the first is the Escape key, and the
      // second stays to begin whatever follows.
      if (in[1] != 0x1B && AltKey(in[1], &key)) {
        keys.push_back(key);
        in.erase(0, 2);
      } else {
        keys.push_back(Key(0x011B));
        in.erase(0, 1);
      }
      continue;
    }
    if (b >= 0x80) {
      uint32_t cp;
      size_t n = Utf8Decode(in, &cp);
      if (n == 0) {
        if (!final) break;
        // What is left is one cut-off character of at most three bytes, which is dropped.
        in.clear();
        break;
      }
      // Searches the upper half of the code page only, since the lower codes are ASCII or control
      // codes. The key gets scan code 0; é is found at 82h and gives 0082h. A character without a
      // place in the table yields no key.
      for (int c = 128; c < 256; ++c) {
        if (kCp437[c] == cp) {
          keys.push_back(Key(uint16_t(c)));
          break;
        }
      }
      in.erase(0, n);
      continue;
    }
    keys.push_back(PlainKey(b));
    in.erase(0, 1);
  }
  return keys;
}

std::string RenderTextPage(const uint8_t* cells, int rows, int columns, int cursor_row,
                           int cursor_column) {
  // The cursor is hidden while the page is drawn from the top left corner, and shown again at its
  // place at the end.
  std::string out = "\x1b[?25l\x1b[H";
  int current = -1;
  char buf[48];
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      uint8_t ch = cells[(r * columns + c) * 2];
      uint8_t attr = cells[(r * columns + c) * 2 + 1];
      // The colour sequence is sent only where the attribute changes. No byte equals -1, so the
      // first cell of a row always sends one.
      if (attr != current) {
        int fg = attr & 15;
        int bg = (attr >> 4) & 7;
        // Attribute 1Eh is yellow on blue: foreground 14 gives 90 + 3 = 93, background 1 gives 40
        // + 4 = 44. The leading 0 clears an earlier blink, which bit 7 turns on.
        snprintf(buf, sizeof buf, "\x1b[0;%d;%d%sm",
                 fg < 8 ? 30 + kAnsiColour[fg] : 90 + kAnsiColour[fg - 8], 40 + kAnsiColour[bg],
                 (attr & 0x80) ? ";5" : "");
        out += buf;
        current = attr;
      }
      out += Utf8(kCp437[ch]);
    }
    // Colours are reset before the line ends so that they do not run on past the page; current has
    // to follow, as the terminal has forgotten the attribute.
    out += "\x1b[0m";
    current = -1;
    // No line break after the last row, which would scroll a terminal of just that height. Output
    // processing is off, so the carriage return must be sent too.
    if (r + 1 < rows) out += "\r\n";
  }
  // Terminal positions count from 1, the BIOS cursor from 0.
  snprintf(buf, sizeof buf, "\x1b[%d;%dH\x1b[?25h", cursor_row + 1, cursor_column + 1);
  out += buf;
  return out;
}

bool TerminalFrontendStart(const char* footer) {
  // Both ends must be a terminal; on this and the next failures the function returns before it
  // marks the front end active.
  if (!isatty(0) || !isatty(1)) return false;
  if (tcgetattr(0, &fe.saved) != 0) return false;
  termios raw = fe.saved;
  // Raw mode: Enter arrives as a carriage return, Ctrl-C as byte 3 instead of a signal, and keys
  // come at once and without echo. PlainKey relies on this.
  raw.c_iflag &= ~tcflag_t(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
  raw.c_oflag &= ~tcflag_t(OPOST);
  raw.c_cflag |= CS8;
  raw.c_lflag &= ~tcflag_t(ECHO | ICANON | IEXTEN | ISIG);
  // A read returns at once with what is there; the waiting is left to select.
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(0, TCSAFLUSH, &raw) != 0) return false;
  fe.active = true;
  fe.virtual_start = SimNowMicros();
  clock_gettime(CLOCK_MONOTONIC, &fe.real_start);
  fe.pending.clear();
  fe.last_frame.clear();
  WriteAll("\x1b[0m\x1b[2J");
  if (footer != nullptr && *footer != '\0') {
    WriteAll("\x1b[26;1H");
    WriteAll(footer);
  }
  SimScheduleAt(SimNowMicros(), Tick, nullptr);
  return true;
}

void TerminalFrontendStop(int exit_code) {
  if (!fe.active) return;
  // The timer goes first, so no later tick takes input or draws over the message.
  SimCancelTimer(Tick, nullptr);
  // Forgetting the last frame forces Render to draw the final screen in full.
  fe.last_frame.clear();
  Render();
  char buf[96];
  // Takes the footer's line; the erase sequence removes the old text before the message is
  // written.
  snprintf(buf, sizeof buf, "\x1b[0m\x1b[26;1H\x1b[KExit code %d. Press a key.", exit_code);
  WriteAll(buf);
  // Any key will do (raw mode); end of input too.
  for (;;) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(0, &set);
    if (select(1, &set, nullptr, nullptr, nullptr) <= 0) break;
    char c;
    if (read(0, &c, 1) != 0) break;
  }
  WriteAll("\r\n");
  // Also discards unread input, so the remaining bytes of a key such as an arrow do not reach the
  // shell.
  tcsetattr(0, TCSAFLUSH, &fe.saved);
  fe.active = false;
}
