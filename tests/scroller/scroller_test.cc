// The scroller on the simulated PC, frame by frame: every picture the display shows from the
// first retrace wait on is compared with the picture that the scroller's rules give, computed
// here from the timer values the program read, the BIOS font and the message.
#include <gtest/gtest.h>

#include <string.h>

#include <regex>
#include <string>
#include <vector>

#include "platform/bios_data.h"
#include "platform/host/sim.h"
#include "platform/host/vga_font.h"
#include "platform/host/vga_model.h"
#include "rtl/system.h"
#include "scroller/scroller.h"

namespace {

constexpr int kW = 320;
constexpr int kH = 200;

std::string Message() {
  std::string m;
  for (uint16_t i = 1; i <= kMessageLength; ++i) m += ScrollerMessageChar(i);
  return m;
}

bool GlyphDot(char ch, int row, int column) {
  return kVgaFont.glyphs[uint8_t(ch)][row] & (0x80 >> column);
}

// Port 40h as the scroller's noise sees it: a fixed pseudo-random byte stream, recorded.
struct TimerPort {
  uint32_t seed = 12345;
  std::vector<uint8_t> values;
};

uint8_t TimerRead(void* context, uint16_t) {
  TimerPort* t = static_cast<TimerPort*>(context);
  t->seed = t->seed * 1103515245u + 12345u;
  uint8_t v = uint8_t(t->seed >> 16);
  t->values.push_back(v);
  return v;
}

// The picture the rules give after a number of frames.
struct Model {
  std::string message;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(64016, 0);
  std::vector<uint8_t> screen = std::vector<uint8_t>(kW * kH, 0);
  uint8_t colour[107][8] = {};
  uint16_t drawn_at[106][8];
  int frames = 0;

  Model(const std::vector<uint8_t>& timer_values) : message(Message()) {
    int x = 1, y = 0;
    for (uint8_t v : timer_values) {
      if (++y > 198) y = 0;
      if (v & 2) {
        if (++x > 318) x = 1;
      }
      for (int d = -1; d <= 1; ++d) ++buffer[y * kW + x + d];
    }
    struct {
      const char* text;
      int row;
    } titles[] = {{" -] MIRT [-", 20}, {"0NE M0RE tiME", 170}};
    for (const auto& t : titles) {
      int len = int(strlen(t.text));
      int x0 = (320 - 24 * len) / 2 - 1;
      for (int r = 0; r < 8; ++r) {
        int w = 8 - r;
        for (int c = 0; c < 8 * len; ++c) {
          if (!GlyphDot(t.text[c / 8], r, c % 8)) continue;
          uint8_t* p = &buffer[(t.row + 2 * r) * kW + x0 + 3 * c];
          p[0] = uint8_t(41 + w);
          p[1] = p[2] = uint8_t(42 + w);
          p[3] = uint8_t(61 + w);
        }
      }
    }
    for (int i = 10 * kW; i < 190 * kW; ++i) screen[i] = buffer[i];
    // What the last title left of the sampled text at the top left.
    DrawSample("0NE M0RE tiME");
    for (auto& column : drawn_at) {
      for (uint16_t& at : column) at = 25700;
    }
  }

  void DrawSample(const std::string& text) {
    for (int r = 0; r < 8; ++r) {
      for (int c = 0; c < 8 * int(text.size()); ++c) {
        screen[r * kW + c] = GlyphDot(text[c / 8], r, c % 8) ? 71 : 0;
      }
    }
  }

  char CharOfFrame(int f) const { return message[(f / 8) % 248]; }

  // The picture while the program waits for the retrace of frame `frames`.
  std::vector<uint8_t> Picture() {
    DrawSample(std::string(1, CharOfFrame(frames)));
    return screen;
  }

