// The simulated BIOS. Its data lives where programs look for it (the BIOS data area at
// 0040:0000, the configuration table and model byte in the ROM at F000h, text video memory at
// B800h or B000h), so a program that reads or pokes those places directly sees one consistent
// machine with the one that calls the services.
//
// The clock counts in timer input clocks (1193180 Hz) from a base that setting the date or time
// moves: a tick is 65536 clocks, a day 1573040 ticks, and the DOS time of day is the clocks of
// the current day in hundredths (held at 23:59:59.99 for the last 0.14 s that the tick day is
// longer than 24 hours).
#include "platform/host/sim_bios.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <deque>

#include "platform/bios_data.h"
#include "platform/host/sim_pic.h"
#include "platform/host/sim_pit.h"

namespace {

constexpr uint32_t kBda = kBiosDataLinear;
constexpr int64_t kPitHz = kPitInputHz;
// What the BIOS's own beep leaves in timer channel 2.
constexpr uint16_t kBiosBeepDivisor = 0x0533;
constexpr int64_t kPitPerTick = 65536;
constexpr int64_t kPitPerDay = int64_t(kTicksPerDay) * kPitPerTick;
constexpr int32_t kLastHundredth = 24 * 60 * 60 * 100 - 1;
constexpr FarPtr kConfigTable = MakeFar(0xF000, 0xE6F5);
constexpr FarPtr kFont8x8 = MakeFar(0xF000, 0xFA6E);
// How far INT 16h may wait for a key that only device timers could bring (a video model's
// frame timer never stops, so without a limit a starved wait would run forever).
constexpr uint64_t kMaxKeyWaitMicros = 60ull * 60 * 1000000;

// A key on its way to the BIOS buffer: time is in virtual microseconds, and key holds the scan
// code in the high byte and the character in the low byte.
struct PendingKey {
  uint64_t time;
  uint16_t key;
  // Set once the controller ports have shown this key, so that a key held back by a full buffer is
  // not reported to them again on the next feed.
  bool announced;
};

// The state that programs cannot reach through the data area. BiosReset replaces it as a whole.
struct Bios {
  int64_t pit_base = 0;   // clock count at virtual time 0
  int32_t date_base = 0;  // days since 1980-01-01 of clock day 0
  // The clock day seen by the last update of the tick count; a later day raises the midnight flag.
  int64_t last_day = 0;
  // Number of the current tick stream. It travels with the scheduled timer, so a callback that
  // carries an old number knows it has been superseded.
  uint32_t tick_generation = 0;
  // Kept in order of time. Keys stay here until they are due and the buffer in the data area has
  // room for them.
  std::deque<PendingKey> keys;
  uint8_t scan = 0;
  bool scan_full = false;
  // The cursor location in the CRT controller: where the display shows the cursor. The video
  // services that move the active page's cursor program it; a write of the data area alone
  // does not.
  int crtc_row = 0;
  int crtc_col = 0;
};

Bios bios;

uint8_t* Mem() {
  return SimMemory();
}
uint8_t Bda8(uint32_t off) {
  return Mem()[kBda + off];
}
uint16_t Bda16(uint32_t off) {
  return SimPeek16(kBda + off);
}
void SetBda8(uint32_t off, uint8_t v) {
  Mem()[kBda + off] = v;
}
void SetBda16(uint32_t off, uint16_t v) {
  SimPoke16(kBda + off, v);
}
void SetBda32(uint32_t off, uint32_t v) {
  SetBda16(off, uint16_t(v));
  SetBda16(off + 2, uint16_t(v >> 16));
}

void SetCarry(Registers* r, bool on) {
  r->flags = uint16_t(on ? (r->flags | kFlagCarry) : (r->flags & ~kFlagCarry));
}
void SetZero(Registers* r, bool on) {
  r->flags = uint16_t(on ? (r->flags | kFlagZero) : (r->flags & ~kFlagZero));
}
void SetAl(Registers* r, uint8_t v) {
  r->ax = uint16_t((r->ax & 0xFF00) | v);
}
void SetAh(Registers* r, uint8_t v) {
  r->ax = uint16_t((r->ax & 0x00FF) | (v << 8));
}

// ---- Clock ----

int64_t PitNow() {
  // The product is formed in 128 bits because microseconds times 1193180 would overflow 64 bits
  // after about 179 days of virtual time. The base may become negative when the time of day is set
  // back, but the sum does not.
  return bios.pit_base + int64_t((unsigned __int128)SimNowMicros() * kPitHz / 1000000);
}

int64_t DayIndex() {
  return PitNow() / kPitPerDay;
}

bool IsLeap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Expects a day number of zero or more and peels off whole years, then whole months. Day 59 is
// 1980-02-29: January takes 31, and the remaining 28 is less than February's 29 days in that leap
// year.
void DateFromDays(int32_t days, int* y, int* m, int* d) {
  int year = 1980;
  while (days >= (IsLeap(year) ? 366 : 365)) {
    days -= IsLeap(year) ? 366 : 365;
    ++year;
  }
  int month = 1;
  while (days >= DaysInMonth(year, month)) {
    days -= DaysInMonth(year, month);
    ++month;
  }
  *y = year;
  *m = month;
  *d = days + 1;
}

void TickCallback(void* context);

void ScheduleTick() {
  // The next multiple of 65536 strictly after now, so a call made exactly on a tick boundary
  // schedules the following tick and not the same one again.
  int64_t next = (PitNow() / kPitPerTick + 1) * kPitPerTick;
  unsigned __int128 span = (unsigned __int128)(next - bios.pit_base) * 1000000;
  // Rounded up so that PitNow has reached the boundary when the timer fires. With a base of 0 the
  // first tick lies at 54925.49 microseconds: at 54925 the clock still reads 65535, at 54926 it
  // reads 65536. Rounding down would fire early and schedule the same tick twice.
  uint64_t when = uint64_t((span + kPitHz - 1) / kPitHz);
  SimScheduleAt(when, TickCallback, reinterpret_cast<void*>(uintptr_t(bios.tick_generation)));
}

void TickCallback(void* context) {
  // A callback from before the clock was set ends here without rescheduling, which lets the old
  // tick stream die out.
  if (uintptr_t(context) != bios.tick_generation) return;
  SimPulseIrq(0);
  ScheduleTick();
}

// What the BIOS timer interrupt does to the data area, brought up to the clock in one step.
void UpdateTickCount() {
  int64_t ticks = PitNow() / kPitPerTick;
  int64_t day = ticks / kTicksPerDay;
  SetBda32(kBdaTickCount, uint32_t(ticks % kTicksPerDay));
  // The flag stays set until INT 1Ah function 00h reads it, and it is a flag and not a count: two
  // days passed between updates still leave 1.
  if (day > bios.last_day) SetBda8(kBdaMidnight, 1);
  bios.last_day = day;
}

// After the clock was set: the count follows at once and the tick stream restarts.
void ClockChanged() {
  // Taken before the update so that setting the clock to a later point does not look like a passed
  // midnight.
  bios.last_day = DayIndex();
  UpdateTickCount();
  bios.tick_generation++;
  ScheduleTick();
}

void SetPitOfDay(int64_t pit_of_day) {
  int64_t elapsed = PitNow() - bios.pit_base;
  // Solves for the base that makes PitNow return the same day with the new time of day. With 5000
  // clocks elapsed on day 0 and 65536 wanted, the base becomes 60536. The caller has to follow
  // with ClockChanged, since the data area and the scheduled tick still belong to the old base.
  bios.pit_base = DayIndex() * kPitPerDay + pit_of_day - elapsed;
}

// ---- Keyboard ----

uint16_t RingStart() {
  uint16_t s = Bda16(kBdaKeyBufferStart);
  // A program may move the buffer by changing these two pointers. Values outside the data area
  // fall back to the standard bounds 1Eh and 3Eh, so the ring never has a size of zero or less.
  return (s >= 0x1E && s < 0x100) ? s : 0x1E;
}
uint16_t RingEnd() {
  uint16_t e = Bda16(kBdaKeyBufferEnd);
  return (e > RingStart() && e <= 0x100) ? e : 0x3E;
}
uint16_t RingNext(uint16_t p) {
  p = uint16_t(p + 2);
  return p >= RingEnd() ? RingStart() : p;
}
bool RingEmpty() {
  return Bda16(kBdaKeyHead) == Bda16(kBdaKeyTail);
}
// Returns false and stores nothing when the ring is full. Equal head and tail mean empty, so one
// slot stays unused: the standard 16 words from 1Eh to 3Eh hold 15 keys.
bool RingPut(uint16_t key) {
  uint16_t tail = Bda16(kBdaKeyTail);
  uint16_t next = RingNext(tail);
  if (next == Bda16(kBdaKeyHead)) return false;
  SetBda16(tail, key);
  SetBda16(kBdaKeyTail, next);
  return true;
}
uint16_t RingPeek() {
  return Bda16(Bda16(kBdaKeyHead));
}
// Does not test for an empty ring; on one it would return a stale word and move the head past the
// tail. Check RingEmpty first.
uint16_t RingGet() {
  uint16_t head = Bda16(kBdaKeyHead);
  uint16_t key = Bda16(head);
  SetBda16(kBdaKeyHead, RingNext(head));
  return key;
}
int RingCount() {
  int size = RingEnd() - RingStart();
  // Adding the size keeps the difference from going negative after the tail has wrapped. Head 3Ah
  // and tail 20h in the standard ring give (20h - 3Ah + 20h) % 20h = 6 bytes, that is 3 keys.
  return ((Bda16(kBdaKeyTail) - Bda16(kBdaKeyHead) + size) % size) / 2;
}

void ControllerEvent(uint8_t code) {
  // There is room for one code, as in the port itself: a new event replaces a code that has not
  // been read yet.
  bios.scan = code;
  bios.scan_full = true;
}

// Moves the keys whose time has come into the BIOS buffer, as far as it has room.
void FeedKeyboard() {
  uint64_t now = SimNowMicros();
  // The controller learns of due keys even when the buffer has no room, so a program that reads
  // port 60h itself and never empties the BIOS buffer still sees them. Keys without a scan code
  // raise no controller event.
  for (PendingKey& k : bios.keys) {
    if (k.time > now) break;
    if (!k.announced) {
      k.announced = true;
      if (k.key >> 8) ControllerEvent(uint8_t(k.key >> 8));
    }
  }
  while (!bios.keys.empty() && bios.keys.front().time <= now) {
    // A full buffer stops the transfer and leaves this key at the front, so keys are delayed but
    // neither lost nor reordered.
    if (!RingPut(bios.keys.front().key)) break;
    bios.keys.pop_front();
  }
}

void KeyDue(void*) {
  FeedKeyboard();
}

// Inserts behind the keys with the same or an earlier time. Keys queued for one moment therefore
// keep the order of the calls, which SimTypeText depends on.
void QueueKey(uint64_t time, uint16_t key) {
  auto it = bios.keys.end();
  while (it != bios.keys.begin() && (it - 1)->time > time) --it;
  bios.keys.insert(it, PendingKey{time, key, false});
}

// INT 16h functions 00h/01h give extended keys of the enhanced keyboard in the old form.
uint16_t OldStyleKey(uint16_t key) {
  // The grey cursor-up key 48E0h becomes 4800h. A low byte of E0h with no scan code is a typed
  // character and stays as it is.
  if ((key & 0xFF) == 0xE0 && (key >> 8) != 0) return uint16_t(key & 0xFF00);
  return key;
}

// Turns a character into the key word INT 16h would return for it. In the four rows the scan code
// is the row's first code plus the position: 'e' is at index 2 of the row that starts at 10h,
// which gives 1265h. The plain and shifted strings of a row must stay the same length, since one
// index serves both.
uint16_t UsKey(char c) {
  static const char kRow1[] = "1234567890-=";
  static const char kRow1Shift[] = "!@#$%^&*()_+";
  static const char kRow2[] = "qwertyuiop[]";
  static const char kRow2Shift[] = "QWERTYUIOP{}";
  static const char kRow3[] = "asdfghjkl;'";
  static const char kRow3Shift[] = "ASDFGHJKL:\"";
  static const char kRow4[] = "zxcvbnm,./";
  static const char kRow4Shift[] = "ZXCVBNM<>?";
  uint8_t ch = uint8_t(c);
  auto find = [&](const char* plain, const char* shifted, uint8_t first) -> int {
    for (int i = 0; plain[i]; ++i) {
      if (plain[i] == c || shifted[i] == c) return first + i;
    }
    return -1;
  };
  int scan;
  if ((scan = find(kRow1, kRow1Shift, 0x02)) >= 0) return uint16_t(scan << 8 | ch);
  if ((scan = find(kRow2, kRow2Shift, 0x10)) >= 0) return uint16_t(scan << 8 | ch);
  if ((scan = find(kRow3, kRow3Shift, 0x1E)) >= 0) return uint16_t(scan << 8 | ch);
  if ((scan = find(kRow4, kRow4Shift, 0x2C)) >= 0) return uint16_t(scan << 8 | ch);
  switch (c) {
    case '`':
    case '~':
      return uint16_t(0x29 << 8 | ch);
    case '\\':
    case '|':
      return uint16_t(0x2B << 8 | ch);
    case ' ':
      return 0x3920;
    case '\r':
      return 0x1C0D;
    case '\n':
      return 0x1C0A;
    case '\b':
      return 0x0E08;
    case '\t':
      return 0x0F09;
    case '\x1b':
      return 0x011B;
    default:
      break;
  }
  // Tested after the switch, so that backspace, tab, line feed and return have already got their
  // own keys and are not taken for Ctrl+H, I, J and M. Ctrl+C (3) looks up 'c', 2E63h, and becomes
  // 2E03h.
  if (ch >= 1 && ch <= 26) {
    // Ctrl with a letter: the letter's key.
    uint16_t letter = UsKey(char('a' + ch - 1));
    return uint16_t((letter & 0xFF00) | ch);
  }
  return ch;  // no key on the US layout (Alt+keypad entry)
}

uint8_t KeyboardRead(void*, uint16_t port) {
  // Bit 0 reports an unread code. Reading the status leaves it set; reading port 60h clears it but
  // keeps the code, so a second read returns the same byte.
  if (port == 0x64) return uint8_t(0x1C | (bios.scan_full ? 1 : 0));
  bios.scan_full = false;
  return bios.scan;
}

// ---- Retrace status ----

// Input status 1 of a 70 Hz display: bit 3 during the vertical sync (two lines), bit 0 while the
// display is blanked (the horizontal blank of each line and the vertical sync).
uint8_t RetraceRead(void*, uint16_t) {
  constexpr uint64_t kFrameNanos = 1000000000ull / 70;
  constexpr uint64_t kLineNanos = 31778;
  // The position in the frame follows from virtual time alone, so a program that waits for retrace
  // sees the bits change only as the clock advances. At 90 microseconds the position in the line
  // is 26444 ns, past the 25422 where the blank begins, and the result is 01h; at 100 microseconds
  // it is 4666 ns and the result is 0.
  uint64_t t = (SimNowMicros() * 1000) % kFrameNanos;
  bool vsync = t < 2 * kLineNanos;
  bool hblank = (t % kLineNanos) >= kLineNanos * 4 / 5;
  return uint8_t((vsync ? 0x08 : 0) | ((vsync || hblank) ? 0x01 : 0));
}

// ---- Video ----

uint8_t Mode() {
  return Bda8(kBdaVideoMode);
}
bool TextMode() {
  return Mode() <= 3 || Mode() == 7;
}
int Columns() {
  // A program can zero this field. The fallback keeps the divisions by the column count in
  // VideoService from dividing by zero.
  return Bda16(kBdaColumns) ? Bda16(kBdaColumns) : 80;
}
int Rows() {
  // The data area stores the number of the last row, one less than the count.
  return Bda8(kBdaRows) + 1;
}
int ActivePage() {
  // Masked because the value indexes the table of eight cursor positions, and a program may have
  // poked anything into it.
  return Bda8(kBdaActivePage) & 7;
}
uint32_t PageBase(int page) {
  return (Mode() == 7 ? 0xB0000u : 0xB8000u) + uint32_t(page) * Bda16(kBdaPageSize);
}
uint32_t CellAddress(int page, int row, int col) {
  // Two bytes to a cell, the character first. Row 2, column 5 of an 80-column page is cell 165, so
  // it lies 14Ah bytes into the page. Row and column are not checked here.
  return PageBase(page) + uint32_t((row * Columns() + col) * 2);
}
int CursorRow(int page) {
  return Bda8(kBdaCursorPos + 1 + 2 * page);
}
int CursorCol(int page) {
  return Bda8(kBdaCursorPos + 2 * page);
}
// Takes positions beyond the screen as they are. The display's own cursor follows only when the
// page is the active one; the other pages just remember their position.
void SetCursor(int page, int row, int col) {
  SetBda8(kBdaCursorPos + 2 * page, uint8_t(col));
  SetBda8(kBdaCursorPos + 1 + 2 * page, uint8_t(row));
  if (page == ActivePage()) {
    bios.crtc_row = row;
    bios.crtc_col = col;
  }
}

void PutCell(int page, int row, int col, uint8_t ch, int attr) {
  if (!TextMode()) return;
  uint32_t a = CellAddress(page, row, col);
  // The cursor can be set as far out as row 255, which may put a cell past the end of video
  // memory; such writes are dropped. A negative attr below keeps the attribute that is already
  // there.
  if (a + 1 >= 0xC0000) return;
  SimMemoryWrite(a, ch);
  if (attr >= 0) SimMemoryWrite(a + 1, uint8_t(attr));
}

uint8_t CellAttr(int page, int row, int col) {
  if (!TextMode()) return 0;
  return SimMemoryRead(CellAddress(page, row, col) + 1);
}

void ScrollWindow(int page, bool up, int lines, uint8_t attr, int r1, int c1, int r2, int c2) {
  if (!TextMode()) return;
  if (r2 > Rows() - 1) r2 = Rows() - 1;
  if (c2 > Columns() - 1) c2 = Columns() - 1;
  if (r1 > r2 || c1 > c2) return;
  int height = r2 - r1 + 1;
  // Zero lines is the BIOS way to clear the window, and more lines than the window has come to the
  // same.
  if (lines == 0 || lines > height) lines = height;
  for (int i = 0; i < height - lines; ++i) {
    // Rows are copied starting from the edge they move towards, so each source row is read before
    // it is overwritten. Scrolling rows 0 to 24 up by one copies row 1 to 0, then 2 to 1, and so
    // on, and blanks row 24.
    int dst = up ? r1 + i : r2 - i;
    int src = up ? dst + lines : dst - lines;
    for (int c = c1; c <= c2; ++c) {
      uint32_t s = CellAddress(page, src, c);
      uint32_t d = CellAddress(page, dst, c);
      SimMemoryWrite(d, SimMemoryRead(s));
      SimMemoryWrite(d + 1, SimMemoryRead(s + 1));
    }
  }
  for (int i = 0; i < lines; ++i) {
    int row = up ? r2 - i : r1 + i;
    for (int c = c1; c <= c2; ++c) PutCell(page, row, c, ' ', attr);
  }
}

// Cursor movement of the teletype: wraps at the right edge and scrolls the page at the bottom,
// the new line taking the attribute under the cursor.
void NextLine(int page, int row, int col) {
  if (row >= Rows()) {
    row = Rows() - 1;
    // The attribute is read before the scroll blanks the row. A column beyond the right edge would
    // read a cell of another row, so column 0 stands in for it.
    ScrollWindow(page, true, 1, CellAttr(page, row, col < Columns() ? col : 0), 0, 0, Rows() - 1,
                 Columns() - 1);
  }
  SetCursor(page, row, col);
}

// Writes one character at the page's cursor and moves on. The four control characters act without
// drawing: backspace moves left without erasing and stops at column 0, and line feed keeps the
// column.
void Teletype(int page, uint8_t ch, int attr) {
  int row = CursorRow(page);
  int col = CursorCol(page);
  switch (ch) {
    case 0x07:
      PitCountBell();
      return;
    case 0x08:
      if (col > 0) SetCursor(page, row, col - 1);
      return;
    case 0x0A:
      NextLine(page, row + 1, col);
      return;
    case 0x0D:
      SetCursor(page, row, 0);
      return;
    default:
      break;
  }
  PutCell(page, row, col, ch, attr);
  if (++col >= Columns()) {
    col = 0;
    ++row;
  }
  NextLine(page, row, col);
}

void ClearVideo() {
  if (TextMode()) {
    uint32_t base = Mode() == 7 ? 0xB0000 : 0xB8000;
    uint32_t size = Mode() == 7 ? 0x1000 : 0x4000;
    for (uint32_t a = base; a < base + size; a += 2) {
      SimMemoryWrite(a, ' ');
      // Blanks get a visible attribute and not 0, because teletype output without an attribute of
      // its own takes over what the cell already has.
      SimMemoryWrite(a + 1, 0x07);
    }
  } else {
    for (uint32_t a = 0xA0000; a < 0xB0000; ++a) SimMemoryWrite(a, 0);
  }
}

void SetMode(uint8_t mode) {
  bool keep = mode & 0x80;
  mode &= 0x7F;
  bool colour = SimCurrentConfig().colour;
  bool text = colour ? mode <= 3 : mode == 7;
  // A refused mode changes nothing at all: mode 3 on a monochrome adapter or mode 7 on a colour
  // one leaves the screen as it was. Other numbers on a colour adapter count as graphics modes.
  if (!text && (!colour || mode == 7)) return;  // not a mode this adapter has
  int cols = 80;
  int rows = 25;
  switch (mode) {
    case 0:
    case 1:
    case 4:
    case 5:
    case 0x0D:
    case 0x13:
      cols = 40;
      break;
    case 0x11:
    case 0x12:
      rows = 30;
      break;
    default:
      break;
  }
  SetBda8(kBdaVideoMode, mode);
  SetBda16(kBdaColumns, uint16_t(cols));
  SetBda16(kBdaPageSize, text ? uint16_t(cols == 40 ? 0x0800 : 0x1000) : 0);
  SetBda16(kBdaPageStart, 0);
  // Runs over all eight pages before the active page is reset, so whichever page was active also
  // takes the display's cursor to the top left.
  for (int p = 0; p < 8; ++p) SetCursor(p, 0, 0);
  SetBda16(kBdaCursorShape, colour ? 0x0607 : 0x0B0C);
  SetBda8(kBdaActivePage, 0);
  SetBda16(kBdaCrtcPort, colour ? 0x3D4 : 0x3B4);
  SetBda8(kBdaModeControl, mode == 7 ? 0x29 : 0x29);
  SetBda8(kBdaRows, uint8_t(rows - 1));
  SetBda16(kBdaCharHeight, uint16_t(mode == 0x13 || !text ? 8 : 16));
  // Bit 7 records that the caller asked to keep the screen contents; function 0Fh returns it
  // together with the mode.
  SetBda8(kBdaVideoControl, uint8_t((Bda8(kBdaVideoControl) & 0x7F) | (keep ? 0x80 : 0)));
  // Must come after the mode is stored, as ClearVideo picks the memory to fill from the data area.
  if (!keep) ClearVideo();
}

void WriteString(Registers* r) {
  int page = HighByte(r->bx) & 7;
  uint8_t how = LowByte(r->ax);
  int save_row = CursorRow(page);
  int save_col = CursorCol(page);
  SetCursor(page, HighByte(r->dx), LowByte(r->dx));
  FarPtr p = MakeFar(r->es, r->bp);
  // CX counts characters, not bytes. With bit 1 of AL set each character is followed by its
  // attribute, so 5 characters take 10 bytes, and a control character uses up its attribute byte
  // as well.
  for (uint16_t i = 0; i < r->cx; ++i) {
    uint8_t ch = SimMemoryRead(FarLinear(p));
    p.off++;
    int attr = LowByte(r->bx);
    if (how & 2) {
      attr = SimMemoryRead(FarLinear(p));
      p.off++;
    }
    if (ch == 7 || ch == 8 || ch == 10 || ch == 13) {
      Teletype(page, ch, -1);
    } else {
      Teletype(page, ch, attr);
    }
  }
  // With bit 0 of AL clear the cursor returns to where it was before the call, even if the text
  // scrolled the page.
  if (!(how & 1)) SetCursor(page, save_row, save_col);
}

void VideoService(Registers* r) {
  // BH names the page for the functions that take one. Scrolling and teletype output ignore it and
  // work on the active page.
  int page = HighByte(r->bx) & 7;
  switch (HighByte(r->ax)) {
    case 0x00:
      SetMode(LowByte(r->ax));
      break;
    case 0x01:
      SetBda16(kBdaCursorShape, r->cx);
      break;
    case 0x02:
      SetCursor(page, HighByte(r->dx), LowByte(r->dx));
      break;
    case 0x03:
      r->dx = MakeWord(uint8_t(CursorRow(page)), uint8_t(CursorCol(page)));
      r->cx = Bda16(kBdaCursorShape);
      break;
    case 0x05:
      if (TextMode() && LowByte(r->ax) < (Mode() == 7 ? 1 : 8)) {
        SetBda8(kBdaActivePage, LowByte(r->ax));
        SetBda16(kBdaPageStart, uint16_t(LowByte(r->ax) * Bda16(kBdaPageSize)));
        // The page switch has to reach the display's cursor too: the new page may have its cursor
        // elsewhere, and SetCursor is not involved here.
        bios.crtc_row = CursorRow(ActivePage());
        bios.crtc_col = CursorCol(ActivePage());
      }
      break;
    case 0x06:
    case 0x07:
      ScrollWindow(ActivePage(), HighByte(r->ax) == 0x06, LowByte(r->ax), HighByte(r->bx),
                   HighByte(r->cx), LowByte(r->cx), HighByte(r->dx), LowByte(r->dx));
      break;
    case 0x08:
      if (TextMode()) {
        uint32_t a = CellAddress(page, CursorRow(page), CursorCol(page));
        r->ax = MakeWord(SimMemoryRead(a + 1), SimMemoryRead(a));
      }
      break;
    case 0x09:
    case 0x0A: {
      if (!TextMode()) break;
      int cells = Rows() * Columns();
      int at = CursorRow(page) * Columns() + CursorCol(page);
      int attr = HighByte(r->ax) == 0x09 ? LowByte(r->bx) : -1;
      // Writes on across row ends but stops at the end of the page, and leaves the cursor alone.
      // At row 24, column 78 of an 80 by 25 screen the start is cell 1998 of 2000, so a count of 5
      // writes two cells.
      for (uint16_t i = 0; i < r->cx && at < cells; ++i, ++at) {
        PutCell(page, at / Columns(), at % Columns(), LowByte(r->ax), attr);
      }
      break;
    }
    case 0x0E:
      Teletype(ActivePage(), LowByte(r->ax), -1);
      break;
    case 0x0F:
      r->ax = MakeWord(uint8_t(Columns()), uint8_t(Mode() | (Bda8(kBdaVideoControl) & 0x80)));
      r->bx = MakeWord(uint8_t(ActivePage()), LowByte(r->bx));
      break;
    case 0x11:
      if ((LowByte(r->ax) == 0x12 || LowByte(r->ax) == 0x02) && TextMode() &&
          SimCurrentConfig().vga) {
        // The 8x8 ROM font: as many rows as 8-line characters fit the mode's scan lines (400
        // in the colour modes, 350 in mode 7).
        int rows = Mode() == 7 ? 43 : 50;
        SetBda8(kBdaRows, uint8_t(rows - 1));
        SetBda16(kBdaCharHeight, 8);
        // Pages must be spaced by their new length or they would overlap: 50 rows of 80 columns
        // take 8000 bytes where 25 took 4096 with padding.
        SetBda16(kBdaPageSize, uint16_t(rows * Columns() * 2));
      } else if (LowByte(r->ax) == 0x30) {
        // Font information: the pointer is where a ROM keeps its 8x8 font; this ROM holds no
        // glyphs (a video model answers this itself when it draws text).
        r->es = kFont8x8.seg;
        r->bp = kFont8x8.off;
        r->cx = Bda16(kBdaCharHeight);
        r->dx = MakeWord(HighByte(r->dx), uint8_t(Rows() - 1));
      }
      break;
    case 0x12:
      if (!SimCurrentConfig().vga) break;
      if (LowByte(r->bx) == 0x10) {
        bool mono = !SimCurrentConfig().colour;
        r->bx = MakeWord(mono ? 1 : 0, 3);
        r->cx = MakeWord(0, mono ? 0x0B : 0x09);
      } else {
        SetAl(r, 0x12);
      }
      break;
    case 0x13:
      WriteString(r);
      break;
    case 0x1A:
      // Without a VGA the registers stay untouched. Programs detect the adapter by AL coming back
      // as 1Ah, so its absence has to leave AL as it was.
      if (!SimCurrentConfig().vga) break;
      if (LowByte(r->ax) == 0x00) {
        r->bx = SimCurrentConfig().colour ? 0x0008 : 0x0007;
        SetAl(r, 0x1A);
      } else if (LowByte(r->ax) == 0x01) {
        SetAl(r, 0x1A);
      }
      break;
    default:
      break;
  }
}

void KeyboardService(Registers* r) {
  uint8_t ah = HighByte(r->ax);
  switch (ah) {
    case 0x00:
    case 0x10: {
      uint16_t key = BiosWaitKey();
      r->ax = ah == 0x00 ? OldStyleKey(key) : key;
      break;
    }
    case 0x01:
    case 0x11:
      // Polling costs virtual time. Otherwise a loop that does nothing but poll could stand still
      // before the moment when its key is due.
      SimAdvance(SimCurrentConfig().key_poll_cost_us);
      FeedKeyboard();
      if (RingEmpty()) {
        // The zero flag means no key, and AX is then left unchanged. A key that is found stays in
        // the buffer until function 00h or 10h takes it.
        SetZero(r, true);
      } else {
        SetZero(r, false);
        r->ax = ah == 0x01 ? OldStyleKey(RingPeek()) : RingPeek();
      }
      break;
    case 0x02:
      SetAl(r, Bda8(kBdaShiftFlags));
      break;
    case 0x12:
      r->ax = MakeWord(uint8_t(Bda8(kBdaShiftFlags2) & 0x77), Bda8(kBdaShiftFlags));
      break;
    case 0x05:
      SetAl(r, RingPut(r->cx) ? 0 : 1);
      break;
    default:
      break;
  }
}

uint8_t Bcd(int v) {
  return uint8_t((v / 10) << 4 | (v % 10));
}
int FromBcd(uint8_t v) {
  // Digits above 9 are not refused here: 1Ah yields 20. The range checks in BiosSetTime and
  // BiosSetDate see only the resulting number.
  return (v >> 4) * 10 + (v & 15);
}

void ClockService(Registers* r) {
  switch (HighByte(r->ax)) {
    case 0x00: {
      // Read from the data area and not from the clock, so the caller gets the count as the timer
      // interrupt last left it or as a program poked it.
      uint32_t ticks = uint32_t(Bda16(kBdaTickCount) | (Bda16(kBdaTickCount + 2) << 16));
      r->cx = uint16_t(ticks >> 16);
      r->dx = uint16_t(ticks);
      SetAl(r, Bda8(kBdaMidnight));
      // Reading the count clears the midnight flag, so one midnight is reported to one caller.
      SetBda8(kBdaMidnight, 0);
      break;
    }
    case 0x01: {
      int64_t ticks = (int64_t(r->cx) << 16 | r->dx) % kTicksPerDay;
      SetPitOfDay(ticks * kPitPerTick);
      ClockChanged();
      break;
    }
    case 0x02: {
      BiosDateTime t = BiosNow();
      r->cx = MakeWord(Bcd(t.hour), Bcd(t.minute));
      r->dx = MakeWord(Bcd(t.second), 0);
      SetCarry(r, false);
      break;
    }
    case 0x03:
      SetCarry(r, !BiosSetTime(FromBcd(HighByte(r->cx)), FromBcd(LowByte(r->cx)),
                               FromBcd(HighByte(r->dx)), 0));
      break;
    case 0x04: {
      BiosDateTime t = BiosNow();
      r->cx = MakeWord(Bcd(t.year / 100), Bcd(t.year % 100));
      r->dx = MakeWord(Bcd(t.month), Bcd(t.day));
      SetCarry(r, false);
      break;
    }
    case 0x05:
      SetCarry(r, !BiosSetDate(FromBcd(HighByte(r->cx)) * 100 + FromBcd(LowByte(r->cx)),
                               FromBcd(HighByte(r->dx)), FromBcd(LowByte(r->dx))));
      break;
    default:
      break;
  }
}

void SystemService(Registers* r) {
  switch (HighByte(r->ax)) {
    case 0x10:
      if (LowByte(r->ax) == 0x00) SimIdlePoint();
      SetCarry(r, false);
      break;
    case 0x4F:
      SetCarry(r, true);  // keyboard intercept: the key is processed as it is
      break;
    case 0x86:
      // CX:DX is the delay in microseconds: 000Fh:4240h waits one second of virtual time.
      SimAdvance(uint64_t(r->cx) << 16 | r->dx);
      SetCarry(r, false);
      break;
    case 0x88:
      r->ax = 0;
      SetCarry(r, false);
      break;
    case 0xC0:
      r->es = kConfigTable.seg;
      r->bx = kConfigTable.off;
      SetAh(r, 0);
      SetCarry(r, false);
      break;
    default:
      // Carry with 86h in AH is the standard answer for a function this BIOS does not have.
      SetAh(r, 0x86);
      SetCarry(r, true);
      break;
  }
}

void WriteRom(const SimConfig&) {
  static const uint8_t kTable[10] = {0x08, 0x00, 0xFC, 0x01, 0x00, 0x70, 0x00, 0x00, 0x00, 0x00};
  memcpy(Mem() + FarLinear(kConfigTable), kTable, sizeof kTable);
  // Copies the eight characters without a terminating zero; they end just below the model byte's
  // neighbour at FFFFDh.
  memcpy(Mem() + 0xFFFF5, "01/05/97", 8);
  Mem()[0xFFFFE] = 0xFC;
}

void WriteDataArea(const SimConfig& config) {
  SetBda16(kBdaComBases, 0x3F8);
  SetBda16(kBdaComBases + 2, 0x2F8);
  // Diskette, coprocessor, two serial ports and the video type.
  SetBda16(kBdaEquipment, uint16_t(0x0403 | (config.colour ? 0x20 : 0x30)));
  SetBda16(kBdaMemorySize, 640);
  // Equal head and tail make the buffer start out empty.
  SetBda16(kBdaKeyHead, kBdaKeyRing);
  SetBda16(kBdaKeyTail, kBdaKeyRing);
  SetBda16(kBdaKeyBufferStart, kBdaKeyRing);
  SetBda16(kBdaKeyBufferEnd, kBdaKeyRingEnd);
  // Has to be written before BiosReset calls SetMode, which keeps the low seven bits of this
  // field.
  SetBda8(kBdaVideoControl, 0x60);
  SetBda8(kBdaVideoSwitches, 0xF9);
  SetBda8(kBdaVgaFlags, 0x51);
}

}  // namespace

