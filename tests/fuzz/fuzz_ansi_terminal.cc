// The local ANSI terminal: any bytes drawn in a text window taken from the input, checked for
// the terminal's own promises: a sequence split over two writes draws exactly what it draws in
// one (the parser, the attribute flags and the saved position carry over), the cursor stays in
// the window, and nothing is written into video memory beyond the 80x25 page.
//
// Input: four bytes for the window (left, top, and its width and height, folded into the
// screen), a 16-bit split point (modulo the length of the rest), then the bytes to draw.
#include <stdint.h>

#include <string>

#include "platform/machine.h"
#include "rtl/console.h"
#include "runtime/ansi_terminal.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/runtime/door_fixture.h"

namespace {

constexpr uint16_t kVideoSegment = 0xB800;
constexpr uint16_t kPageBytes = 80 * 25 * 2;
constexpr uint16_t kCheckedBytes = 0x4000;
constexpr uint8_t kUntouched = 0xA5;

struct Drawn {
  std::string video;  // the page and what follows it
  int column, row;
  uint8_t attr;
  AnsiState state;
  AnsiFlags flags;
  int window_width, window_height;
};

Drawn Draw(int left, int top, int right, int bottom, const std::string& bytes, size_t split) {
  Drawn d{};
  RunInDoor(TheFuzzDrive().Config(), [&] {
    for (uint16_t i = 0; i < kCheckedBytes; ++i) FarWrite8(MakeFar(kVideoSegment, i), kUntouched);
    SetWindow(left, top, right, bottom);
    LocalTerminalWriteBytes(bytes.data(), uint16_t(split));
    LocalTerminalWriteBytes(bytes.data() + split, uint16_t(bytes.size() - split));
    for (uint16_t i = 0; i < kCheckedBytes; ++i) {
      d.video.push_back(char(FarRead8(MakeFar(kVideoSegment, i))));
    }
    d.column = CursorColumn();
    d.row = CursorRow();
    d.attr = text_attr;
    d.state = LocalTerminalState();
    d.flags = LocalTerminalFlags();
    d.window_width = WindowRight() - WindowLeft() + 1;
    d.window_height = WindowBottom() - WindowTop() + 1;
  });
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzReader in(data, size);
  const int left = 1 + in.Byte() % 80;
  const int top = 1 + in.Byte() % 25;
  const int right = left + in.Byte() % (81 - left);
  const int bottom = top + in.Byte() % (26 - top);
  const uint16_t split_word = in.Word();
  const std::string bytes = in.Bytes(4096);
  const size_t split = bytes.empty() ? 0 : split_word % (bytes.size() + 1);

  const Drawn whole = Draw(left, top, right, bottom, bytes, 0);
  FuzzCheck(whole.column >= 1 && whole.column <= whole.window_width && whole.row >= 1 &&
                whole.row <= whole.window_height,
            "the cursor left the window");
  FuzzCheckEqual(whole.video.substr(kPageBytes),
                 std::string(kCheckedBytes - kPageBytes, char(kUntouched)),
                 "video memory beyond the page");
  if (split == 0) return 0;
  const Drawn parts = Draw(left, top, right, bottom, bytes, split);
  FuzzCheckEqual(parts.video, whole.video, "the screen drawn in two writes");
  FuzzCheckEqual(parts.column, whole.column, "cursor column");
  FuzzCheckEqual(parts.row, whole.row, "cursor row");
  FuzzCheckEqual(parts.attr, whole.attr, "attribute");
  FuzzCheckEqual(parts.state, whole.state, "parser state");
  FuzzCheckEqual(parts.flags.bold * 4 + parts.flags.blink * 2 + parts.flags.reverse,
                 whole.flags.bold * 4 + whole.flags.blink * 2 + whole.flags.reverse,
                 "attribute flags");
  return 0;
}
