// Numbers as text and back.
#pragma once

#include <stdint.h>

#include "rtl/shortstring.h"

// Decimal text, a minus sign in front of negative values, right-aligned with spaces in `width`
// characters when shorter (a longer text is never cut; width 0 or less adds nothing).
ShortString IntToText(int32_t value, int width = 0);
ShortString UIntToText(uint32_t value, int width = 0);
// Exactly `digits` (1-8) upper-case hexadecimal digits of the value's low bits.
ShortString HexToText(uint32_t value, int digits);

// Reads a whole text as a signed 32-bit number: leading blanks, an optional + or -, then
// decimal digits, or "$" and hexadecimal digits. Returns 0 and the number when the whole text
// is one; otherwise the 1-based position of the first character that does not fit (the
// position after the end when the text stops too early, the overflowing digit when the number
// leaves the range) and *value = 0.
int TextToInt(const ShortString& text, int32_t* value);
