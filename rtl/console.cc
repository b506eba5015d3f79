#include "rtl/console.h"

#include "platform/bios.h"
#include "platform/machine.h"
#include "platform/pit.h"
#include "rtl/system.h"

uint8_t text_attr;
bool direct_video;
bool check_break;
uint16_t startup_text_mode;

namespace {

constexpr uint8_t kBel = 7;
constexpr uint8_t kBlank = ' ';
// Columns filled from one near buffer at a time.
constexpr int kFillChunk = 80;

// Screen and window, 0-based and inclusive.
int columns;
int rows;
uint16_t video_segment;
int win_left, win_top, win_right, win_bottom;
// Scan code still to be returned by ReadKey after the 0 of an extended key.
uint8_t pending_scan;
// ConsoleHoldCursor depth: while above 0, cursor moves change only the BIOS's cursor record and
// cursor_moved notes that the hardware cursor is behind it.
int cursor_holds;
bool cursor_moved;
// Delay loop passes per millisecond; 0 until measured.
uint32_t loops_per_ms;

void ReadScreenSize() {
  columns = BiosScreenColumns();
  rows = BiosScreenRows();
  if (columns > 255) columns = 255;
  if (rows > 255) rows = 255;
  video_segment = BiosTextSegment();
  win_left = 0;
  win_top = 0;
  win_right = columns - 1;
  win_bottom = rows - 1;
}

FarPtr CellAddress(int row, int column) {
  return MakeFar(video_segment, uint16_t((row * columns + column) * 2));
}

// `count` blank cells in the current attribute from (row, column), without moving the cursor.
void FillBlank(int row, int column, int count) {
  if (count <= 0) return;
  if (!direct_video) {
    uint8_t r, c;
    BiosGetCursor(&r, &c);
    BiosSetCursor(uint8_t(row), uint8_t(column));
    BiosWriteCharAttr(kBlank, text_attr, uint16_t(count));
    BiosSetCursor(r, c);
    return;
  }
  uint8_t cells[kFillChunk * 2];
  for (int i = 0; i < kFillChunk; ++i) {
    cells[2 * i] = kBlank;
    cells[2 * i + 1] = text_attr;
  }
  while (count > 0) {
    int n = count < kFillChunk ? count : kFillChunk;
    FarWriteBlock(CellAddress(row, column), cells, uint16_t(n * 2));
    column += n;
    count -= n;
  }
}

// The cursor of video page 0 as the BIOS keeps it, which is what INT 10h function 03h reports:
// read from the BIOS data area, without a BIOS call for every write.
void GetCursor(int* row, int* column) {
  uint8_t r, c;
  BiosCursorRecord(&r, &c);
  *row = r;
  *column = c;
}

void SetCursor(int row, int column) {
  if (cursor_holds > 0) {
    SetBiosCursorRecord(uint8_t(row), uint8_t(column));
    cursor_moved = true;
    return;
  }
  BiosSetCursor(uint8_t(row), uint8_t(column));
}

// Moves the window's rows [first, last] up or down by one and blanks the row that comes free.
void ScrollRows(int first, int last, bool up) {
  if (first > last) return;
  int width = win_right - win_left + 1;
  if (!direct_video) {
    if (up) {
      BiosScrollUp(1, text_attr, uint8_t(first), uint8_t(win_left), uint8_t(last),
                   uint8_t(win_right));
    } else {
      BiosScrollDown(1, text_attr, uint8_t(first), uint8_t(win_left), uint8_t(last),
                     uint8_t(win_right));
    }
    return;
  }
  // A window as wide as the screen has its rows side by side in video memory: they move as one
  // block.
  uint32_t block = uint32_t(last - first) * uint32_t(columns) * 2;
  bool whole_rows = win_left == 0 && win_right == columns - 1 && block <= 0xFFFF;
  if (up) {
    if (whole_rows) {
      FarCopy(CellAddress(first, 0), CellAddress(first + 1, 0), uint16_t(block));
    } else {
      for (int r = first; r < last; ++r) {
        FarCopy(CellAddress(r, win_left), CellAddress(r + 1, win_left), uint16_t(width * 2));
      }
    }
    FillBlank(last, win_left, width);
  } else {
    if (whole_rows) {
      FarCopy(CellAddress(first + 1, 0), CellAddress(first, 0), uint16_t(block));
    } else {
      for (int r = last; r > first; --r) {
        FarCopy(CellAddress(r, win_left), CellAddress(r - 1, win_left), uint16_t(width * 2));
      }
    }
    FillBlank(first, win_left, width);
  }
}

bool IsPlain(uint8_t c) {
  return c != '\r' && c != '\n' && c != '\b' && c != kBel;
}

// Stores plain characters from the start of `bytes` (at most `count`, at most `room`, at most
// one chunk) into video memory from (row, column) in one block; returns how many it took.
uint16_t StoreRun(int row, int column, const char* bytes, uint16_t count, int room) {
  uint8_t cells[kFillChunk * 2];
  uint16_t limit = count;
  if (limit > room) limit = uint16_t(room);
  if (limit > kFillChunk) limit = kFillChunk;
  uint8_t attr = text_attr;
  uint16_t n = 0;
  while (n < limit && IsPlain(uint8_t(bytes[n]))) {
    cells[2 * n] = uint8_t(bytes[n]);
    cells[2 * n + 1] = attr;
    ++n;
  }
  FarWriteBlock(CellAddress(row, column), cells, uint16_t(n * 2));
  return n;
}

void PutCell(int row, int column, uint8_t c) {
  if (direct_video) {
    FarWrite16(CellAddress(row, column), uint16_t((text_attr << 8) | c));
  } else {
    BiosSetCursor(uint8_t(row), uint8_t(column));
    BiosWriteCharAttr(c, text_attr, 1);
  }
}

uint16_t ConsoleDeviceWrite(TextFile& f) {
  // Emptied first: a Ctrl-Break found by the write ends the program, and the run time's final
  // flush must not write the same bytes again.
  uint16_t count = f.buffer_pos;
  f.buffer_pos = 0;
  ConsoleWrite(reinterpret_cast<const char*>(f.buffer), count);
  return 0;
}

uint16_t ConsoleDeviceClose(TextFile&) {
  return 0;
}

uint16_t ConsoleDeviceOpen(TextFile& f) {
  if (f.mode == kFileInput) return kIoNotInput;
  f.mode = kFileOutput;
  f.buffer_pos = f.buffer_end = 0;
  f.inout_routine = ConsoleDeviceWrite;
  f.flush_routine = ConsoleDeviceWrite;
  f.close_routine = ConsoleDeviceClose;
  return 0;
}

// Counts passes while the word at `watch` keeps `value`, at most `limit` of them. Delay and its
// measurement run this same loop, so that a pass costs the same in both.
uint32_t Spin(FarPtr watch, uint16_t value, uint32_t limit) {
  uint32_t n = 0;
  while (n < limit && FarRead16(watch) == value) ++n;
  return n;
}

constexpr FarPtr kTickWord = MakeFar(kBiosDataSegment, kBdaTickCount);
// A BIOS data word that nothing changes while the program waits (the equipment list).
constexpr FarPtr kQuietWord = MakeFar(kBiosDataSegment, kBdaEquipment);
constexpr uint32_t kSpinLimit = 1u << 22;
// Milliseconds per timer tick, times 1000 (the PIT's 1193182 Hz / 65536).
constexpr uint32_t kTickMicros = 54925;

void MeasureDelayLoop() {
  // Start on a tick edge, then count the passes of one whole tick.
  uint16_t t = FarRead16(kTickWord);
  Spin(kTickWord, t, kSpinLimit);
  t = FarRead16(kTickWord);
  uint32_t per_tick = Spin(kTickWord, t, kSpinLimit);
  // Split so that the product stays within 32 bits for any count below the limit.
  loops_per_ms = (per_tick / 1000) * 1000000 / kTickMicros + (per_tick % 1000) * 1000 / kTickMicros;
  if (loops_per_ms == 0) loops_per_ms = 1;
}

}  // namespace

