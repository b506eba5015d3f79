/*
 * Implements the length-prefixed strings on plain arrays, with no allocation and no terminating
 * zero. Builders and editors clamp counts to the free room before copying and then set len, so len
 * stays within 0 to 255 and matches the bytes written. Most assigning and appending goes through
 * StrAssignBytes and StrAppendBytes, while both StrPos forms share Find. Searches and comparisons
 * stop at len because the bytes beyond it are undefined.
 */
#include "rtl/shortstring.h"

#include <stddef.h>

namespace {

// Unbounded, so the text must end in a zero; the result may exceed 255.
int CLength(const char* text) {
  int n = 0;
  while (text[n] != 0) ++n;
  return n;
}

int Room(const ShortString& s) {
  return kShortStringMax - s.len;
}

}  // namespace

void StrAssignBytes(ShortString& s, const char* bytes, int count) {
  if (count < 0) count = 0;
  if (count > kShortStringMax) count = kShortStringMax;
  // The source may lie inside s itself.
  __builtin_memmove(s.chars, bytes, size_t(count));
  s.len = uint8_t(count);
}

void StrAssign(ShortString& s, const char* text) {
  // Stops at 255 characters, so a longer text is not scanned to its end.
  int n = 0;
  while (n < kShortStringMax && text[n] != 0) ++n;
  StrAssignBytes(s, text, n);
}

void StrAssignChar(ShortString& s, char c) {
  s.chars[0] = c;
  s.len = 1;
}

ShortString StrFrom(const char* text) {
  ShortString s;
  StrAssign(s, text);
  return s;
}

void StrClear(ShortString& s) {
  s.len = 0;
}

ShortString StrRepeat(char c, int count) {
  ShortString s;
  if (count < 0) count = 0;
  if (count > kShortStringMax) count = kShortStringMax;
  __builtin_memset(s.chars, c, size_t(count));
  s.len = uint8_t(count);
  return s;
}

void StrAppendBytes(ShortString& s, const char* bytes, int count) {
  if (count < 0) count = 0;
  if (count > Room(s)) count = Room(s);
  __builtin_memmove(s.chars + s.len, bytes, size_t(count));
  s.len = uint8_t(s.len + count);
}

void StrAppend(ShortString& s, const ShortString& tail) {
  StrAppendBytes(s, tail.chars, tail.len);
}

void StrAppend(ShortString& s, const char* tail) {
  int n = 0;
  while (n < kShortStringMax && tail[n] != 0) ++n;
  StrAppendBytes(s, tail, n);
}

void StrAppendChar(ShortString& s, char c) {
  // A full string silently drops the character.
  if (s.len < kShortStringMax) s.chars[s.len++] = c;
}

ShortString StrConcat(const ShortString& a, const ShortString& b) {
  ShortString s = a;
  StrAppend(s, b);
  return s;
}

void StrInsert(const ShortString& source, ShortString& s, int index) {
  if (index < 1) index = 1;
  // One past the last character is a valid place and means append.
  if (index > s.len + 1) index = s.len + 1;
  int at = index - 1;
  // Work on a copy: source may be s itself.
  ShortString src = source;
  int moved = src.len;
  // The inserted text takes the room first, and the tail of s gets what is left. With 250
  // characters in s, 10 inserted at 241 all fit, but only 5 of the 10 characters behind them
  // survive.
  if (moved > kShortStringMax - at) moved = kShortStringMax - at;
  int tail = s.len - at;
  if (tail > kShortStringMax - at - moved) tail = kShortStringMax - at - moved;
  // The tail must move before the source is copied in, or it would be overwritten.
  __builtin_memmove(s.chars + at + moved, s.chars + at, size_t(tail));
  __builtin_memcpy(s.chars + at, src.chars, size_t(moved));
  s.len = uint8_t(at + moved + tail);
}

