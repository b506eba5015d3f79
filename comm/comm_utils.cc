/*
 * Holds the shared status word and the small calculations the serial code needs: allocation that
 * reports failure, table-driven CRCs, conversion between calendar dates and day numbers, and
 * splitting of path names. Both CRC tables are computed at compile time, so the two update
 * functions work before any start-up step. The exported crc32_table pointer, however, is null
 * until CommUtilsInit has run. The date functions widen short years first, then check, then
 * convert.
 */
#include "comm/comm_utils.h"

#include "platform/dos_services.h"
#include "rtl/heap.h"

namespace {

uint16_t comm_status;

struct Crc16Entries {
  uint16_t v[256];
};
struct Crc32Entries {
  uint32_t v[256];
};

// Entry i is the register after the byte i has been shifted out through the top bit. For i = 1,
// seven shifts take 0100h to 8000h and the eighth drops that bit and XORs in 1021h.
constexpr Crc16Entries MakeCrc16Table() {
  Crc16Entries t{};
  for (int i = 0; i < 256; ++i) {
    uint16_t crc = uint16_t(i << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    t.v[i] = crc;
  }
  return t;
}

// The mirrored form: bits leave at the low end. Entry 80h shifts down to 1 in seven steps, and the
// eighth leaves EDB88320h.
constexpr Crc32Entries MakeCrc32Table() {
  Crc32Entries t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    t.v[i] = crc;
  }
  return t;
}

constexpr Crc16Entries kCrc16 = MakeCrc16Table();
constexpr Crc32Entries kCrc32 = MakeCrc32Table();
static_assert(kCrc16.v[1] == 0x1021 && kCrc16.v[2] == 0x2042 && kCrc16.v[3] == 0x3063, "CRC-16");
static_assert(kCrc32.v[1] == 0x77073096u && kCrc32.v[2] == 0xEE0E612Cu, "CRC-32");

// 95 becomes 1995, and years from 100 up pass unchanged. A widened year therefore survives a
// second call, which DateFromDMY and DaysInMonth rely on.
uint16_t WidenYear(uint16_t year) {
  if (year >= 100) return year;
  uint16_t wide = uint16_t(1900 + year);
  return wide < kCenturyThreshold ? uint16_t(2000 + year) : wide;
}

bool IsPathDelimiter(char c) {
  return c == 0 || c == ':' || c == '\\';
}

// Position (1-based) of the last path delimiter in the text, 0 when there is none.
int LastDelimiter(const ShortString& path) {
  // For C:\DOORS\PW.EXE this gives 9. PathPart copies that many characters and NamePart starts one
  // further on.
  for (int i = path.len; i > 0; --i) {
    if (IsPathDelimiter(path.chars[i - 1])) return i;
  }
  return 0;
}

constexpr int kNamePartMax = 64;

}  // namespace

const uint32_t* crc32_table = nullptr;

uint16_t CommStatus() {
  return comm_status;
}
void SetCommStatus(uint16_t code) {
  comm_status = code;
}

bool TryAlloc(void** pointer, uint16_t size) {
  *pointer = HeapAlloc(size);
  return *pointer != nullptr;
}

void ReleaseBlock(void** pointer, uint16_t size) {
  if (*pointer == nullptr) return;
  HeapFree(*pointer);
  *pointer = nullptr;
}

bool TryAllocFar(FarPtr* block, uint16_t size) {
  uint16_t segment = 0;
  // Rounds up to 16-byte paragraphs. The 32-bit sum keeps sizes near 65535 from wrapping: 65535 +
  // 15 gives 4096 paragraphs.
  uint16_t paragraphs = uint16_t((uint32_t(size) + 15) >> 4);
  if (paragraphs == 0) paragraphs = 1;
  if (DosAlloc(paragraphs, &segment) != kDosOk) {
    *block = MakeFar(0, 0);
    return false;
  }
  *block = MakeFar(segment, 0);
  return true;
}

void ReleaseFarBlock(FarPtr* block) {
  if (FarIsNull(*block)) return;
  DosFreeBlock(block->seg);
  *block = MakeFar(0, 0);
}

// The byte enters at the low end and reaches the table index two steps later, so a message's CRC
// is complete after two further steps with zero bytes. From 0, the bytes 1, 0, 0 give 0001h,
// 0100h, 1021h.
uint16_t Crc16Update(uint8_t byte, uint16_t crc) {
  return uint16_t((crc << 8) ^ kCrc16.v[crc >> 8] ^ byte);
}

const uint16_t* Crc16Table() {
  return kCrc16.v;
}

uint32_t Crc32Update(uint8_t byte, uint32_t crc) {
  return (crc >> 8) ^ kCrc32.v[(crc ^ byte) & 0xFF];
}

bool IsLeapYear(uint16_t year) {
  // Expects a full year; DaysInMonth widens it first. 1900 is a common year and 2000 a leap year.
  return year % 4 == 0 && year % 4000 != 0 && (year % 100 != 0 || year % 400 == 0);
}

uint8_t DaysInMonth(uint8_t month, uint16_t year) {
  switch (month) {
    case 1:
    case 3:
    case 5:
    case 7:
    case 8:
    case 10:
    case 12:
      return 31;
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    case 2:
      return IsLeapYear(WidenYear(year)) ? 29 : 28;
    default:
      return 0;
  }
}

bool ValidDate(uint8_t day, uint8_t month, uint16_t year) {
  year = WidenYear(year);
  // 31 December 2078 is day 65378. The following year would run past 16 bits and over
  // kInvalidDate.
  if (year < 1900 || year > 2078 || month < 1 || month > 12) return false;
  return day >= 1 && day <= DaysInMonth(month, year);
}

