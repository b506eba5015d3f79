/*
 * Turns captured sender output back into headers and data subpackets. DecodeStream feeds the line
 * bytewise to a header reader; after a binary ZDATA or ZFILE header it hands the remainder to
 * DecodeSubpacket, whose `used` count moves it past each subpacket. A cut subpacket stops the
 * decoding.
 */
#include "tests/transfer/frame_decoder.h"

#include "comm/comm_utils.h"
#include "transfer/zmodem_frames.h"

uint32_t DecodedFrame::position() const {
  return BytesPosition(bytes);
}

DecodedSubpacket DecodeSubpacket(const std::string& bytes, bool crc32) {
  DecodedSubpacket d;
  size_t i = 0;
  auto next = [&](uint8_t* value, bool* is_end) -> bool {
    *is_end = false;
    while (i < bytes.size()) {
      uint8_t c = uint8_t(bytes[i++]);
      // Unescaped flow control bytes, with or without the high bit, are no data and are dropped
      // even between CRC bytes.
      if (c == kXon || c == kXoff || c == (kXon | 0x80) || c == (kXoff | 0x80)) continue;
      if (c != kZdle) {
        *value = c;
        return true;
      }
      if (i >= bytes.size()) return false;
      uint8_t e = uint8_t(bytes[i++]);
      // An end marker counts only after ZDLE; other escaped bytes have bit 6 flipped, so 0x58
      // gives 0x18.
      if (e == kZcrce || e == kZcrcg || e == kZcrcq || e == kZcrcw) {
        *is_end = true;
        *value = e;
      } else if (e == kZrub0) {
        *value = 0x7F;
      } else if (e == kZrub1) {
        *value = 0xFF;
      } else {
        *value = uint8_t(e ^ 0x40);
      }
      return true;
    }
    return false;
  };
  uint8_t v;
  bool is_end;
  for (;;) {
    if (!next(&v, &is_end)) return d;
    if (is_end) break;
    d.data.push_back(char(v));
  }
  d.end = v;
  uint8_t crc_bytes[4];
  int crc_len = crc32 ? 4 : 2;
  for (int k = 0; k < crc_len; ++k) {
    // The CRC is escaped too; an end marker inside it leaves the subpacket incomplete.
    if (!next(&crc_bytes[k], &is_end) || is_end) return d;
  }
  // Complete means only that nothing was cut: a bad CRC still sets `used`.
  d.complete = true;
  d.used = i;
  if (crc32) {
    uint32_t crc = 0xFFFFFFFFu;
    for (char c : d.data) crc = Crc32Update(uint8_t(c), crc);
    crc = Crc32Update(d.end, crc);
    for (int k = 0; k < 4; ++k) crc = Crc32Update(crc_bytes[k], crc);
    d.crc_good = crc == kCrc32Residue;
  } else {
    uint16_t crc = 0;
    for (char c : d.data) crc = Crc16Update(uint8_t(c), crc);
    crc = Crc16Update(d.end, crc);
    crc = Crc16Update(crc_bytes[0], crc);
    crc = Crc16Update(crc_bytes[1], crc);
    d.crc_good = Crc16Update(0, Crc16Update(0, crc)) == 0;
  }
  return d;
}

std::vector<DecodedFrame> DecodeStream(const std::string& line, std::string* rest) {
  std::vector<DecodedFrame> frames;
  ZHeaderReader reader;
  ResetHeaderReader(&reader);
  size_t i = 0;
  size_t frame_start = 0;
  while (i < line.size()) {
    if (reader.state == 0) frame_start = i;
    // Taken before the feed, as the state in which the header's last byte arrives tells its form.
    uint8_t state_before = reader.state;
    ZReadResult r = FeedHeaderByte(&reader, uint8_t(line[i++]));
    if (r != ZReadResult::kHeader) continue;
    DecodedFrame f;
    f.form = state_before == 5 ? 'B' : state_before == 4 ? 'C' : 'A';
    f.type = reader.type;
    for (int k = 0; k < 4; ++k) f.bytes[k] = reader.header[k];
    if (f.form != 'B' && (f.type == kZdata || f.type == kZfile)) {
      for (;;) {
        DecodedSubpacket d = DecodeSubpacket(line.substr(i), f.form == 'C');
        if (!d.complete) {
          // The whole frame goes to `rest`, including its header and subpackets already decoded.
          if (rest != nullptr) *rest = line.substr(frame_start);
          return frames;
        }
        i += d.used;
        uint8_t end = d.end;
        f.subpackets.push_back(d);
        // After ZCRCG or ZCRCQ another subpacket follows without a header.
        if (end == kZcrce || end == kZcrcw) break;
      }
    }
    frames.push_back(f);
  }
  if (rest != nullptr) *rest = reader.state == 0 ? "" : line.substr(frame_start);
  return frames;
}