// ---- Set-up ----

void BiosReset(const SimConfig& config) {
  // The order below matters: the data area is filled before the clock and the video mode write
  // their own fields into it, and the date and clock bases are set before ClockChanged derives the
  // tick count from them.
  bios = Bios{};
  WriteRom(config);
  WriteDataArea(config);
  bios.date_base = BiosDaysFromDate(config.year, config.month, config.day);
  if (bios.date_base < 0) bios.date_base = BiosDaysFromDate(1997, 1, 5);
  int64_t hundredths = ((int64_t(config.hour) * 60 + config.minute) * 60 + config.second) * 100;
  if (hundredths < 0 || hundredths > kLastHundredth) hundredths = 0;
  // Rounded up, since a hundredth is 11931.8 clocks. One hundredth becomes 11932 clocks and reads
  // back as 1, while 11931 would read back as 0.
  bios.pit_base = (hundredths * kPitHz + 99) / 100;
  ClockChanged();
  SetMode(config.colour ? 3 : 7);
  PitReset(PitNow, kBiosBeepDivisor);
  SimRegisterIo(0x60, 0x60, SimIoHandler{nullptr, KeyboardRead, nullptr});
  SimRegisterIo(0x64, 0x64, SimIoHandler{nullptr, KeyboardRead, nullptr});
  SimRegisterIo(0x3BA, 0x3BA, SimIoHandler{nullptr, RetraceRead, nullptr});
  SimRegisterIo(0x3DA, 0x3DA, SimIoHandler{nullptr, RetraceRead, nullptr});
}

