/*
 * Holds the registers, palette, latches and planes of a simulated VGA in one static object and
 * answers port accesses, planar memory accesses, clock events and INT 10h from it. Most port
 * writes just store a value, which takes effect when VgaRender reads the registers to build a
 * picture. Mode sets and writes to sequencer register 4 also go through MapWindow, which switches
 * A0000h between plain memory and the plane handlers. Retrace events reschedule themselves, while
 * the status port is worked out from the clock on reading. A machine reset reruns VgaModelInstall,
 * which replaces the whole state, so listeners and traces must be set after it.
 */
#include "platform/host/vga_model.h"

#include <stdio.h>
#include <string.h>

#include "platform/bios_data.h"
#include "platform/host/sim.h"
#include "platform/host/vga_font.h"

namespace {

constexpr uint32_t kWindow = 0xA0000;
constexpr uint32_t kWindowSize = 0x10000;

// Frame timing in units of 1/70 microsecond, so that a frame is a whole number of them. A frame
// starts with its vertical retrace (lines 0 and 1, as the core's retrace status has it); the
// displayed lines follow the back porch.
constexpr uint64_t kFramesPerSecond = 70;
// One microsecond is 70 units, so 1000000 units are 1/70 second and the frame arithmetic stays in
// integers without drift.
constexpr uint64_t kFrameUnits = 1000000;
constexpr uint64_t kLinesPerFrame = 449;
constexpr uint64_t kRetraceLines = 2;
// Displayed lines are 35 to 434, which InputStatus tests as a half-open range.
constexpr uint64_t kFirstDisplayedLine = 35;
constexpr uint64_t kDisplayedLines = 400;
// Of the 800 dots of a line, 640 are displayed.
constexpr uint64_t kDotsPerLine = 800;
constexpr uint64_t kDisplayedDots = 640;

// Array sizes are powers of two where an index is masked to fit (seq with 7, gc with 15, attr with
// 31). The DAC indices are bytes, so they wrap from 255 to 0 inside the 256 entries.
struct Vga {
  bool graphics = false;
  bool planar_mapped = false;
  uint8_t misc = 0;
  uint8_t seq_index = 0;
  uint8_t seq[8] = {};
  uint8_t gc_index = 0;
  uint8_t gc[16] = {};
  uint8_t crtc_index = 0;
  uint8_t crtc[32] = {};
  uint8_t attr_index = 0;
  // Port 3C0h takes an index and a data byte in turn; this is set when the next write is data.
  // Reading 3DAh clears it.
  bool attr_data_next = false;
  uint8_t attr[32] = {};
  uint8_t dac[256][3] = {};
  uint8_t dac_mask = 0xFF;
  uint8_t dac_write_index = 0;
  uint8_t dac_read_index = 0;
  // Shared by DAC reads and writes: 0 red, 1 green, 2 blue. Writing either index port sets it back
  // to 0.
  uint8_t dac_component = 0;
  bool dac_reading = false;
  // Filled by a planar read, one byte per plane, and used by later planar writes.
  uint8_t latch[4] = {};
  // Retraces since installation. It advances together with next_frame, so their difference stays
  // the absolute index of frame 0.
  uint64_t frames = 0;
  uint64_t next_frame = 0;  // absolute index of the next retrace to start
  VgaFrameListener listener = nullptr;
  void* listener_context = nullptr;
  std::vector<VgaPortWrite>* trace = nullptr;
};
Vga vga;
// The four 64 KB planes of the planar view.
uint8_t planes[4][kWindowSize];

uint8_t* Linear() {
  return SimMemory() + kWindow;
}

bool Chain4() {
  return vga.seq[4] & 0x08;
}

// ---- Register sets ----

constexpr uint8_t kMode13Seq[5] = {0x03, 0x01, 0x0F, 0x00, 0x0E};
constexpr uint8_t kMode13Gc[9] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x05, 0x0F, 0xFF};
// Register 11h is 0x8E, with bit 7 set, so after a mode set registers 0 to 7 are locked until the
// program clears that bit.
constexpr uint8_t kMode13Crtc[25] = {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0xBF, 0x1F, 0x00,
                                     0x41, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x9C, 0x8E,
                                     0x8F, 0x28, 0x40, 0x96, 0xB9, 0xA3, 0xFF};