// ---- Output ----

void ConsoleCheckBreak() {
  if (!break_pending) return;
  break_pending = 0;
  if (!check_break) return;
  // The program ends here: the hardware cursor goes where the text is.
  cursor_holds = 0;
  ConsoleReleaseCursor();
  while (BiosKeyWaiting(nullptr)) BiosReadKey();
  pending_scan = 0;
  ConsoleWrite("^C\r\n", 4);
  Halt(255);
}

void ConsoleWrite(const char* bytes, uint16_t count) {
  ConsoleCheckBreak();
  int row, column;
  GetCursor(&row, &column);
  uint16_t i = 0;
  while (i < count) {
    uint8_t c = uint8_t(bytes[i]);
    if (direct_video && IsPlain(c) && row <= win_bottom) {
      // A run of plain characters up to the window's edge in one store; the same cells as one
      // character at a time (a cursor right of the window still writes one cell there first).
      int room = win_right - column + 1;
      uint16_t n = StoreRun(row, column, bytes + i, uint16_t(count - i), room < 1 ? 1 : room);
      i = uint16_t(i + n);
      column += n;
      if (column > win_right) {
        column = win_left;
        ++row;
      }
      if (row > win_bottom) {
        ScrollRows(win_top, win_bottom, true);
        row = win_bottom;
      }
      continue;
    }
    ++i;
    switch (c) {
      case '\r':
        column = win_left;
        break;
      case '\n':
        ++row;
        break;
      case '\b':
        if (column > win_left) --column;
        break;
      case kBel:
        BiosTeletype(kBel);
        break;
      default:
        PutCell(row, column, c);
        if (++column > win_right) {
          column = win_left;
          ++row;
        }
    }
    if (row > win_bottom) {
      ScrollRows(win_top, win_bottom, true);
      row = win_bottom;
    }
  }
  SetCursor(row, column);
}

