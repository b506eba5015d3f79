/*
 * Handles the local screen and cursor through the BIOS and turns numbers, times and dates into
 * texts, with a few helpers for files. LocalScreenStart runs first: it sets the remembered cursor
 * shape and gets the memory for the one saved screen, which SaveScreen fills and RestoreScreen
 * copies back. AssignShared and SetShareMode leave their sharing choice in the run time's
 * file_mode, and SharedOpen reads it at the moment the text file is opened.
 */
#include "runtime/local_screen.h"

#include "platform/bios.h"
#include "platform/dos_services.h"
#include "platform/machine.h"
#include "rtl/console.h"
#include "rtl/numtext.h"
#include "runtime/ansi_terminal.h"

namespace {

constexpr uint8_t kShiftKeys = 0x03;  // right and left Shift
constexpr uint8_t kHiddenCursorStart = 0x20;
constexpr uint16_t kScreenBufferParagraphs = (kScreenBufferBytes + 15) / 16;

// The last visible shape, as the letter given to SetCursorShape; 'N' is not stored, so
// RestoreCursorShape can undo HideCursor.
char remembered_shape;

// The saved screen lives in a DOS memory block rather than in the data segment, which the door
// needs for its host records and buffers. 0 when DOS had no room at start-up: the cells are
// then neither saved nor restored, the cursor and attribute still are.
uint16_t screen_buffer_segment;
int saved_column;
int saved_row;
uint8_t saved_attr;

// The DOS open routine that Assign puts in a text file record, kept for the modes that the
// shared open does not handle itself (the same routine for every record).
TextFileRoutine dos_open_routine;

const char* const kDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                  "Thursday", "Friday", "Saturday"};
const char* const kMonthNames[12] = {"January",   "February", "March",    "April",
                                     "May",       "June",     "July",     "August",
                                     "September", "October",  "November", "December"};

// Keeps widths within what a short string can hold; the fill loops of PadText and CenterText would
// not end with a larger one.
int ClampWidth(int width) {
  if (width < 0) return 0;
  if (width > kShortStringMax) return kShortStringMax;
  return width;
}

// The year without its first two digits (the last two of a four-digit year).
ShortString ShortYear(uint16_t year) {
  return TwoDigits(year % 100);
}

uint16_t SharedOpen(TextFile& file) {
  // Other modes and the empty name are left to the routine that Assign installed.
  if (file.mode != kFileInput || file.name[0] == 0) return dos_open_routine(file);
  uint16_t handle = 0;
  // Keeps the sharing bits of file_mode but replaces the access bits with read access, so opening
  // a text for input does not ask for write access: 0x22 becomes 0x20.
  uint16_t err = DosOpen(file.name, uint8_t((file_mode & ~kOpenAccessMask) | kOpenRead), &handle);
  if (err) return err;
  TextUseHandle(file, handle);
  return 0;
}

}  // namespace

// ---- Keyboard ----

bool ShiftHeld() {
  return (BiosShiftFlags() & kShiftKeys) != 0;
}

// ---- Cursor ----

void PlaceCursor(int column, int row) {
  BiosSetCursor(uint8_t(row - 1), uint8_t(column - 1));
}

void SetCursorShape(char letter) {
  uint8_t start, end;
  char shape = UpCase(letter);
  switch (shape) {
    case 'B':
      start = 0;
      end = 7;
      break;
    case 'U':
      start = 6;
      end = 7;
      break;
    case 'H':
      start = 4;
      end = 7;
      break;
    case 'N':
      start = kHiddenCursorStart;
      end = 0;
      break;
    default:
      // An unknown letter changes neither the cursor nor the remembered shape.
      return;
  }
  BiosSetCursorShape(start, end);
  if (shape != 'N') remembered_shape = letter;
}

void HideCursor() {
  SetCursorShape('N');
}

void RestoreCursorShape() {
  SetCursorShape(remembered_shape);
}

char RememberedCursorShape() {
  return remembered_shape;
}

// ---- Whole screen ----

void SaveScreen() {
  saved_column = CursorColumn();
  saved_row = CursorRow();
  saved_attr = text_attr;
  if (screen_buffer_segment != 0) {
    FarCopy(MakeFar(screen_buffer_segment, 0), MakeFar(BiosTextSegment(), 0), kScreenBufferBytes);
  }
}

