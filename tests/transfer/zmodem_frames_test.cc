// ZMODEM frames: escaping, the three header forms and subpackets, and the header reader.
#include <gtest/gtest.h>

#include <string>

#include "comm/comm_utils.h"
#include "tests/transfer/frame_decoder.h"
#include "transfer/zmodem_frames.h"

namespace {

class FramesTest : public ::testing::Test {
 protected:
  void SetUp() override { CommUtilsInit(); }
};

std::string Escaped(ZEscaper* e, uint8_t x) {
  // Two bytes are enough: a byte goes out either as it is or as CAN (18h) and one more byte.
  uint8_t out[2];
  uint16_t n = EscapeByte(e, x, out);
  return std::string(reinterpret_cast<char*>(out), n);
}

TEST_F(FramesTest, EscapingRules) {
  struct Case {
    bool escape_controls;
    uint8_t last;
    uint8_t x;
    std::string want;
  };
  // An escaped byte goes out as 18h and the byte XOR 40h: 11h gives 18h 51h, 91h gives 18h D1h.
  // The first flag extends this from the few bytes that are escaped in any case to other control
  // bytes, such as 01h and 81h.
  const Case cases[] = {
      {false, 0, 0x10, "\x18\x50"},
      {false, 0, 0x11, "\x18\x51"},
      {false, 0, 0x13, "\x18\x53"},
      {false, 0, 0x18, "\x18\x58"},
      {false, 0, 0x90, "\x18\xd0"},
      {false, 0, 0x91, "\x18\xd1"},
      {false, 0, 0x93, "\x18\xd3"},
      {false, 0, 0x01, "\x01"},
      {false, 0, 0x7F, "\x7f"},
      {false, 0, 0xFF, "\xff"},
      {true, 0, 0x01, "\x18\x41"},
      {true, 0, 0x81, "\x18\xc1"},
      {true, 0, 0x20, " "},
      {true, 0, 0x41, "A"},
      // CR (with or without its top bit) after "@" (with or without its top bit).
      {false, '@', 0x0D, "\x18\x4d"},
      {false, 0xC0, 0x8D, "\x18\xcd"},
      {false, 'A', 0x0D, "\r"},
      {false, '@', 0x0A, "\n"},
  };
  for (const Case& c : cases) {
    ZEscaper e{c.escape_controls, c.last};
    EXPECT_EQ(Escaped(&e, c.x), c.want) << int(c.x) << " after " << int(c.last);
  }
  // The byte remembered is the one that went out, so an escaped byte never arms the CR rule.
  ZEscaper e{false, 0};
  Escaped(&e, '@');
  EXPECT_EQ(e.last_sent, '@');
  Escaped(&e, 0x10);
  // 10h went out as 18h 50h, so 50h has replaced the "@" and the CR that follows stays plain.
  EXPECT_EQ(e.last_sent, 0x50);
  EXPECT_EQ(Escaped(&e, 0x0D), "\r");
}

TEST_F(FramesTest, HexHeaderAsReceiversKnowIt) {
  ZEscaper e{};
  uint8_t out[kHexHeaderMax];
  const uint8_t zero[4] = {0, 0, 0, 0};
  uint16_t n = BuildHexHeader(&e, kZrqinit, zero, out);
  // The fourteen zeros are the type, four data bytes and the CRC-16, two digits each. The literal
  // is split after \x18 because a hex escape would take the "B" and the zeros as further digits.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), std::string("**\x18"
                                                                      "B00000000000000\r\x8a\x11"));
  // ZFIN and ZACK go without the XON.
  n = BuildHexHeader(&e, kZfin, zero, out);
  EXPECT_EQ(out[n - 1], 0x8A);
  n = BuildHexHeader(&e, kZack, zero, out);
  EXPECT_EQ(out[n - 1], 0x8A);
}

// Every header form read back by the reader, with bytes that need escaping.
TEST_F(FramesTest, HeadersReadBack) {
  const uint8_t bytes[4] = {0x18, 0x11, 0x7F, 0x93};
  // Form 0 is the hex header, 1 the binary one with CRC-16 and 2 the binary one with CRC-32, which
  // here also escapes all control bytes.
  for (int form = 0; form < 3; ++form) {
    ZEscaper e{form == 2, 0};
    uint8_t out[64];
    uint16_t n = form == 0 ? BuildHexHeader(&e, kZrpos, bytes, out)
                           : BuildBinaryHeader(&e, kZrpos, bytes, form == 2, out);
    ZHeaderReader r;
    ResetHeaderReader(&r);
    ZReadResult last = ZReadResult::kNone;
    // The noise ends with a false start, "*" and CAN before an unknown letter, which the reader
    // must drop without a result.
    for (char c : std::string("garbage*\x18x")) ASSERT_EQ(FeedHeaderByte(&r, uint8_t(c)), last);
    for (uint16_t i = 0; i < n; ++i) {
      last = FeedHeaderByte(&r, out[i]);
      if (last != ZReadResult::kNone) {
        // A hex header is complete at its last CRC digit, three bytes (CR, LF, XON) before the
        // end; a binary one at its very last byte.
        EXPECT_EQ(i, n - 1 - (form == 0 ? 3 : 0)) << "form " << form;
        break;
      }
    }
    ASSERT_EQ(last, ZReadResult::kHeader) << "form " << form;
    EXPECT_EQ(r.type, kZrpos);
    EXPECT_EQ(BytesPosition(r.header), BytesPosition(bytes));
  }
}

