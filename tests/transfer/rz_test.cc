// The sender against the real receiver: lrzsz rz on the far end of the simulated line, through
// a proxy that can damage the line.
#include <sys/stat.h>
#include <time.h>
#include <utime.h>

#include <filesystem>

#include "tests/transfer/rz_link.h"
#include "tests/transfer/send_fixture.h"

namespace {

// A fixed file time (1 March 2021 10:20:30 local), even seconds as DOS keeps them.
constexpr time_t kFileTime = 1614594030;

class RzTest : public SendTest {
 protected:
  void SetUp() override {
    SendTest::SetUp();
    std::filesystem::create_directory(root + "/OUT");
    rx = root + "/rx";
    std::filesystem::create_directory(rx);
  }
  void TearDown() override {
    if (link.pid > 0 && !link.exited) RzLinkFinish(&link, 0);
    SendTest::TearDown();
  }
  void Put(const std::string& name, const std::string& bytes) {
    std::string path = root + "/OUT/" + name;
    WriteHostFile(path, bytes);
    utimbuf times = {kFileTime, kFileTime};
    utime(path.c_str(), &times);
  }
  // What the receiver should set: the DOS time of the file taken as UTC.
  static time_t ArrivalTime() {
    tm local;
    time_t t = kFileTime;
    localtime_r(&t, &local);
    return timegm(&local);
  }
  static time_t MTime(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
  }
  // Sends `mask` to rz and waits for rz to end; the sender's status.
  uint16_t SendToRz(const std::string& mask) {
    RzLinkStart(&link, model, rx);
    uint16_t status = Send(mask);
    rz_exit = RzLinkFinish(&link, 30000000);
    return status;
  }
  void ExpectArrived(const std::string& name, const std::string& bytes) {
    std::string path = rx + "/" + name;
    ASSERT_TRUE(std::filesystem::exists(path)) << name << "\n" << RzLinkMessages(&link);
    EXPECT_TRUE(ReadHostFile(path) == bytes) << name << " differs";
    EXPECT_EQ(MTime(path), ArrivalTime()) << name;
  }

