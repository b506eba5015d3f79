// The sender on the line against scripted receivers: what goes on the wire for the receiver's
// capabilities and answers that rz does not give.
#include <functional>

#include "comm/fossil.h"
#include "platform/host/fossil_model.h"
#include "platform/host/sim.h"
#include "tests/transfer/frame_decoder.h"
#include "tests/transfer/send_fixture.h"

namespace {

std::string Hex(uint8_t type, uint32_t position_or_flags) {
  ZEscaper e{};
  uint8_t bytes[4];
  PositionBytes(position_or_flags, bytes);
  uint8_t out[kHexHeaderMax];
  uint16_t n = BuildHexHeader(&e, type, bytes, out);
  return std::string(reinterpret_cast<char*>(out), n);
}

// ZRINIT flags as ZP0-ZP3 read low byte first: buffer size in ZP0/ZP1, capabilities in ZF0.
uint32_t InitFlags(uint16_t buffer, uint8_t capabilities) {
  return buffer | (uint32_t(capabilities) << 24);
}

class ZmodemSendTest : public SendTest {
 protected:
  // Runs the send while `answer` answers each frame the sender completes (its reply goes on
  // the line at once); stops at the end or after `limit_us` of virtual time.
  uint16_t Run(const std::string& mask, std::function<std::string(const DecodedFrame&)> answer,
               uint64_t limit_us = 600000000) {
    if (zmodem == nullptr) MakeSender();
    SetFileMask(zmodem->transfer, StrFrom(mask.c_str()));
    ZmodemBegin(zmodem);
    size_t handled = 0;
    uint64_t end = SimNowMicros() + limit_us;
    while (SimNowMicros() < end) {
      zmodem->transfer->step_hook(zmodem->transfer);
      if (ZmodemStep(zmodem) == ZmStepResult::kDone) break;
      const std::string& all = Transmitted();
      if (all.size() == taken) continue;
      std::string fresh = all.substr(taken);
      taken = all.size();
      line += fresh;
      pending += fresh;
      std::string rest;
      std::vector<DecodedFrame> more = DecodeStream(pending, &rest);
      pending = rest;
      frames.insert(frames.end(), more.begin(), more.end());
      for (; handled < frames.size(); ++handled) {
        std::string reply = answer(frames[handled]);
        if (!reply.empty()) Deliver(reply);
      }
    }
    StatusEnd(zmodem->transfer);
    // What was still queued reaches the line.
    RunFor(50000);
    std::string fresh = Transmitted().substr(taken);
    taken += fresh.size();
    line += fresh;
    pending += fresh;
    std::vector<DecodedFrame> more = DecodeStream(pending, &pending);
    frames.insert(frames.end(), more.begin(), more.end());
    return zmodem->machine.status;
  }
  std::vector<const DecodedFrame*> OfType(uint8_t type) const {
    std::vector<const DecodedFrame*> r;
    for (const DecodedFrame& f : frames) {
      if (f.type == type) r.push_back(&f);
    }
    return r;
  }
  // A well-behaved receiver with the given ZRINIT flags.
  std::function<std::string(const DecodedFrame&)> Receiver(uint32_t init_flags) {
    return [init_flags](const DecodedFrame& f) -> std::string {
      switch (f.type) {
        case kZrqinit:
          return Hex(kZrinit, init_flags);
        case kZfile:
          return Hex(kZrpos, 0);
        case kZdata:
          if (!f.subpackets.empty() && f.subpackets.back().end == kZcrcw) return Hex(kZack, 0);
          return "";
        case kZeof:
          return Hex(kZrinit, init_flags);
        case kZfin:
          return Hex(kZfin, 0);
        default:
          return "";
      }
    };
  }
  void ExpectCrcForm(uint8_t caps);
  std::string Received() const {
    std::string data;
    for (const DecodedFrame& f : frames) {
      if (f.type != kZdata) continue;
      for (const DecodedSubpacket& s : f.subpackets) data += s.data;
    }
    return data;
  }