constexpr uint8_t kMode13Attr[21] = {0,  1,  2,  3,  4,  5,    6, 7,    8, 9, 10,
                                     11, 12, 13, 14, 15, 0x41, 0, 0x0F, 0, 0};
constexpr uint8_t kTextSeq[5] = {0x03, 0x00, 0x03, 0x00, 0x02};
constexpr uint8_t kTextGc[9] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF};
constexpr uint8_t kTextCrtc[25] = {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00,
                                   0x4F, 0x0D, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x9C, 0x8E,
                                   0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF};

// The palette a mode set leaves: sixteen colours of the text attributes, a grey ramp, then
// a cycle of hues at three brightnesses.
void DefaultPalette() {
  // Bits 2, 1 and 0 of the index give red, green and blue, and bit 3 lifts all three. Index 9
  // becomes (0x15, 0x15, 0x3F).
  for (int i = 0; i < 16; ++i) {
    uint8_t lo = i & 8 ? 0x15 : 0;
    vga.dac[i][0] = uint8_t(lo + (i & 4 ? 0x2A : 0));
    vga.dac[i][1] = uint8_t(lo + (i & 2 ? 0x2A : 0));
    vga.dac[i][2] = uint8_t(lo + (i & 1 ? 0x2A : 0));
  }
  vga.dac[6][1] = 0x15;  // brown rather than dark yellow
  // Sixteen greys from 3 to 63 in steps of 4.
  for (int i = 16; i < 32; ++i) {
    uint8_t v = uint8_t((i - 16) * 4 + 3);
    vga.dac[i][0] = vga.dac[i][1] = vga.dac[i][2] = v;
  }
  // The 216 entries are three levels of 72, with peaks of 63, 42 and 21; each level runs three
  // times through 24 hues. Within a sector one component falls as the next rises. Index 36 has hue
  // 4 and level 0, so rise is 4 * 63 / 8 = 31 and the colour is (32, 31, 0).
  for (int i = 32; i < 248; ++i) {
    int hue = (i - 32) % 24;
    int level = (i - 32) / 72;  // 0..2
    int top = 63 - level * 21;
    int rise = hue % 8 * top / 8;
    int sector = hue / 8;
    int c[3] = {0, 0, 0};
    c[sector] = top - rise;
    c[(sector + 1) % 3] = rise;
    for (int k = 0; k < 3; ++k) vga.dac[i][k] = uint8_t(c[k]);
  }
  for (int i = 248; i < 256; ++i) vga.dac[i][0] = vga.dac[i][1] = vga.dac[i][2] = 0;
}

// ---- Video memory ----

uint8_t PlaneView(int plane, uint32_t offset) {
  // Wrapping at 64 KB keeps the array index in range when the display address runs past the end of
  // a plane.
  offset &= 0xFFFF;
  // With chain 4, byte a of the window is plane a & 3 at offset a & ~3.
  if (Chain4() && (offset & 3) == 0) return Linear()[offset | uint32_t(plane)];
  return planes[plane][offset];
}

// A read loads the latches from all four planes, whichever plane is returned. Programs depend on
// this side effect: a read followed by a write in mode 1 copies four pixels at once.
uint8_t PlanarRead(void*, uint32_t linear) {
  uint32_t off = (linear - kWindow) & 0xFFFF;
  for (int p = 0; p < 4; ++p) vga.latch[p] = planes[p][off];
  return vga.latch[vga.gc[4] & 3];
}

void PlanarWrite(void*, uint32_t linear, uint8_t value) {
  uint32_t off = (linear - kWindow) & 0xFFFF;
  uint8_t mode = vga.gc[5] & 3;
  uint8_t op = (vga.gc[3] >> 3) & 3;
  // A set mask bit takes the processed value and a clear bit takes the latch. With mask 0x0F,
  // value 0xAB and latch 0xCD the plane receives 0xCB. To preserve the unmasked bits of a byte,
  // the program has to read that byte first.
  uint8_t mask = vga.gc[8];
  for (int p = 0; p < 4; ++p) {
    if (!(vga.seq[2] & (1 << p))) continue;
    uint8_t v = value;
    // Write mode 1 stores the latches and ignores the CPU value, the set/reset registers, the
    // logical operation and the bit mask. The map mask still applies.
    if (mode == 1) {
      planes[p][off] = vga.latch[p];
      continue;
    }
    // For planes enabled in register 1, the matching bit of register 0 replaces the CPU byte with
    // all ones or all zeros, before the logical operation with the latch.
    if (vga.gc[1] & (1 << p)) v = (vga.gc[0] & (1 << p)) ? 0xFF : 0x00;
    switch (op) {
      case 1:
        v &= vga.latch[p];
        break;
      case 2:
        v |= vga.latch[p];
        break;
      case 3:
        v ^= vga.latch[p];
        break;
      default:
        break;
    }
    planes[p][off] = uint8_t((v & mask) | (vga.latch[p] & ~mask));
  }
}