ShortString StrCopy(const ShortString& s, int index, int count) {
  ShortString r;
  r.len = 0;
  // The count is not reduced to match: index -1 with count 2 still gives the first two characters.
  if (index < 1) index = 1;
  if (index > s.len || count <= 0) return r;
  // Comparing count with what remains avoids index + count, which could overflow for a huge count.
  // From "abcdef", index 4 and count 10 give "def".
  int available = s.len - index + 1;
  if (count > available) count = available;
  __builtin_memcpy(r.chars, s.chars + index - 1, size_t(count));
  r.len = uint8_t(count);
  return r;
}

void StrDelete(ShortString& s, int index, int count) {
  if (index < 1 || index > s.len || count <= 0) return;
  int available = s.len - index + 1;
  if (count >= available) {
    s.len = uint8_t(index - 1);
    return;
  }
  // Closes the gap, source and target possibly overlapping: deleting 3 at position 2 of "abcdef"
  // moves "ef" down and leaves "aef".
  __builtin_memmove(s.chars + index - 1, s.chars + index - 1 + count, size_t(available - count));
  s.len = uint8_t(s.len - count);
}

void StrTruncate(ShortString& s, int length) {
  if (length < 0) length = 0;
  // Never lengthens, since that would expose undefined characters.
  if (length < s.len) s.len = uint8_t(length);
}

namespace {

int Find(const char* sub, int sub_len, const ShortString& s) {
  if (sub_len == 0 || sub_len > s.len) return 0;
  // Tries each start where sub still fits, so no byte beyond len is read; "ana" in "banana" gives
  // 2.
  for (int i = 0; i + sub_len <= s.len; ++i) {
    int k = 0;
    while (k < sub_len && s.chars[i + k] == sub[k]) ++k;
    if (k == sub_len) return i + 1;
  }
  return 0;
}

}  // namespace

int StrPos(const ShortString& sub, const ShortString& s) {
  return Find(sub.chars, sub.len, s);
}

int StrPos(const char* sub, const ShortString& s) {
  // A sub longer than 255 characters needs no special case, as Find returns 0 when it exceeds
  // s.len.
  return Find(sub, CLength(sub), s);
}

int StrPosChar(char c, const ShortString& s) {
  for (int i = 0; i < s.len; ++i) {
    if (s.chars[i] == c) return i + 1;
  }
  return 0;
}

char StrCharAt(const ShortString& s, int index) {
  // A 0 result is ambiguous when the text itself contains zero bytes.
  return (index >= 1 && index <= s.len) ? s.chars[index - 1] : char(0);
}

int StrCompare(const ShortString& a, const ShortString& b) {
  int n = a.len < b.len ? a.len : b.len;
  for (int i = 0; i < n; ++i) {
    // Without the cast, bytes from 128 up would sort before letters wherever char is signed.
    uint8_t x = uint8_t(a.chars[i]);
    uint8_t y = uint8_t(b.chars[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.len == b.len ? 0 : (a.len < b.len ? -1 : 1);
}

bool StrEqual(const ShortString& a, const ShortString& b) {
  return StrCompare(a, b) == 0;
}

bool StrEqual(const ShortString& a, const char* b) {
  int n = CLength(b);
  // Checking lengths first also makes a text containing a zero byte unequal to every ASCIIZ text.
  if (n != a.len) return false;
  for (int i = 0; i < n; ++i) {
    if (a.chars[i] != b[i]) return false;
  }
  return true;
}

char UpCase(char c) {
  return (c >= 'a' && c <= 'z') ? char(c - 32) : c;
}

ShortString StrUpperCase(const ShortString& s) {
  ShortString r;
  r.len = s.len;
  for (int i = 0; i < s.len; ++i) r.chars[i] = UpCase(s.chars[i]);
  return r;
}

void StrToC(const ShortString& s, char* out, int capacity) {
  if (capacity <= 0) return;
  // Capacity includes the terminator: "abcdef" into 4 bytes gives "abc" and a zero.
  int n = s.len < capacity - 1 ? s.len : capacity - 1;
  __builtin_memcpy(out, s.chars, size_t(n));
  out[n] = 0;
}