void ConsoleHoldCursor() {
  ++cursor_holds;
}

void ConsoleReleaseCursor() {
  if (cursor_holds > 1) {
    --cursor_holds;
    return;
  }
  cursor_holds = 0;
  if (!cursor_moved) return;
  cursor_moved = false;
  int row, column;
  GetCursor(&row, &column);
  BiosSetCursor(uint8_t(row), uint8_t(column));
}

void ConsoleWriteChar(char c) {
  ConsoleWrite(&c, 1);
}

void ConsoleWriteText(const ShortString& text) {
  ConsoleWrite(text.chars, text.len);
}

void ClearWindow() {
  ConsoleCheckBreak();
  if (direct_video) {
    for (int r = win_top; r <= win_bottom; ++r) FillBlank(r, win_left, win_right - win_left + 1);
  } else {
    BiosScrollUp(0, text_attr, uint8_t(win_top), uint8_t(win_left), uint8_t(win_bottom),
                 uint8_t(win_right));
  }
  SetCursor(win_top, win_left);
}

void ClearToEndOfLine() {
  ConsoleCheckBreak();
  int row, column;
  GetCursor(&row, &column);
  FillBlank(row, column, win_right - column + 1);
}

void InsertLine() {
  ConsoleCheckBreak();
  int row, column;
  GetCursor(&row, &column);
  if (row >= win_top && row <= win_bottom) ScrollRows(row, win_bottom, false);
}

void DeleteLine() {
  ConsoleCheckBreak();
  int row, column;
  GetCursor(&row, &column);
  if (row >= win_top && row <= win_bottom) ScrollRows(row, win_bottom, true);
}

// ---- Cursor and window ----

void MoveCursor(int column, int row) {
  if (column < 1 || row < 1 || column > win_right - win_left + 1 ||
      row > win_bottom - win_top + 1) {
    return;
  }
  SetCursor(win_top + row - 1, win_left + column - 1);
}

int CursorColumn() {
  int row, column;
  GetCursor(&row, &column);
  return column - win_left + 1;
}

