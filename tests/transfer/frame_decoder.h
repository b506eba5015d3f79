// Reads back what the sender put on the line: headers and data subpackets, for tests that check
// the sender's frames and answer them like a receiver.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct DecodedSubpacket {
  bool complete = false;
  bool crc_good = false;
  uint8_t end = 0;
  std::string data;
  size_t used = 0;  // bytes of the input taken, CRC included (not the XON after ZCRCW)
};
// One subpacket at the start of `bytes`.
DecodedSubpacket DecodeSubpacket(const std::string& bytes, bool crc32);

struct DecodedFrame {
  uint8_t form = 0;  // 'A', 'B' or 'C'
  uint8_t type = 0;
  uint8_t bytes[4] = {0, 0, 0, 0};
  uint32_t position() const;
  std::vector<DecodedSubpacket> subpackets;  // after ZFILE and ZDATA headers
};

// Decodes a whole stream of sender output from its start; `rest` gets what did not make a
// complete frame (a header or subpacket cut at the end).
std::vector<DecodedFrame> DecodeStream(const std::string& line, std::string* rest = nullptr);
