// The simulated video BIOS's 8x8 font (all 256 codes; the ones without a drawing are blank).
#pragma once

#include <stdint.h>

struct VgaFontTable {
  uint8_t glyphs[256][8];
};
extern const VgaFontTable kVgaFont;