int CursorRow() {
  int row, column;
  GetCursor(&row, &column);
  return row - win_top + 1;
}

void SetWindow(int left, int top, int right, int bottom) {
  if (left < 1 || top < 1 || left > right || top > bottom || right > columns || bottom > rows) {
    return;
  }
  win_left = left - 1;
  win_top = top - 1;
  win_right = right - 1;
  win_bottom = bottom - 1;
  SetCursor(win_top, win_left);
}

int WindowLeft() {
  return win_left + 1;
}
int WindowTop() {
  return win_top + 1;
}
int WindowRight() {
  return win_right + 1;
}
int WindowBottom() {
  return win_bottom + 1;
}
int ScreenColumns() {
  return columns;
}
int ScreenRows() {
  return rows;
}

// ---- Attribute ----

void SetTextColor(uint8_t colour) {
  uint8_t blink = colour >= 16 ? 0x80 : 0;
  text_attr = uint8_t((text_attr & 0x70) | (colour & 0x0F) | blink);
}

void SetTextBackground(uint8_t colour) {
  text_attr = uint8_t((text_attr & 0x8F) | ((colour & 0x07) << 4));
}

// ---- Keyboard ----

bool KeyPressed() {
  ConsoleCheckBreak();
  return pending_scan != 0 || BiosKeyWaiting(nullptr);
}

char ReadKey() {
  ConsoleCheckBreak();
  if (pending_scan != 0) {
    char c = char(pending_scan);
    pending_scan = 0;
    return c;
  }
  // Polled rather than waited for inside the BIOS, so that a Ctrl-Break is acted on while
  // the program waits.
  while (!BiosKeyWaiting(nullptr)) ConsoleCheckBreak();
  uint16_t key = BiosReadKey();
  ConsoleCheckBreak();
  if (LowByte(key) == 0) pending_scan = HighByte(key);
  return char(LowByte(key));
}

// ---- Sound and time ----

void Sound(uint16_t hertz) {
  if (hertz == 0) {
    NoSound();
    return;
  }
  uint32_t divisor = 1193182u / hertz;
  if (divisor > 0xFFFF) divisor = 0xFFFF;
  PortOut8(kPitControl, kPitToneControl);
  PortOut8(kPitChannel2, uint8_t(divisor & 0xFF));
  PortOut8(kPitChannel2, uint8_t(divisor >> 8));
  PortOut8(kSystemControlPort, uint8_t(PortIn8(kSystemControlPort) | kSpeakerOn));
}

void NoSound() {
  PortOut8(kSystemControlPort, uint8_t(PortIn8(kSystemControlPort) & ~kSpeakerOn));
}

void Delay(uint16_t ms) {
  if (ms == 0) return;
  if (loops_per_ms == 0) MeasureDelayLoop();
  uint16_t quiet = FarRead16(kQuietWord);
  for (uint16_t i = 0; i < ms; ++i) Spin(kQuietWord, quiet, loops_per_ms);
}

// ---- Text modes ----

void SetTextMode(uint16_t mode) {
  BiosSetVideoMode(LowByte(mode));
  if (mode & kFont8x8) {
    BiosLoadFont8x8();
    // The BIOS's cursor emulation leaves a wrong shape after the font change: an underline in
    // the last two of the 8 lines.
    BiosSetCursorShape(6, 7);
  }
  pending_scan = 0;
  ReadScreenSize();
}

uint16_t CurrentTextMode() {
  return uint16_t(BiosVideoMode() | (BiosScreenRows() > 25 ? kFont8x8 : 0));
}

// ---- Text files ----

void ConsoleAssign(TextFile& file) {
  Assign(file, "");
  file.open_routine = ConsoleDeviceOpen;
}

void ConsoleStart() {
  ReadScreenSize();
  text_attr = 0x07;
  direct_video = true;
  check_break = true;
  pending_scan = 0;
  cursor_holds = 0;
  cursor_moved = false;
  loops_per_ms = 0;
  startup_text_mode = CurrentTextMode();
  ConsoleAssign(standard_output);
  Rewrite(standard_output);
}
