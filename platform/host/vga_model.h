// The VGA of the simulated PC: registers (sequencer, graphics controller, CRT controller,
// attribute controller, DAC, input status), the video memory of the 256-colour modes, the
// retrace timing and the video BIOS services of a VGA (mode 13h, palette, font, write string and
// pixels in mode 13h). It attaches itself to every machine at SimReset; text modes stay with the
// core's built-in video.
//
// Memory: with chain 4 on (mode 13h), A000h is the simulated memory itself, pixel (x, y) at
// byte y * 320 + x. With chain 4 off, a write to A000h goes to each plane that the sequencer's
// map mask selects and a read comes from the plane of the graphics controller's read map select;
// the picture is then built from the planes as the CRT controller addresses them.
//
// Timing: 70 frames per second on the virtual clock, 449 lines each. A frame starts with its
// vertical retrace (3DAh bit 3, lines 0 and 1, where the core's retrace status has it too); lines
// 35 to 434 are displayed, and 3DAh bit 0 is set outside displayed dots.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// A picture as the monitor would show it: palette indices, row by row.
struct VgaImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
  uint8_t At(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

// Attaches the model to the current machine (SimReset does it; tests need not call it).
void VgaModelInstall();

// What the display shows now: 320 x rows, rows being the displayed scan lines divided by the
// CRT controller's scan lines per row and double scanning (200 in mode 13h, 400 with one line
// per row). Text modes give an empty image.
VgaImage VgaRender();
bool VgaGraphicsMode();
// A DAC register's components, 0 to 63.
struct VgaColour {
  uint8_t red, green, blue;
};
VgaColour VgaDacColour(uint8_t index);
// Register contents as the program left them.
uint8_t VgaSequencerRegister(uint8_t index);
uint8_t VgaGraphicsRegister(uint8_t index);
uint8_t VgaCrtcRegister(uint8_t index);
// One byte of a plane (0-3) as the planar view holds it.
uint8_t VgaPlaneByte(int plane, uint16_t offset);

// Frames: a frame begins with the start of its vertical retrace. The listener runs from the
// virtual clock at each start (whatever the program is doing), before the program can see the
// retrace bit.
uint64_t VgaFrameCount();
uint64_t VgaFrameStartMicros(uint64_t frame);
typedef void (*VgaFrameListener)(void* context, uint64_t frame);
void VgaSetFrameListener(VgaFrameListener listener, void* context);

// Every write to the model's ports, in order, while a trace is set (null stops it).
struct VgaPortWrite {
  uint16_t port;
  uint8_t value;
};
void VgaSetPortTrace(std::vector<VgaPortWrite>* trace);

// The picture as a binary PPM with the DAC's colours (components scaled to 0-255).
bool VgaWritePpm(const VgaImage& image, const std::string& path);

// Where the simulated video BIOS keeps its 8x8 font: characters 0-127 at kVgaFontLow (INT 43h),
// 128-255 right after it (INT 1Fh).
constexpr uint16_t kVgaRomSegment = 0xC000;
constexpr uint16_t kVgaFontLow = 0x0100;
constexpr uint16_t kVgaFontHigh = 0x0500;
