// CRCs against their published check values, the calendar against an independent day count,
// time arithmetic, path names and allocation.
#include "comm/comm_utils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtl/heap.h"
#include "tests/comm/comm_fixture.h"
#include "tests/rtl/short_text.h"

namespace {

TEST(Crc16, TableIsTheXmodemTable) {
  const uint16_t* t = Crc16Table();
  EXPECT_EQ(t[0], 0x0000);
  EXPECT_EQ(t[1], 0x1021);
  EXPECT_EQ(t[2], 0x2042);
  EXPECT_EQ(t[3], 0x3063);
  EXPECT_EQ(t[255], 0x1EF0);
}

// The step feeds bytes in at the low end, so a message's CRC comes out after two zero bytes,
// and a message followed by its CRC (high byte first) leaves 0.
TEST(Crc16, CheckValueAndSelfCheck) {
  const std::string message = "123456789";
  uint16_t crc = 0;
  for (char c : message) crc = Crc16Update(uint8_t(c), crc);
  // Kept before the two zero bytes go in, because the self-check below has to go on from the
  // message alone.
  uint16_t body = crc;
  crc = Crc16Update(0, Crc16Update(0, crc));
  EXPECT_EQ(crc, 0x31C3);
  // Sends 31h and then C3h after the message; the two zero bytes of the next line push them
  // through the register.
  uint16_t check = Crc16Update(uint8_t(crc & 0xFF), Crc16Update(uint8_t(crc >> 8), body));
  EXPECT_EQ(Crc16Update(0, Crc16Update(0, check)), 0);
}

TEST(Crc32, TableIsPublishedOnlyByTheStartUpStep) {
  SimReset(SimConfig());
  // An earlier test in the same process may have published the table already, so it is cleared to
  // make the check after the init step mean something.
  crc32_table = nullptr;
  CommUtilsInit();
  ASSERT_NE(crc32_table, nullptr);
  EXPECT_EQ(crc32_table[0], 0x00000000u);
  EXPECT_EQ(crc32_table[1], 0x77073096u);
  EXPECT_EQ(crc32_table[2], 0xEE0E612Cu);
  EXPECT_EQ(crc32_table[255], 0x2D02EF8Du);
}

// Register from FFFFFFFFh, inverted at the end: CBF43926h; the register after the message and
// its inverted CRC (low byte first) is the residue DEBB20E3h.
TEST(Crc32, CheckValueAndResidue) {
  CommUtilsInit();
  uint32_t crc = 0xFFFFFFFFu;
  for (char c : std::string("123456789")) crc = Crc32Update(uint8_t(c), crc);
  EXPECT_EQ(~crc, 0xCBF43926u);
  uint32_t sent = ~crc;
  // The shift takes the low byte first: CBF43926h goes in as 26h, 39h, F4h, CBh.
  for (int i = 0; i < 4; ++i) crc = Crc32Update(uint8_t(sent >> (8 * i)), crc);
  EXPECT_EQ(crc, 0xDEBB20E3u);
}

TEST(Calendar, LeapYearsAndMonthLengths) {
  struct Leap {
    uint16_t year;
    bool leap;
  } leaps[] = {{1900, false}, {1904, true}, {1996, true},  {1999, false}, {2000, true},
               {2100, false}, {2400, true}, {4000, false}, {8000, false}};
  // 4000 and 8000 are expected to be common years although 400 divides them, which goes beyond the
  // Gregorian rule; 2400 stays a leap year.
  for (const Leap& l : leaps) EXPECT_EQ(IsLeapYear(l.year), l.leap) << l.year;
  const uint8_t days[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Month 0 is asked for too and must give 0 days, the same answer as month 13 gets below.
  for (uint8_t m = 0; m <= 12; ++m) EXPECT_EQ(DaysInMonth(m, 1997), days[m]) << int(m);
  EXPECT_EQ(DaysInMonth(13, 1997), 0);
  EXPECT_EQ(DaysInMonth(2, 2000), 29);
  EXPECT_EQ(DaysInMonth(2, 96), 29);  // a two-digit year is widened first
  EXPECT_EQ(DaysInMonth(2, 0), 28);   // 00 is 1900
}

TEST(Calendar, SerialDatesOfKnownDays) {
  // Serial 0 is 1 January 1900. 1 March 1900 is 31 + 28 = 59, since 1900 has no 29 February, and 1
  // January 1997 is 97 * 365 + 24 leap days = 35429. Years below 100 count from 1900. Impossible
  // days and years outside 1900 to 2078 give kInvalidDate.
  struct Case {
    uint8_t d, m;
    uint16_t y;
    SerialDate serial;
  } cases[] = {
      {1, 1, 1900, 0},
      {31, 1, 1900, 30},
      {1, 2, 1900, 31},
      {28, 2, 1900, 58},
      {1, 3, 1900, 59},
      {1, 1, 1901, 365},
      {1, 1, 1997, 35429},
      {1, 1, 97, 35429},
      {29, 2, 2000, 36583},
      {31, 12, 2078, 65378},
      {31, 4, 1995, kInvalidDate},
      {29, 2, 1900, kInvalidDate},
      {29, 2, 1999, kInvalidDate},
      {1, 1, 1899, kInvalidDate},
      {1, 1, 2079, kInvalidDate},
      {0, 5, 1990, kInvalidDate},
      {1, 13, 1990, kInvalidDate},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DateFromDMY(c.d, c.m, c.y), c.serial) << int(c.d) << "." << int(c.m) << "." << c.y;
  }
}

// Every day from 1 January 1900 to 31 December 2078, counted independently: each has the next
// serial number and converts back to itself.
TEST(Calendar, EveryValidDayRoundTrips) {
  // The plain Gregorian rule is enough here, because the range ends long before the year 4000.
  auto leap = [](int y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); };
  const int lengths[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  uint32_t serial = 0;
  for (int y = 1900; y <= 2078; ++y) {
    for (int m = 1; m <= 12; ++m) {
      int n = lengths[m] + (m == 2 && leap(y) ? 1 : 0);
      // The serial number steps with the day and is not reset by the outer loops, so a gap or a
      // repeat at a month or year end fails the test.
      for (int d = 1; d <= n; ++d, ++serial) {
        ASSERT_TRUE(ValidDate(uint8_t(d), uint8_t(m), uint16_t(y)));
        ASSERT_EQ(DateFromDMY(uint8_t(d), uint8_t(m), uint16_t(y)), serial)
            << d << "." << m << "." << y;
        uint8_t dd, mm;
        uint16_t yy;
        DMYFromDate(SerialDate(serial), &dd, &mm, &yy);
        ASSERT_EQ(dd, d);
        ASSERT_EQ(mm, m);
        ASSERT_EQ(yy, y);
      }
    }
  }
  // The variables start at 9, so the zeros must have been written by the call.
  uint8_t dd = 9, mm = 9;
  uint16_t yy = 9;
  DMYFromDate(kInvalidDate, &dd, &mm, &yy);
  // The values are unsigned, so their sum is 0 just when all three are 0.
  EXPECT_EQ(dd + mm + yy, 0);
}

TEST(TimeOfDay, FromAndToHoursMinutesSeconds) {
  EXPECT_EQ(TimeFromHMS(0, 0, 0), 0);
  // 12 * 3600 + 34 * 60 + 56 = 45296.
  EXPECT_EQ(TimeFromHMS(12, 34, 56), 45296);
  EXPECT_EQ(TimeFromHMS(25, 0, 0), 3600);  // hours count modulo 24
  EXPECT_EQ(TimeFromHMS(23, 59, 60), 0);   // the whole modulo a day
  // Minutes above 59 are not refused: 90 minutes count as 5400 seconds.
  EXPECT_EQ(TimeFromHMS(0, 90, 0), 5400);
  uint8_t h = 9, m = 9, s = 9;
  HMSFromTime(45296, &h, &m, &s);
  EXPECT_EQ(h, 12);
  EXPECT_EQ(m, 34);
  EXPECT_EQ(s, 56);
  HMSFromTime(kInvalidTime, &h, &m, &s);
  EXPECT_EQ(h + m + s, 0);
}

TEST(DateTime, SpanOrdersThePairsAndBorrowsADay) {
  // The span has no sign. From {100, 80000} to {101, 1000} one day is borrowed: 86400 - 80000 +
  // 1000 = 7400 seconds, and the day count falls from 1 to 0. In the last row the borrow leaves 99
  // days and 1 second.
  struct Case {
    DateTime a, b;
    uint16_t days;
    int32_t seconds;
  } cases[] = {
      {{100, 3600}, {102, 7200}, 2, 3600},  {{102, 7200}, {100, 3600}, 2, 3600},  // either order
      {{100, 80000}, {101, 1000}, 0, 7400},  // the later time of day is smaller
      {{100, 500}, {100, 500}, 0, 0},       {{100, 86399}, {200, 0}, 99, 1},
  };
  for (const Case& c : cases) {
    uint16_t days;
    int32_t seconds;
    DateTimeSpan(c.a, c.b, &days, &seconds);
    EXPECT_EQ(days, c.days);
    EXPECT_EQ(seconds, c.seconds);
  }
}

TEST(DateTime, AddCarriesAndBorrowsWholeDays) {
  struct Case {
    DateTime start;
    int32_t days, seconds;
    DateTime result;
  } cases[] = {
      {{100, 0}, 0, 0, {100, 0}},
      {{100, 86000}, 0, 500, {101, 100}},
      {{100, 100}, 1, 3 * 86400 + 50, {104, 150}},
      {{100, 100}, 0, -200, {99, 86300}},
      {{100, 100}, 0, -2 * 86400 - 100, {98, 0}},
      {{100, 100}, -10, -86400, {89, 100}},
      {{1, 0}, 0, 2147483647, {24856, 11647}},
      // A time and seconds that add up to exactly one day: the next day at 0, never 86400.
      {{100, 43200}, 0, 43200, {101, 0}},
      {{100, 86399}, 0, 1, {101, 0}},
      {{100, 0}, 0, 86400, {101, 0}},
      {{100, 0}, 0, -86400, {99, 0}},
  };
  for (const Case& c : cases) {
    DateTime r;
    AddToDateTime(c.start, &r, c.days, c.seconds);
    EXPECT_EQ(r.date, c.result.date) << c.seconds;
    EXPECT_EQ(r.time, c.result.time) << c.seconds;
  }
}

TEST(Paths, PartsOfAPath) {
  struct Case {
    const char* path;
    const char* dir;
    const char* name;
  } cases[] = {
      {"C:\\DOORS\\PW.EXE", "C:\\DOORS", "PW.EXE"},
      {"C:\\PW.EXE", "C:\\", "PW.EXE"},
      {"PW.EXE", "", "PW.EXE"},
      {"C:PW.EXE", "C:", "PW.EXE"},
      {"C:\\DOORS\\", "C:\\DOORS", ""},
      {"\\PW.EXE", "\\", "PW.EXE"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToStd(PathPart(Short(c.path))), c.dir) << c.path;
    EXPECT_EQ(ToStd(NamePart(Short(c.path))), c.name) << c.path;
  }
  std::string long_name(70, 'N');
  EXPECT_EQ(ToStd(NamePart(Short(("C:\\" + long_name).c_str()))), std::string(64, 'N'));
  ShortString with_nul = Short("A");
  StrAppendChar(with_nul, '\0');
  StrAppend(with_nul, "B");
  EXPECT_EQ(ToStd(NamePart(with_nul)), "B");  // 0 counts as a path delimiter
}

TEST(Paths, BackslashAndUpperCase) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"C:\\DOORS", "C:\\DOORS\\"},
               {"C:\\DOORS\\", "C:\\DOORS\\"},
               {"C:", "C:"},
               {"", ""},
               {"DIR", "DIR\\"}};
  for (const Case& c : cases) EXPECT_EQ(ToStd(WithBackslash(Short(c.in))), c.out) << c.in;
  EXPECT_EQ(ToStd(UpperCased(Short("c:\\doors\\pw.exe \x84"))), "C:\\DOORS\\PW.EXE \x84");
}