  // The far end of the line: the UART model's unless a test puts another there.
  std::string Transmitted() {
    return fossil != nullptr ? FossilModelTransmittedText(fossil) : UartModelTransmittedText(model);
  }
  void Deliver(const std::string& bytes) {
    if (fossil != nullptr) {
      FossilModelSend(fossil, bytes);
    } else {
      UartModelSend(model, bytes);
    }
  }

  // The line through a FOSSIL driver whose output buffer holds `output_size` bytes, opened as
  // the door opens it (exact free counts).
  void StartFossilLine(uint16_t output_size) {
    SimConfig config;
    config.dos_root = root;
    StartSerialMachine(config);
    FossilModelConfig fc;
    fc.output_size = output_size;
    fossil = FossilModelAttach(fc);
    FossilModelSetCarrier(fossil, true);
    ActivateFossilDriver();
    OpenPortKeep(&port, 0, 5000, 5000);
    if (port != nullptr) SetPortOptions(port, kOptionFossilExactFree);
  }

  FossilModel* fossil = nullptr;
  std::string line;
  std::string pending;  // sender output not yet decoded
  size_t taken = 0;
  std::vector<DecodedFrame> frames;
};

TEST_F(ZmodemSendTest, StartsWithRzAndZrqinit) {
  StartLine();
  WriteHostFile(root + "/A.BIN", "x");
  Run("A.BIN", Receiver(InitFlags(0, kCanFc32)));
  EXPECT_EQ(line.substr(0, 3), "rz\r");
  EXPECT_EQ(line.substr(3, Hex(kZrqinit, 0).size()), Hex(kZrqinit, 0));
  // "OO" right after the last ZFIN.
  EXPECT_EQ(line.substr(line.size() - 2), "OO");
}

TEST_F(ZmodemSendTest, FileInformation) {
  StartLine();
  WriteHostFile(root + "/Info.Dat", std::string(1234, 'q'));
  EXPECT_EQ(Run("INFO.DAT", Receiver(InitFlags(0, kCanFc32))), 0);
  auto file = OfType(kZfile);
  ASSERT_EQ(file.size(), 1u);
  ASSERT_EQ(file[0]->subpackets.size(), 1u);
  const DecodedSubpacket& info = file[0]->subpackets[0];
  EXPECT_EQ(info.end, kZcrcw);
  std::string text = info.data;
  ASSERT_EQ(text.substr(0, 9), std::string("info.dat\0", 9));
  EXPECT_EQ(text.substr(9, 5), "1234 ");
  EXPECT_EQ(text.size(), 9u + 5 + 12 + 1);
  EXPECT_EQ(text.back(), '\0');
  // Management option 5 in ZF1, no resume in ZF0.
  EXPECT_EQ(file[0]->bytes[2], 5);
  EXPECT_EQ(file[0]->bytes[3], 0);
}

void ZmodemSendTest::ExpectCrcForm(uint8_t caps) {
  StartLine();
  std::string bytes = PatternBytes(2048, 4);
  WriteHostFile(root + "/TWO.BIN", bytes);
  EXPECT_EQ(Run("TWO.BIN", Receiver(InitFlags(0, caps))), 0);
  for (const DecodedFrame& f : frames) {
    if (f.type == kZrqinit || f.type == kZfin) {
      EXPECT_EQ(f.form, 'B');
    } else {
      EXPECT_EQ(f.form, caps ? 'C' : 'A') << int(f.type);
    }
    for (const DecodedSubpacket& s : f.subpackets) EXPECT_TRUE(s.crc_good);
  }
  // Two subpackets of 1024, the second ending ZCRCE.
  auto data = OfType(kZdata);
  ASSERT_EQ(data.size(), 1u);
  ASSERT_EQ(data[0]->subpackets.size(), 2u);
  EXPECT_EQ(data[0]->subpackets[0].end, kZcrcg);
  EXPECT_EQ(data[0]->subpackets[1].end, kZcrce);
  EXPECT_EQ(Received(), bytes);
  EXPECT_EQ(zmodem->transfer->block_check, caps ? 4 : 3);
}

// The receiver's flags choose the CRC of binary headers and subpackets; hex headers are CRC-16
// in every case.
TEST_F(ZmodemSendTest, Crc16ForAReceiverWithoutCrc32) {
  ExpectCrcForm(0);
}
TEST_F(ZmodemSendTest, Crc32WhenTheReceiverTakesIt) {
  ExpectCrcForm(kCanFc32);
}

TEST_F(ZmodemSendTest, EmptyFileAndExactBufferFile) {
  StartLine();
  WriteHostFile(root + "/EMPTY.BIN", "");
  EXPECT_EQ(Run("EMPTY.BIN", Receiver(InitFlags(0, kCanFc32))), 0);
  auto data = OfType(kZdata);
  ASSERT_EQ(data.size(), 1u);
  ASSERT_EQ(data[0]->subpackets.size(), 1u);
  EXPECT_EQ(data[0]->subpackets[0].end, kZcrce);
  EXPECT_EQ(data[0]->subpackets[0].data.size(), 0u);
  ASSERT_EQ(OfType(kZeof).size(), 1u);
  EXPECT_EQ(OfType(kZeof)[0]->position(), 0u);

  DoneZmodem(&zmodem);
  line.clear();
  pending.clear();
  frames.clear();
  WriteHostFile(root + "/EIGHT.BIN", PatternBytes(8192));
  EXPECT_EQ(Run("EIGHT.BIN", Receiver(InitFlags(0, kCanFc32))), 0);
  data = OfType(kZdata);
  ASSERT_EQ(data.size(), 1u);
  ASSERT_EQ(data[0]->subpackets.size(), 9u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(data[0]->subpackets[i].data.size(), 1024u);
  EXPECT_EQ(data[0]->subpackets[8].data.size(), 0u);
  EXPECT_EQ(data[0]->subpackets[8].end, kZcrce);
  EXPECT_EQ(OfType(kZeof)[0]->position(), 8192u);
}

// A receiver buffer of 4096: every fourth subpacket ends ZCRCW, and the sender waits for ZACK
// before a new ZDATA header.
TEST_F(ZmodemSendTest, ReceiverBufferWindows) {
  StartLine();
  std::string bytes = PatternBytes(10000, 12);
  WriteHostFile(root + "/WIN.BIN", bytes);
  EXPECT_EQ(Run("WIN.BIN", Receiver(InitFlags(4096, kCanFc32))), 0);
  auto data = OfType(kZdata);
  ASSERT_EQ(data.size(), 3u);
  EXPECT_EQ(data[0]->position(), 0u);
  EXPECT_EQ(data[1]->position(), 4096u);
  EXPECT_EQ(data[2]->position(), 8192u);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(data[i]->subpackets.size(), 4u);
    EXPECT_EQ(data[i]->subpackets[3].end, kZcrcw);
  }
  EXPECT_EQ(Received(), bytes);
}

TEST_F(ZmodemSendTest, EscapeControlsOnRequest) {
  StartLine();
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(char(i));
  WriteHostFile(root + "/ALL.BIN", bytes);
  EXPECT_EQ(Run("ALL.BIN", Receiver(InitFlags(0, kCanFc32 | kEscCtl))), 0);
  EXPECT_EQ(Received(), bytes);
  // No raw control character in the data subpacket.
  size_t start = line.find(
      "\x18"
      "C\x18\x4a");
  ASSERT_NE(start, std::string::npos);
  size_t end = line.find("\x18h", start);
  ASSERT_NE(end, std::string::npos);
  for (size_t i = start + 4; i < end; ++i) {
    uint8_t c = uint8_t(line[i]);
    if (c == 0x18) continue;
    EXPECT_NE(c & 0x60, 0) << "raw control " << int(c) << " at " << i;
  }
}

// A ZRPOS past the end gets the end, then ZEOF; a receiver asking for the middle gets that.
TEST_F(ZmodemSendTest, RepositionIsClampedToTheFile) {
  StartLine();
  std::string bytes = PatternBytes(3000, 2);
  WriteHostFile(root + "/R.BIN", bytes);
  bool asked = false;
  auto base = Receiver(InitFlags(0, kCanFc32));
  uint16_t status = Run("R.BIN", [&](const DecodedFrame& f) -> std::string {
    if (f.type == kZfile) return Hex(kZrpos, 100000);
    if (f.type == kZeof && !asked) {
      asked = true;
      return Hex(kZrpos, 1000);
    }
    return base(f);
  });
  EXPECT_EQ(status, 0);
  auto eofs = OfType(kZeof);
  ASSERT_EQ(eofs.size(), 2u);
  EXPECT_EQ(eofs[0]->position(), 3000u);
  EXPECT_EQ(eofs[1]->position(), 3000u);
  auto data = OfType(kZdata);
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[1]->position(), 1000u);
  std::string resent;
  for (const DecodedSubpacket& s : data[1]->subpackets) resent += s.data;
  EXPECT_EQ(resent, bytes.substr(1000));
  EXPECT_EQ(zmodem->transfer->total_errors, 1);
}