// Needs an earlier SaveScreen, since the buffer is not filled at the start. The saved state is
// kept, so it can be restored more than once, until the next SaveScreen replaces it.
void RestoreScreen() {
  if (screen_buffer_segment != 0) {
    FarCopy(MakeFar(BiosTextSegment(), 0), MakeFar(screen_buffer_segment, 0), kScreenBufferBytes);
  }
  MoveCursor(saved_column, saved_row);
  text_attr = saved_attr;
}

// ---- Texts ----

ShortString NumberText(int32_t value, int width) {
  return IntToText(value, width);
}

ShortString RealText(double value, int width, int decimals) {
  constexpr int kMaxDecimals = 9;
  if (decimals < 0) decimals = 0;
  if (decimals > kMaxDecimals) decimals = kMaxDecimals;
  bool negative = value < 0;
  double magnitude = negative ? -value : value;
  double scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  // Adding one half before the cut to an integer rounds to nearest: 2.346 with 2 decimals gives
  // 235.1, then 235. The sign is kept apart, so negative values round the same way.
  double scaled = magnitude * scale + 0.5;
  // 2^64: beyond it the text would need more digits than any caller shows.
  constexpr double kLimit = 18446744073709551616.0;
  // A double beyond the range has no defined conversion to uint64_t, so it is held at the largest
  // value, whose 20 digits fit the buffer.
  uint64_t units = scaled >= kLimit ? ~uint64_t(0) : uint64_t(scaled);
  char digits[32];
  int n = 0;
  // Digits come out last first, and the loop goes on until one stands before the point: 0.05 with
  // 2 decimals has units 5 and stores 5, 0, 0, written below as 0.05.
  do {
    digits[n++] = char('0' + units % 10);
    units /= 10;
  } while (units != 0 || n <= decimals);
  bool any_digit = false;
  for (int i = 0; i < n; ++i) any_digit = any_digit || digits[i] != '0';
  ShortString body;
  StrClear(body);
  // A value that rounds to zero loses its minus: -0.001 with 2 decimals gives 0.00.
  if (negative && any_digit) StrAppendChar(body, '-');
  for (int i = n - 1; i >= 0; --i) {
    StrAppendChar(body, digits[i]);
    if (i == decimals && decimals > 0) StrAppendChar(body, '.');
  }
  width = ClampWidth(width);
  if (body.len >= width) return body;
  ShortString text = StrRepeat(' ', width - body.len);
  StrAppend(text, body);
  return text;
}

ShortString PadText(const ShortString& text, int width, char fill) {
  width = ClampWidth(width);
  ShortString result = StrCopy(text, 1, width);
  while (result.len < width) StrAppendChar(result, fill);
  return result;
}

ShortString CenterText(const ShortString& text, int width, char fill) {
  width = ClampWidth(width);
  // A text that is too long loses both ends: 10 characters in a width of 7 start at (10 - 7) / 2 +
  // 1 = 2, which keeps characters 2 to 8.
  if (text.len >= width) return StrCopy(text, (text.len - width) / 2 + 1, width);
  // An odd remainder goes to the right: 4 characters in a width of 7 get 1 fill before and 2
  // after.
  int left = (width - text.len) / 2;
  ShortString result = StrRepeat(fill, left);
  StrAppend(result, text);
  while (result.len < width) StrAppendChar(result, fill);
  return result;
}

ShortString TwoDigits(int n) {
  ShortString text = IntToText(n);
  if (text.len == 1) StrInsert(StrFrom("0"), text, 1);
  return text;
}

ShortString FirstChars(const ShortString& text, int n) {
  return StrCopy(text, 1, n < 0 ? 0 : n);
}

ShortString UpperCaseText(const ShortString& text) {
  return StrUpperCase(text);
}

ShortString TimeText(char form) {
  DosTime now;
  DosGetTime(&now);
  int h = now.hour;
  ShortString text;
  StrClear(text);
  bool twelve_hour = UpCase(form) == 'U';
  // The test is for more than 12, so noon stays 12 while 15 becomes 3.
  if (twelve_hour && h > 12) {
    StrAppend(text, IntToText(h - 12, 2));
  } else {
    StrAppend(text, IntToText(h));
  }
  StrAppendChar(text, ':');
  StrAppend(text, TwoDigits(now.minute));
  StrAppendChar(text, ':');
  StrAppend(text, TwoDigits(now.second));
  if (twelve_hour) StrAppend(text, h >= 12 ? " p.m." : " a.m.");
  return text;
}

