// DoorWrite's rewriting of a text: pipe codes (|NN) and @X codes (@Xgh) against references
// written from their rules, with the ANSI switch and the four theme colours taken from the
// input; then the whole of DoorWrite and DoorWriteLn on the text (pipe codes, macro words, @X
// codes, the local terminal) in local mode, which must neither fail nor leave the local window.
//
// Input: a flag byte (bit 0: ANSI), four theme colours (a length byte, taken modulo 11, and the
// characters), then the text (its first 255 bytes).
#include <stdint.h>

#include <string>

#include "rtl/console.h"
#include "runtime/console.h"
#include "runtime/door_state.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/runtime/door_fixture.h"

namespace {

struct Context {
  bool ansi;
  std::string theme[4];
};

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

std::string PipeSequence(const Context& c, int n) {
  if (n <= 15) return ToStd(SgrForeground(uint8_t(n))) + "m";
  if (n >= 20 && n <= 35) return ToStd(SgrForeground(uint8_t(n - 20 + 128))) + "m";
  if (n >= 40 && n <= 47) return ToStd(SgrBackground(uint8_t(n - 40), false)) + "m";
  if (n >= 51 && n <= 54) return c.theme[n - 51];
  return "";
}

// The text scanned from the left for "|" and two digits, 0-5 and 0-9, inside the text; what a
// code is replaced by is never scanned again. The result is cut at 255.
std::string RefPipe(const Context& c, const std::string& text) {
  std::string r;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '|' && i + 2 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '5' &&
        IsDigit(text[i + 2])) {
      int n = (text[i + 1] - '0') * 10 + (text[i + 2] - '0');
      if (c.ansi) r += PipeSequence(c, n);
      i += 3;
    } else {
      r.push_back(text[i++]);
    }
  }
  return r.substr(0, 255);
}

const char kColourDigit[] = "04261537";

int HexValue(char h) {
  if (IsDigit(h)) return h - '0';
  if (h >= 'A' && h <= 'F') return h - 'A' + 10;
  return -1;  // lower-case letters select nothing
}

std::string ColourSequence(const Context& c, char g_char, char h_char) {
  const int g = g_char - '0';
  const int h = HexValue(h_char);
  if (h < 0) return "";
  const std::string d(1, kColourDigit[h % 8]);
  const std::string b = h >= 8 ? "1" : "0";
  const std::string esc = "\x1b[";
  if (g == 0) return esc + "0m" + esc + b + ";3" + d + "m";
  if (g >= 1 && g <= 7) {
    const std::string e(1, kColourDigit[g]);
    if (h == 15) return esc + "0;1;4" + e + "m";
    return esc + b + ";3" + d + ";4" + e + "m";
  }
  if (g == 8) {
    if (h <= 8) return esc + b + ";3" + d + "m" + esc + "5m";
    return esc + "0;3" + d + "m" + esc + "5m";
  }
  if (h == 0) return esc + "00m";
  if (h >= 1 && h <= 4) return c.theme[h - 1];
  return "";
}

// "@", "X" or "x", a digit g, a digit h (0-9, A-F, a-f), all inside the text: always removed,
// replaced by its sequence with the ANSI switch on.
std::string RefColour(const Context& c, const std::string& text) {
  std::string r;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '@' && i + 3 < text.size() && (text[i + 1] == 'X' || text[i + 1] == 'x') &&
        IsDigit(text[i + 2]) &&
        (IsDigit(text[i + 3]) || (text[i + 3] >= 'A' && text[i + 3] <= 'F') ||
         (text[i + 3] >= 'a' && text[i + 3] <= 'f'))) {
      if (c.ansi) r += ColourSequence(c, text[i + 2], text[i + 3]);
      i += 4;
    } else {
      r.push_back(text[i++]);
    }
  }
  return r.substr(0, 255);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzReader in(data, size);
  Context c;
  c.ansi = (in.Byte() & 1) != 0;
  for (std::string& t : c.theme) t = in.Bytes(in.Byte() % 11);
  const std::string text = in.Bytes(255);

  std::string pipe, colour;
  bool window_kept = true;
  RunInDoor(TheFuzzDrive().Config(), [&] {
    door.ansi = c.ansi;
    door.local_mode = true;
    for (int i = 0; i < 4; ++i) SetThemeColour(i, Short(c.theme[i]));
    ShortString s = Short(text);
    TranslatePipeCodes(s);
    pipe = ToStd(s);
    s = Short(text);
    TranslateColourCodes(s);
    colour = ToStd(s);
    DoorWrite(Short(text));
    DoorWriteLn(Short(text));
    window_kept = CursorColumn() >= 1 && CursorRow() >= 1 &&
                  CursorColumn() <= WindowRight() - WindowLeft() + 1 &&
                  CursorRow() <= WindowBottom() - WindowTop() + 1;
  });
  FuzzCheckEqual(pipe, RefPipe(c, text), "TranslatePipeCodes");
  FuzzCheckEqual(colour, RefColour(c, text), "TranslateColourCodes");
  FuzzCheck(window_kept, "the cursor left the local window");
  return 0;
}