// The mended wait: a receiver that asks for ZCRCW windows and then never answers ends the send.
TEST_F(ZmodemSendTest, SilentReceiverAfterZcrcwEndsTheSend) {
  StartLine();
  WriteHostFile(root + "/BIG.BIN", PatternBytes(200000, 6));
  MakeSender();
  zmodem->transfer->transfer_wait = 91;
  auto base = Receiver(InitFlags(2048, kCanFc32));
  uint16_t status = Run("BIG.BIN", [&](const DecodedFrame& f) -> std::string {
    if (f.type == kZdata) return "";
    return base(f);
  });
  EXPECT_EQ(status, kCommTimeout);
  EXPECT_EQ(zmodem->machine.state, kZmDone);
  // The receiver is told.
  EXPECT_NE(line.find(std::string(8, '\x18')), std::string::npos);
}

// Noise that keeps coming is no answer: the start still times out, although characters are
// waiting at every step.
TEST_F(ZmodemSendTest, EndlessNoiseStillTimesOut) {
  StartLine();
  WriteHostFile(root + "/N.BIN", "n");
  MakeSender();
  zmodem->transfer->handshake_wait = 9;
  static UartModel* noisy;
  static std::string burst;
  noisy = model;
  burst = PatternBytes(64, 3);
  for (char& c : burst) c = (c == '*' || c == '\x18') ? 'x' : c;
  zmodem->transfer->step_hook = [](TransferRecord*) {
    if (UartModelPendingToChip(noisy) < 16) UartModelSend(noisy, burst);
    SimIdlePoint();
  };
  uint16_t status = Run(
      "N.BIN", [&](const DecodedFrame&) -> std::string { return ""; }, 60000000);
  EXPECT_EQ(status, kXferNoAnswer);
}

