// Utilities under the port interface: the serial layer's status word, allocation that reports
// failure, CRC tables, date and time arithmetic for file dates, and path names.
#pragma once

#include <stdint.h>

#include "platform/machine.h"
#include "rtl/shortstring.h"

// ---- Status ----
// The serial layer's global status word: 0 after success, an error code after a failure (see
// comm/port.h for the codes).
uint16_t CommStatus();
void SetCommStatus(uint16_t code);

// ---- Allocation ----
// From the near heap; false and a null pointer when the heap cannot satisfy the request (the
// heap never ends the program for a failed request, so nothing has to be hooked for that).
bool TryAlloc(void** pointer, uint16_t size);
// Releases a block from TryAlloc unless the pointer is null, and sets it to null.
void ReleaseBlock(void** pointer, uint16_t size);
// The same for buffers too large for the data segment: a DOS memory block of at least `size`
// bytes, at offset 0 of its own segment.
bool TryAllocFar(FarPtr* block, uint16_t size);
void ReleaseFarBlock(FarPtr* block);

// ---- CRCs ----
// CRC-16/XMODEM step: polynomial 1021h, not reflected.
uint16_t Crc16Update(uint8_t byte, uint16_t crc);
// The 256 entries of the CRC-16 table.
const uint16_t* Crc16Table();
// The standard reflected CRC-32 table (polynomial EDB88320h), for the transfer code; null until
// the start-up step has run.
extern const uint32_t* crc32_table;
// One step of the reflected CRC-32 with crc32_table (register kept as is: no inversions).
uint32_t Crc32Update(uint8_t byte, uint32_t crc);

// ---- Dates and times ----
// Day number from 1 January 1900 (= 0); kInvalidDate marks an invalid date.
typedef uint16_t SerialDate;
// Seconds since midnight (below 86400); kInvalidTime marks an invalid time.
typedef int32_t TimeOfDay;
constexpr SerialDate kInvalidDate = 0xFFFF;
constexpr TimeOfDay kInvalidTime = -1;
constexpr int32_t kSecondsPerDay = 86400;
// Two-digit years y are 1900 + y, or 2000 + y when 1900 + y lies below the threshold.
constexpr uint16_t kCenturyThreshold = 1900;

struct DateTime {
  SerialDate date;
  TimeOfDay time;
};

bool IsLeapYear(uint16_t year);
uint8_t DaysInMonth(uint8_t month, uint16_t year);
bool ValidDate(uint8_t day, uint8_t month, uint16_t year);
SerialDate DateFromDMY(uint8_t day, uint8_t month, uint16_t year);
void DMYFromDate(SerialDate date, uint8_t* day, uint8_t* month, uint16_t* year);
TimeOfDay TimeFromHMS(uint8_t hours, uint8_t minutes, uint8_t seconds);
void HMSFromTime(TimeOfDay time, uint8_t* hours, uint8_t* minutes, uint8_t* seconds);
// The span from the earlier pair to the later one, in whole days and the seconds beyond them.
void DateTimeSpan(DateTime first, DateTime second, uint16_t* days, int32_t* seconds);
void AddToDateTime(DateTime pair, DateTime* result, int32_t days, int32_t seconds);

// ---- Texts and paths ----
ShortString UpperCased(const ShortString& text);
// The directory with a '\' at the end unless it already ends in a path delimiter (0, ':', '\');
// an empty name stays empty.
ShortString WithBackslash(const ShortString& directory);
// The directory part of a path: C:\DOORS\PW.EXE -> C:\DOORS, C:\PW.EXE -> C:\, PW.EXE -> "".
ShortString PathPart(const ShortString& path);
// The name after the last delimiter, at most 64 characters.
ShortString NamePart(const ShortString& path);

bool InRange(uint16_t value, uint16_t low, uint16_t high);

// The DOS open mode that the transfer code uses for files it reads: read access, deny none.
constexpr uint8_t kTransferReadMode = 0x40;

// Start-up step: the heap failure hook and the CRC-32 table pointer.
void CommUtilsInit();