// The window follows chain 4: the memory array itself with it, the planes without it. What the
// CPU wrote through one view is carried over to the other.
void MapWindow() {
  // The text register set has chain 4 off too, so the graphics flag is needed to keep the handlers
  // away from the window outside graphics modes.
  bool planar = vga.graphics && !Chain4();
  // Without this return a repeated write to sequencer register 4 would copy again, and in planar
  // mode would overwrite the planes with the old linear contents.
  if (planar == vga.planar_mapped) return;
  if (planar) {
    // Window byte 5 goes to plane 1, offset 4. Plane bytes at offsets that are not a multiple of 4
    // have no place in the window, so they keep their contents here and are not carried back
    // below.
    for (uint32_t a = 0; a < kWindowSize; ++a) planes[a & 3][a & ~3u] = Linear()[a];
    SimRegisterMemory(kWindow, kWindow + kWindowSize - 1,
                      SimMemoryHandler{nullptr, PlanarRead, PlanarWrite});
  } else {
    SimUnregisterMemory(kWindow, kWindow + kWindowSize - 1);
    for (uint32_t a = 0; a < kWindowSize; ++a) Linear()[a] = planes[a & 3][a & ~3u];
  }
  vga.planar_mapped = planar;
}

// Each source must hold at least 5, 9 and 25 bytes. Entries beyond the copied lengths keep their
// values.
void LoadRegisters(const uint8_t* seq, const uint8_t* gc, const uint8_t* crtc) {
  memcpy(vga.seq, seq, 5);
  memcpy(vga.gc, gc, 9);
  memcpy(vga.crtc, crtc, 25);
  memcpy(vga.attr, kMode13Attr, sizeof(kMode13Attr));
}

// The graphics flag and the sequencer set must be in place before MapWindow, which decides from
// both. Without clearing, a picture drawn in the planes is first carried back, so the bytes that
// have a place in the window survive the mode set.
void SetMode13(bool clear) {
  vga.graphics = true;
  LoadRegisters(kMode13Seq, kMode13Gc, kMode13Crtc);
  vga.misc = 0x63;
  MapWindow();
  if (clear) {
    memset(Linear(), 0, kWindowSize);
    memset(planes, 0, sizeof(planes));
  }
  DefaultPalette();
  // The graphics character font: INT 43h for the first 128 characters, INT 1Fh for the rest.
  uint8_t* ivt = SimMemory();
  // A vector is stored as offset then segment, low byte first: 00 01 00 C0 for C000:0100. A font
  // the program had put on INT 43h is replaced by the ROM font.
  ivt[0x43 * 4] = uint8_t(kVgaFontLow);
  ivt[0x43 * 4 + 1] = uint8_t(kVgaFontLow >> 8);
  ivt[0x43 * 4 + 2] = uint8_t(kVgaRomSegment);
  ivt[0x43 * 4 + 3] = uint8_t(kVgaRomSegment >> 8);
}

// MapWindow runs after the flag is cleared, so planes still mapped are copied back to linear
// memory and the handlers are removed.
void LeaveGraphics() {
  vga.graphics = false;
  LoadRegisters(kTextSeq, kTextGc, kTextCrtc);
  vga.misc = 0x67;
  MapWindow();
  DefaultPalette();
}

// ---- Timing ----

uint64_t Units() {
  return SimNowMicros() * kFramesPerSecond;
}

uint64_t FrameStartMicros(uint64_t absolute) {
  return (absolute * kFrameUnits + kFramesPerSecond - 1) / kFramesPerSecond;
}

