#include "scroller/scroller.h"

#include "rtl/system.h"
#include "scroller/video.h"

namespace {

// ---- Palette: DAC registers 0 to 71 ----
constexpr uint16_t kPaletteColours = 72;
// Colour in which the BIOS draws the text that is sampled; it is black, so that text never shows.
constexpr uint8_t kSampleColour = 71;

struct PaletteTable {
  uint8_t rgb[kPaletteColours * 3];
};

constexpr PaletteTable BuildPalette() {
  PaletteTable t = {};
  auto set = [&t](int n, int r, int g, int b) {
    t.rgb[n * 3] = uint8_t(r);
    t.rgb[n * 3 + 1] = uint8_t(g);
    t.rgb[n * 3 + 2] = uint8_t(b);
  };
  for (int n = 1; n <= 40; ++n) set(n, 0, 4, 10 + n);     // blue ramp (noise)
  for (int n = 41; n <= 50; ++n) set(n, 63, n - 8, 2);    // orange ramp (titles)
  for (int n = 51; n <= 60; ++n) set(n, n - 41, 60, 60);  // cyan ramp (scroll bars)
  for (int n = 61; n <= 70; ++n) {                        // grey ramp
    int v = 30 + 3 * (n - 61);
    set(n, v, v, v);
  }
  return t;
}
constexpr PaletteTable kPalette = BuildPalette();

// ---- Titles ----
struct Title {
  const char* text;
  uint16_t row;
};
constexpr Title kTitles[6] = {
    {" -] MIRT [-", 20}, {"", 40}, {"", 60}, {"", 80}, {"", 150}, {"0NE M0RE tiME", 170},
};

// ---- Scroll message ----
constexpr char kDegree = char(248);

struct MessageText {
  char chars[kMessageLength];
  uint16_t used;
};

constexpr void Append(MessageText& m, const char* s) {
  for (; *s; ++s) m.chars[m.used++] = *s;
}

constexpr MessageText BuildMessage() {
  MessageText m = {};
  const char degrees[] = {kDegree, kDegree, 0};
  Append(m, " ");
  Append(m, degrees);
  Append(m,
         "WE DiD iT AGAiN ! YOU HAVE LEECHED AN0tHER mirt RELEASE - F0R M0RE RELEASES CALL 0UR "
         "B0ARDS -  ");
  Append(m,
         "THE NE0N SWAMP [NSW] - THE BYTE BARN [BBN] - THE DUST DEP0T [DDP] - "
         "THE PiXEL PiT [PXP] - THE M00N BASE BOARD [MBS]");
  Append(m, " - SO, WATCH OUT F0R M0RE, DEWD");
  Append(m, degrees);
  while (m.used < kMessageLength) m.chars[m.used++] = ' ';
  return m;
}
constexpr MessageText kMessage = BuildMessage();

// ---- Background buffer ----
constexpr uint16_t kBufferParagraphs = 4001;
constexpr uint16_t kCopyFirstRow = 10;
constexpr uint16_t kCopyRows = 180;

// ---- Scroll band ----
constexpr int kColumns = 107;  // column 106 is the incoming one and is never drawn
constexpr int kDrawnColumns = 106;
constexpr int kRows = 8;
constexpr int kBandTop = 115;
// Columns 0 to 318 of a band row: the 106 cells of 3 pixels and the fourth byte of the last.
constexpr int kBandWidth = 3 * kDrawnColumns + 1;
constexpr uint8_t kFirstGrey = 61;

struct ScrollerState {
  FarPtr background;
  ScrollerFrameHook hook;
  uint32_t frames_drawn;
  uint8_t colour[kColumns][kRows];
  // The background under the band rows, a near copy (it never changes after the set-up).
  uint8_t band_background[kRows][kBandWidth];
  uint16_t message_index;
};
ScrollerState state;

FarPtr Screen(uint16_t offset) {
  return MakeFar(kVideoSegment, offset);
}
FarPtr Buffer(uint16_t offset) {
  return MakeFar(state.background.seg, offset);
}
uint8_t ScreenPixel(int x, int y) {
  return FarRead8(Screen(uint16_t(y * kScreenWidth + x)));
}

void DrawSampleText(const char* text, uint16_t length) {
  VideoWriteString(text, length, kSampleColour, 0, 0);
}

bool AllocateBackground() {
  Registers r = {};
  r.ax = 0x4800;
  r.bx = kBufferParagraphs;
  Interrupt(0x21, &r);
  if (r.flags & kFlagCarry) return false;
  state.background = MakeFar(r.ax, 0);
  FarFill(state.background, 0, uint16_t(kBufferParagraphs * 16));
  return true;
}

// A random walk whose horizontal steps follow the running system timer: each visit adds one to
// three neighbouring bytes of a row, the rows in a fixed cycle of 199.
void PaintNoise() {
  int x = 1;
  int y = 0;
  for (uint32_t i = 0; i < 4 * 65536u; ++i) {
    if (++y > 198) y = 0;
    // Channel 0's count is read as it runs, unlatched: its bits come at the pace of the code.
    if (PortIn8(0x40) & 0x02) {
      if (++x > 318) x = 1;
    }
    // The three bytes in one word access; adding 1 to each byte separately, no carry between them.
    FarPtr p = Buffer(uint16_t(y * kScreenWidth + x - 1));
    uint32_t v = FarRead32(p);
    FarWrite32(p, ((v & 0x7F7F7F7Fu) + 0x00010101u) ^ (v & 0x80808080u));
  }
}

// Turns the sampled text at the top left of the screen into 24-pixel-wide characters in the
// background buffer: each lit pixel becomes an orange dash with a grey end, darker row by row.
void EnlargeTitle(int width, int x, int y) {
  for (int r = 0; r < 8; ++r) {
    uint32_t w = uint32_t(8 - r);
    uint32_t dash = (41 + w) | (42 + w) << 8 | (42 + w) << 16 | (61 + w) << 24;
    for (int c = 0; c < width; ++c) {
      if (ScreenPixel(c, r) == kSampleColour) {
        FarWrite32(Buffer(uint16_t((y + 2 * r) * kScreenWidth + x + 3 * c)), dash);
      }
    }
  }
}

void PaintTitles() {
  for (const Title& t : kTitles) {
    uint16_t length = 0;
    while (t.text[length]) ++length;
    if (length == 0) continue;
    DrawSampleText(t.text, length);
    EnlargeTitle(8 * length, (kScreenWidth - 24 * length) / 2 - 1, t.row);
  }
}

// Moves the band one cell to the left and brings in pixel column p of the sampled character.
void ShiftInColumn(int p) {
  __builtin_memmove(&state.colour[0][0], &state.colour[1][0], (kColumns - 1) * kRows);
  for (int j = 0; j < kRows; ++j) {
    if (ScreenPixel(p, j) == kSampleColour) {
      state.colour[kColumns - 1][j] = uint8_t(70 - j);
      state.colour[kColumns - 2][j] = uint8_t(51 + j);
    } else {
      state.colour[kColumns - 1][j] = 0;
    }
  }
}

// Each cell, column k and row j, is the 4 bytes at (115 + 2j) * 320 + 3k: the background put
// back, then a colour c other than 0 in its first byte, and in all four when c is below the
// grey ramp. Cells lie 3 bytes apart, so a cell's fourth byte is the next cell's first and
// shows what the next cell puts there; only the last cell's fourth byte (column 318) is its
// own. Every cell stays at its place from the first frame on, the screen under the band holds
// the background until then and the first frame has no lit cell (the message begins with a
// blank), so each band row comes out as those rules give it: it is built near, cell by cell,
// and stored with one block write. Only columns 0 to 318 of the
// band rows are touched; the rest of the screen keeps the initial copy.
void DrawBand() {
  uint8_t row[kBandWidth];
  for (int j = 0; j < kRows; ++j) {
    __builtin_memcpy(row, state.band_background[j], kBandWidth);
    const uint8_t* cell = &state.colour[0][j];
    uint8_t* at = row;
    for (int k = 0; k < kDrawnColumns; ++k, cell += kRows, at += 3) {
      uint8_t c = *cell;
      if (c == 0) continue;
      at[0] = c;
      if (c < kFirstGrey) at[1] = at[2] = c;
    }
    uint8_t last = state.colour[kDrawnColumns - 1][j];
    if (last != 0 && last < kFirstGrey) row[kBandWidth - 1] = last;
    FarWriteBlock(Screen(uint16_t((kBandTop + 2 * j) * kScreenWidth)), row, kBandWidth);
  }
}

void RunScroller() {
  for (int j = 0; j < kRows; ++j) {
    FarReadBlock(state.band_background[j], Buffer(uint16_t((kBandTop + 2 * j) * kScreenWidth)),
                 kBandWidth);
  }
  state.message_index = 1;
  for (;;) {
    char ch = ScrollerMessageChar(state.message_index);
    DrawSampleText(&ch, 1);
    for (int p = 0; p < 8; ++p) {
      ShiftInColumn(p);
      VideoWaitRetrace();
      if (state.hook && state.hook(state.frames_drawn)) return;
      DrawBand();
      ++state.frames_drawn;
    }
    state.message_index = uint16_t(state.message_index % kMessageLength + 1);
    if (KeyEscapeDown()) return;
  }
}

void ReportNoMemory() {
  static const char kText[] = "SCROLLER: not enough memory\r\n";
  FarPtr buf = TransferBuffer();
  FarWriteBlock(buf, kText, sizeof(kText) - 1);
  Registers r = {};
  r.ax = 0x4000;
  r.bx = 2;
  r.cx = sizeof(kText) - 1;
  r.ds = buf.seg;
  r.dx = buf.off;
  Interrupt(0x21, &r);
}

}  // namespace

