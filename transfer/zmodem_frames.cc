/*
 * Turns ZMODEM headers and data into line bytes and picks headers out of a received byte stream.
 * The builders run the CRC over the raw bytes while EscapeByte writes each one, and its choice
 * depends on the byte sent before, so everything sent on one line has to go through the same
 * ZEscaper in wire order. In the other direction, FeedHeaderByte keeps a partial header in
 * ZHeaderReader between calls, moving from the hunt into a hex or binary body. Complete then
 * checks the CRC and publishes the type and bytes only if it holds. No output size is checked, so
 * the caller must provide room for the longest encoding.
 */
#include "transfer/zmodem_frames.h"

#include "comm/comm_utils.h"

namespace {

const char kHexDigits[] = "0123456789abcdef";
constexpr uint8_t kCan = 0x18;
// Consecutive CANs that cancel: a CAN arriving with this many already counted.
constexpr uint8_t kCancelCount = 4;

constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kLf = 0x0A;

// DLE, XON and XOFF count with or without the high bit; 0x18 is listed because a bare one would
// read as ZDLE.
bool AlwaysEscaped(uint8_t x) {
  switch (x) {
    case 0x10:
    case 0x11:
    case 0x13:
    case 0x18:
    case 0x90:
    case 0x91:
    case 0x93:
      return true;
    default:
      return false;
  }
}

uint16_t Crc16Finish(uint16_t crc) {
  return Crc16Update(0, Crc16Update(0, crc));
}

uint16_t PutHex(uint8_t value, uint8_t* out) {
  out[0] = uint8_t(kHexDigits[value >> 4]);
  out[1] = uint8_t(kHexDigits[value & 15]);
  return 2;
}

// Reports no error: a character outside 0-9 and a-f counts as 0, and the header's CRC is left to
// decide.
int HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

// Ignoring the high bit makes 0x91 and 0x93 match too. Bare ones inside a binary header can be
// dropped because EscapeByte sends the real values escaped, 0x11 as ZDLE 0x51.
bool IsFlowChar(uint8_t c) {
  uint8_t low = uint8_t(c & 0x7F);
  return low == kXon || low == kXoff;
}

// The header's CRC over type and four bytes followed by its received CRC bytes.
bool HeaderCrcGood(const ZHeaderReader* r, bool crc32) {
  if (crc32) {
    uint32_t crc = 0xFFFFFFFFu;
    for (int i = 0; i < 9; ++i) crc = Crc32Update(r->bytes[i], crc);
    // The sender inverts its CRC, so running the check over data and CRC together ends at a fixed
    // residue, not at zero.
    return crc == kCrc32Residue;
  }
  uint16_t crc = 0;
  for (int i = 0; i < 7; ++i) crc = Crc16Update(r->bytes[i], crc);
  return Crc16Finish(crc) == 0;
}

ZReadResult Complete(ZHeaderReader* r, bool crc32) {
  bool good = HeaderCrcGood(r, crc32);
  // Reset before the verdict, so good and bad headers both resume the hunt; a bad one leaves the
  // last good type and header untouched.
  r->state = 0;
  r->index = 0;
  r->hex_pending = false;
  r->zdle_pending = false;
  if (!good) return ZReadResult::kBadCrc;
  r->type = r->bytes[0];
  for (int i = 0; i < 4; ++i) r->header[i] = r->bytes[1 + i];
  return ZReadResult::kHeader;
}

void Restart(ZHeaderReader* r) {
  r->state = 0;
  r->index = 0;
  r->hex_pending = false;
  r->zdle_pending = false;
}

// Counts a CAN; true when it is the one that cancels.
bool CountCan(ZHeaderReader* r) {
  // With four already counted, the fifth CAN in a row cancels.
  if (r->can_count >= kCancelCount) {
    Restart(r);
    r->can_count = 0;
    return true;
  }
  ++r->can_count;
  return false;
}

}  // namespace

void PositionBytes(uint32_t position, uint8_t bytes[4]) {
  // 0x00012345 becomes 45 23 01 00.
  for (int i = 0; i < 4; ++i) bytes[i] = uint8_t(position >> (8 * i));
}