// The next retrace is scheduled before the listener runs, and always from the absolute index, so
// rounding does not accumulate. The listener gets the number before the increment: the first call
// passes 0, while VgaFrameCount already gives 1.
void OnRetraceStart(void*) {
  uint64_t frame = vga.frames++;
  ++vga.next_frame;
  SimScheduleAt(FrameStartMicros(vga.next_frame), OnRetraceStart, nullptr);
  if (vga.listener) vga.listener(vga.listener_context, frame);
}

uint8_t InputStatus() {
  uint64_t pos = Units() % kFrameUnits;
  uint64_t line = pos * kLinesPerFrame / kFrameUnits;
  uint64_t dot = pos * kLinesPerFrame % kFrameUnits * kDotsPerLine / kFrameUnits;
  uint8_t v = 0;
  if (line < kRetraceLines) v |= 0x08;
  bool displayed = line >= kFirstDisplayedLine && line < kFirstDisplayedLine + kDisplayedLines;
  if (!displayed || dot >= kDisplayedDots) v |= 0x01;
  return v;
}

// ---- Ports ----

uint8_t PortRead(void*, uint16_t port) {
  switch (port) {
    case 0x3C0:
      return vga.attr_index;
    case 0x3C1:
      return vga.attr[vga.attr_index & 0x1F];
    case 0x3C4:
      return vga.seq_index;
    case 0x3C5:
      return vga.seq[vga.seq_index & 7];
    case 0x3C6:
      return vga.dac_mask;
    case 0x3C7:
      return vga.dac_reading ? 0x03 : 0x00;
    case 0x3C8:
      return vga.dac_write_index;
    // Three reads deliver one entry, after which the read index moves on by itself, so a block can
    // be read after setting the index once.
    case 0x3C9: {
      uint8_t v = vga.dac[vga.dac_read_index][vga.dac_component];
      if (++vga.dac_component == 3) {
        vga.dac_component = 0;
        ++vga.dac_read_index;
      }
      return v;
    }
    case 0x3CA:
      return 0;
    case 0x3CC:
      return vga.misc;
    case 0x3CE:
      return vga.gc_index;
    case 0x3CF:
      return vga.gc[vga.gc_index & 15];
    case 0x3D4:
      return vga.crtc_index;
    case 0x3D5:
      return vga.crtc_index < 25 ? vga.crtc[vga.crtc_index] : 0xFF;
    case 0x3DA:
      // Programs read this port to make sure the next write to 3C0h is taken as an index.
      vga.attr_data_next = false;
      return InputStatus();
    default:
      return 0xFF;
  }
}

void PortWrite(void*, uint16_t port, uint8_t value) {
  // Recorded before decoding, so writes that are ignored or blocked by the protect bit appear in
  // the trace as well.
  if (vga.trace) vga.trace->push_back(VgaPortWrite{port, value});
  switch (port) {
    case 0x3C0:
      if (vga.attr_data_next) {
        vga.attr[vga.attr_index & 0x1F] = value;
      } else {
        vga.attr_index = value & 0x3F;
      }
      vga.attr_data_next = !vga.attr_data_next;
      break;
    case 0x3C2:
      vga.misc = value;
      break;
    case 0x3C4:
      vga.seq_index = value;
      break;
    case 0x3C5:
      vga.seq[vga.seq_index & 7] = value;
      // Register 4 holds the chain 4 bit, so the window has to be remapped as soon as the new
      // value is stored.
      if ((vga.seq_index & 7) == 4) MapWindow();
      break;
    case 0x3C6:
      vga.dac_mask = value;
      break;
    case 0x3C7:
      vga.dac_read_index = value;
      vga.dac_component = 0;
      vga.dac_reading = true;
      break;
    case 0x3C8:
      vga.dac_write_index = value;
      vga.dac_component = 0;
      vga.dac_reading = false;
      break;
    case 0x3C9:
      // DAC components have six bits; the mask keeps them within 0 to 63, which VgaWritePpm relies
      // on for scaling.
      vga.dac[vga.dac_write_index][vga.dac_component] = value & 0x3F;
      if (++vga.dac_component == 3) {
        vga.dac_component = 0;
        ++vga.dac_write_index;
      }
      break;
    case 0x3CE:
      vga.gc_index = value;
      break;
    case 0x3CF:
      vga.gc[vga.gc_index & 15] = value;
      break;
    case 0x3D4:
      vga.crtc_index = value;
      break;
    case 0x3D5:
      if (vga.crtc_index >= 25) break;
      // The protect bit of the vertical retrace end register locks registers 0 to 7 (bit 4 of
      // the overflow register excepted).
      if (vga.crtc_index < 8 && (vga.crtc[0x11] & 0x80)) {
        // With register 7 at 0x1F and locked, writing 0 leaves 0x0F: bit 4 follows the write and
        // the others stay.
        if (vga.crtc_index == 7) vga.crtc[7] = uint8_t((vga.crtc[7] & ~0x10) | (value & 0x10));
        break;
      }
      vga.crtc[vga.crtc_index] = value;
      break;
    default:
      break;
  }
}