TEST_F(FramesTest, DamagedHeaderFailsItsCrc) {
  const uint8_t bytes[4] = {1, 2, 3, 4};
  for (int form = 0; form < 3; ++form) {
    ZEscaper e{};
    uint8_t out[64];
    uint16_t n = form == 0 ? BuildHexHeader(&e, kZdata, bytes, out)
                           : BuildBinaryHeader(&e, kZdata, bytes, form == 2, out);
    // In the hex form this is the first digit of the first data byte, "0" turned into "1" and so
    // still a valid digit; in the binary forms it is the third data byte, 3 turned into 2. Only
    // the CRC can give the damage away.
    out[6] ^= 0x01;  // a byte inside type or data
    ZHeaderReader r;
    ResetHeaderReader(&r);
    ZReadResult last = ZReadResult::kNone;
    for (uint16_t i = 0; i < n && last == ZReadResult::kNone; ++i)
      last = FeedHeaderByte(&r, out[i]);
    EXPECT_EQ(last, ZReadResult::kBadCrc) << "form " << form;
    // The reader has to return to its start state by itself, so that the next header can be read
    // without a reset.
    EXPECT_EQ(r.state, 0);
  }
}

TEST_F(FramesTest, FiveCansCancelInEveryReaderState) {
  // Prefixes that leave the reader hunting, after "*", inside a hex header and inside both
  // binary forms.
  const std::string prefixes[] = {"",
                                  "x",
                                  "*",
                                  "*\x18"
                                  "B01",
                                  "*\x18"
                                  "A\x01",
                                  "*\x18"
                                  "C\x01"};
  for (const std::string& p : prefixes) {
    ZHeaderReader r;
    ResetHeaderReader(&r);
    for (char c : p) FeedHeaderByte(&r, uint8_t(c));
    ZReadResult last = ZReadResult::kNone;
    int fed = 0;
    // The limit of 8 ends the loop if no cancel is ever reported.
    while (last == ZReadResult::kNone && fed < 8) {
      last = FeedHeaderByte(&r, 0x18);
      ++fed;
    }
    EXPECT_EQ(last, ZReadResult::kCancel) << p;
    // After "*" the first CAN might open a header, yet it counts towards the five. The CAN inside
    // the longer prefixes does not, because other bytes have followed it.
    EXPECT_EQ(fed, 5) << p;
  }
  // Four CANs and something else is no cancel.
  ZHeaderReader r;
  ResetHeaderReader(&r);
  // Eight CANs in all, but the "Z" breaks the run, so the count has to start again from nothing.
  for (char c : std::string("\x18\x18\x18\x18Z\x18\x18\x18\x18")) {
    EXPECT_EQ(FeedHeaderByte(&r, uint8_t(c)), ZReadResult::kNone);
  }
}

TEST_F(FramesTest, FlowCharactersAreSkippedInsideHeaders) {
  const uint8_t bytes[4] = {0, 0x10, 0, 0x23};
  for (int form = 0; form < 2; ++form) {
    ZEscaper e{};
    uint8_t out[64];
    uint16_t n = form == 0 ? BuildHexHeader(&e, kZrinit, bytes, out)
                           : BuildBinaryHeader(&e, kZrinit, bytes, true, out);
    std::string line;
    for (uint16_t i = 0; i < n; ++i) {
      line.push_back(char(out[i]));
      // In the hex form the three characters land between the type and the data. In the binary
      // form they land between the CAN and the 50h of the escaped 10h, so the reader must also
      // skip them in the middle of an escape.
      if (i == 5) line += "\x11\x93\x13";
    }
    ZHeaderReader r;
    ResetHeaderReader(&r);
    ZReadResult last = ZReadResult::kNone;
    for (char c : line) {
      last = FeedHeaderByte(&r, uint8_t(c));
      if (last != ZReadResult::kNone) break;
    }
    EXPECT_EQ(last, ZReadResult::kHeader) << "form " << form;
    EXPECT_EQ(r.header[3], 0x23);
  }
}

TEST_F(FramesTest, SubpacketsDecodeWithTheirEndAndCrc) {
  std::string data;
  // As 7 is odd, the first 256 steps run through all byte values, so each byte that needs escaping
  // occurs.
  for (int i = 0; i < 300; ++i) data.push_back(char(i * 7));
  // Adds a CR after "@", without and with its top bit, for the rule that depends on the byte
  // before.
  data += "@\r@\x8d";
  const uint8_t ends[] = {kZcrce, kZcrcg, kZcrcq, kZcrcw};
  for (bool crc32 : {false, true}) {
    for (uint8_t end : ends) {
      ZEscaper e{};
      // The worst case is that each data byte is escaped and takes two; the extra covers the end
      // mark and the CRC.
      std::vector<uint8_t> out(2 * data.size() + kSubpacketExtra);
      uint16_t n = BuildSubpacket(&e, reinterpret_cast<const uint8_t*>(data.data()),
                                  uint16_t(data.size()), end, crc32, out.data());
      DecodedSubpacket d = DecodeSubpacket(std::string(out.begin(), out.begin() + n), crc32);
      EXPECT_TRUE(d.complete);
      EXPECT_TRUE(d.crc_good) << int(end) << crc32;
      EXPECT_EQ(d.end, end);
      EXPECT_EQ(d.data, data);
      // `used` leaves out the XON behind a ZCRCW subpacket, so one is added there; any other
      // surplus byte would make the counts differ.
      EXPECT_EQ(d.used + (end == kZcrcw ? 1 : 0), n) << "XON only after ZCRCW";
    }
  }
}

}  // namespace