bool BiosService(uint8_t vector, Registers* regs) {
  if ((vector >= 0x08 && vector <= 0x0F) || (vector >= 0x70 && vector <= 0x77)) {
    // Vectors 08h to 0Fh serve IRQ 0 to 7, and 70h to 77h serve IRQ 8 to 15, so 70h is IRQ 8.
    int irq = vector <= 0x0F ? vector - 0x08 : vector - 0x70 + 8;
    if (irq == 0) {
      // The count moves first, so that a program hooked to INT 1Ch sees the new tick. That hook
      // gets registers of its own and runs before the interrupt is acknowledged.
      UpdateTickCount();
      Registers r = {};
      SimInvokeInterrupt(0x1C, &r);
    }
    PicEndOfInterrupt(irq);
    return true;
  }
  switch (vector) {
    case 0x10:
      VideoService(regs);
      return true;
    case 0x11:
      regs->ax = Bda16(kBdaEquipment);
      return true;
    case 0x12:
      regs->ax = Bda16(kBdaMemorySize);
      return true;
    case 0x15:
      SystemService(regs);
      return true;
    case 0x16:
      KeyboardService(regs);
      return true;
    case 0x1A:
      ClockService(regs);
      return true;
    default:
      return false;
  }
}

// ---- Clock ----