// ---- Video BIOS ----

uint8_t* BiosData() {
  return SimMemory() + kBiosDataLinear;
}

// Coordinates off the 320x200 screen are dropped, so callers need not clip. The last pixel, (319,
// 199), is at offset 63999.
void PutPixel13(int x, int y, uint8_t colour) {
  if (x < 0 || x >= 320 || y < 0 || y >= 200) return;
  SimMemoryWrite(kWindow + uint32_t(y * 320 + x), colour);
}

uint8_t GetPixel13(int x, int y) {
  if (x < 0 || x >= 320 || y < 0 || y >= 200) return 0;
  return SimMemoryRead(kWindow + uint32_t(y * 320 + x));
}

FarPtr VectorAt(uint8_t n) {
  return SimPeekFar(n * 4u);
}

// A character cell of the 40x25 graphics text: glyph dots in the colour, the rest in colour 0;
// with bit 7 of the colour set the glyph is XORed onto the screen instead.
void DrawChar(uint8_t ch, uint8_t colour, int row, int column) {
  // The glyph address is taken from the interrupt vectors on every call, so a font the program
  // installs there is used at once. Each table holds 128 glyphs: character 200 is number 72 of the
  // INT 1Fh table, at byte 576.
  FarPtr font = ch < 128 ? VectorAt(0x43) : VectorAt(0x1F);
  uint8_t glyph[8];
  SimReadBytes(FarAdvance(font, uint32_t(ch & 0x7F) * 8), glyph, 8);
  for (int j = 0; j < 8; ++j) {
    for (int k = 0; k < 8; ++k) {
      // Bit 7 of a glyph byte is the leftmost dot.
      bool lit = glyph[j] & (0x80 >> k);
      int x = column * 8 + k;
      int y = row * 8 + j;
      if (colour & 0x80) {
        // Unlit dots are left alone, so drawing the same character twice in this mode restores the
        // screen.
        if (lit) PutPixel13(x, y, uint8_t(GetPixel13(x, y) ^ (colour & 0x7F)));
      } else {
        PutPixel13(x, y, lit ? colour : 0);
      }
    }
  }
}

void ScrollUp13() {
  uint8_t* m = Linear();
  // One text row is 8 lines of 320 bytes. The regions overlap, hence memmove.
  memmove(m, m + 320 * 8, 320 * 192);
  memset(m + 320 * 192, 0, 320 * 8);
}

// Teletype-style output at (row, column) that handles bell, backspace, line feed and carriage
// return and wraps at the 40th column, scrolling at the bottom.
void PutGraphicsChar(uint8_t ch, uint8_t colour, int* row, int* column) {
  // The cursor is passed by pointer, and it is up to the caller to store it in the BIOS data area.
  // The bell is swallowed, backspace stops at column 0 without erasing, and a line feed keeps the
  // column.
  switch (ch) {
    case 0x07:
      return;
    case 0x08:
      if (*column > 0) --*column;
      return;
    case 0x0A:
      if (++*row > 24) {
        ScrollUp13();
        *row = 24;
      }
      return;
    case 0x0D:
      *column = 0;
      return;
    default:
      break;
  }
  DrawChar(ch, colour, *row, *column);
  // A character at row 24, column 39 is drawn first; then the column wraps to 0, the screen
  // scrolls and the row stays 24.
  if (++*column >= 40) {
    *column = 0;
    if (++*row > 24) {
      ScrollUp13();
      *row = 24;
    }
  }
}

