#include "infoscreen/infoscreen.h"

#include "infoscreen/planar.h"
#include "platform/machine.h"
#include "rtl/system.h"

namespace {

// ---- Wave tables, computed by the compiler ----
constexpr double kPi = 3.14159265358979323846;

constexpr double Sine(double x) {
  while (x > kPi) x -= 2 * kPi;
  while (x < -kPi) x += 2 * kPi;
  double term = x;
  double sum = x;
  for (int i = 1; i < 20; ++i) {
    term *= -x * x / ((2.0 * i) * (2.0 * i + 1));
    sum += term;
  }
  return sum;
}
constexpr double Cosine(double x) {
  return Sine(x + kPi / 2);
}
constexpr int Nearest(double v) {
  return v >= 0 ? int(v + 0.5) : -int(-v + 0.5);
}

struct WaveTables {
  uint8_t a[kWaveLength];
  int8_t b[kWaveLength];
};

constexpr WaveTables BuildWaves() {
  WaveTables t = {};
  for (int n = 0; n < kWaveLength; ++n) {
    t.a[n] = uint8_t(159 + Nearest(35 * Sine(2 * kPi * n / kWaveLength)));
    t.b[n] = int8_t(Nearest(18 * Cosine(4 * kPi * n / kWaveLength)));
  }
  return t;
}
constexpr WaveTables kWaves = BuildWaves();

// ---- Text ----
constexpr const char* kLines[kInfoLines + 1] = {
    "",  // lines count from 1
    "",
    "-] MIRT [-",
    "",
    "",
    "AN0tHER KEWL RELEASE",
    "",
    "Y0U WANt M0RE ?!",
    "JUSt CAll 0UR BOARDS",
    "",
    "tHE NE0N SWAMP [NSW]",
    "tHE BYtE BARN [BBN]",
    "tHE DUSt DEP0t [DDP]",
    "tHE PiXEL PiT [PXP]",
    "tHE M00N BASE [MBS]",
    "",
    "",
    "",
    "",
    " ",
};
constexpr uint8_t kTextColour = 255;

// ---- Background ----
constexpr int kBoundaryRows = kPlanarHeight / 2;  // the even rows

struct InfoState {
  InfoFrameHook hook;
  FarPtr font;
  uint16_t phase_a;
  uint16_t phase_b;
  uint8_t boundary[kBoundaryRows];
  uint8_t previous[kBoundaryRows];
};
InfoState state;

void LoadPalette() {
  PlanarSetColour(kTextColour, 63, 63, 63);
  // Two blocks of the same ramp through a component mask: block 0 shows nothing (the black
  // half), block 1 only blue (the blue half).
  constexpr uint8_t kBlockMask[2] = {0, 4};
  for (int p = 0; p < 2; ++p) {
    for (int n = 1; n <= 100; ++n) {
      uint8_t v = uint8_t(n / 2);
      uint8_t m = kBlockMask[p];
      PlanarSetColour(uint8_t(100 * p + n), m & 1 ? v : 0, m & 2 ? v : 0, m & 4 ? v : 0);
    }
  }
}

// The boundary of every even row r: A[(r + phase A) mod 255] + B[(r + phase B) mod 255]. The
// indices step by 2 from row to row, so they are kept running rather than divided for.
int NextIndex(int index) {
  index += 2;
  return index >= kWaveLength ? index - kWaveLength : index;
}

// First draw: each row's two halves, the left one from column 0 with whole groups.
void DrawFullBackground() {
  int a = state.phase_a % kWaveLength;
  int b = state.phase_b % kWaveLength;
  for (int i = 0; i < kBoundaryRows; ++i, a = NextIndex(a), b = NextIndex(b)) {
    int r = 2 * i;
    int w = kWaves.a[a] + kWaves.b[b];
    state.boundary[i] = uint8_t(w);
    uint8_t c = uint8_t((i + 1) / 2);
    PlanarLine(0, w, r, c);
    PlanarLine(w, kPlanarWidth - 1, r, uint8_t(201 - c));
  }
}

// A frame's repaint: only the columns between the old and the new boundary of each row, in
// the left colour where the boundary moved right and in the right colour where it moved left.
void DrawBackgroundChange() {
  int a = state.phase_a % kWaveLength;
  int b = state.phase_b % kWaveLength;
  PlanarSelectMapMask();
  for (int i = 0; i < kBoundaryRows; ++i, a = NextIndex(a), b = NextIndex(b)) {
    int r = 2 * i;
    int w = kWaves.a[a] + kWaves.b[b];
    state.boundary[i] = uint8_t(w);
    uint8_t c = uint8_t((i + 1) / 2);
    int old = state.previous[i];
    if (w > old) {
      PlanarSpan(old, w - 1, r, c);
    } else {
      PlanarSpan(w, old, r, uint8_t(201 - c));
    }
  }
}

// Each font dot becomes a single pixel on every second row and column: an 8x8 glyph spreads
// over 16x16 pixels, and odd-numbered characters sit one pixel further left.
void DrawTextLine(int x, int y, const char* text) {
  for (int i = 1; text[i - 1]; ++i) {
    FarPtr glyph = FarAdvance(state.font, uint32_t(uint8_t(text[i - 1])) * 8);
    for (int j = 0; j < 8; ++j) {
      uint8_t bits = FarRead8(FarAdvance(glyph, uint32_t(j)));
      for (int k = 0; k < 8; ++k) {
        if (bits & (0x80 >> k)) {
          PlanarPixel(x + 16 * (i - 1) - (i % 2) + 2 * k, y + 2 * j + 1, kTextColour);
        }
      }
    }
  }
}

void DrawText() {
  for (int i = 1; i <= kInfoLines; ++i) {
    int length = 0;
    while (kLines[i][length]) ++length;
    if (length == 0) continue;
    DrawTextLine((kPlanarWidth - 16 * length) / 2 + 1, 20 * i - 10, kLines[i]);
  }
}

}  // namespace

uint8_t InfoWaveA(int n) {
  return kWaves.a[n];
}
int8_t InfoWaveB(int n) {
  return kWaves.b[n];
}
const char* InfoLineText(int i) {
  return kLines[i];
}
void InfoSetFrameHook(InfoFrameHook hook) {
  state.hook = hook;
}

int InfoscreenMain() {
  // Every run starts from a clean state, whatever an earlier run in the same process left.
  InfoFrameHook hook = state.hook;
  state = InfoState{};
  state.hook = hook;
  if (!PlanarHasVga()) Halt(1);
  PlanarSetBiosMode(0x13);
  state.font = PlanarBiosFont();
  PlanarUnchain();
  LoadPalette();
  state.phase_a = kInfoStartPhaseA;
  state.phase_b = kInfoStartPhaseB;
  DrawFullBackground();
  DrawText();
  for (uint32_t frames = 0;; ++frames) {
    __builtin_memcpy(state.previous, state.boundary, kBoundaryRows);
    PlanarWaitRetrace();
    if (state.hook && state.hook(frames)) break;
    DrawBackgroundChange();
    state.phase_a = uint16_t((state.phase_a + 1) % kWaveLength);
    state.phase_b = uint16_t((state.phase_b + 253) % kWaveLength);
    if (PlanarEscapeDown()) break;
  }
  PlanarSetBiosMode(0x03);
  return 0;
}