int32_t BiosDaysFromDate(int year, int month, int day) {
  // The month is checked before DaysInMonth uses it as an index. Valid dates give zero or more, so
  // -1 cannot be mistaken for a day: 1980-03-01 is 31 + 29 + 0 = 60.
  if (year < 1980 || year > 2099 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month)) {
    return -1;
  }
  int32_t days = 0;
  for (int y = 1980; y < year; ++y) days += IsLeap(y) ? 366 : 365;
  for (int m = 1; m < month; ++m) days += DaysInMonth(year, m);
  return days + day - 1;
}

BiosDateTime BiosNow() {
  // Read once, so date and time come from the same instant even at midnight.
  int64_t pit = PitNow();
  int64_t day = pit / kPitPerDay;
  int64_t hundredths = (pit % kPitPerDay) * 100 / kPitHz;
  if (hundredths > kLastHundredth) hundredths = kLastHundredth;
  BiosDateTime t;
  int32_t days = int32_t(bios.date_base + day);
  DateFromDays(days, &t.year, &t.month, &t.day);
  // Day 0 gives 2, Tuesday. 1997-01-05 is day 6214, and 6216 divides by 7, so it is a Sunday.
  t.weekday = int((days + 2) % 7);  // 1980-01-01 was a Tuesday
  t.hundredths = int(hundredths % 100);
  int64_t seconds = hundredths / 100;
  t.second = int(seconds % 60);
  t.minute = int(seconds / 60 % 60);
  t.hour = int(seconds / 3600);
  return t;
}