static_assert(BuildMessage().used == kMessageLength, "the message is padded to its length");
// DrawBand relies on it: the first frame, drawn before any cell has a place of its own, has no
// lit cell.
static_assert(BuildMessage().chars[0] == ' ', "the message begins with a blank");

char ScrollerMessageChar(uint16_t index) {
  return kMessage.chars[index - 1];
}

void ScrollerSetFrameHook(ScrollerFrameHook hook) {
  state.hook = hook;
}

FarPtr ScrollerBackground() {
  return state.background;
}

int ScrollerMain() {
  // Every run starts from a clean state, whatever an earlier run in the same process left.
  ScrollerFrameHook hook = state.hook;
  state = ScrollerState{};
  state.hook = hook;
  if (!VideoHasVga()) Halt(1);
  VideoSetMode(0x13);
  VideoLoadPalette(kPalette.rgb, 0, kPaletteColours);
  if (!AllocateBackground()) {
    VideoSetMode(0x03);
    ReportNoMemory();
    return 8;  // DOS's own code for "insufficient memory"
  }
  PaintNoise();
  PaintTitles();
  FarCopy(Screen(kCopyFirstRow * kScreenWidth), Buffer(kCopyFirstRow * kScreenWidth),
          kCopyRows * kScreenWidth);
  RunScroller();
  VideoSetMode(0x03);
  return 0;
}