// Bit 1 of AL says that each character is followed by its own colour, doubling the bytes read;
// otherwise BL colours the whole string. Control characters use up a colour byte too.
void WriteString(Registers* r) {
  uint8_t al = LowByte(r->ax);
  uint8_t page = HighByte(r->bx) & 7;
  int row = HighByte(r->dx);
  int column = LowByte(r->dx);
  bool with_attributes = al & 2;
  uint32_t bytes = uint32_t(r->cx) * (with_attributes ? 2 : 1);
  std::vector<uint8_t> text(bytes);
  SimReadBytes(MakeFar(r->es, r->bp), text.data(), bytes);
  for (uint32_t i = 0; i < r->cx; ++i) {
    uint8_t ch = with_attributes ? text[i * 2] : text[i];
    uint8_t colour = with_attributes ? text[i * 2 + 1] : LowByte(r->bx);
    PutGraphicsChar(ch, colour, &row, &column);
  }
  // Bit 0 of AL asks for the cursor to move. Without it the position in the BIOS data area stays
  // as it was, although the text was drawn from DX onwards.
  if (al & 1) {
    BiosData()[kBdaCursorPos + page * 2] = uint8_t(column);
    BiosData()[kBdaCursorPos + 1 + page * 2] = uint8_t(row);
  }
}

// Works on the DAC array directly and leaves the port indices and component counter alone, so it
// does not disturb a port sequence in progress. Other subfunctions change nothing.
void PaletteCall(Registers* r) {
  uint8_t al = LowByte(r->ax);
  switch (al) {
    case 0x10: {
      uint8_t* c = vga.dac[LowByte(r->bx)];
      c[0] = HighByte(r->dx) & 0x3F;
      c[1] = HighByte(r->cx) & 0x3F;
      c[2] = LowByte(r->cx) & 0x3F;
      break;
    }
    case 0x12: {
      std::vector<uint8_t> table(size_t(r->cx) * 3);
      SimReadBytes(MakeFar(r->es, r->dx), table.data(), uint32_t(table.size()));
      for (uint32_t i = 0; i < r->cx; ++i) {
        // Entries past 255 wrap to 0: a block of 4 from index 254 sets 254, 255, 0 and 1.
        uint8_t* c = vga.dac[(r->bx + i) & 0xFF];
        for (int k = 0; k < 3; ++k) c[k] = table[i * 3 + k] & 0x3F;
      }
      break;
    }
    case 0x15: {
      const uint8_t* c = vga.dac[LowByte(r->bx)];
      // Red is returned in DH with DL kept, green in CH and blue in CL.
      r->dx = MakeWord(c[0], LowByte(r->dx));
      r->cx = MakeWord(c[1], c[2]);
      break;
    }
    case 0x17: {
      std::vector<uint8_t> table(size_t(r->cx) * 3);
      for (uint32_t i = 0; i < r->cx; ++i) {
        const uint8_t* c = vga.dac[(r->bx + i) & 0xFF];
        for (int k = 0; k < 3; ++k) table[i * 3 + k] = c[k];
      }
      SimWriteBytes(MakeFar(r->es, r->dx), table.data(), uint32_t(table.size()));
      break;
    }
    default:
      break;
  }
}

// BH selects the font. A false result comes before any register is changed, so the call can be
// passed on untouched.
bool FontInformation(Registers* r) {
  FarPtr font;
  switch (HighByte(r->bx)) {
    case 0x00:
      font = VectorAt(0x1F);
      break;
    case 0x01:
      font = VectorAt(0x43);
      break;
    case 0x03:
      font = MakeFar(kVgaRomSegment, kVgaFontLow);
      break;
    case 0x04:
      font = MakeFar(kVgaRomSegment, kVgaFontHigh);
      break;
    default:
      return false;  // the 8x14 and 8x16 fonts are the text video's
  }
  r->es = font.seg;
  r->bp = font.off;
  r->cx = vga.graphics ? 8 : BiosData()[kBdaCharHeight];
  r->dx = MakeWord(HighByte(r->dx), BiosData()[kBdaRows]);
  return true;
}