  void DrawFrame() {
    char ch = CharOfFrame(frames);
    int p = frames % 8;
    for (int k = 0; k < 106; ++k) {
      for (int j = 0; j < 8; ++j) colour[k][j] = colour[k + 1][j];
    }
    for (int j = 0; j < 8; ++j) {
      if (GlyphDot(ch, j, p)) {
        colour[106][j] = uint8_t(70 - j);
        colour[105][j] = uint8_t(51 + j);
      } else {
        colour[106][j] = 0;
      }
    }
    for (int k = 0; k < 106; ++k) {
      for (int j = 0; j < 8; ++j) {
        uint16_t old = drawn_at[k][j];
        for (int b = 0; b < 4; ++b) screen[old + b] = buffer[old + b];
        uint16_t at = uint16_t((115 + 2 * j) * kW + 3 * k);
        drawn_at[k][j] = at;
        uint8_t c = colour[k][j];
        if (c == 0) continue;
        screen[at] = c;
        if (c < 61) screen[at + 1] = screen[at + 2] = screen[at + 3] = c;
      }
    }
    ++frames;
  }
};

// Watches every retrace start of a run: the first picture equal to the rules' frame 0 starts
// the comparison, and from then on each retrace must show the next frame.
struct Watch {
  TimerPort* timer = nullptr;
  Model* model = nullptr;
  int compared = 0;
  int mismatches = 0;
  std::string first_mismatch;
  std::vector<uint8_t> initial;  // the first compared picture
  bool outside_band = false;
  // Keyboard actions at given frames.
  int press_at = -1;
  int tap_at = -1;
  int tap_release_at = -1;
  std::vector<int> ppm_frames;
  VgaColour palette[72] = {};  // the DAC at the first frame
  int unmatched = 0;           // retraces after the noise without the first frame
};

int hook_calls = 0;
bool CountingHook(uint32_t frames_drawn) {
  EXPECT_EQ(frames_drawn, uint32_t(hook_calls));
  ++hook_calls;
  return false;
}

void OnFrame(void* context, uint64_t) {
  Watch* w = static_cast<Watch*>(context);
  if (!VgaGraphicsMode()) return;
  VgaImage img = VgaRender();
  if (img.width != kW || img.height != kH) return;
  if (!w->model) {
    if (w->timer->values.size() != 4 * 65536) return;  // still painting the background
    // A program that never shows the first frame is ended, and the test fails.
    if (++w->unmatched == 20) SimPushKey(0x011B);
    w->model = new Model(w->timer->values);
    if (img.pixels != w->model->Picture()) {
      // Not yet at the first wait; try again at the next retrace.
      delete w->model;
      w->model = nullptr;
      return;
    }
    w->initial = img.pixels;
    for (int n = 0; n < 72; ++n) w->palette[n] = VgaDacColour(uint8_t(n));
  }
  Model& m = *w->model;
  std::vector<uint8_t> want = m.Picture();
  if (img.pixels != want) {
    if (w->mismatches++ == 0) {
      for (size_t i = 0; i < want.size(); ++i) {
        if (img.pixels[i] != want[i]) {
          w->first_mismatch = "frame " + std::to_string(m.frames) + " pixel (" +
                              std::to_string(i % kW) + ", " + std::to_string(i / kW) + ") is " +
                              std::to_string(img.pixels[i]) + ", not " + std::to_string(want[i]);
          break;
        }
      }
    }
  }
  // Outside the sampled text, only the band's rows and columns ever change.
  for (size_t i = 8 * kW; i < img.pixels.size(); ++i) {
    if (img.pixels[i] == w->initial[i]) continue;
    int x = int(i % kW), y = int(i / kW);
    if (y < 115 || y > 129 || (y - 115) % 2 != 0 || x > 318) w->outside_band = true;
  }
  for (int f : w->ppm_frames) {
    if (f == m.frames)
      VgaWritePpm(img,
                  std::string(PD_TEST_OUTPUT_DIR "/scroller_frame_") + std::to_string(f) + ".ppm");
  }
  if (m.frames == w->press_at) SimPushKey(0x011B);  // Escape, held from now on
  if (m.frames == w->tap_at) SimPressScan(0x01);
  if (m.frames == w->tap_release_at) SimReleaseScan(0x01);
  ++w->compared;
  m.DrawFrame();
}

struct ScrollRun {
  SimRunResult result;
  Watch watch;
  TimerPort timer;
};

void RunScroller(ScrollRun* run, const SimConfig& config = SimConfig()) {
  SimReset(config);
  SimRegisterIo(0x40, 0x40, SimIoHandler{&run->timer, TimerRead, nullptr});
  run->watch.timer = &run->timer;
  VgaSetFrameListener(OnFrame, &run->watch);
  hook_calls = 0;
  ScrollerSetFrameHook(CountingHook);
  run->result = SimRunProgram(PdProgramEntry);
  VgaSetFrameListener(nullptr, nullptr);
  ScrollerSetFrameHook(nullptr);
}

TEST(ScrollerMessage, HasItsFixedPartsAndLength) {
  std::string m = Message();
  ASSERT_EQ(m.size(), 248u);
  std::regex shape(
      " \xF8\xF8WE DiD iT AGAiN ! YOU HAVE LEECHED AN0tHER mirt RELEASE - F0R M0RE RELEASES "
      "CALL 0UR B0ARDS -  (THE [^\\[\\]]+ \\[[A-Z]{3}\\] - ){4}THE [^\\[\\]]+ BOARD "
      "\\[[A-Z]{3}\\] - SO, WATCH OUT F0R M0RE, DEWD\xF8\xF8 *");
  EXPECT_TRUE(std::regex_match(m, shape)) << m;
  // Every character has a glyph in the BIOS font, or it would scroll in as a gap.
  for (char c : m) {
    if (c == ' ') continue;
    bool lit = false;
    for (int r = 0; r < 8; ++r) lit |= kVgaFont.glyphs[uint8_t(c)][r] != 0;
    EXPECT_TRUE(lit) << "no glyph for " << int(uint8_t(c));
  }
}

TEST(Scroller, WithoutVgaEndsWithCodeOneAndTouchesNothing) {
  SimConfig config;
  config.vga = false;
  SimReset(config);
  std::vector<uint8_t> text_before(SimMemory() + 0xB8000, SimMemory() + 0xB8000 + 4000);
  ScrollRun run;
  RunScroller(&run, config);
  EXPECT_EQ(run.result.exit_code, 1);
  EXPECT_EQ(SimMemory()[kBiosDataLinear + kBdaVideoMode], 0x03);
  EXPECT_FALSE(VgaGraphicsMode());
  EXPECT_EQ(std::vector<uint8_t>(SimMemory() + 0xB8000, SimMemory() + 0xB8000 + 4000), text_before);
  for (uint32_t a = 0xA0000; a < 0xB0000; ++a) ASSERT_EQ(SimMemory()[a], 0) << a;
  EXPECT_TRUE(run.timer.values.empty());
  EXPECT_EQ(hook_calls, 0);
}

TEST(Scroller, EveryFrameMatchesTheRulesThroughTheMessageWrap) {
  ScrollRun run;
  // Past the 248th character: the message starts again with its blank.
  constexpr int kFrames = 249 * 8 + 8;
  run.watch.press_at = kFrames - 8;
  run.watch.ppm_frames = {0, 400, 1000};
  RunScroller(&run);
  ASSERT_NE(run.watch.model, nullptr) << "no retrace showed the first frame";
  EXPECT_EQ(run.timer.values.size(), 4u * 65536u);
  EXPECT_EQ(run.watch.mismatches, 0) << run.watch.first_mismatch;
  EXPECT_FALSE(run.watch.outside_band);
  EXPECT_EQ(run.watch.compared, kFrames);
  EXPECT_EQ(hook_calls, kFrames);
  EXPECT_EQ(run.result.exit_code, 0);
  EXPECT_EQ(SimMemory()[kBiosDataLinear + kBdaVideoMode], 0x03);
  EXPECT_FALSE(VgaGraphicsMode());
  EXPECT_EQ(SimPendingKeys(), 1u) << "the Escape key stays in the BIOS buffer";
  delete run.watch.model;
}

TEST(Scroller, PaletteAsDefined) {
  ScrollRun run;
  run.watch.press_at = 0;
  RunScroller(&run);
  auto want = [](int n) -> VgaColour {
    if (n == 0 || n == 71) return {0, 0, 0};
    if (n <= 40) return {0, 4, uint8_t(10 + n)};
    if (n <= 50) return {63, uint8_t(n - 8), 2};
    if (n <= 60) return {uint8_t(n - 41), 60, 60};
    uint8_t g = uint8_t(30 + 3 * (n - 61));
    return {g, g, g};
  };
  // As the DAC held it at the first frame (the mode set back to text reloads it).
  ASSERT_NE(run.watch.model, nullptr);
  for (int n = 0; n < 72; ++n) {
    VgaColour got = run.watch.palette[n];
    VgaColour c = want(n);
    EXPECT_EQ(got.red, c.red) << n;
    EXPECT_EQ(got.green, c.green) << n;
    EXPECT_EQ(got.blue, c.blue) << n;
  }
  delete run.watch.model;
}

// Escape is looked at once per message character, after its eighth frame.
TEST(Scroller, EscapeHeldStopsWithinOneCharacter) {
  struct Case {
    int press_at;
    int frames;
  } cases[] = {{24, 32}, {29, 32}, {31, 32}, {32, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.press_at);
    ScrollRun run;
    run.watch.press_at = c.press_at;
    RunScroller(&run);
    EXPECT_EQ(run.result.exit_code, 0);
    EXPECT_EQ(hook_calls, c.frames);
    EXPECT_EQ(run.watch.mismatches, 0) << run.watch.first_mismatch;
    delete run.watch.model;
  }
}

TEST(Scroller, EscapeTappedBetweenTwoTestsIsMissed) {
  ScrollRun run;
  run.watch.tap_at = 25;
  run.watch.tap_release_at = 30;
  run.watch.press_at = 50;
  RunScroller(&run);
  EXPECT_EQ(hook_calls, 56);
  EXPECT_EQ(run.result.exit_code, 0);
  delete run.watch.model;
}

TEST(Scroller, RefusedBufferMemoryEndsWithoutDrawing) {
  SimReset(SimConfig());
  // Take every free paragraph, so that the scroller's allocation fails.
  Registers r = {};
  r.ax = 0x4800;
  r.bx = 0xFFFF;
  Interrupt(0x21, &r);
  ASSERT_TRUE(r.flags & kFlagCarry);
  uint16_t largest = r.bx;
  r = Registers{};
  r.ax = 0x4800;
  r.bx = largest;
  Interrupt(0x21, &r);
  ASSERT_FALSE(r.flags & kFlagCarry);
  SimClearDosOutput();
  TimerPort timer;
  SimRegisterIo(0x40, 0x40, SimIoHandler{&timer, TimerRead, nullptr});
  SimRunResult result = SimRunProgram(PdProgramEntry);
  EXPECT_EQ(result.exit_code, 8);
  EXPECT_EQ(SimDosOutput(), "SCROLLER: not enough memory\r\n");
  EXPECT_TRUE(timer.values.empty()) << "no noise without a buffer";
  EXPECT_EQ(SimMemory()[kBiosDataLinear + kBdaVideoMode], 0x03);
}

}  // namespace
