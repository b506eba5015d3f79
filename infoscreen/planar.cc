#include "infoscreen/planar.h"

namespace {

constexpr uint16_t kVideoSegment = 0xA000;
constexpr uint16_t kSequencerIndex = 0x3C4;
constexpr uint16_t kSequencerData = 0x3C5;
constexpr uint16_t kGraphicsIndex = 0x3CE;
constexpr uint16_t kCrtcIndex = 0x3D4;
constexpr uint16_t kDacWriteIndex = 0x3C8;
constexpr uint16_t kDacData = 0x3C9;
constexpr uint16_t kInputStatus = 0x3DA;
constexpr uint8_t kMapMask = 0x02;
constexpr uint8_t kVerticalRetrace = 0x08;
// The map mask as PlanarSpan last wrote it, or kMaskUnknown after any other write of the
// sequencer (no span ever needs the empty mask).
constexpr uint8_t kMaskUnknown = 0;
uint8_t map_mask = kMaskUnknown;

// Read-modify-write of an indexed register: bits in clear go off, then bits in set go on.
void ChangeRegister(uint16_t index_port, uint8_t index, uint8_t clear, uint8_t set) {
  PortOut8(index_port, index);
  uint8_t v = PortIn8(uint16_t(index_port + 1));
  PortOut8(uint16_t(index_port + 1), uint8_t((v & ~clear) | set));
}

FarPtr PlaneByte(int x, int row) {
  return MakeFar(kVideoSegment, uint16_t(row * kPlanarRowBytes + x / 4));
}

}  // namespace

bool PlanarHasVga() {
  Registers r = {};
  r.ax = 0x1A00;
  Interrupt(0x10, &r);
  return LowByte(r.ax) == 0x1A;
}

void PlanarSetBiosMode(uint8_t mode) {
  Registers r = {};
  r.ax = mode;
  Interrupt(0x10, &r);
}

FarPtr PlanarBiosFont() {
  Registers r = {};
  r.ax = 0x1130;
  r.bx = 0x0300;
  Interrupt(0x10, &r);
  return MakeFar(r.es, r.bp);
}

void PlanarUnchain() {
  PlanarSetBiosMode(0x13);
  ChangeRegister(kGraphicsIndex, 5, 0x10, 0);      // host odd/even off
  ChangeRegister(kGraphicsIndex, 6, 0x02, 0);      // chain odd/even off
  ChangeRegister(kSequencerIndex, 4, 0x08, 0x04);  // chain 4 off, odd/even disabled
  // The map mask is still 0Fh from the mode set: these writes clear all four planes.
  for (uint32_t w = 0; w < 32768; ++w) {
    FarWrite16(MakeFar(kVideoSegment, uint16_t(w * 2)), 0);
  }
  ChangeRegister(kCrtcIndex, 9, 0x8F, 0);     // maximum scan line: one line per row, no doubling
  ChangeRegister(kCrtcIndex, 0x14, 0x40, 0);  // underline location: doubleword addressing off
  ChangeRegister(kCrtcIndex, 0x17, 0, 0x40);  // mode control: byte addressing
}

void PlanarSetColour(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) {
  PortOut8(kDacWriteIndex, index);
  PortOut8(kDacData, red);
  PortOut8(kDacData, green);
  PortOut8(kDacData, blue);
}

void PlanarLine(int x1, int x2, int row, uint8_t colour) {
  map_mask = kMaskUnknown;
  PortOut8(kSequencerIndex, kMapMask);
  int x = x1;
  if (x1 == 0 && x2 - x1 + 1 > 3) {
    PortOut8(kSequencerData, 0x0F);
    FarFill(PlaneByte(0, row), colour, uint16_t(x2 / 4));
    x = 4 * (x2 / 4);
  }
  // The map mask index stays selected: only the data port changes from pixel to pixel.
  for (; x <= x2; ++x) {
    PortOut8(kSequencerData, uint8_t(1 << (x & 3)));
    FarWrite8(PlaneByte(x, row), colour);
  }
}

void PlanarPixel(int x, int row, uint8_t colour) {
  map_mask = kMaskUnknown;
  PortOut8(kSequencerIndex, kMapMask);
  PortOut8(kSequencerData, uint8_t(1 << (x & 3)));
  FarWrite8(PlaneByte(x, row), colour);
}

void PlanarSelectMapMask() {
  PortOut8(kSequencerIndex, kMapMask);
  map_mask = kMaskUnknown;
}

void PlanarSpan(int x1, int x2, int row, uint8_t colour) {
  unsigned first = unsigned(x1) >> 2;
  unsigned last = unsigned(x2) >> 2;
  uint16_t at = uint16_t(unsigned(row) * kPlanarRowBytes + first);
  uint8_t mask = uint8_t((0x0F << (x1 & 3)) & 0x0F);
  for (unsigned g = first;; ++g, ++at) {
    if (g == last) mask = uint8_t(mask & (0x0F >> (3 - (x2 & 3))));
    // The register keeps its value: rows whose spans take the same planes write it once.
    if (mask != map_mask) {
      PortOut8(kSequencerData, mask);
      map_mask = mask;
    }
    FarWrite8(MakeFar(kVideoSegment, at), colour);
    if (g == last) return;
    mask = 0x0F;
  }
}

void PlanarWaitRetrace() {
  // With interrupts off, no handler can delay us past the start of the retrace unseen.
  uint16_t flags = DisableInterrupts();
  while (!(PortIn8(kInputStatus) & kVerticalRetrace)) {
  }
  while (PortIn8(kInputStatus) & kVerticalRetrace) {
  }
  RestoreInterrupts(flags);
}

bool PlanarEscapeDown() {
  return PortIn8(0x60) == 0x01;
}