TEST_F(ZmodemSendTest, LocalAbortSendsTheCancelSequence) {
  StartLine();
  WriteHostFile(root + "/ABORT.BIN", PatternBytes(100000, 8));
  static int steps;
  steps = 0;
  SetAbortCheck(port, [] { return ++steps > 3000; });
  uint16_t status = Run("ABORT.BIN", Receiver(InitFlags(0, kCanFc32)));
  EXPECT_EQ(status, kXferCancelled);
  RunFor(20000);
  line += Transmitted().substr(taken);
  std::string tail = std::string(8, '\x18') + std::string(10, '\b');
  EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
  ASSERT_FALSE(calls.empty());
  EXPECT_TRUE(calls.back().ending);
  EXPECT_EQ(std::count(log.begin(), log.end(), kLogFileFailed), 1);
}

// A receiver that asks for the file's CRC before it decides gets the CRC-32 register of the
// whole file (no final inversion) in a hex ZCRC, then may still skip the file.
TEST_F(ZmodemSendTest, FileCrcOnRequest) {
  StartLine();
  WriteHostFile(root + "/CHECK.TXT", "123456789");
  auto base = Receiver(InitFlags(0, kCanFc32));
  uint32_t crc = 0;
  bool asked = false;
  uint16_t status = Run("CHECK.TXT", [&](const DecodedFrame& f) -> std::string {
    if (f.type == kZfile && !asked) {
      asked = true;
      return Hex(kZcrc, 0);
    }
    if (f.type == kZcrc) {
      crc = f.position();
      return Hex(kZskip, 0);
    }
    return base(f);
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(crc, ~0xCBF43926u);
  EXPECT_EQ(OfType(kZdata).size(), 0u);
  EXPECT_EQ(std::count(log.begin(), log.end(), kLogFileSkipped), 1);
}

// A FOSSIL driver whose output buffer (1024 bytes) is smaller than a subpacket of random data:
// each subpacket goes when the buffer is empty, in pieces, and the file arrives whole.
TEST_F(ZmodemSendTest, FossilWithAnOutputBufferSmallerThanASubpacket) {
  StartFossilLine(1024);
  ASSERT_NE(port, nullptr);
  std::string bytes = PatternBytes(20000, 17);
  WriteHostFile(root + "/F.BIN", bytes);
  EXPECT_EQ(Run("F.BIN", Receiver(InitFlags(0, kCanFc32))), 0);
  EXPECT_TRUE(Received() == bytes);
  for (const DecodedFrame& f : frames) {
    for (const DecodedSubpacket& sp : f.subpackets) EXPECT_TRUE(sp.crc_good);
  }
}

// The caller's line holds the output (CTS down) just as a subpacket starts into a small FOSSIL
// buffer, so that the rest of it waits for room: the sysop's Escape still ends the send at once,
// not after the transfer wait.
TEST_F(ZmodemSendTest, EscapeWhileASubpacketWaitsForRoom) {
  StartFossilLine(1024);
  ASSERT_NE(port, nullptr);
  EnableHardwareFlow(port, 4000, 500, kFlowDropRts | kFlowHoldOnCts);
  WriteHostFile(root + "/HELD.BIN", PatternBytes(20000, 5));
  static FossilModel* line_model;
  static uint64_t held_at;
  line_model = fossil;
  held_at = 0;
  // Asked before every step: once data is flowing and the driver's buffer has just run empty,
  // the next step writes a subpacket, and the line stops under it.
  SetAbortCheck(port, [] {
    if (held_at == 0 && FossilModelTransmittedText(line_model).size() > 3000 &&
        FossilModelPeek(line_model).output_waiting == 0) {
      FossilModelSetCts(line_model, false);
      held_at = SimNowMicros();
    }
    return held_at != 0 && SimNowMicros() > held_at + 2000000;
  });
  uint16_t status = Run("HELD.BIN", Receiver(InitFlags(0, kCanFc32)));
  EXPECT_EQ(status, kXferCancelled);
  ASSERT_NE(held_at, 0u);
  EXPECT_LT(SimNowMicros(), held_at + 10000000);
}

// The file as a receiver that takes every subpacket at its frame's position ends up with it.
std::string Assembled(const std::vector<DecodedFrame>& frames) {
  std::string image;
  for (const DecodedFrame& f : frames) {
    if (f.type != kZdata) continue;
    size_t at = f.position();
    for (const DecodedSubpacket& sp : f.subpackets) {
      if (image.size() < at + sp.data.size()) image.resize(at + sp.data.size());
      image.replace(at, sp.data.size(), sp.data);
      at += sp.data.size();
    }
  }
  return image;
}

// The resend near the end of a file is damaged again: the receiver asks for the same place a
// second time, after less than the echo window of data (the rest of the file is shorter). The
// data goes again within the echo time, for a streaming receiver (asking in answer to ZEOF) and
// for one with a buffer (asking in answer to a ZCRCW subpacket instead of ZACK).
TEST_F(ZmodemSendTest, RepeatedRepositionNearTheEndOfAFile) {
  struct Case {
    const char* what;
    uint16_t buffer;
    uint8_t asked_at;  // the frame type the receiver answers with ZRPOS
    uint32_t position;
    int frames_from_there;  // ZDATA frames starting at the asked place
  };
  // The first pass streams from 0; with windows a frame starts at 1024 on the first pass too.
  const Case cases[] = {{"streaming, at ZEOF", 0, kZeof, 1000, 2},
                        {"ZCRCW windows, instead of ZACK", 1024, kZdata, 1024, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartLine();
    std::string bytes = PatternBytes(3000, 23);
    WriteHostFile(root + "/END.BIN", bytes);
    int asked = 0;
    auto base = Receiver(InitFlags(c.buffer, kCanFc32));
    uint64_t start = SimNowMicros();
    uint16_t status = Run("END.BIN", [&](const DecodedFrame& f) -> std::string {
      bool at = f.type == c.asked_at &&
                (c.asked_at == kZeof || (f.position() == c.position && !f.subpackets.empty() &&
                                         f.subpackets.back().end == kZcrcw));
      if (at && asked < 2) {
        ++asked;
        return Hex(kZrpos, c.position);
      }
      return base(f);
    });
    double seconds = double(SimNowMicros() - start) / 1e6;
    EXPECT_EQ(status, 0);
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(Assembled(frames) == bytes);
    // Sent again from the asked place after each of the two errors.
    int from_there = 0;
    for (const DecodedFrame* f : OfType(kZdata)) from_there += f->position() == c.position;
    EXPECT_EQ(from_there, c.frames_from_there);
    // Two errors, each halving the block once.
    EXPECT_EQ(zmodem->transfer->total_errors, 2);
    // Well within any reply wait (the echo time is about a second at 115200 bps).
    EXPECT_LT(seconds, 5.0);
    DoneZmodem(&zmodem);
    UartTest::TearDown();
    line.clear();
    pending.clear();
    frames.clear();
    taken = 0;
  }
}

// The data of the whole subpackets of the first ZDATA frame on `line`, also when the frame is
// cut short.
std::string WholeSubpacketData(const std::string& line) {
  ZHeaderReader reader;
  ResetHeaderReader(&reader);
  size_t i = 0;
  bool crc32 = false;
  while (i < line.size()) {
    uint8_t state = reader.state;
    if (FeedHeaderByte(&reader, uint8_t(line[i++])) == ZReadResult::kHeader &&
        reader.type == kZdata) {
      crc32 = state == 4;
      break;
    }
  }
  std::string data;
  while (i < line.size()) {
    DecodedSubpacket sp = DecodeSubpacket(line.substr(i), crc32);
    if (!sp.complete) break;
    data += sp.data;
    i += sp.used;
    if (sp.end == kZcrce || sp.end == kZcrcw) break;
  }
  return data;
}

// A receiver that announces a buffer gets a ZCRCW after its buffer size of new data, also after
// a reposition that came before the window was full.
TEST_F(ZmodemSendTest, ZcrcwWindowStartsAgainAfterAReposition) {
  StartLine();
  std::string bytes = PatternBytes(20000, 29);
  WriteHostFile(root + "/WIN.BIN", bytes);
  bool asked = false;
  auto base = Receiver(InitFlags(4096, kCanFc32));
  uint16_t status = Run("WIN.BIN", [&](const DecodedFrame& f) -> std::string {
    // The first window's ZCRCW answered with a ZRPOS into its middle.
    if (f.type == kZdata && !asked) {
      asked = true;
      return Hex(kZrpos, 2048);
    }
    return base(f);
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(Assembled(frames) == bytes);
  auto data = OfType(kZdata);
  ASSERT_GE(data.size(), 3u);
  EXPECT_EQ(data[1]->position(), 2048u);
  for (size_t i = 0; i + 1 < data.size(); ++i) {
    size_t total = 0;
    for (const DecodedSubpacket& sp : data[i]->subpackets) total += sp.data.size();
    EXPECT_EQ(total, 4096u) << "window " << i;
    EXPECT_EQ(data[i]->subpackets.back().end, kZcrcw) << "window " << i;
  }
}

// A FOSSIL buffer smaller than a subpacket: the last full block leaves the buffer nearly full,
// and ZEOF waits for room instead of being dropped (no final wait, no error, one ZEOF).
TEST_F(ZmodemSendTest, HeaderAfterAFullLastBlockOnASmallFossilBuffer) {
  StartFossilLine(1024);
  ASSERT_NE(port, nullptr);
  std::string bytes = PatternBytes(2048, 31);
  WriteHostFile(root + "/TWO.BIN", bytes);
  uint64_t start = SimNowMicros();
  EXPECT_EQ(Run("TWO.BIN", Receiver(InitFlags(0, kCanFc32))), 0);
  double seconds = double(SimNowMicros() - start) / 1e6;
  EXPECT_TRUE(Received() == bytes);
  EXPECT_EQ(OfType(kZeof).size(), 1u);
  EXPECT_EQ(zmodem->transfer->total_errors, 0);
  EXPECT_LT(seconds, 5.0);
}

// The line is held (CTS off) while a subpacket goes into a small FOSSIL buffer in pieces: the
// send ends with 2921 after one transfer wait, and what did not go out is not counted.
TEST_F(ZmodemSendTest, HeldLineDuringAPiecewiseSubpacket) {
  StartFossilLine(1024);
  ASSERT_NE(port, nullptr);
  EnableHardwareFlow(port, 4000, 500, kFlowDropRts | kFlowHoldOnCts);
  WriteHostFile(root + "/HELD.BIN", PatternBytes(20000, 5));
  MakeSender();
  zmodem->transfer->transfer_wait = 182;  // 10 s
  static FossilModel* line_model;
  static uint64_t held_at;
  line_model = fossil;
  held_at = 0;
  SetAbortCheck(port, [] {
    if (held_at == 0 && FossilModelTransmittedText(line_model).size() > 3000 &&
        FossilModelPeek(line_model).output_waiting == 0) {
      FossilModelSetCts(line_model, false);
      held_at = SimNowMicros();
    }
    return false;
  });
  uint16_t status = Run("HELD.BIN", Receiver(InitFlags(0, kCanFc32)));
  EXPECT_EQ(status, kCommBufferFull);
  ASSERT_NE(held_at, 0u);
  double held = double(SimNowMicros() - held_at) / 1e6;
  EXPECT_GT(held, 9.5);
  EXPECT_LT(held, 15.0);
  // Counted: at most the subpackets that reached the line whole.
  ASSERT_FALSE(calls.empty());
  size_t whole = WholeSubpacketData(line).size();
  EXPECT_GT(whole, 0u);
  EXPECT_LE(calls.back().done, whole);
}

// A receiver whose detector missed the first ZRQINIT (a terminal that saw it split across two
// reads) gets it again a few seconds later, not after the handshake wait.
TEST_F(ZmodemSendTest, ZrqinitAgainWhileNoZrinitComes) {
  StartLine();
  std::string bytes = PatternBytes(5000, 37);
  WriteHostFile(root + "/LATE.BIN", bytes);
  auto base = Receiver(InitFlags(0, kCanFc32));
  std::vector<uint64_t> asked;
  uint64_t start = SimNowMicros();
  uint16_t status = Run("LATE.BIN", [&](const DecodedFrame& f) -> std::string {
    if (f.type == kZrqinit) {
      asked.push_back(SimNowMicros() - start);
      if (asked.size() < 3) return "";  // missed twice
    }
    return base(f);
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Received(), bytes);
  ASSERT_EQ(asked.size(), 3u);
  for (size_t i = 1; i < asked.size(); ++i) {
    double gap = double(asked[i] - asked[i - 1]) / 1e6;
    EXPECT_GT(gap, 2.5);
    EXPECT_LT(gap, 3.5);
  }
  // No retry counted: the receiver only came late.
  EXPECT_EQ(zmodem->transfer->total_errors, 0);
}

// Each way of giving up leaves the receiver out of its session: the cancel sequence is the last
// thing on the line.
TEST_F(ZmodemSendTest, GivingUpSendsTheCancelSequence) {
  struct Case {
    const char* what;
    uint8_t unanswered;
    uint16_t status;
  };
  const Case cases[] = {{"ZFILE unanswered", kZfile, kCommTimeout},
                        {"ZEOF unanswered", kZeof, kCommTimeout},
                        {"ZRQINIT unanswered", kZrqinit, kXferNoAnswer}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartLine();
    WriteHostFile(root + "/GONE.BIN", PatternBytes(3000, 3));
    MakeSender();
    zmodem->transfer->handshake_wait = 18;
    zmodem->final_wait = 18;
    auto base = Receiver(InitFlags(0, kCanFc32));
    uint16_t status = Run("GONE.BIN", [&](const DecodedFrame& f) -> std::string {
      if (f.type == c.unanswered) return "";
      return base(f);
    });
    EXPECT_EQ(status, c.status);
    std::string tail = std::string(8, '\x18') + std::string(10, '\b');
    ASSERT_GE(line.size(), tail.size());
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
    DoneZmodem(&zmodem);
    UartTest::TearDown();
    line.clear();
    pending.clear();
    frames.clear();
    taken = 0;
  }
}

// The session's end: the receiver's headers sent before it saw ZFIN (rz's second ZRINIT of the
// start, here after a file that is no longer there) are no answer; its ZFIN is, and gets "OO".
// Once the file is acknowledged, an Escape at the end leaves it sent.
TEST_F(ZmodemSendTest, SessionEndsOnTheReceiversZfin) {
  StartLine();
  bool fin_seen = false;
  std::string after_fin;
  uint16_t status = Run("GONE.BIN", [&](const DecodedFrame& f) -> std::string {
    if (f.type == kZrqinit) {
      return Hex(kZrinit, InitFlags(0, kCanFc32)) + Hex(kZrinit, InitFlags(0, kCanFc32));
    }
    if (f.type == kZfin && !fin_seen) {
      fin_seen = true;
      // The second ZRINIT has arrived by the time the answer comes.
      return Hex(kZrinit, InitFlags(0, kCanFc32)) + Hex(kZfin, 0);
    }
    return "";
  });
  EXPECT_EQ(status, kXferNoFile);
  EXPECT_EQ(OfType(kZfin).size(), 1u);
  EXPECT_EQ(line.substr(line.size() - 2), "OO");
  EXPECT_EQ(zmodem->machine.state, kZmDone);
}

TEST_F(ZmodemSendTest, EscapeAfterTheFileIsAcknowledgedLeavesItSent) {
  StartLine();
  WriteHostFile(root + "/DONE.BIN", PatternBytes(3000, 41));
  static ZmodemRecord* watched;
  MakeSender();
  watched = zmodem;
  // Escape once ZFIN is out (the receiver never answers it).
  SetAbortCheck(port, [] { return watched->machine.state == kZmWaitFin; });
  auto base = Receiver(InitFlags(0, kCanFc32));
  uint16_t status = Run("DONE.BIN", [&](const DecodedFrame& f) -> std::string {
    if (f.type == kZfin) return "";
    return base(f);
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(std::count(log.begin(), log.end(), kLogFileDone), 1);
  // The receiver is still told to leave.
  EXPECT_NE(line.find(std::string(8, '\x18')), std::string::npos);
}

TEST_F(ZmodemSendTest, OutputBufferTooSmallForASubpacket) {
  StartLine();
  ClosePort(&port);
  port = Open(0, 5000, 2000);
  InitZmodem(&zmodem, port);
  EXPECT_EQ(CommStatus(), kXferOutputTooSmall);
  EXPECT_EQ(zmodem, nullptr);
}

TEST_F(ZmodemSendTest, NothingToSend) {
  StartLine();
  EXPECT_EQ(Run("NONE.*", Receiver(InitFlags(0, kCanFc32))), kXferNoFile);
  // The receiver is still ended properly.
  EXPECT_EQ(OfType(kZfin).size(), 1u);
}

}  // namespace