// A false return leaves the call to the core; true means it was answered here. The drawing
// functions answer only in graphics mode, so that text output stays with the core.
bool VideoService(void*, uint8_t, Registers* r) {
  if (!SimCurrentConfig().vga) return false;
  uint8_t ah = HighByte(r->ax);
  uint8_t al = LowByte(r->ax);
  switch (ah) {
    case 0x00:
      // The core's mode set runs as well: it keeps the BIOS data area and the text video.
      if ((al & 0x7F) == 0x13) {
        // Bit 7 of the mode number asks for video memory to be kept.
        SetMode13(!(al & 0x80));
      } else {
        LeaveGraphics();
      }
      return false;
    case 0x09:
      if (!vga.graphics) return false;
      // Repeats the character to the right of the cursor without moving it. Copies past column 39
      // are dropped rather than wrapped.
      for (uint32_t i = 0; i < r->cx; ++i) {
        int row = BiosData()[kBdaCursorPos + 1];
        int column = BiosData()[kBdaCursorPos] + int(i);
        if (column < 40) DrawChar(al, LowByte(r->bx), row, column);
      }
      return true;
    case 0x0C:
      if (!vga.graphics) return false;
      PutPixel13(r->cx, r->dx, al);
      return true;
    case 0x0D:
      if (!vga.graphics) return false;
      r->ax = MakeWord(ah, GetPixel13(r->cx, r->dx));
      return true;
    case 0x0E: {
      if (!vga.graphics) return false;
      int row = BiosData()[kBdaCursorPos + 1];
      int column = BiosData()[kBdaCursorPos];
      PutGraphicsChar(al, LowByte(r->bx), &row, &column);
      BiosData()[kBdaCursorPos] = uint8_t(column);
      BiosData()[kBdaCursorPos + 1] = uint8_t(row);
      return true;
    }
    case 0x0F:
      if (!vga.graphics) return false;
      r->ax = MakeWord(40, BiosData()[kBdaVideoMode]);
      r->bx = MakeWord(BiosData()[kBdaActivePage], LowByte(r->bx));
      return true;
    case 0x10:
      PaletteCall(r);
      return true;
    case 0x11:
      return al == 0x30 && FontInformation(r);
    case 0x13:
      if (!vga.graphics) return false;
      WriteString(r);
      return true;
    case 0x1A:
      if (al != 0x00) return false;
      r->ax = MakeWord(ah, 0x1A);
      r->bx = 0x0008;  // VGA with a colour analogue display, no second display
      return true;
    default:
      return false;
  }
}

void ResetHook(void*) {
  VgaModelInstall();
}

// The constructor runs during static initialisation, so linking this module is enough to have the
// model installed at each machine reset.
struct AutoInstall {
  AutoInstall() { SimAddResetHook(ResetHook, nullptr); }
};
AutoInstall auto_install;

}  // namespace

void VgaModelInstall() {
  // Also drops the frame listener and the port trace.
  vga = Vga();
  memset(planes, 0, sizeof(planes));
  LoadRegisters(kTextSeq, kTextGc, kTextCrtc);
  vga.misc = 0x67;
  DefaultPalette();
  SimRegisterIo(0x3C0, 0x3CF, SimIoHandler{nullptr, PortRead, PortWrite});
  SimRegisterIo(0x3D4, 0x3D5, SimIoHandler{nullptr, PortRead, PortWrite});
  SimRegisterIo(0x3DA, 0x3DA, SimIoHandler{nullptr, PortRead, PortWrite});
  SimRegisterService(0x10, VideoService, nullptr);
  // The font in the video BIOS's ROM area.
  uint8_t* rom = SimMemory() + (uint32_t(kVgaRomSegment) << 4);
  // Copies 2048 bytes. The first 128 glyphs fill 1024 of them, which puts the upper half at 0x0100
  // + 0x0400 = 0x0500, the value of kVgaFontHigh; the two must change together.
  memcpy(rom + kVgaFontLow, kVgaFont.glyphs, sizeof(kVgaFont.glyphs));
  uint8_t* ivt = SimMemory();
  for (int i = 0; i < 2; ++i) {
    uint8_t n = i == 0 ? 0x43 : 0x1F;
    uint16_t off = i == 0 ? kVgaFontLow : kVgaFontHigh;
    ivt[n * 4] = uint8_t(off);
    ivt[n * 4 + 1] = uint8_t(off >> 8);
    ivt[n * 4 + 2] = uint8_t(kVgaRomSegment);
    ivt[n * 4 + 3] = uint8_t(kVgaRomSegment >> 8);
  }
  // The first frame boundary at or after now. At time 0 this is frame 0, due at once; at 1
  // microsecond it is frame 1, due at 14286.
  uint64_t n = (Units() + kFrameUnits - 1) / kFrameUnits;
  vga.next_frame = n;
  SimScheduleAt(FrameStartMicros(n), OnRetraceStart, nullptr);
}