TEST(Ranges, InRangeIsInclusive) {
  EXPECT_TRUE(InRange(10, 10, 65521));
  EXPECT_TRUE(InRange(65521, 10, 65521));
  EXPECT_FALSE(InRange(9, 10, 65521));
  EXPECT_FALSE(InRange(65522, 10, 65521));
  // Bounds the wrong way round make an empty range; they are not swapped, or 5 would lie between 4
  // and 6.
  EXPECT_FALSE(InRange(5, 6, 4));
}

TEST(Allocation, FailureIsAResultNotAnEnd) {
  StartSerialMachine();
  void* p = nullptr;
  ASSERT_TRUE(TryAlloc(&p, 100));
  EXPECT_NE(p, nullptr);
  // Starts out non-null, so the null checked below must come from the failed call.
  void* too_big = &p;
  EXPECT_FALSE(TryAlloc(&too_big, 65535));
  EXPECT_EQ(too_big, nullptr);
  ReleaseBlock(&p, 100);
  EXPECT_EQ(p, nullptr);
  ReleaseBlock(&p, 100);  // a null pointer is left alone
  // DOS blocks until conventional memory runs out: each one is at offset 0 of its own segment.
  std::vector<FarPtr> blocks;
  for (;;) {
    FarPtr b;
    if (!TryAllocFar(&b, 65521)) {
      EXPECT_TRUE(FarIsNull(b));
      break;
    }
    EXPECT_EQ(b.off, 0);
    blocks.push_back(b);
    // Ends a loop that would not stop by itself: 20 blocks of 65521 bytes are more than the 1 MB a
    // real-mode machine can address.
    ASSERT_LT(blocks.size(), 20u);
  }
  EXPECT_GE(blocks.size(), 2u);
  for (FarPtr& b : blocks) ReleaseFarBlock(&b);
  FarPtr again;
  // Memory had just run out, so this succeeds only if the released blocks really went back.
  EXPECT_TRUE(TryAllocFar(&again, 65521));
}

}  // namespace
