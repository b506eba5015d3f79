// The ZMODEM header reader on whatever a receiver (or the line) may send, and the sender's
// machine on any sequence of events.
//
// Input: the first byte picks the part. Reader: every byte goes through FeedHeaderByte; the
// reader's state stays in range, and every header it accepts passes a CRC check done here
// independently of the reader. Round trip: a header built from the input's bytes (any type,
// bytes, form and escaping state) reads back as itself.
// Machine: the input's bytes as events; the machine never leaves its states, never gives more
// actions than it can hold, and a failure always reaches the end.
#include <stddef.h>
#include <stdint.h>

#include "comm/comm_utils.h"
#include "tests/fuzz/fuzz_support.h"
#include "transfer/zmodem_frames.h"
#include "transfer/zmodem_machine.h"

namespace {

bool CrcOk(const uint8_t* b, bool crc32) {
  if (crc32) {
    uint32_t crc = 0xFFFFFFFFu;
    for (int i = 0; i < 5; ++i) {
      crc ^= b[i];
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    crc = ~crc;
    uint32_t sent =
        uint32_t(b[5]) | (uint32_t(b[6]) << 8) | (uint32_t(b[7]) << 16) | (uint32_t(b[8]) << 24);
    return crc == sent;
  }
  uint16_t crc = 0;
  for (int i = 0; i < 5; ++i) {
    crc = uint16_t(crc ^ (b[i] << 8));
    for (int k = 0; k < 8; ++k) crc = uint16_t((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc == uint16_t((b[5] << 8) | b[6]);
}

void Reader(FuzzReader& in) {
  ZHeaderReader r;
  ResetHeaderReader(&r);
  while (!in.Done()) {
    uint8_t state = r.state;
    uint8_t bytes[9];
    ZReadResult result = FeedHeaderByte(&r, in.Byte());
    FuzzCheck(r.state <= 5, "reader state in range");
    FuzzCheck(r.index <= 9, "reader index in range");
    if (result == ZReadResult::kHeader) {
      FuzzCheck(state >= 3, "a header ends inside a header");
      for (int i = 0; i < 9; ++i) bytes[i] = r.bytes[i];
      FuzzCheck(CrcOk(bytes, state == 4), "accepted header has a good CRC");
    }
  }
}

void RoundTrip(FuzzReader& in) {
  uint8_t form = in.Byte() % 3;
  uint8_t type = in.Byte();
  uint8_t hdr[4] = {in.Byte(), in.Byte(), in.Byte(), in.Byte()};
  ZEscaper e{(in.Byte() & 1) != 0, in.Byte()};
  uint8_t out[64];
  uint16_t n = form == 0 ? BuildHexHeader(&e, type, hdr, out)
                         : BuildBinaryHeader(&e, type, hdr, form == 2, out);
  ZHeaderReader r;
  ResetHeaderReader(&r);
  ZReadResult last = ZReadResult::kNone;
  for (uint16_t i = 0; i < n && last == ZReadResult::kNone; ++i) last = FeedHeaderByte(&r, out[i]);
  FuzzCheck(last == ZReadResult::kHeader, "built header reads back");
  FuzzCheck(r.type == type, "type reads back");
  for (int i = 0; i < 4; ++i) FuzzCheck(r.header[i] == hdr[i], "bytes read back");
}

void Machine(FuzzReader& in) {
  ZmMachine m = ZmInitialMachine();
  int steps = 0;
  while (!in.Done() && m.state != kZmDone) {
    ZmEvent e = ZmEvent();
    e.kind = ZmEventKind(in.Byte() % kZmEventKinds);
    e.type = uint8_t(in.Byte() % 20);
    for (uint8_t& b : e.bytes) b = in.Byte();
    e.code = in.Word();
    e.length = uint16_t(in.Word() % 1025);
    uint8_t flags = in.Byte();
    e.end_of_file = flags & 1;
    e.output_room = flags & 2;
    e.output_empty = flags & 4;
    e.timer_done = flags & 8;
    e.pace_done = flags & 16;
    e.echo_over = flags & 32;
    e.input_waiting = flags & 64;
    ZmResult r = ZmTransition(m, e);
    FuzzCheck(r.count <= kZmMaxActions, "actions fit");
    FuzzCheck(r.next.state < kZmStates, "state in range");
    FuzzCheck(r.next.block_length >= r.next.min_block_length &&
                  r.next.block_length <= r.next.full_block_length,
              "block length in range");
    m = r.next;
    ++steps;
  }
  // From a failure, plain steps reach the end once the settling's timers have run out.
  if (m.state >= kZmFailed) {
    ZmEvent step = ZmEvent();
    step.timer_done = true;
    for (int i = 0; i < 3; ++i) m = ZmTransition(m, step).next;
    FuzzCheck(m.state == kZmDone, "failure reaches the end");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CommUtilsInit();
  FuzzReader in(data, size);
  switch (in.Byte() % 3) {
    case 0:
      Reader(in);
      break;
    case 1:
      RoundTrip(in);
      break;
    default:
      Machine(in);
      break;
  }
  return 0;
}
