/*
 * Converts 32-bit integers to decimal or hexadecimal text and parses such text back. Both decimal
 * writers pass Build a magnitude and a separate sign, so signed and unsigned values share one
 * digit loop. Parsing likewise collects an unsigned magnitude and applies the sign last.
 */
#include "rtl/numtext.h"

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

// Digits of the magnitude, then the sign, then the padding: the text is built from the right.
ShortString Build(uint32_t magnitude, bool negative, int width) {
  char digits[12];
  int n = 0;
  do {
    digits[n++] = char('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) digits[n++] = '-';
  ShortString s;
  s.len = 0;
  if (width > kShortStringMax) width = kShortStringMax;
  for (int pad = width - n; pad > 0; --pad) StrAppendChar(s, ' ');
  while (n > 0) StrAppendChar(s, digits[--n]);
  return s;
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  // Not below either base, so TextToInt needs just one comparison to reject it.
  return 99;
}

}  // namespace

ShortString IntToText(int32_t value, int width) {
  bool negative = value < 0;
  // Negated as unsigned, because the magnitude of -2147483648 does not fit an int32_t.
  uint32_t magnitude = negative ? 0u - uint32_t(value) : uint32_t(value);
  return Build(magnitude, negative, width);
}

ShortString UIntToText(uint32_t value, int width) {
  return Build(value, false, width);
}

ShortString HexToText(uint32_t value, int digits) {
  if (digits < 1) digits = 1;
  if (digits > 8) digits = 8;
  ShortString s;
  s.len = uint8_t(digits);
  // Fills from the right, dropping higher digits: 0x1234 with 2 digits gives "34".
  for (int i = digits - 1; i >= 0; --i) {
    s.chars[i] = kHexDigits[value & 15];
    value >>= 4;
  }
  return s;
}

int TextToInt(const ShortString& text, int32_t* value) {
  *value = 0;
  int i = 0;
  int n = text.len;
  while (i < n && text.chars[i] == ' ') ++i;
  bool negative = false;
  if (i < n && (text.chars[i] == '+' || text.chars[i] == '-')) {
    negative = text.chars[i] == '-';
    ++i;
  }
  uint32_t base = 10;
  if (i < n && text.chars[i] == '$') {
    base = 16;
    ++i;
  }
  if (i >= n) return i + 1;
  // Decimal numbers must stay within the signed range; a hexadecimal one may use all 32 bits
  // (so $FFFFFFFF is -1).
  uint32_t limit = base == 16 ? 0xFFFFFFFFu : (negative ? 0x80000000u : 0x7FFFFFFFu);
  uint32_t magnitude = 0;
  for (; i < n; ++i) {
    int d = DigitValue(text.chars[i]);
    if (d >= int(base)) return i + 1;
    // Tested before multiplying, so the product cannot wrap. For "2147483648" the last digit
    // fails, as 214748364 > (2147483647 - 8) / 10 = 214748363, and 10 is returned; after a minus
    // sign the limit is one higher and it passes.
    if (magnitude > (limit - uint32_t(d)) / base) return i + 1;
    magnitude = magnitude * base + uint32_t(d);
  }
  *value = int32_t(negative ? 0u - magnitude : magnitude);
  return 0;
}
