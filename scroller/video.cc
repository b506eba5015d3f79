#include "scroller/video.h"

namespace {

constexpr uint16_t kInputStatus = 0x3DA;
constexpr uint8_t kVerticalRetrace = 0x08;
constexpr uint16_t kKeyboardData = 0x60;
constexpr uint8_t kEscapePress = 0x01;

}  // namespace

bool VideoHasVga() {
  Registers r = {};
  r.ax = 0x1A00;
  Interrupt(0x10, &r);
  return LowByte(r.ax) == 0x1A;
}

void VideoSetMode(uint8_t mode) {
  Registers r = {};
  r.ax = mode;
  Interrupt(0x10, &r);
}

void VideoLoadPalette(const uint8_t* table, uint16_t first, uint16_t count) {
  // The BIOS reads the table through ES:DX, so it has to sit in conventional memory.
  FarPtr buf = TransferBuffer();
  FarWriteBlock(buf, table, uint16_t(count * 3));
  Registers r = {};
  r.ax = 0x1012;
  r.bx = first;
  r.cx = count;
  r.es = buf.seg;
  r.dx = buf.off;
  Interrupt(0x10, &r);
}

void VideoWriteString(const char* text, uint16_t length, uint8_t attribute, uint8_t row,
                      uint8_t column) {
  FarPtr buf = TransferBuffer();
  FarWriteBlock(buf, text, length);
  Registers r = {};
  r.ax = 0x1301;
  r.bx = attribute;
  r.cx = length;
  r.dx = MakeWord(row, column);
  r.es = buf.seg;
  r.bp = buf.off;
  Interrupt(0x10, &r);
}

void VideoWaitRetrace() {
  // With interrupts off, no handler can delay us past the start of the retrace unseen.
  uint16_t flags = DisableInterrupts();
  while (!(PortIn8(kInputStatus) & kVerticalRetrace)) {
  }
  while (PortIn8(kInputStatus) & kVerticalRetrace) {
  }
  RestoreInterrupts(flags);
}

bool KeyEscapeDown() {
  return PortIn8(kKeyboardData) == kEscapePress;
}
