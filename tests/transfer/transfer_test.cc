// The transfer framework: the read-ahead buffer, the counters, the status calls, the file
// search and the CRC, texts and times.
#include <filesystem>

#include "comm/comm_utils.h"
#include "tests/transfer/send_fixture.h"
#include "transfer/transfer.h"

namespace {

// Works on a bare transfer record. `zmodem` stays null here, so SendTest::TearDown has no sender
// to release, and the record has to be released before that call.
class TransferTest : public SendTest {
 protected:
  void SetUp() override {
    SendTest::SetUp();
    StartLine();
    InitTransfer(&t, port, 0);
    ASSERT_NE(t, nullptr);
  }
  void TearDown() override {
    DoneTransfer(&t);
    SendTest::TearDown();
  }
  // Opens `bytes` as the current file.
  void OpenWith(const std::string& bytes) {
    WriteHostFile(root + "/DATA.BIN", bytes);
    t->file_name = StrFrom("DATA.BIN");
    OpenInputFile(t);
    ASSERT_EQ(CommStatus(), 0);
    ASSERT_EQ(t->file_size, bytes.size());
  }
  // Reads a block at `position`; the bytes (as many as the length says) and the end flag.
  std::string Read(uint32_t position, uint16_t length, bool* end) {
    t->position = position;
    // Room for the longest block the tests ask for, so `length` must not exceed 1024. ReadBlock
    // changes `length` to the count it delivered, which then sizes the string.
    uint8_t buffer[1024];
    *end = ReadBlock(t, buffer, &length);
    return std::string(reinterpret_cast<char*>(buffer), length);
  }
  TransferRecord* t = nullptr;
};

TEST_F(TransferTest, StartValues) {
  EXPECT_EQ(t->handshake_wait, 182);
  EXPECT_EQ(t->retry_limit, 10);
  EXPECT_EQ(t->block_length, 128);
  EXPECT_EQ(t->transfer_wait, 1092);
  EXPECT_EQ(t->status_interval, 91);
  // StartLine's default divisor of 1 gives 115200 bps, which at ten bits to the byte is 11520
  // bytes a second.
  EXPECT_EQ(t->estimated_cps, 11520);
  EXPECT_EQ(t->next_file, NextFile);
  EXPECT_FALSE(t->file_open);
}

TEST_F(TransferTest, ReadAheadServesBlocksAndFindsTheEnd) {
  struct Case {
    size_t size;
    std::vector<uint32_t> positions;  // blocks of 1024 at these positions
    std::vector<uint16_t> lengths;    // what each returned
    std::vector<bool> ends;
  };
  // The end flag depends on whether a refill came up short of the 8192-byte buffer. A 2048-byte
  // file does so at once, so its second block already carries the flag; with 8193 bytes the refill
  // finds a single byte and the flag comes with it. In the last case 19456 + 544 = 20000.
  const Case cases[] = {
      {0, {0}, {0}, {true}},
      {1, {0}, {1}, {true}},
      {2048, {0, 1024}, {1024, 1024}, {false, true}},
      // The end of an 8192-byte file shows only when the next refill finds nothing.
      {8192, {0, 7168, 8192}, {1024, 1024, 0}, {false, false, true}},
      {8193, {7168, 8192}, {1024, 1}, {false, true}},
      // Back to the start after blocks up to 5000: the buffer is refilled from 0.
      {20000,
       {0, 4096, 5000, 0, 19456},
       {1024, 1024, 1024, 1024, 544},
       {false, false, false, false, true}},
  };
  for (const Case& c : cases) {
    // The seed differs with the size, so bytes left in the buffer from the case before would not
    // match.
    std::string bytes = PatternBytes(c.size, uint32_t(c.size + 3));
    OpenWith(bytes);
    for (size_t i = 0; i < c.positions.size(); ++i) {
      bool end = false;
      std::string got = Read(c.positions[i], 1024, &end);
      EXPECT_EQ(got.size(), c.lengths[i]) << c.size << " at " << c.positions[i];
      EXPECT_EQ(end, c.ends[i]) << c.size << " at " << c.positions[i];
      // A position equal to the file size is allowed here, since substr then gives an empty
      // string; a position beyond it would throw.
      EXPECT_TRUE(got == bytes.substr(c.positions[i], got.size())) << c.size;
    }
    EXPECT_EQ(CloseInputFile(t), 0);
  }
}

TEST_F(TransferTest, BlocksInsideTheWindowNeedNoFileRead) {
  OpenWith(PatternBytes(30000));
  bool end;
  Read(0, 1024, &end);
  EXPECT_EQ(t->buffer_base, 0u);
  EXPECT_EQ(t->buffer_top, 8192u);
  // Closing the file under the framework shows whether it reads again.
  uint16_t handle = t->file;
  // The last of these blocks starts at 7168 and ends exactly at 8192, so it touches the top
  // without crossing it.
  for (uint32_t p = 1024; p < 8192; p += 1024) Read(p, 1024, &end);
  EXPECT_EQ(t->buffer_top, 8192u);
  Read(7680, 1024, &end);  // crosses the top: keeps 512 bytes, refills behind them
  EXPECT_EQ(t->buffer_base, 7680u);
  // The 512 kept bytes and 7680 new ones fill the buffer again, which puts the top at 15872.
  EXPECT_EQ(t->buffer_top, 7680u + 8192u);
  EXPECT_EQ(t->file, handle);
}

TEST_F(TransferTest, BytesDoneAllowsForWhatWaitsInTheOutput) {
  t->bytes_sent = 10000;
  t->block_length = 1024;
  t->block_overhead = 20;
  // Two whole blocks of 1024 + 20 bytes fit into the 3000 waiting. Their overhead of 2 * 20 = 40
  // bytes is not file data, so 2960 are subtracted and 7040 count as done.
  EXPECT_EQ(BytesSentLessWaiting(t, 3000), 10000u - 2960u);
  EXPECT_EQ(BytesSentLessWaiting(t, 1000), 10000u);  // below one block: nothing subtracted
  t->bytes_sent = 100;
  // 2960 is more than the 100 sent, so the result stops at 0 instead of wrapping round.
  EXPECT_EQ(BytesSentLessWaiting(t, 3000), 0u);
  t->file_size = 50;
  // More bytes sent than the file holds must also give 0 and not a huge unsigned difference.
  EXPECT_EQ(TransferBytesLeft(t), 0u);
}

TEST_F(TransferTest, StatusCallsNestAndHideInternalCodes) {
  // Static, because the callback is a lambda that can capture nothing; cleared so that a repeated
  // run in the same process starts empty.
  static std::vector<std::string> seen;
  seen.clear();
  SetStatusCallback(t, [](TransferRecord*, bool starting, bool ending) {
    seen.push_back(std::string(starting ? "S" : "") + (ending ? "E" : "") + "/" +
                   std::to_string(CommStatus()));
  });
  StatusEnd(t);  // at nesting 0: nothing
  SetCommStatus(kXferWaiting);
  StatusBegin(t);
  StatusBegin(t);
  // The callback saw 0, but the internal code has to be back once the call is over.
  EXPECT_EQ(CommStatus(), kXferWaiting);
  SetCommStatus(kXferSkipped);
  CallStatus(t, false, false);
  SetCommStatus(kXferHeaderReceived);
  StatusEnd(t);
  StatusEnd(t);
  EXPECT_EQ(CommStatus(), kXferHeaderReceived);
  // Only the outer StatusBegin and the outer StatusEnd reach the callback, so two nested pairs
  // give one "S" and one "E". The waiting and header codes are shown as 0, while the skipped code
  // passes through as 9930.
  EXPECT_EQ(seen, (std::vector<std::string>{"S/0", "/9930", "E/0"}));
}

TEST_F(TransferTest, CountersReset) {
  t->bytes_sent = 5;
  t->total_errors = 3;
  t->retry_count = 2;
  t->file_size = 9;
  t->bytes_remaining = 4;
  // An open status call makes the reset spare the file size. The second reset, after the matching
  // StatusEnd, clears it and the remaining count as well.
  StatusBegin(t);
  ResetTransferCounters(t);
  EXPECT_EQ(t->bytes_sent + t->total_errors + t->retry_count, 0u);
  EXPECT_EQ(t->file_size, 9u);  // kept while a status call is open
  StatusEnd(t);
  ResetTransferCounters(t);
  EXPECT_EQ(t->file_size + t->bytes_remaining, 0u);
}

TEST_F(TransferTest, NextFileWalksTheMask) {
  std::filesystem::create_directory(root + "/FILES");
  WriteHostFile(root + "/FILES/A.TXT", "a");
  WriteHostFile(root + "/FILES/B.TXT", "b");
  ShortString name;
  EXPECT_FALSE(NextFile(t, &name));
  EXPECT_EQ(CommStatus(), kXferNoMask);
  SetFileMask(t, StrFrom("FILES\\*.TXT"));
  std::vector<std::string> found;
  while (NextFile(t, &name)) found.push_back(std::string(name.chars, name.len));
  // The order of a directory search is not fixed, so the names are sorted first. Each name carries
  // the directory of the mask.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"FILES\\A.TXT", "FILES\\B.TXT"}));
  // A new mask starts a new search although the last one had run out. No match in an existing
  // directory and a missing directory end with different codes.
  SetFileMask(t, StrFrom("FILES\\*.NO"));
  EXPECT_FALSE(NextFile(t, &name));
  EXPECT_EQ(CommStatus(), kXferNoFile);
  SetFileMask(t, StrFrom("NODIR\\*.*"));
  EXPECT_FALSE(NextFile(t, &name));
  EXPECT_EQ(CommStatus(), kXferNoDirectory);
  SetFileMask(t, StrRepeat('X', 100));
  EXPECT_EQ(t->file_mask.len, kXferNameMax);
}

TEST_F(TransferTest, OpeningReportsDosErrors) {
  OpenInputFile(t);
  EXPECT_EQ(CommStatus(), kDosFileNotFound);  // no name
  t->file_name = StrFrom("MISSING.BIN");
  OpenInputFile(t);
  EXPECT_EQ(CommStatus(), kDosFileNotFound);
  EXPECT_FALSE(t->file_open);
}

TEST_F(TransferTest, FileCrc32IsTheRegisterWithoutInversion) {
  WriteHostFile(root + "/CHECK.TXT", "123456789");
  // CBF43926h is the well-known CRC-32 of "123456789" after the final inversion; the function
  // returns the register before that step, hence the complement.
  EXPECT_EQ(FileCrc32(t, StrFrom("CHECK.TXT"), 0), ~0xCBF43926u);
  // The last argument limits how many bytes are read, and 0 means the whole file.
  EXPECT_EQ(FileCrc32(t, StrFrom("CHECK.TXT"), 9), ~0xCBF43926u);
  // The first byte only ("1").
  EXPECT_EQ(FileCrc32(t, StrFrom("CHECK.TXT"), 1), ~0x83DCEFB7u);
  // The returned 0 could also be a valid register value, so CommStatus is what tells a failure.
  EXPECT_EQ(FileCrc32(t, StrFrom("NONE.TXT"), 0), 0u);
  EXPECT_EQ(CommStatus(), kCommReported + kDosFileNotFound);
}

TEST(TransferTexts, OctalAndUnixTime) {
  CommUtilsInit();
  // Always twelve digits: 32 bits need at most eleven octal digits, so even the largest value
  // keeps a leading 0.
  EXPECT_EQ(std::string(OctalText(8).chars, 12), "000000000010");
  EXPECT_EQ(std::string(OctalText(0xFFFFFFFFu).chars, 12), "037777777777");
  // 1 March 2021 10:20:30 in DOS's packing.
  uint32_t date =
      uint32_t(((2021 - 1980) << 9) | (3 << 5) | 1) << 16 | ((10 << 11) | (20 << 5) | 15);
  // DOS stores the seconds halved, so 15 stands for 30 s, and counts the years from 1980.
  EXPECT_EQ(UnixFileTime(date), 1614594030u);
  // One hour ahead of UTC means 3600 s less. The setting is global, so it is put back to 0 before
  // the next check.
  transfer_settings.time_zone_hours = 1;
  EXPECT_EQ(UnixFileTime(date), 1614594030u - 3600u);
  transfer_settings.time_zone_hours = 0;
  // The DOS epoch: 3652 days after 1 January 1970, times 86400 s.
  EXPECT_EQ(UnixFileTime((uint32_t((0 << 9) | (1 << 5) | 1) << 16)), 315532800u);  // 1 Jan 1980
}

}  // namespace