uint32_t BytesPosition(const uint8_t bytes[4]) {
  return uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) | (uint32_t(bytes[2]) << 16) |
         (uint32_t(bytes[3]) << 24);
}

uint16_t EscapeByte(ZEscaper* escaper, uint8_t x, uint8_t* out) {
  // The 0x60 test picks out 0x00-0x1F and 0x80-0x9F.
  bool escape = (escaper->escape_controls && (x & 0x60) == 0) || AlwaysEscaped(x) ||
                ((x & 0x7F) == kCr && (escaper->last_sent & 0x7F) == '@');
  if (escape) {
    out[0] = kZdle;
    out[1] = uint8_t(x ^ 0x40);
    // Remembers the byte as it went out, not x: CR after "@" leaves as ZDLE 0x4D, and 0x4D is
    // kept.
    escaper->last_sent = out[1];
    return 2;
  }
  out[0] = x;
  escaper->last_sent = x;
  return 1;
}

uint16_t BuildHexHeader(ZEscaper* escaper, uint8_t type, const uint8_t bytes[4], uint8_t* out) {
  uint16_t n = 0;
  out[n++] = kZpad;
  out[n++] = kZpad;
  out[n++] = kZdle;
  out[n++] = kZhex;
  uint16_t crc = Crc16Update(type, 0);
  n = uint16_t(n + PutHex(type, out + n));
  for (int i = 0; i < 4; ++i) {
    crc = Crc16Update(bytes[i], crc);
    n = uint16_t(n + PutHex(bytes[i], out + n));
  }
  crc = Crc16Finish(crc);
  n = uint16_t(n + PutHex(uint8_t(crc >> 8), out + n));
  n = uint16_t(n + PutHex(uint8_t(crc), out + n));
  out[n++] = kCr;
  out[n++] = kLf | 0x80;
  if (type != kZfin && type != kZack) out[n++] = kXon;
  escaper->last_sent = out[n - 1];
  return n;
}

uint16_t BuildBinaryHeader(ZEscaper* escaper, uint8_t type, const uint8_t bytes[4], bool crc32,
                           uint8_t* out) {
  uint16_t n = 0;
  out[n++] = kZpad;
  out[n++] = kZdle;
  out[n++] = crc32 ? kZbin32 : kZbin;
  // The lead-in bypasses EscapeByte, so its last byte is recorded by hand.
  escaper->last_sent = out[n - 1];
  uint8_t raw[5] = {type, bytes[0], bytes[1], bytes[2], bytes[3]};
  if (crc32) {
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t b : raw) {
      crc = Crc32Update(b, crc);
      n = uint16_t(n + EscapeByte(escaper, b, out + n));
    }
    crc = ~crc;
    for (int i = 0; i < 4; ++i)
      n = uint16_t(n + EscapeByte(escaper, uint8_t(crc >> (8 * i)), out + n));
  } else {
    uint16_t crc = 0;
    for (uint8_t b : raw) {
      crc = Crc16Update(b, crc);
      n = uint16_t(n + EscapeByte(escaper, b, out + n));
    }
    crc = Crc16Finish(crc);
    n = uint16_t(n + EscapeByte(escaper, uint8_t(crc >> 8), out + n));
    n = uint16_t(n + EscapeByte(escaper, uint8_t(crc), out + n));
  }
  return n;
}

// The CRC covers unescaped data. With CRC-32, 1024 bytes can grow to 2048 + 2 + 8 + 1 = 2059. The
// count is 16-bit, so length must not exceed 32762. A length of 0 gives just the end mark and CRC.
uint16_t BuildSubpacket(ZEscaper* escaper, const uint8_t* data, uint16_t length, uint8_t end,
                        bool crc32, uint8_t* out) {
  uint16_t n = 0;
  if (crc32) {
    uint32_t crc = 0xFFFFFFFFu;
    for (uint16_t i = 0; i < length; ++i) {
      crc = Crc32Update(data[i], crc);
      n = uint16_t(n + EscapeByte(escaper, data[i], out + n));
    }
    out[n++] = kZdle;
    out[n++] = end;
    escaper->last_sent = end;
    crc = ~Crc32Update(end, crc);
    for (int i = 0; i < 4; ++i)
      n = uint16_t(n + EscapeByte(escaper, uint8_t(crc >> (8 * i)), out + n));
  } else {
    uint16_t crc = 0;
    for (uint16_t i = 0; i < length; ++i) {
      crc = Crc16Update(data[i], crc);
      n = uint16_t(n + EscapeByte(escaper, data[i], out + n));
    }
    out[n++] = kZdle;
    out[n++] = end;
    escaper->last_sent = end;
    crc = Crc16Finish(Crc16Update(end, crc));
    n = uint16_t(n + EscapeByte(escaper, uint8_t(crc >> 8), out + n));
    n = uint16_t(n + EscapeByte(escaper, uint8_t(crc), out + n));
  }
  if (end == kZcrcw) {
    out[n++] = kXon;
    escaper->last_sent = kXon;
  }
  return n;
}