  std::string rx;
  RzLink link;
  int rz_exit = -2;
};

TEST_F(RzTest, EverySmallSizeArrivesWholeInOneBatch) {
  StartLine();
  const size_t sizes[] = {0, 1, 1023, 1024, 2048, 8192, 8193};
  for (size_t n : sizes) Put("F" + std::to_string(n) + ".BIN", PatternBytes(n, uint32_t(n + 1)));
  EXPECT_EQ(SendToRz("OUT\\*.BIN"), 0);
  EXPECT_EQ(rz_exit, 0) << RzLinkMessages(&link);
  for (size_t n : sizes)
    ExpectArrived("f" + std::to_string(n) + ".bin", PatternBytes(n, uint32_t(n + 1)));
  // Each file's start and end reached the log hook, nothing failed.
  EXPECT_EQ(std::count(log.begin(), log.end(), kLogFileStart), 7);
  EXPECT_EQ(std::count(log.begin(), log.end(), kLogFileDone), 7);
  ASSERT_FALSE(calls.empty());
  EXPECT_TRUE(calls.front().starting);
  EXPECT_TRUE(calls.back().ending);
}

TEST_F(RzTest, OneMegabyteOfRandomBytesAndOfText) {
  StartLine();
  std::string random = PatternBytes(1 << 20, 99);
  std::string text = TextBytes(1 << 20);
  Put("RANDOM.DAT", random);
  Put("TEXT.TXT", text);
  EXPECT_EQ(SendToRz("OUT\\*.*"), 0);
  EXPECT_EQ(rz_exit, 0) << RzLinkMessages(&link);
  ExpectArrived("random.dat", random);
  ExpectArrived("text.txt", text);
}

TEST_F(RzTest, ResumeStartsWhereTheReceiverHasTheFile) {
  StartLine();
  std::string bytes = PatternBytes(20000, 5);
  Put("PART.BIN", bytes);
  WriteHostFile(rx + "/part.bin", bytes.substr(0, 5000));
  link.config.rz_args = {"-b", "-r"};
  MakeSender();
  SetZmodemFileOptions(zmodem, 5, true);
  EXPECT_EQ(SendToRz("OUT\\PART.BIN"), 0);
  EXPECT_EQ(rz_exit, 0) << RzLinkMessages(&link);
  ExpectArrived("part.bin", bytes);
  // rz asks for the data from a block boundary at or before what it has (4096 of 5000 here).
  ASSERT_FALSE(calls.empty());
  uint32_t offset = calls.back().start_offset;
  EXPECT_GT(offset, 0u);
  EXPECT_LE(offset, 5000u);
  // Only the missing part crossed the line (with its framing).
  EXPECT_LT(link.line_bytes, 20000u - offset + 1500u);
}

TEST_F(RzTest, SkippedFileIsLeftAloneAndTheBatchEnds) {
  StartLine();
  std::string bytes = PatternBytes(3000, 8);
  Put("KEEP.BIN", bytes);
  std::string theirs = PatternBytes(3000, 9);
  WriteHostFile(rx + "/keep.bin", theirs);
  link.config.rz_args = {"-b"};  // no overwriting: rz skips a file it has
  EXPECT_EQ(SendToRz("OUT\\KEEP.BIN"), 0);
  EXPECT_EQ(ReadHostFile(rx + "/keep.bin"), theirs);
  EXPECT_EQ(std::count(log.begin(), log.end(), kLogFileSkipped), 1);
  bool skipped_shown = false;
  for (const StatusCall& c : calls) skipped_shown |= c.comm_status == kXferSkipped;
  EXPECT_TRUE(skipped_shown);
}

// ---- Line faults ----
struct FaultCase {
  const char* name;
  LineFault fault;
  std::vector<uint64_t> offsets;
  // 0: the file must arrive whole; otherwise the status the send must end with.
  uint16_t status;
};

class RzFaultTest : public RzTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(RzFaultTest, EndsWholeOrWithItsStatus) {
  const FaultCase& c = GetParam();
  StartLine();
  std::string bytes = PatternBytes(60000, 21);
  Put("FAULT.BIN", bytes);
  link.config.fault = c.fault;
  link.config.offsets = c.offsets;
  uint16_t status = SendToRz("OUT\\FAULT.BIN");
  EXPECT_EQ(status, c.status) << RzLinkMessages(&link);
  std::string path = rx + "/fault.bin";
  if (c.status == 0) {
    EXPECT_EQ(rz_exit, 0) << RzLinkMessages(&link);
    ExpectArrived("fault.bin", bytes);
    EXPECT_GT(calls.back().errors, 0);
  } else {
    // A broken transfer never leaves the whole file as if it had arrived.
    EXPECT_FALSE(rz_exit == 0 && ReadHostFile(path) == bytes);
    EXPECT_EQ(std::count(log.begin(), log.end(), kLogFileFailed), 1);
  }
  // The sender leaves nothing behind in the port.
  EXPECT_EQ(OutputUsed(port), 0);
  EXPECT_EQ(calls.back().ending, true);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RzFaultTest,
    ::testing::Values(
        FaultCase{"FlippedBits", LineFault::kFlipBit, {3000, 17000, 17001, 40000}, 0},
        FaultCase{"DroppedBytes", LineFault::kDropByte, {2500, 30000, 30500}, 0},
        FaultCase{"DuplicatedBytes", LineFault::kDuplicateByte, {5000, 45000}, 0},
        FaultCase{"NoiseBurst", LineFault::kNoiseBurst, {20000}, 0},
        // Near the end of the file, the first pass and then the data sent again
        // damaged (the offsets past the file's first pass fall into resends).
        FaultCase{"FlipsNearTheEnd", LineFault::kFlipBit, {60500, 61500, 62500, 63500, 64500}, 0},
        FaultCase{"StalledReceiver", LineFault::kStallWithCts, {20000}, kCommBufferFull},
        FaultCase{"SilentReceiver", LineFault::kSilence, {20000}, kCommTimeout},
        FaultCase{"ReceiverCancels", LineFault::kCancel, {20000}, kXferCancelled},
        FaultCase{"ReceiverVanishes", LineFault::kVanish, {20000}, kCommTimeout}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

}  // namespace