bool BiosSetDate(int year, int month, int day) {
  int32_t days = BiosDaysFromDate(year, month, day);
  if (days < 0) return false;
  // Chosen so that base plus current clock day gives the wanted date: day 6214 set on clock day 2
  // stores 6212. The time of day and the tick count do not change, so the tick stream need not
  // restart.
  bios.date_base = int32_t(days - DayIndex());
  return true;
}

bool BiosSetTime(int hour, int minute, int second, int hundredths) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
      hundredths < 0 || hundredths > 99) {
    return false;
  }
  int64_t h = ((int64_t(hour) * 60 + minute) * 60 + second) * 100 + hundredths;
  // Rounded up so that reading the time back at once gives exactly what was set.
  SetPitOfDay((h * kPitHz + 99) / 100);
  ClockChanged();
  return true;
}

// ---- Keyboard ----

uint16_t BiosWaitKey() {
  // The caller's interrupt setting is saved here and put back once a key has been taken.
  bool saved = SimInterruptsEnabled();
  SimSetInterruptsEnabled(true);  // the BIOS waits with interrupts on
  uint64_t start = SimNowMicros();
  for (;;) {
    // Repeated after each advance, because the time jump may have made a key due, and a handler
    // that ran meanwhile may have taken or added keys.
    FeedKeyboard();
    if (!RingEmpty()) break;
    uint64_t now = SimNowMicros();
    uint64_t when;
    if (!bios.keys.empty()) {
      // The buffer is empty after a feed, so the first queued key still lies ahead and the clock
      // can jump straight to it.
      when = bios.keys.front().time;
    } else if (SimNextTimerTime(TickCallback, &when) && now - start < kMaxKeyWaitMicros) {
      // A device model may still bring a key.
    } else {
      fprintf(stderr, "sim: the program waits for a key, but none is queued or scheduled\n");
      abort();
    }
    SimAdvance(when > now ? when - now : 0);
  }
  uint16_t key = RingGet();
  SimSetInterruptsEnabled(saved);
  return key;
}

