// Numbers to text and back.
#include "rtl/numtext.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// ShortString carries its length in len, so the copy takes exactly that many characters and relies
// on no terminating zero.
std::string Std(const ShortString& s) {
  return std::string(s.chars, s.len);
}

// Width is a minimum: shorter numbers are padded on the left, longer ones stay whole, and a
// negative width pads nothing. 123456 in width 2 keeps all six digits.
TEST(NumTextTest, DecimalWithWidth) {
  struct {
    int32_t value;
    int width;
    const char* expected;
  } cases[] = {
      {0, 0, "0"},
      {-5, 4, "  -5"},
      {123456, 2, "123456"},
      {42, 5, "   42"},
      {42, -3, "42"},
      {INT32_MIN, 0, "-2147483648"},
      {INT32_MAX, 12, "  2147483647"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Std(IntToText(c.value, c.width)), c.expected) << c.value << "/" << c.width;
  }
  EXPECT_EQ(Std(UIntToText(4294967295u)), "4294967295");
  EXPECT_EQ(Std(UIntToText(7, 3)), "  7");
}

// The digit count keeps the low digits, so 0x12345 in 4 loses its leading 1. Counts outside 1 to 8
// act as the nearer limit: 0 gives one digit, 12 gives eight.
TEST(NumTextTest, HexWithDigits) {
  EXPECT_EQ(Std(HexToText(0xBEEF, 4)), "BEEF");
  EXPECT_EQ(Std(HexToText(0x12345, 4)), "2345");
  EXPECT_EQ(Std(HexToText(0xA, 4)), "000A");
  EXPECT_EQ(Std(HexToText(0xDEADBEEF, 8)), "DEADBEEF");
  EXPECT_EQ(Std(HexToText(0x1F, 0)), "F");
  EXPECT_EQ(Std(HexToText(0x1F, 12)), "0000001F");
}

// Errors are 1-based positions, 0 meaning success. Text that ends too early reports one past its
// end, and overflow reports the digit that no longer fits.
TEST(NumTextTest, TextToIntReportsTheFirstBadPosition) {
  struct {
    const char* text;
    int error;
    int32_t value;
  } cases[] = {
      {"42", 0, 42},
      {"   42", 0, 42},
      {"+17", 0, 17},
      {"-2147483648", 0, INT32_MIN},
      {"2147483647", 0, INT32_MAX},
      {"2147483648", 10, 0},
      {"-2147483649", 11, 0},
      {"99999999999", 10, 0},
      {"$FF", 0, 255},
      {"$ffff", 0, 65535},
      {"-$10", 0, -16},
      {"$FFFFFFFF", 0, -1},
      {"$1FFFFFFFF", 10, 0},
      {"", 1, 0},
      {"   ", 4, 0},
      {"-", 2, 0},
      {"$", 2, 0},
      {"x1", 1, 0},
      {"12a", 3, 0},
      {"42 ", 3, 0},
      {"4 2", 2, 0},
      {"--1", 2, 0},
      {"1F", 2, 0},
  };
  for (const auto& c : cases) {
    // No case expects 12345, so a failed conversion must really store 0.
    int32_t v = 12345;
    EXPECT_EQ(TextToInt(StrFrom(c.text), &v), c.error) << '"' << c.text << '"';
    EXPECT_EQ(v, c.value) << '"' << c.text << '"';
  }
}

TEST(NumTextTest, RoundTrip) {
  for (int32_t v : {0, 1, -1, 9, 10, -10, 65535, -32768, 1000000007, INT32_MIN, INT32_MAX}) {
    int32_t back = 0;
    EXPECT_EQ(TextToInt(IntToText(v), &back), 0);
    EXPECT_EQ(back, v);
  }
}

}  // namespace
