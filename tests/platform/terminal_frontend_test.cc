// The terminal front end's pieces: terminal input to BIOS keys, code page 437 to Unicode, and
// the drawing of a text page. (tests/door/test_demo_terminal.py runs the whole front end under
// a pseudo-terminal against a real terminal emulator.)
#include "platform/host/terminal_frontend.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// One decoding case: the bytes go in with a single call and must come out as these BIOS key words
// in this order. The scan code is in the high byte and the character in the low one, so 1E61h is
// the A key giving 'a'.
struct InputCase {
  std::string bytes;
  std::vector<uint16_t> keys;
  uint8_t flags;  // of the last key
};

TEST(TerminalInputTest, KeysAndSequences) {
  // The number after the semicolon in a sequence is one more than the modifier bits: 2 is Shift, 3
  // Alt and 5 Ctrl, expected here as BIOS flags 02h, 08h and 04h. An unknown sequence such as ESC
  // [99~ is dropped whole, and the x behind it still decodes.
  for (const InputCase& c : std::vector<InputCase>{
           {"a", {0x1E61}, 0},
           {"A", {0x1E41}, 0},
           {"7", {0x0837}, 0},
           {" ", {0x3920}, 0},
           {"\r", {0x1C0D}, 0},
           {"\n", {0x1C0D}, 0},
           {"\x7f", {0x0E08}, 0},
           {"\t", {0x0F09}, 0},
           {"\x01", {0x1E01}, 0x04},
           {"\x1b[A\x1b[B\x1b[C\x1b[D", {0x4800, 0x5000, 0x4D00, 0x4B00}, 0},
           {"\x1bOA\x1bOH\x1bOF", {0x4800, 0x4700, 0x4F00}, 0},
           {"\x1b[H\x1b[F\x1b[1~\x1b[4~", {0x4700, 0x4F00, 0x4700, 0x4F00}, 0},
           {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {0x5200, 0x5300, 0x4900, 0x5100}, 0},
           {"\x1bOP\x1bOQ\x1bOR\x1bOS", {0x3B00, 0x3C00, 0x3D00, 0x3E00}, 0},
           {"\x1b[15~\x1b[17~\x1b[21~", {0x3F00, 0x4000, 0x4400}, 0},
           {"\x1b[23~\x1b[24~", {0x8500, 0x8600}, 0},
           {"\x1b[1;2A", {0x4800}, 0x02},
           {"\x1b[1;2P", {0x5400}, 0x02},
           {"\x1b[15;5~", {0x6200}, 0x04},
           {"\x1b[1;5D", {0x7300}, 0x04},
           {"\x1b[1;3C", {0x4D00}, 0x08},
           {"\x1b[Z", {0x0F00}, 0x02},
           {"\x1bz", {0x2C00}, 0x08},
           {"\x1b"
            "1",
            {0x7800},
            0x08},
           {"\x1b\x1b[A", {0x011B, 0x4800}, 0},
           {"\x1b[99~x", {0x2D78}, 0},
           {"\xc3\xa9", {0x0082}, 0},
           {"\xe2\x96\x91", {0x00B0}, 0},
       }) {
    // The decoder takes what it has used out of the string, hence the copy; false means that more
    // bytes may follow.
    std::string in = c.bytes;
    std::vector<TerminalKey> keys = DecodeTerminalInput(in, false);
    std::vector<uint16_t> codes;
    for (const TerminalKey& k : keys) codes.push_back(k.bios_key);
    EXPECT_EQ(codes, c.keys) << c.bytes;
    EXPECT_TRUE(in.empty()) << c.bytes;
    if (!keys.empty()) EXPECT_EQ(keys.back().shift_flags, c.flags) << c.bytes;
  }
}

TEST(TerminalInputTest, AnIncompleteSequenceWaitsUnlessInputHasStopped) {
  for (std::string start : {"\x1b", "\x1b[", "\x1b[1;", "\x1bO", "\xe2\x96"}) {
    std::string in = start;
    EXPECT_TRUE(DecodeTerminalInput(in, false).empty()) << start;
    // Unfinished bytes must stay in place so that the next read can be appended to them.
    EXPECT_EQ(in, start);
  }
  std::string in = "\x1b";
  std::vector<TerminalKey> keys = DecodeTerminalInput(in, true);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].bios_key, 0x011B);
  in = "\x1b[";
  keys = DecodeTerminalInput(in, true);
  // With no more input to come, ESC [ falls apart into the Esc key and a plain '['.
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].bios_key, 0x011B);
  EXPECT_EQ(keys[1].bios_key, 0x1A5B);
}

TEST(TerminalInputTest, CtrlCIsTheBreakKey) {
  std::string in = "\x03";
  std::vector<TerminalKey> keys = DecodeTerminalInput(in, false);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_TRUE(keys[0].ctrl_break);
}

TEST(Cp437Test, GlyphsOfTheTextScreen) {
  EXPECT_EQ(Cp437ToUnicode(0), 0x20u);
  EXPECT_EQ(Cp437ToUnicode(1), 0x263Au);
  EXPECT_EQ(Cp437ToUnicode(4), 0x2666u);
  EXPECT_EQ(Cp437ToUnicode('A'), uint32_t('A'));
  EXPECT_EQ(Cp437ToUnicode(0x7F), 0x2302u);
  EXPECT_EQ(Cp437ToUnicode(0x82), 0x00E9u);
  EXPECT_EQ(Cp437ToUnicode(0xC9), 0x2554u);
  EXPECT_EQ(Cp437ToUnicode(0xFA), 0x00B7u);
  EXPECT_EQ(Cp437ToUnicode(0xFE), 0x25A0u);
  std::set<uint32_t> seen;
  // Code 0 is left out because it is drawn as a blank, like 20h.
  for (int c = 1; c < 256; ++c) seen.insert(Cp437ToUnicode(uint8_t(c)));
  EXPECT_EQ(seen.size(), 255u);
  EXPECT_EQ(Utf8(0x2554), "\xe2\x95\x94");
  EXPECT_EQ(Utf8(0xE9), "\xc3\xa9");
}

TEST(RenderTest, ColoursAndCursor) {
  // Cells are character and attribute pairs. 1Eh is yellow (93) on blue (44), and B shares it, so
  // no colour sequence comes between A and B. The cursor's row 1, column 0 becomes 2;1 because the
  // terminal counts from one.
  const uint8_t cells[] = {'A', 0x1E, 'B', 0x1E, 0xC9, 0x8C, ' ', 0x07};
  std::string page = RenderTextPage(cells, 2, 2, 1, 0);
  EXPECT_EQ(page,
            "\x1b[?25l\x1b[H\x1b[0;93;44mAB\x1b[0m\r\n\x1b[0;91;40;5m\xe2\x95\x94\x1b[0;37;40m "
            "\x1b[0m\x1b[2;1H\x1b[?25h");
}

}  // namespace
