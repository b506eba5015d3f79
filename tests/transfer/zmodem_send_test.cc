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
