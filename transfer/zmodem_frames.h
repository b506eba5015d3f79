// ZMODEM on the wire: frame types, the escaping of bytes, hex and binary headers, data
// subpackets, and the header reader. Pure byte work on caller-supplied buffers: nothing here
// touches the port, so the builders and the reader are tested (and fuzzed) on their own.
#pragma once

#include <stdint.h>

// Frame types.
constexpr uint8_t kZrqinit = 0;
constexpr uint8_t kZrinit = 1;
constexpr uint8_t kZack = 3;
constexpr uint8_t kZfile = 4;
constexpr uint8_t kZskip = 5;
constexpr uint8_t kZnak = 6;
constexpr uint8_t kZabort = 7;
constexpr uint8_t kZfin = 8;
constexpr uint8_t kZrpos = 9;
constexpr uint8_t kZdata = 10;
constexpr uint8_t kZeof = 11;
constexpr uint8_t kZcrc = 13;
constexpr uint8_t kZchallenge = 14;
constexpr uint8_t kZcan = 16;
constexpr uint8_t kZcommand = 18;

// Special characters.
constexpr uint8_t kZpad = '*';
constexpr uint8_t kZdle = 0x18;   // also CAN
constexpr uint8_t kZbin = 'A';    // binary header, CRC-16
constexpr uint8_t kZhex = 'B';    // hex header (always CRC-16)
constexpr uint8_t kZbin32 = 'C';  // binary header, CRC-32
constexpr uint8_t kZcrce = 'h';   // end of frame, header follows
constexpr uint8_t kZcrcg = 'i';   // frame goes on, no answer wanted
constexpr uint8_t kZcrcq = 'j';   // frame goes on, ZACK wanted
constexpr uint8_t kZcrcw = 'k';   // end of frame, ZACK wanted
constexpr uint8_t kZrub0 = 'l';   // 7Fh
constexpr uint8_t kZrub1 = 'm';   // FFh
constexpr uint8_t kXon = 0x11;
constexpr uint8_t kXoff = 0x13;

// ZRINIT capability bits in ZF0 (header byte 3).
constexpr uint8_t kCanFc32 = 0x20;
constexpr uint8_t kEscCtl = 0x40;
// ZFILE conversion option in ZF0: resume an interrupted file.
constexpr uint8_t kZcresum = 3;

// The residue a good CRC-32 frame leaves in the register.
constexpr uint32_t kCrc32Residue = 0xDEBB20E3u;

// Header bytes ZP0-ZP3 of a position, low byte first.
void PositionBytes(uint32_t position, uint8_t bytes[4]);
uint32_t BytesPosition(const uint8_t bytes[4]);

// ---- Sending ----
// Escaping state: whether every control character is escaped, and the byte sent last (for the
// rule that CR after "@" is escaped).
struct ZEscaper {
  bool escape_controls;
  uint8_t last_sent;
};
// Appends x, escaped as needed, at out; returns the bytes written (1 or 2).
uint16_t EscapeByte(ZEscaper* escaper, uint8_t x, uint8_t* out);

// Longest encodings.
constexpr uint16_t kHexHeaderMax = 22;
constexpr uint16_t kBinaryHeaderMax = 3 + 2 * 9;
// A subpacket of n data bytes needs at most 2n + this.
constexpr uint16_t kSubpacketExtra = 2 + 2 * 4 + 1;

// "**" ZDLE "B", type and four bytes and the CRC-16 in lower-case hex, CR, LF|80h and, except
// after ZFIN and ZACK, XON. Hex headers never pass through the escaper, but they are what was
// sent last: the escaper's last byte follows them.
uint16_t BuildHexHeader(ZEscaper* escaper, uint8_t type, const uint8_t bytes[4], uint8_t* out);
// "*" ZDLE, "C" or "A", then type, four bytes and the CRC (CRC-32 inverted, low byte first;
// CRC-16 high byte first), escaped.
uint16_t BuildBinaryHeader(ZEscaper* escaper, uint8_t type, const uint8_t bytes[4], bool crc32,
                           uint8_t* out);
// The data escaped, ZDLE and the end character, the CRC over the data and the end character
// (escaped); XON after a ZCRCW end.
uint16_t BuildSubpacket(ZEscaper* escaper, const uint8_t* data, uint16_t length, uint8_t end,
                        bool crc32, uint8_t* out);

// ---- Receiving headers ----
enum class ZReadResult : uint8_t { kNone, kHeader, kBadCrc, kCancel };

// Reader states: 0 hunting for "*", 1 after "*", 2 after ZDLE, 3 binary CRC-16, 4 binary
// CRC-32, 5 hex.
struct ZHeaderReader {
  uint8_t state;
  bool hex_pending;
  uint8_t hex_high;
  bool zdle_pending;
  uint8_t index;
  uint8_t can_count;
  uint8_t bytes[9];  // type, ZP0-ZP3, CRC
  // The last good header.
  uint8_t type;
  uint8_t header[4];
};
void ResetHeaderReader(ZHeaderReader* reader);
// Feeds one received byte. kHeader: reader->type and reader->header hold it; kBadCrc: a header
// failed its check and the hunt starts again; kCancel: the sender was cancelled by CANs.
ZReadResult FeedHeaderByte(ZHeaderReader* reader, uint8_t byte);