VgaImage VgaRender() {
  VgaImage img;
  if (!vga.graphics) return img;
  const uint8_t* c = vga.crtc;
  // The last displayed line has ten bits: eight in register 12h, bit 8 in bit 1 of register 7 and
  // bit 9 in its bit 6. Mode 13h has 0x8F and 0x1F: 143 + 256 + 1 = 400 lines. Register 9 is 0x41,
  // two lines per row, so the image has 200 rows.
  int scanlines = (c[0x12] | (c[7] & 0x02) << 7 | (c[7] & 0x40) << 3) + 1;
  int per_row = ((c[9] & 0x1F) + 1) * ((c[9] & 0x80) ? 2 : 1);
  img.width = (c[1] + 1) * 4;
  img.height = scanlines / per_row;
  img.pixels.assign(size_t(img.width) * size_t(img.height), 0);
  uint32_t start = uint32_t(c[0x0C] << 8 | c[0x0D]);
  // Bytes per address count: 4 in doubleword mode, 1 in byte mode, 2 in word mode. Register 14h
  // takes precedence over register 17h.
  uint32_t step = (c[0x14] & 0x40) ? 4 : (c[0x17] & 0x40) ? 1 : 2;
  uint32_t row_counter = uint32_t(c[0x13]) * 2;
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) {
      // Four neighbouring pixels share an address, one from each plane. In mode 13h pixel (5, 1)
      // has counter 80 + 1 = 81, address 324 and plane 1, which PlaneView finds at window byte
      // 325, or 1 * 320 + 5.
      uint32_t counter = start + uint32_t(y) * row_counter + uint32_t(x / 4);
      img.pixels[size_t(y) * size_t(img.width) + size_t(x)] =
          uint8_t(PlaneView(x & 3, counter * step) & vga.dac_mask);
    }
  }
  return img;
}

bool VgaGraphicsMode() {
  return vga.graphics;
}

VgaColour VgaDacColour(uint8_t index) {
  return VgaColour{vga.dac[index][0], vga.dac[index][1], vga.dac[index][2]};
}

uint8_t VgaSequencerRegister(uint8_t index) {
  return vga.seq[index & 7];
}
uint8_t VgaGraphicsRegister(uint8_t index) {
  return vga.gc[index & 15];
}
// Indices from 25 on give 0xFF, as a read of port 3D5h does.
uint8_t VgaCrtcRegister(uint8_t index) {
  return index < 25 ? vga.crtc[index] : 0xFF;
}
uint8_t VgaPlaneByte(int plane, uint16_t offset) {
  return PlaneView(plane & 3, offset);
}

uint64_t VgaFrameCount() {
  return vga.frames;
}

// Accepts past and future frames, numbered as the listener sees them. The difference of the
// counters is the absolute index of frame 0.
uint64_t VgaFrameStartMicros(uint64_t frame) {
  return FrameStartMicros(vga.next_frame - vga.frames + frame);
}

void VgaSetFrameListener(VgaFrameListener listener, void* context) {
  vga.listener = listener;
  vga.listener_context = context;
}

void VgaSetPortTrace(std::vector<VgaPortWrite>* trace) {
  vga.trace = trace;
}

// Colours come from the DAC at the time of writing, so a palette change after VgaRender shows up
// in the file. Returns false if the file cannot be opened or closing it fails.
bool VgaWritePpm(const VgaImage& image, const std::string& path) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  fprintf(f, "P6\n%d %d\n255\n", image.width, image.height);
  std::vector<uint8_t> row(size_t(image.width) * 3);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      VgaColour c = VgaDacColour(image.At(x, y));
      // Maps 0 to 63 onto 0 to 255: 21 becomes 85 and 63 becomes 255.
      row[size_t(x) * 3] = uint8_t(c.red * 255 / 63);
      row[size_t(x) * 3 + 1] = uint8_t(c.green * 255 / 63);
      row[size_t(x) * 3 + 2] = uint8_t(c.blue * 255 / 63);
    }
    fwrite(row.data(), 1, row.size(), f);
  }
  return fclose(f) == 0;
}
