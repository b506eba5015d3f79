// Short strings: Pascal positions and the 255-character cut of every growing operation.
#include "rtl/shortstring.h"

#include <gtest/gtest.h>

#include <string>

#include "rtl/numtext.h"
#include "tests/rtl/short_text.h"

namespace {

// Runs each short-string operation and compares its result, turned into a std::string, with an
// expected text. Short builds the inputs, and Std copies exactly len bytes, so zero bytes would
// survive the comparison. The growing operations share one table of functions, each of which
// builds its own strings and returns the result. The other tests go through positions or pairs of
// texts, and build a new string for each case where the operation changes it.
std::string Std(const ShortString& s) {
  return std::string(s.chars, s.len);
}

// A text of n characters where every position is recognisable: 'a' + position mod 26.
std::string Letters(int n, char first = 'a') {
  std::string s;
  // The pattern repeats every 26 characters, so Letters(300) cut at 255 equals Letters(255).
  // Starting one text at 'a' and another at 'A' shows where two joined texts meet.
  for (int i = 0; i < n; ++i) s += char(first + i % 26);
  return s;
}

struct GrowCase {
  const char* name;
  ShortString (*grow)();
  std::string expected;
};

// Each case builds beyond 255 characters; the model says what must survive.
const GrowCase kGrowCases[] = {
    {"assign a long C text",
     [] {
       ShortString s;
       std::string t = Letters(300);
       StrAssign(s, t.c_str());
       return s;
     },
     Letters(255)},
    {"assign long bytes",
     [] {
       ShortString s;
       // One byte over the limit: a length merely reduced to eight bits would come out as 0, not
       // 255.
       std::string t = Letters(256);
       StrAssignBytes(s, t.data(), 256);
       return s;
     },
     Letters(255)},
    {"append a short string",
     [] {
       ShortString s = Short(Letters(200));
       StrAppend(s, Short(Letters(100, 'A')));
       return s;
     },
     Letters(200) + Letters(55, 'A')},
    {"append a C text",
     [] {
       ShortString s = Short(Letters(250));
       StrAppend(s, "0123456789");
       return s;
     },
     Letters(250) + "01234"},
    {"append bytes",
     [] {
       ShortString s = Short(Letters(254));
       StrAppendBytes(s, "XYZ", 3);
       return s;
     },
     Letters(254) + "X"},
    {"append a character to a full text",
     [] {
       ShortString s = Short(Letters(255));
       StrAppendChar(s, '!');
       return s;
     },
     Letters(255)},
    {"append a character to 254",
     [] {
       ShortString s = Short(Letters(254));
       StrAppendChar(s, '!');
       return s;
     },
     Letters(254) + "!"},
    {"append to itself",
     [] {
       ShortString s = Short(Letters(200));
       // Source and destination are the same object, so the source's length changes with the
       // result. Only 55 of the 200 characters fit, and they must be the old first 55.
       StrAppend(s, s);
       return s;
     },
     Letters(200) + Letters(55)},
    {"concatenate", [] { return StrConcat(Short(Letters(128)), Short(Letters(128, 'A'))); },
     Letters(128) + Letters(127, 'A')},
    {"insert in the middle pushes the tail out",
     [] {
       ShortString s = Short(Letters(250));
       // Ten characters stay in front and ten go in, which leaves room for 235 of the 240 behind
       // them; the last five are lost.
       StrInsert(Short("0123456789"), s, 11);
       return s;
     },
     Letters(10) + "0123456789" + Letters(250).substr(10, 235)},
    {"insert longer than the room left",
     [] {
       ShortString s = Short(Letters(100));
       // 50 characters in front and 200 inserted leave room for 5 of the 50 that followed.
       StrInsert(Short(Letters(200, 'A')), s, 51);
       return s;
     },
     Letters(50) + Letters(200, 'A') + Letters(100).substr(50, 5)},
    {"insert at the end",
     [] {
       ShortString s = Short(Letters(250));
       StrInsert(Short("0123456789"), s, 251);
       return s;
     },
     Letters(250) + "01234"},
    {"insert itself",
     [] {
       ShortString s = Short(Letters(150));
       // The characters to insert are the ones that have to move. The result, 150 characters and
       // then the old first 105, comes out only if the source is not overwritten midway.
       StrInsert(s, s, 1);
       return s;
     },
     Letters(150) + Letters(105)},
    {"repeat", [] { return StrRepeat('*', 300); }, std::string(255, '*')},
    {"number padded to a huge width", [] { return IntToText(-7, 400); },
     std::string(253, ' ') + "-7"},
};

TEST(ShortStringTest, EveryGrowingOperationCutsAt255) {
  for (const GrowCase& c : kGrowCases) {
    ShortString s = c.grow();
    EXPECT_LE(s.len, 255) << c.name;
    EXPECT_EQ(Std(s), c.expected) << c.name;
  }
}

TEST(ShortStringTest, CopyFollowsPascalPositions) {
  ShortString s = Short("Hello, world");
  // An index below 1 counts as 1 without shortening the count, so {-5, 2} gives "He". A count past
  // the end takes what is there; an index past the end, or a count of zero or less, gives an empty
  // text.
  struct {
    int index, count;
    const char* expected;
  } cases[] = {
      {1, 5, "Hello"},
      {8, 5, "world"},
      {8, 100, "world"},
      {12, 1, "d"},
      {13, 1, ""},
      {200, 5, ""},
      {0, 3, "Hel"},
      {-5, 2, "He"},
      {3, 0, ""},
      {3, -2, ""},
      {1, 255, "Hello, world"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Std(StrCopy(s, c.index, c.count)), c.expected) << c.index << "," << c.count;
  }
}

TEST(ShortStringTest, DeleteFollowsPascalPositions) {
  // Unlike StrCopy, an index below 1 is not moved up: {0, 2} deletes nothing.
  struct {
    int index, count;
    const char* expected;
  } cases[] = {
      {1, 1, "bcdef"},  {3, 2, "abef"},   {4, 100, "abc"},  {6, 1, "abcde"},
      {7, 1, "abcdef"}, {0, 2, "abcdef"}, {2, 0, "abcdef"}, {2, -1, "abcdef"},
  };
  for (const auto& c : cases) {
    ShortString s = Short("abcdef");
    StrDelete(s, c.index, c.count);
    EXPECT_EQ(Std(s), c.expected) << c.index << "," << c.count;
  }
}

TEST(ShortStringTest, InsertPositions) {
  // An index out of range goes to the nearer end: -3 acts as 1, and 9 acts as 4, the position
  // after the last character.
  struct {
    int index;
    const char* expected;
  } cases[] = {{1, "XYabc"}, {2, "aXYbc"}, {4, "abcXY"}, {9, "abcXY"}, {0, "XYabc"}, {-3, "XYabc"}};
  for (const auto& c : cases) {
    ShortString s = Short("abc");
    StrInsert(Short("XY"), s, c.index);
    EXPECT_EQ(Std(s), c.expected) << c.index;
  }
}

TEST(ShortStringTest, PosFindsTheFirstOccurrence) {
  ShortString s = Short("abcabcab");
  EXPECT_EQ(StrPos(Short("abc"), s), 1);
  EXPECT_EQ(StrPos(Short("cab"), s), 3);
  // This match covers positions 3 to 8, so the search must also try the last start at which the
  // pattern still fits.
  EXPECT_EQ(StrPos("cabcab", s), 3);
  EXPECT_EQ(StrPos("bcab", s), 2);
  EXPECT_EQ(StrPos("abcd", s), 0);
  EXPECT_EQ(StrPos("", s), 0);
  EXPECT_EQ(StrPos("abcabcabc", s), 0);
  EXPECT_EQ(StrPosChar('c', s), 3);
  EXPECT_EQ(StrPosChar('z', s), 0);
  // Zero bytes are ordinary characters.
  ShortString z = Short(std::string("a\0b", 3));
  EXPECT_EQ(StrPos(Short(std::string("\0b", 2)), z), 2);
}

TEST(ShortStringTest, CompareIsUnsignedBytewiseWithPrefixesFirst) {
  struct {
    std::string a, b;
    int sign;
  } cases[] = {
      {"abc", "abc", 0},
      {"abc", "abd", -1},
      {"abc", "ab", 1},
      {"", "a", -1},
      {"\x80", "\x7f", 1},
      {"A", "a", -1},
      {std::string("a\0", 2), "a", 1},
  };
  for (const auto& c : cases) {
    int r = StrCompare(Short(c.a), Short(c.b));
    // Only the sign of StrCompare's result counts, so it is reduced to -1, 0 or 1 first.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    EXPECT_EQ(StrEqual(Short(c.a), Short(c.b)), c.sign == 0);
  }
  EXPECT_TRUE(StrEqual(Short("abc"), "abc"));
  EXPECT_FALSE(StrEqual(Short("abc"), "abcd"));
  EXPECT_FALSE(StrEqual(Short("abc"), "ab"));
}

TEST(ShortStringTest, UpperCaseChangesOnlyAsciiLetters) {
  // The characters '@', '`' and '{' sit right beside the letter ranges, where a wrong bound would
  // show.
  ShortString s = Short("abz AZ 09 {}`@ \x84\x94\x81");
  EXPECT_EQ(Std(StrUpperCase(s)), "ABZ AZ 09 {}`@ \x84\x94\x81");
  EXPECT_EQ(UpCase('q'), 'Q');
  EXPECT_EQ(UpCase('~'), '~');
}

TEST(ShortStringTest, CharAtAndConversion) {
  ShortString s = Short("xyz");
  EXPECT_EQ(StrCharAt(s, 1), 'x');
  EXPECT_EQ(StrCharAt(s, 3), 'z');
  EXPECT_EQ(StrCharAt(s, 0), 0);
  EXPECT_EQ(StrCharAt(s, 4), 0);
  char buf[3];
  // Three bytes hold two characters and the closing zero, so 'z' is dropped.
  StrToC(s, buf, sizeof buf);
  EXPECT_STREQ(buf, "xy");
  StrTruncate(s, 1);
  EXPECT_EQ(Std(s), "x");
  // Truncating beyond the present length must not lengthen the text.
  StrTruncate(s, 10);
  EXPECT_EQ(Std(s), "x");
}

}  // namespace
