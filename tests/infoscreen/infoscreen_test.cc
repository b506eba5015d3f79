// The info screen on the simulated PC, frame by frame: each picture from the first retrace wait
// on is compared with the one that the wave tables, the frame's phases and the BIOS font give.
#include <gtest/gtest.h>

#include <math.h>

#include <regex>
#include <string>
#include <vector>

#include "infoscreen/infoscreen.h"
#include "platform/bios_data.h"
#include "platform/host/sim.h"
#include "platform/host/vga_font.h"
#include "platform/host/vga_model.h"
#include "rtl/system.h"

namespace {

constexpr int kW = 320;
constexpr int kH = 400;

// One sine period over 255 entries, 35 columns either side of 159: entry 0 is 159, and entry 64,
// near the crest, is 194.
int WaveA(int n) {
  return 159 + int(lround(35 * sin(2 * M_PI * n / 255)));
}
// Two cosine periods over the same 255 entries; entry 0 is 18.
int WaveB(int n) {
  return int(lround(18 * cos(4 * M_PI * n / 255)));
}

// The column where a row changes from its left to its right colour. Each index wraps at 255 on its
// own, so row 0 with phases 2 and 5 reads WaveA(2) + WaveB(5).
int Boundary(int row, int phase_a, int phase_b) {
  return WaveA((row + phase_a) % 255) + WaveB((row + phase_b) % 255);
}

// The picture after a draw with the given phases.
std::vector<uint8_t> Picture(int phase_a, int phase_b) {
  std::vector<uint8_t> p(kW * kH, 0);
  for (int r = 0; r < kH; r += 2) {
    int w = Boundary(r, phase_a, phase_b);
    // Neighbouring even rows share a colour: rows 2 and 4 both give 1, and row 398 gives 100. The
    // left side thus uses 0 to 100 and the right side 201 down to 101.
    int c = (r / 2 + 1) / 2;
    for (int x = 0; x < kW; ++x) p[r * kW + x] = uint8_t(x < w ? c : 201 - c);
  }
  // The text lies on odd rows only, which the waves leave at 0. Every glyph dot becomes one pixel,
  // two columns and two rows from the next, so an 8 x 8 glyph covers 16 x 16.
  for (int i = 1; i <= kInfoLines; ++i) {
    std::string text = InfoLineText(i);
    int x = (320 - 16 * int(text.size())) / 2 + 1;
    int y = 20 * i - 10;
    for (int n = 1; n <= int(text.size()); ++n) {
      for (int j = 0; j < 8; ++j) {
        for (int k = 0; k < 8; ++k) {
          if (kVgaFont.glyphs[uint8_t(text[n - 1])][j] & (0x80 >> k)) {
            // Characters at odd positions sit one column further left than those at even
            // positions. A line of 20 characters has x = 1, so its first character starts at
            // column 0 and its last ends at column 319.
            p[(y + 2 * j + 1) * kW + x + 16 * (n - 1) - (n % 2) + 2 * k] = 255;
          }
        }
      }
    }
  }
  return p;
}

// The phases of the picture shown at the retrace of the given wait (0: the first): the first
// two show the first draw's phases, then each frame moves A by +1 and B by -2.
void PhasesAt(int wait, int* a, int* b) {
  // Waits 0 and 1 both give zero steps, phases (2, 5). Wait 4 gives (5, 254): 5 - 6 is -1, and the
  // 255 added below keeps the remainder from staying negative.
  int steps = wait == 0 ? 0 : wait - 1;
  *a = (2 + steps) % 255;
  *b = ((5 - 2 * steps) % 255 + 255) % 255;
}

struct Watch {
  bool started = false;
  int waits = 0;  // retraces compared so far
  int mismatches = 0;
  std::string first_mismatch;
  VgaColour palette[256] = {};
  uint8_t crtc9 = 0, crtc14 = 0, crtc17 = 0, seq4 = 0, gc5 = 0, gc6 = 0;
  int unmatched = 0;
  int press_at = -1;  // Escape held from this wait on
  int tap_at = -1;    // Escape pressed at this wait and released 100 us later
  int stop_after = 600;
  std::vector<int> ppm_waits;
};

int hook_calls = 0;
bool CountingHook(uint32_t frames_drawn) {
  EXPECT_EQ(frames_drawn, uint32_t(hook_calls));
  ++hook_calls;
  return false;
}

void ReleaseEscape(void*) {
  SimReleaseScan(0x01);
}

// Called at each retrace. It waits for the first picture with phases (2, 5), then checks each one
// against PhasesAt and presses the keys that end the program.
void OnFrame(void* context, uint64_t) {
  Watch* w = static_cast<Watch*>(context);
  if (!VgaGraphicsMode()) return;
  VgaImage img = VgaRender();
  if (!w->started) {
    if (img.width != kW || img.height != kH || img.pixels != Picture(2, 5)) {
      // Twenty full-size pictures without a match push Escape, so that a wrong first draw ends the
      // run with started still false.
      if (img.width == kW && img.height == kH && ++w->unmatched == 20) SimPushKey(0x011B);
      return;
    }
    w->started = true;
    // Taken now because the program is back in text mode before the test can look.
    for (int n = 0; n < 256; ++n) w->palette[n] = VgaDacColour(uint8_t(n));
    w->crtc9 = VgaCrtcRegister(9);
    w->crtc14 = VgaCrtcRegister(0x14);
    w->crtc17 = VgaCrtcRegister(0x17);
    w->seq4 = VgaSequencerRegister(4);
    w->gc5 = VgaGraphicsRegister(5);
    w->gc6 = VgaGraphicsRegister(6);
  }
  int a, b;
  PhasesAt(w->waits, &a, &b);
  if (img.width != kW || img.height != kH || img.pixels != Picture(a, b)) {
    if (w->mismatches++ == 0) {
      w->first_mismatch = "wait " + std::to_string(w->waits) + " (phases " + std::to_string(a) +
                          ", " + std::to_string(b) + ")";
      if (img.width == kW && img.height == kH) {
        std::vector<uint8_t> want = Picture(a, b);
        for (size_t i = 0; i < want.size(); ++i) {
          if (img.pixels[i] == want[i]) continue;
          w->first_mismatch += ": pixel (" + std::to_string(i % kW) + ", " +
                               std::to_string(i / kW) + ") is " + std::to_string(img.pixels[i]) +
                               ", not " + std::to_string(want[i]);
          break;
        }
      }
    }
  }
  for (int f : w->ppm_waits) {
    if (f == w->waits)
      VgaWritePpm(img,
                  std::string(PD_TEST_OUTPUT_DIR "/infoscreen_wait_") + std::to_string(f) + ".ppm");
  }
  if (w->waits == w->press_at || w->waits == w->stop_after) SimPushKey(0x011B);
  if (w->waits == w->tap_at) {
    SimPressScan(0x01);
    // A frame lasts about 14 ms, so a press of 100 us is over long before the next one.
    SimScheduleAt(SimNowMicros() + 100, ReleaseEscape, nullptr);
  }
  ++w->waits;
}

struct InfoRun {
  SimRunResult result;
  Watch watch;
  std::vector<VgaPortWrite> trace;
};

// The listener and the trace point into the caller's run, so both are removed before returning;
// otherwise a later simulation could write to an InfoRun that is gone.
void RunInfoscreen(InfoRun* run, const SimConfig& config = SimConfig()) {
  SimReset(config);
  VgaSetFrameListener(OnFrame, &run->watch);
  VgaSetPortTrace(&run->trace);
  hook_calls = 0;
  InfoSetFrameHook(CountingHook);
  run->result = SimRunProgram(PdProgramEntry);
  VgaSetFrameListener(nullptr, nullptr);
  VgaSetPortTrace(nullptr);
  InfoSetFrameHook(nullptr);
}

TEST(InfoscreenData, WaveTablesAndLines) {
  for (int n = 0; n < kWaveLength; ++n) {
    EXPECT_EQ(InfoWaveA(n), WaveA(n)) << n;
    EXPECT_EQ(InfoWaveB(n), WaveB(n)) << n;
  }
  EXPECT_EQ(std::string(InfoLineText(2)), "-] MIRT [-");
  EXPECT_EQ(std::string(InfoLineText(5)), "AN0tHER KEWL RELEASE");
  EXPECT_EQ(std::string(InfoLineText(7)), "Y0U WANt M0RE ?!");
  EXPECT_EQ(std::string(InfoLineText(8)), "JUSt CAll 0UR BOARDS");
  EXPECT_EQ(std::string(InfoLineText(19)), " ");
  std::regex board("tHE .+ \\[[A-Za-z0-9]{3}\\]");
  for (int i = 1; i <= kInfoLines; ++i) {
    std::string t = InfoLineText(i);
    EXPECT_LE(t.size(), 20u) << i;
    if (i >= 10 && i <= 14) {
      EXPECT_TRUE(std::regex_match(t, board)) << t;
    } else if (i != 2 && i != 5 && i != 7 && i != 8 && i != 19) {
      EXPECT_EQ(t, "") << i;
    }
  }
}

TEST(Infoscreen, WithoutVgaEndsWithCodeOneAndTouchesNothing) {
  SimConfig config;
  config.vga = false;
  SimReset(config);
  // RunInfoscreen resets the machine again with the same config, so the run starts from the same
  // 80 x 25 cells as this snapshot.
  std::vector<uint8_t> text_before(SimMemory() + 0xB8000, SimMemory() + 0xB8000 + 4000);
  InfoRun run;
  RunInfoscreen(&run, config);
  EXPECT_EQ(run.result.exit_code, 1);
  EXPECT_TRUE(run.trace.empty());
  EXPECT_FALSE(VgaGraphicsMode());
  EXPECT_EQ(SimMemory()[kBiosDataLinear + kBdaVideoMode], 0x03);
  EXPECT_EQ(std::vector<uint8_t>(SimMemory() + 0xB8000, SimMemory() + 0xB8000 + 4000), text_before);
  EXPECT_EQ(hook_calls, 0);
}

TEST(Infoscreen, EveryFrameMatchesTheWavesForItsPhases) {
  InfoRun run;
  run.watch.stop_after = 300;  // more than one period of both phases
  run.watch.ppm_waits = {0, 100};
  RunInfoscreen(&run);
  ASSERT_TRUE(run.watch.started) << "no retrace showed the first draw";
  EXPECT_EQ(run.watch.mismatches, 0) << run.watch.first_mismatch;
  // Escape goes down at wait 300, which is itself counted, and the program must stop before
  // another retrace.
  EXPECT_EQ(run.watch.waits, 301);
  EXPECT_EQ(hook_calls, 301);
  EXPECT_EQ(run.result.exit_code, 0);
  EXPECT_EQ(SimMemory()[kBiosDataLinear + kBdaVideoMode], 0x03);
  EXPECT_FALSE(VgaGraphicsMode());
  EXPECT_EQ(SimPendingKeys(), 1u) << "the Escape key stays in the BIOS buffer";
}

TEST(Infoscreen, BoundaryStaysBetweenColumns106And212) {
  int lo = 1000, hi = -1;
  for (int pa = 0; pa < 255; ++pa) {
    int a, b;
    // Starting at wait 1 skips the doubled first picture, so the 255 passes give steps 0 to 254,
    // the full cycle of phase pairs.
    PhasesAt(pa + 1, &a, &b);
    for (int r = 0; r < kH; r += 2) {
      lo = std::min(lo, Boundary(r, a, b));
      hi = std::max(hi, Boundary(r, a, b));
    }
  }
  EXPECT_GE(lo, 106);
  EXPECT_LE(hi, 212);
  // Phase B visits all 255 values before it repeats.
  std::vector<bool> seen(255);
  for (int f = 1; f <= 255; ++f) {
    int a, b;
    PhasesAt(f, &a, &b);
    // Steps of 2 round an odd number of values reach all of them before one repeats.
    EXPECT_FALSE(seen[b]) << f;
    seen[b] = true;
  }
}

TEST(Infoscreen, UnchainedSetUpInItsOrderAndPalette) {
  // The mode set's own palette, for the colours the program leaves alone.
  SimReset(SimConfig());
  Registers r = {};
  r.ax = 0x0013;
  Interrupt(0x10, &r);
  VgaColour mode_default[256];
  for (int n = 0; n < 256; ++n) mode_default[n] = VgaDacColour(uint8_t(n));

  InfoRun run;
  run.watch.press_at = 1;
  RunInfoscreen(&run);
  ASSERT_TRUE(run.watch.started);
  // The register changes between the second mode set and the first colour, in order, as
  // (index port, index, value): read-modify-write of the mode 13h values.
  std::vector<std::vector<int>> changes;
  // The last index written to each index port, looked up by port number; the data port is one
  // above it.
  uint8_t index[0x400] = {};
  bool after_dac = false;
  for (const VgaPortWrite& w : run.trace) {
    if (w.port == 0x3C8) after_dac = true;
    if (after_dac) break;
    if (w.port == 0x3C4 || w.port == 0x3CE || w.port == 0x3D4) index[w.port] = w.value;
    if (w.port == 0x3C5 || w.port == 0x3CF || w.port == 0x3D5) {
      changes.push_back({w.port - 1, index[w.port - 1], w.value});
    }
  }
  std::vector<std::vector<int>> want = {{0x3CE, 5, 0x40}, {0x3CE, 6, 0x05},    {0x3C4, 4, 0x06},
                                        {0x3D4, 9, 0x40}, {0x3D4, 0x14, 0x00}, {0x3D4, 0x17, 0xE3}};
  EXPECT_EQ(changes, want);
  EXPECT_EQ(run.watch.seq4 & 0x0C, 0x04);
  EXPECT_EQ(run.watch.gc5 & 0x10, 0);
  EXPECT_EQ(run.watch.gc6 & 0x02, 0);
  // No scan-line doubling and one scan line to a row: this gives 400 rows where mode 13h has 200.
  EXPECT_EQ(run.watch.crtc9 & 0x9F, 0);
  EXPECT_EQ(run.watch.crtc14 & 0x40, 0);
  EXPECT_EQ(run.watch.crtc17 & 0x40, 0x40);
  for (int n = 0; n < 256; ++n) {
    VgaColour got = run.watch.palette[n];
    VgaColour want_colour = mode_default[n];
    if (n == 255) want_colour = {63, 63, 63};
    if (n >= 1 && n <= 100) want_colour = {0, 0, 0};
    // Colour 101 gives 0, 102 gives 1 and 200 gives 50, so the right side fades from blue at row 2
    // to black at the bottom, beside a black left side.
    if (n >= 101 && n <= 200) want_colour = {0, 0, uint8_t((n - 100) / 2)};
    EXPECT_EQ(got.red, want_colour.red) << n;
    EXPECT_EQ(got.green, want_colour.green) << n;
    EXPECT_EQ(got.blue, want_colour.blue) << n;
  }
}

TEST(Infoscreen, EscapeStopsWithinOneFrameAndATapIsMissed) {
  struct Case {
    // The expected calls are press_at + 1, as waits count from 0. In the last case the tap at wait
    // 3 must not end the run, which goes on to wait 10 and makes 11 calls.
    int tap_at, press_at, hook_calls;
  } cases[] = {{-1, 0, 1}, {-1, 7, 8}, {3, 10, 11}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.press_at);
    InfoRun run;
    run.watch.tap_at = c.tap_at;
    run.watch.press_at = c.press_at;
    RunInfoscreen(&run);
    EXPECT_EQ(run.result.exit_code, 0);
    EXPECT_EQ(hook_calls, c.hook_calls);
    EXPECT_EQ(run.watch.mismatches, 0) << run.watch.first_mismatch;
  }
}

}  // namespace