ShortString DateText(char form) {
  DosDate today;
  DosGetDate(&today);
  const char* day_name = kDayNames[today.day_of_week % 7];
  // Months count from 1, the table from 0: (12 + 11) % 12 = 11 is December. The remainder keeps
  // the index inside the table.
  const char* month_name = kMonthNames[(today.month + 11) % 12];
  ShortString text;
  StrClear(text);
  // Only the long form takes its letter in either case.
  if (UpCase(form) == 'L') {
    StrAppend(text, day_name);
    StrAppendChar(text, ' ');
    StrAppend(text, month_name);
    StrAppendChar(text, ' ');
    StrAppend(text, IntToText(today.day));
    StrAppend(text, ", ");
    StrAppend(text, IntToText(today.year));
  } else if (form == 'M') {
    StrAppendBytes(text, day_name, 3);
    StrAppendChar(text, ' ');
    StrAppend(text, IntToText(today.year));
    StrAppendChar(text, '-');
    StrAppend(text, TwoDigits(today.month));
    StrAppendChar(text, '-');
    StrAppend(text, TwoDigits(today.day));
  } else if (form == 'U') {
    StrAppend(text, TwoDigits(today.month));
    StrAppendChar(text, '/');
    StrAppend(text, TwoDigits(today.day));
    StrAppendChar(text, '/');
    StrAppend(text, ShortYear(today.year));
  } else {
    StrAppend(text, ShortYear(today.year));
    StrAppendChar(text, '-');
    StrAppend(text, TwoDigits(today.month));
    StrAppendChar(text, '-');
    StrAppend(text, TwoDigits(today.day));
  }
  return text;
}

// ---- Files ----

bool FileExists(const ShortString& name) {
  char path[kFileNameMax + 1];
  StrToC(name, path, sizeof path);
  if (path[0] == 0) return false;
  for (const char* p = path; *p != 0; ++p) {
    if (*p == '*' || *p == '?') return false;
  }
  uint16_t attributes = 0;
  if (DosGetAttributes(path, &attributes) != kDosOk) return false;
  // Hidden and read-only files count as existing; directories and volume labels do not.
  return (attributes & (kAttrDirectory | kAttrVolume)) == 0;
}

// Gives 0 both for the number zero and for a text it rejects, such as one with a blank after the
// digits.
int16_t ParseNumber(const ShortString& text) {
  int i = 0;
  while (i < text.len && text.chars[i] == ' ') ++i;
  bool negative = false;
  if (i < text.len && (text.chars[i] == '+' || text.chars[i] == '-')) {
    negative = text.chars[i] == '-';
    ++i;
  }
  if (i >= text.len) return 0;
  int32_t limit = negative ? 32768 : 32767;
  int32_t value = 0;
  for (; i < text.len; ++i) {
    char c = text.chars[i];
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
    // Tested after each digit, so value stays below 327690 and cannot overflow 32 bits. The limit
    // depends on the sign: -32768 passes, 32768 gives 0.
    if (value > limit) return 0;
  }
  return int16_t(negative ? -value : value);
}

void SetShareMode(bool others_may_read, bool others_may_write) {
  uint8_t sharing;
  if (others_may_read && others_may_write) {
    sharing = kShareDenyNone;
  } else if (others_may_read) {
    sharing = kShareDenyWrite;
  } else if (others_may_write) {
    sharing = kShareDenyRead;
  } else {
    sharing = kShareDenyAll;
  }
  file_mode = uint8_t(kOpenReadWrite | sharing);
}

uint8_t ShareMode() {
  return file_mode;
}

void AssignShared(TextFile& file, const ShortString& name, bool others_may_read,
                  bool others_may_write) {
  SetShareMode(others_may_read, others_may_write);
  Assign(file, name);
  // Assign has to come first, as it fills in the routine saved here, and the save has to come
  // before the replacement, or SharedOpen would call itself.
  dos_open_routine = file.open_routine;
  file.open_routine = SharedOpen;
}

void LocalScreenStart() {
  remembered_shape = 'U';
  saved_column = 1;
  saved_row = 1;
  saved_attr = 0x07;
  screen_buffer_segment = 0;
  uint16_t segment = 0;
  if (DosAlloc(kScreenBufferParagraphs, &segment) == kDosOk) screen_buffer_segment = segment;
  LocalTerminalStart();
}