bool BiosKeyReady() {
  FeedKeyboard();
  return !RingEmpty();
}

void SimPushKey(uint16_t key) {
  // Goes through the queue even though the key is due now, so it cannot overtake due keys that are
  // waiting for room.
  QueueKey(SimNowMicros(), key);
  FeedKeyboard();
}

void SimTypeText(const std::string& text) {
  // Text longer than the buffer is not cut off. Of 20 characters typed into an empty standard
  // buffer 15 move in at once, and the other 5 follow as the program reads.
  for (char c : text) QueueKey(SimNowMicros(), UsKey(c));
  FeedKeyboard();
}

void SimPushKeyAt(uint64_t micros, uint16_t key) {
  QueueKey(micros, key);
  if (micros <= SimNowMicros()) {
    FeedKeyboard();
  } else {
    // The timer delivers the key on time even if the program never asks the BIOS for one, for
    // example when it watches the controller ports or the buffer directly.
    SimScheduleAt(micros, KeyDue, nullptr);
  }
}

void SimSetShiftFlags(uint8_t flags) {
  SetBda8(kBdaShiftFlags, flags);
}

void SimCtrlBreak() {
  // Discards what is in the buffer; keys still in the queue are kept.
  SetBda16(kBdaKeyHead, Bda16(kBdaKeyTail));
  SetBda8(kBdaBreakFlag, 0x80);
  Registers r = {};
  bool saved = SimInterruptsEnabled();
  SimSetInterruptsEnabled(false);
  SimInvokeInterrupt(0x1B, &r);
  SimSetInterruptsEnabled(saved);
  // Placed after the handler has run, the zero word gives a program waiting in INT 16h something
  // to return with.
  RingPut(0x0000);
}