SerialDate DateFromDMY(uint8_t day, uint8_t month, uint16_t year) {
  if (!ValidDate(day, month, year)) return kInvalidDate;
  year = WidenYear(year);
  // January and February 1900 lie before the first March-based year; y below would wrap to a huge
  // unsigned value for them.
  if (year == 1900 && month == 1) return SerialDate(day - 1);
  if (year == 1900 && month == 2) return SerialDate(day + 30);
  // Counted from March, so that the leap day is the last day of the counted year.
  uint32_t m = month > 2 ? month - 3u : month + 9u;
  uint32_t y = month > 2 ? year - 1900u : year - 1901u;
  // (153 * m + 2) / 5 is the number of days before month m: 0, 31, 61, 92 and so on. For 29
  // February 2000, m = 11 and y = 99 give 36159 + 337 + 29 + 58 = 36583; 1 March gives 36584.
  return SerialDate(y * 1461 / 4 + (153 * m + 2) / 5 + day + 58);
}

void DMYFromDate(SerialDate date, uint8_t* day, uint8_t* month, uint16_t* year) {
  if (date == kInvalidDate) {
    *day = 0;
    *month = 0;
    *year = 0;
    return;
  }
  if (date <= 58) {
    *year = 1900;
    *month = date <= 30 ? 1 : 2;
    *day = uint8_t(date <= 30 ? date + 1 : date - 30);
    return;
  }
  // Days from 1 March 1900, then whole March-based years, then months of 153 days per five.
  uint32_t t = date - 59u;
  // Inverts y * 1461 / 4. Day 36583 gives t = 36524, y = 99, r = 365 and m = 11, which is 29
  // February 2000 again.
  uint32_t y = (4 * t + 3) / 1461;
  uint32_t r = t - y * 1461 / 4;
  uint32_t m = (5 * r + 2) / 153;
  *day = uint8_t(r - (153 * m + 2) / 5 + 1);
  *month = uint8_t(m < 10 ? m + 3 : m - 9);
  *year = uint16_t(1900 + y + (m >= 10 ? 1 : 0));
}

TimeOfDay TimeFromHMS(uint8_t hours, uint8_t minutes, uint8_t seconds) {
  // Minutes and seconds are not checked but carried: 23:59:60 comes out as 0.
  return (int32_t(hours % 24) * 3600 + int32_t(minutes) * 60 + seconds) % kSecondsPerDay;
}

void HMSFromTime(TimeOfDay time, uint8_t* hours, uint8_t* minutes, uint8_t* seconds) {
  // An invalid time reads as 0:00:00, just like midnight, so callers must test for it themselves.
  if (time == kInvalidTime) {
    *hours = 0;
    *minutes = 0;
    *seconds = 0;
    return;
  }
  *hours = uint8_t(time / 3600);
  *minutes = uint8_t(time % 3600 / 60);
  *seconds = uint8_t(time % 60);
}

void DateTimeSpan(DateTime first, DateTime second, uint16_t* days, int32_t* seconds) {
  if (first.date > second.date || (first.date == second.date && first.time > second.time)) {
    DateTime t = first;
    first = second;
    second = t;
  }
  uint16_t d = uint16_t(second.date - first.date);
  // Borrow a day: 23:00 to 01:00 on the next day is 0 days and 7200 seconds. After the swap the
  // dates must differ here, so d is at least 1.
  if (second.time < first.time) {
    *days = uint16_t(d - 1);
    *seconds = second.time + kSecondsPerDay - first.time;
  } else {
    *days = d;
    *seconds = second.time - first.time;
  }
}

void AddToDateTime(DateTime pair, DateTime* result, int32_t days, int32_t seconds) {
  DateTime r = pair;
  r.date = SerialDate(r.date + days);
  if (seconds > 0) {
    // Whole days first, so that the time never overflows.
    r.date = SerialDate(r.date + seconds / kSecondsPerDay);
    r.time += seconds % kSecondsPerDay;
    if (r.time >= kSecondsPerDay) {
      r.time -= kSecondsPerDay;
      r.date = SerialDate(r.date + 1);
    }
  } else if (seconds < 0) {
    // Negated as unsigned because the lowest int32_t has no positive counterpart.
    uint32_t back = 0u - uint32_t(seconds);
    r.date = SerialDate(r.date - back / kSecondsPerDay);
    r.time -= int32_t(back % kSecondsPerDay);
    if (r.time < 0) {
      r.time += kSecondsPerDay;
      r.date = SerialDate(r.date - 1);
    }
  }
  *result = r;
}

ShortString UpperCased(const ShortString& text) {
  return StrUpperCase(text);
}

ShortString WithBackslash(const ShortString& directory) {
  ShortString r = directory;
  if (r.len != 0 && !IsPathDelimiter(r.chars[r.len - 1])) StrAppendChar(r, '\\');
  return r;
}

ShortString PathPart(const ShortString& path) {
  int last = LastDelimiter(path);
  ShortString r = StrCopy(path, 1, last);
  // C:\DOORS\ becomes C:\DOORS, but C:\ stays the root.
  if (r.len >= 2 && r.chars[r.len - 1] == '\\' && r.chars[r.len - 2] != ':') --r.len;
  return r;
}

ShortString NamePart(const ShortString& path) {
  return StrCopy(path, LastDelimiter(path) + 1, kNamePartMax);
}

bool InRange(uint16_t value, uint16_t low, uint16_t high) {
  return value >= low && value <= high;
}

void CommUtilsInit() {
  comm_status = 0;
  crc32_table = kCrc32.v;
}
