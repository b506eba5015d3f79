#include "platform/bios.h"

namespace {

FarPtr BiosData(uint16_t offset) {
  return MakeFar(kBiosDataSegment, offset);
}

Registers VideoCall(uint16_t ax) {
  Registers r = {};
  r.ax = ax;
  Interrupt(0x10, &r);
  return r;
}

}  // namespace

uint32_t BiosTicks() {
  // The timer interrupt updates the four bytes one word at a time: read them with it held off.
  uint16_t flags = DisableInterrupts();
  uint32_t t = FarRead32(BiosData(kBdaTickCount));
  RestoreInterrupts(flags);
  return t;
}

uint8_t BiosShiftFlags() {
  return FarRead8(BiosData(kBdaShiftFlags));
}
uint8_t BiosVideoMode() {
  return FarRead8(BiosData(kBdaVideoMode));
}

uint16_t BiosScreenColumns() {
  uint16_t c = FarRead16(BiosData(kBdaColumns));
  return c ? c : 80;
}

uint16_t BiosScreenRows() {
  uint8_t last = FarRead8(BiosData(kBdaRows));
  return last ? uint16_t(last + 1) : 25;
}

uint16_t BiosTextSegment() {
  return BiosVideoMode() == 7 ? 0xB000 : 0xB800;
}

void BiosCursorRecord(uint8_t* row, uint8_t* column) {
  uint16_t w = FarRead16(BiosData(kBdaCursorPos));
  *row = HighByte(w);
  *column = LowByte(w);
}

void SetBiosCursorRecord(uint8_t row, uint8_t column) {
  FarWrite16(BiosData(kBdaCursorPos), MakeWord(row, column));
}

bool BiosKeyWaiting(uint16_t* key) {
  Registers r = {};
  r.ax = 0x0100;
  Interrupt(0x16, &r);
  // An empty buffer is reported through the zero flag, and *key then stays untouched.
  if (r.flags & kFlagZero) return false;
  if (key) *key = r.ax;
  return true;
}

uint16_t BiosReadKey() {
  Registers r = {};
  r.ax = 0x0000;
  Interrupt(0x16, &r);
  return r.ax;
}

void BiosSetCursor(uint8_t row, uint8_t column) {
  Registers r = {};
  r.ax = 0x0200;
  r.bx = 0;
  r.dx = MakeWord(row, column);
  Interrupt(0x10, &r);
}

void BiosGetCursor(uint8_t* row, uint8_t* column) {
  Registers r = {};
  r.ax = 0x0300;
  r.bx = 0;
  Interrupt(0x10, &r);
  *row = HighByte(r.dx);
  *column = LowByte(r.dx);
}

void BiosSetCursorShape(uint8_t start, uint8_t end) {
  Registers r = {};
  r.ax = 0x0100;
  r.cx = MakeWord(start, end);
  Interrupt(0x10, &r);
}

namespace {

void Scroll(uint8_t function, uint8_t lines, uint8_t attr, uint8_t top, uint8_t left,
            uint8_t bottom, uint8_t right) {
  Registers r = {};
  r.ax = MakeWord(function, lines);
  // The fill attribute travels in BH here; BiosWriteCharAttr needs it in BL, with the page in BH.
  r.bx = MakeWord(attr, 0);
  r.cx = MakeWord(top, left);
  r.dx = MakeWord(bottom, right);
  Interrupt(0x10, &r);
}

}  // namespace

void BiosScrollUp(uint8_t lines, uint8_t attr, uint8_t top, uint8_t left, uint8_t bottom,
                  uint8_t right) {
  Scroll(0x06, lines, attr, top, left, bottom, right);
}

void BiosScrollDown(uint8_t lines, uint8_t attr, uint8_t top, uint8_t left, uint8_t bottom,
                    uint8_t right) {
  Scroll(0x07, lines, attr, top, left, bottom, right);
}

void BiosWriteCharAttr(uint8_t ch, uint8_t attr, uint16_t count) {
  Registers r = {};
  r.ax = MakeWord(0x09, ch);
  r.bx = MakeWord(0, attr);
  r.cx = count;
  Interrupt(0x10, &r);
}

uint16_t BiosReadCharAttr() {
  Registers r = {};
  r.ax = 0x0800;
  r.bx = 0;
  Interrupt(0x10, &r);
  return r.ax;
}

void BiosTeletype(uint8_t ch) {
  Registers r = {};
  r.ax = MakeWord(0x0E, ch);
  r.bx = 0;
  Interrupt(0x10, &r);
}

void BiosSetVideoMode(uint8_t mode) {
  VideoCall(MakeWord(0x00, mode));
}

void BiosLoadFont8x8() {
  Registers r = {};
  r.ax = 0x1112;
  r.bx = 0;
  Interrupt(0x10, &r);
}

bool BiosEgaPresent() {
  Registers r = {};
  r.ax = 0x1200;
  r.bx = 0x0010;
  // The call returns its switch settings in CX, so a preset FFFFh that survives means nobody
  // answered.
  r.cx = 0xFFFF;
  Interrupt(0x10, &r);
  return r.cx != 0xFFFF;
}

uint16_t BiosDisplayCombination() {
  Registers r = VideoCall(0x1A00);
  // AL echoes 1Ah only when the BIOS knows the call; otherwise BL holds no display code.
  return LowByte(r.ax) == 0x1A ? LowByte(r.bx) : 0;
}