size_t SimPendingKeys() {
  // Counts keys scheduled for later as well as those in the buffer.
  return size_t(RingCount()) + bios.keys.size();
}

void SimPressScan(uint8_t scan) {
  SimMemory();
  // Reaches the controller ports only and puts nothing into the BIOS buffer. Bit 7 clear marks a
  // press, set a release: key 1Eh is released as 9Eh.
  ControllerEvent(uint8_t(scan & 0x7F));
}

void SimReleaseScan(uint8_t scan) {
  SimMemory();
  ControllerEvent(uint8_t(scan | 0x80));
}

// ---- Text screen ----

SimCell SimScreenCell(int row, int column) {
  SimMemory();
  // Positions off the screen and graphics modes yield a zero cell, so SimScreenRow still returns a
  // string of full width there, made of zero characters.
  if (!TextMode() || row < 0 || row >= Rows() || column < 0 || column >= Columns()) {
    return SimCell{0, 0};
  }
  uint32_t a = CellAddress(ActivePage(), row, column);
  return SimCell{SimMemoryRead(a), SimMemoryRead(a + 1)};
}

std::string SimScreenRow(int row) {
  SimMemory();
  std::string s;
  for (int c = 0; c < Columns(); ++c) s.push_back(char(SimScreenCell(row, c).ch));
  return s;
}

int SimCursorRow() {
  SimMemory();
  return CursorRow(ActivePage());
}

int SimCursorColumn() {
  SimMemory();
  return CursorCol(ActivePage());
}

int SimHardwareCursorRow() {
  // Differs from SimCursorRow when a program has changed the cursor position in the data area
  // without calling the video services.
  return bios.crtc_row;
}

int SimHardwareCursorColumn() {
  return bios.crtc_col;
}

int SimScreenRows() {
  SimMemory();
  return Rows();
}

int SimScreenColumns() {
  SimMemory();
  return Columns();
}