void ResetHeaderReader(ZHeaderReader* reader) {
  *reader = ZHeaderReader();
}

ZReadResult FeedHeaderByte(ZHeaderReader* r, uint8_t byte) {
  if (r->state <= 2 || r->state == 5) {
    // Hunting and hex headers are 7-bit text.
    uint8_t c = uint8_t(byte & 0x7F);
    // Leaving before the CAN count means that a flow character between two CANs does not break
    // their run.
    if (c == kXon || c == kXoff) return ZReadResult::kNone;
    if (c == kCan) {
      // Below the limit a CAN goes on into the switch, since after "*" the same code is ZDLE.
      if (CountCan(r)) return ZReadResult::kCancel;
    } else {
      r->can_count = 0;
    }
    switch (r->state) {
      case 0:
        if (c == kZpad) r->state = 1;
        return ZReadResult::kNone;
      case 1:
        if (c == kZdle) {
          r->state = 2;
        } else if (c != kZpad) {
          // A repeated "*" stays in state 1, which lets the "**" of a hex header through.
          r->state = 0;
        }
        return ZReadResult::kNone;
      case 2:
        r->index = 0;
        r->hex_pending = false;
        r->zdle_pending = false;
        if (c == kZbin) {
          r->state = 3;
        } else if (c == kZbin32) {
          r->state = 4;
        } else if (c == kZhex) {
          r->state = 5;
        } else if (c == kZpad) {
          r->state = 1;
        } else {
          r->state = 0;
        }
        return ZReadResult::kNone;
      default:  // 5: hex
        if (c == kCan) return ZReadResult::kNone;
        if (!r->hex_pending) {
          r->hex_high = uint8_t(HexValue(c));
          r->hex_pending = true;
          return ZReadResult::kNone;
        }
        r->hex_pending = false;
        r->bytes[r->index++] = uint8_t((r->hex_high << 4) | HexValue(c));
        if (r->index == 7) return Complete(r, false);
        return ZReadResult::kNone;
    }
  }
  // Binary headers (3: CRC-16, 4: CRC-32).
  if (byte == kZdle) {
    if (CountCan(r)) return ZReadResult::kCancel;
    r->zdle_pending = true;
    return ZReadResult::kNone;
  }
  r->can_count = 0;
  // Returns with zdle_pending still set, so a flow character between ZDLE and its partner does not
  // lose the escape.
  if (IsFlowChar(byte)) return ZReadResult::kNone;
  uint8_t value = byte;
  if (r->zdle_pending) {
    r->zdle_pending = false;
    if (byte == kZcrce || byte == kZcrcg || byte == kZcrcq || byte == kZcrcw) {
      // A subpacket end inside a header: not a header after all.
      Restart(r);
      return ZReadResult::kNone;
    }
    // ZRUB0 and ZRUB1 need their own cases: the XOR below would turn "l" into 0x2C instead of
    // 0x7F.
    if (byte == kZrub0) {
      value = 0x7F;
    } else if (byte == kZrub1) {
      value = 0xFF;
    } else {
      value = uint8_t(byte ^ 0x40);
    }
  }
  bool crc32 = r->state == 4;
  // Stays inside bytes[9] because state 2 zeroes the index and Complete resets it at 7 or 9.
  r->bytes[r->index++] = value;
  if (r->index == (crc32 ? 9 : 7)) return Complete(r, crc32);
  return ZReadResult::kNone;
}
