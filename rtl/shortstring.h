// Short strings: a length byte and up to 255 characters (code page 437 bytes, any value, zero
// included). Every text of the programs is one. Positions are 1-based as in Pascal, and every
// operation cuts what would grow past 255 characters instead of failing.
//
// A ShortString is a plain 256-byte record: copy it with =, compare it with StrEqual /
// StrCompare. Characters beyond `len` are undefined.
#pragma once

#include <stdint.h>

constexpr int kShortStringMax = 255;

struct ShortString {
  uint8_t len;
  char chars[kShortStringMax];
};
static_assert(sizeof(ShortString) == 256, "a short string is a length byte and 255 characters");

// ---- Building ----
// From an ASCIIZ text (cut at 255), from `count` bytes (zeros allowed), from one character.
void StrAssign(ShortString& s, const char* text);
void StrAssignBytes(ShortString& s, const char* bytes, int count);
void StrAssignChar(ShortString& s, char c);
ShortString StrFrom(const char* text);
void StrClear(ShortString& s);
// `count` copies of a character (0 to 255).
ShortString StrRepeat(char c, int count);

// ---- Growing (all cut at 255) ----
void StrAppend(ShortString& s, const ShortString& tail);
void StrAppend(ShortString& s, const char* tail);
void StrAppendBytes(ShortString& s, const char* bytes, int count);
void StrAppendChar(ShortString& s, char c);
ShortString StrConcat(const ShortString& a, const ShortString& b);
// Inserts `source` before position `index` of `s`: index below 1 counts as 1, index past the
// end appends. What is pushed past 255 is lost (the tail of s first).
void StrInsert(const ShortString& source, ShortString& s, int index);

// ---- Taking apart ----
// `count` characters from position `index`: an index past the end gives an empty text, an
// index below 1 counts as 1, a count past the end stops at the end.
ShortString StrCopy(const ShortString& s, int index, int count);
// Removes `count` characters from position `index`; an index outside 1..len does nothing.
void StrDelete(ShortString& s, int index, int count);
// Cuts to at most `length` characters.
void StrTruncate(ShortString& s, int length);

// ---- Looking ----
// Position of the first occurrence of `sub` in `s`, 0 when there is none or `sub` is empty.
int StrPos(const ShortString& sub, const ShortString& s);
int StrPos(const char* sub, const ShortString& s);
int StrPosChar(char c, const ShortString& s);
// Character at a 1-based position, 0 outside the text.
char StrCharAt(const ShortString& s, int index);
// Byte-wise unsigned order, a text before every longer text that it begins: <0, 0, >0.
int StrCompare(const ShortString& a, const ShortString& b);
bool StrEqual(const ShortString& a, const ShortString& b);
bool StrEqual(const ShortString& a, const char* b);

// ---- Case ----
// Only a-z change; other bytes (code page 437 letters included) stay.
char UpCase(char c);
ShortString StrUpperCase(const ShortString& s);

// ---- Conversion ----
// Copies into an ASCIIZ buffer of `capacity` bytes (cut to capacity - 1 characters).
void StrToC(const ShortString& s, char* out, int capacity);
