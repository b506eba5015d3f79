// The host records' typed accessors: each named field at the offset the BBS writes it, little
// endian, texts cut to their field, tables bounded, and a door without memory for the records.
#include "runtime/host_records.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/host/sim.h"
#include "runtime/door_init.h"
#include "runtime/door_state.h"
#include "runtime/termination.h"
#include "tests/rtl/program_runner.h"
#include "tests/rtl/short_text.h"
#include "tests/runtime/door_fixture.h"

namespace {

// Puts the bytes straight into the record's memory, past both the host files and the accessors, so
// a test of a reader does not rely on a writer. It works only inside a run, and the bytes must not
// be longer than the record.
void Load(HostRecordId id, const std::string& bytes) {
  SimWriteBytes(HostRecordAddress(id), bytes.data(), uint32_t(bytes.size()));
}
// The counterpart of Load: the whole record as it lies in memory, including bytes that no accessor
// names.
std::string Saved(HostRecordId id) {
  std::string bytes(HostRecordSize(id), '\0');
  SimReadBytes(HostRecordAddress(id), bytes.data(), uint32_t(bytes.size()));
  return bytes;
}

// Words, longs, bytes and texts have separate field types and readers, so each needs its own
// table.
struct WordAt {
  WordField field;
  size_t offset;
};
struct LongAt {
  LongField field;
  size_t offset;
};
struct ByteAt {
  ByteField field;
  size_t offset;
};
// max_length counts the characters only; the length byte at offset comes on top.
struct TextAt {
  TextField field;
  size_t offset;
  size_t max_length;
};

TEST(HostRecordTest, EachCallerFieldAtItsOffset) {
  const WordAt words[] = {
      {caller::kMessagesPosted, 1139}, {caller::kMessagesReceived, 1141},
      {caller::kSecurityLevel, 1143},  {caller::kLastConference, 1145},
      {caller::kCalls, 1147},          {caller::kUploads, 1149},
      {caller::kDownloads, 1151},      {caller::kRatio, 1153},
      {caller::kRatioType, 1155},      {caller::kScreenLength, 1157},
      {caller::kComputerType, 1159},   {caller::kTimePerDay, 1161},
      {caller::kBestUploadCps, 1260},  {caller::kBestDownloadCps, 1262},
  };
  const LongAt longs[] = {
      {caller::kBytesDownloadedToday, 1165}, {caller::kBytesUploaded, 1173},
      {caller::kBytesDownloaded, 1177},      {caller::kUploadsThisWeek, 1251},
      {caller::kDownloadsThisWeek, 1255},    {caller::kByteCredit, 1264},
      {caller::kUploadsThisMonth, 1272},     {caller::kDownloadsThisMonth, 1276},
      {caller::kConnectRate, 1307},          {caller::kPortRate, 1311},
  };
  const ByteAt bytes[] = {
      {caller::kKillFlag, 1184},   {caller::kVipFlag, 1193},    {caller::kChatFlag, 1285},
      {caller::kSerialPort, 1306}, {caller::kConference, 1315}, {caller::kNode, 1316},
      {caller::kAnsi, 1319},       {caller::kLocalCall, 1383},  {caller::kCommType, 1384},
  };
  const TextAt texts[] = {
      {caller::kUserName, 0, 30},      {caller::kLocation, 31, 30},
      {caller::kPhone, 78, 15},        {caller::kLastCallTime, 94, 8},
      {caller::kLastCallDate, 103, 8}, {caller::kFirstCallDate, 112, 8},
      {caller::kBirthDate, 121, 8},    {caller::kSysopComment, 1205, 45},
  };
  RunInDoor(SimConfig(), [&] {
    for (const WordAt& w : words) {
      std::string r(1704, '\0');
      // The value is made from the offset, so each field expects a different one and its two bytes
      // differ. At 1139, which is 0x473, it is 0xA473, and a swapped byte order would read 0x73A4.
      PutWord(r, w.offset, uint16_t(0xA000 + w.offset));
      Load(HostRecordId::kCaller, r);
      EXPECT_EQ(ReadWord(w.field), 0xA000 + w.offset) << w.offset;
    }
    for (const LongAt& l : longs) {
      std::string r(1704, '\0');
      // The same idea for four bytes: offset 1165, 0x48D, gives 0x848D048D. The top bit is set, so
      // the comparison is made unsigned.
      PutLong(r, l.offset, 0x80000000u + uint32_t(l.offset) * 0x10001);
      Load(HostRecordId::kCaller, r);
      EXPECT_EQ(uint32_t(ReadLong(l.field)), 0x80000000u + uint32_t(l.offset) * 0x10001)
          << l.offset;
    }
    for (const ByteAt& b : bytes) {
      std::string r(1704, '\0');
      PutByte(r, b.offset, 0x5A);
      Load(HostRecordId::kCaller, r);
      EXPECT_EQ(ReadByte(b.field), 0x5A) << b.offset;
      // 0x5A is neither 0 nor 1, so this also shows that any non-zero byte counts as a set flag.
      EXPECT_TRUE(ReadFlag(b.field)) << b.offset;
    }
    for (const TextAt& t : texts) {
      std::string r(1704, '\0');
      // A length byte beyond the field: the text is cut to the field's own length.
      r[t.offset] = char(200);
      // Sixty characters reach past the longest field, which has 45, so a text cut too late would
      // pick up letters and not zeros.
      for (size_t i = 1; i <= 60 && t.offset + i < r.size(); ++i)
        r[t.offset + i] = char('a' + i % 26);
      Load(HostRecordId::kCaller, r);
      EXPECT_EQ(ToStd(ReadText(t.field)), r.substr(t.offset + 1, t.max_length)) << t.offset;
    }
    std::string r(1704, '\0');
    // These two words are signed, unlike those in the table, so they are tried with negative
    // values.
    PutWord(r, 1317, uint16_t(-1317));
    PutWord(r, 1268, uint16_t(-2));
    Load(HostRecordId::kCaller, r);
    EXPECT_EQ(ReadInt(caller::kMinutesLeft), -1317);
    EXPECT_EQ(ReadInt(caller::kFileCredit), -2);
  });
}

TEST(HostRecordTest, WritesChangeOnlyTheirOwnBytes) {
  // Random bytes all around make a write that is too wide or misplaced visible, which zeros could
  // hide.
  std::string before = RandomBytes(1704, 9), after;
  RunInDoor(SimConfig(), [&] {
    Load(HostRecordId::kCaller, before);
    WriteInt(caller::kMinutesLeft, -300);
    WriteWord(caller::kSecurityLevel, 0xBEEF);
    WriteByte(caller::kVipFlag, 1);
    WriteLong(caller::kByteCredit, -5);
    after = Saved(HostRecordId::kCaller);
  });
  std::string expected = before;
  // The expected record is patched at plain offsets with the test's own helpers. -300 becomes the
  // word 0xFED4, low byte first.
  PutWord(expected, 1317, uint16_t(-300));
  PutWord(expected, 1143, 0xBEEF);
  PutByte(expected, 1193, 1);
  PutLong(expected, 1264, uint32_t(-5));
  EXPECT_EQ(after, expected);
}

TEST(HostRecordTest, TheOtherRecordsFields) {
  RunInDoor(SimConfig(), [&] {
    std::string config(15211, '\0');
    PutText(config, 501, "Board");
    PutText(config, 532, "Sysop");
    PutText(config, 1798, "C:\\DISPLAY\\");
    PutText(config, 1920, "theme one");
    PutText(config, 3673, "chat two");
    PutByte(config, 5053, 5);
    PutWord(config, 5054, 0x2E8);
    PutText(config, 5271, "Town");
    // Table entries are 16 bytes apart and counted from 0, so entry 3 starts at 1232 + 48 = 1280.
    PutText(config, 1232 + 16 * 3, "Atari");
    Load(HostRecordId::kConfig, config);
    EXPECT_EQ(ToStd(ReadText(config::kBbsName)), "Board");
    EXPECT_EQ(ToStd(ReadText(config::kSysopName)), "Sysop");
    EXPECT_EQ(ToStd(ReadText(config::kDisplayDirectory)), "C:\\DISPLAY\\");
    EXPECT_EQ(ToStd(ReadText(config::kThemeColour1)), "theme one");
    EXPECT_EQ(ToStd(ReadText(config::kCallerChatColour)), "chat two");
    EXPECT_EQ(ReadByte(config::kExtraPortIrq), 5);
    EXPECT_EQ(ReadWord(config::kExtraPortBase), 0x2E8);
    EXPECT_EQ(ToStd(ReadText(config::kBbsLocation)), "Town");
    EXPECT_EQ(ToStd(ReadTableText(config::kComputerTypes, 3)), "Atari");
    EXPECT_EQ(ToStd(ReadTableText(config::kComputerTypes, 35)), "");
    std::string conference(718, '\0');
    // Twenty characters go in with a length byte of 20, and the field gives back its own 16.
    PutText(conference, 0, std::string(20, 'c'));
    Load(HostRecordId::kConference, conference);
    EXPECT_EQ(ToStd(ReadText(conference::kName)), std::string(16, 'c'));
    std::string stats(131, '\0');
    PutLong(stats, 0, 123456789);
    PutWord(stats, 17, 321);
    Load(HostRecordId::kCallStats, stats);
    EXPECT_EQ(ReadLong(call_stats::kTotalCalls), 123456789);
    EXPECT_EQ(ReadWord(call_stats::kCallsToday), 321);
    // The four records do not overlap in memory.
    EXPECT_EQ(Saved(HostRecordId::kConfig), config);
    EXPECT_EQ(Saved(HostRecordId::kConference), conference);
  });
}

TEST(HostRecordTest, WithoutMemoryForTheRecordsADropFileCannotBeReadAndTheCallIsRefused) {
  TempDosRoot root;
  std::filesystem::create_directories(root.path() + "/BBS");
  root.WriteFile("BBS/PCEDOOR.DA0", RandomCallerRecord(3, false, 30));
  root.WriteFile("BBS/EXPRESS.CF0", RandomConfigRecord(4));
  SimConfig config = root.Config();
  config.environment.push_back("PCEXPRESS=C:\\BBS");
  // The program's block reaches almost up to the video memory: DOS has no room left.
  config.program_paragraphs = 0xA000 - 0x0800 - 0x20;
  bool available = true;
  std::string name = "x";
  SimRunResult r = RunInDoor(config, [&] {
    available = HostRecordsAvailable();
    name = ToStd(ReadText(caller::kUserName));
    WriteInt(caller::kMinutesLeft, 5);
    DoorInit();
  });
  EXPECT_FALSE(available);
  // The records read as empty, and writing to them does nothing.
  EXPECT_EQ(name, "");
  EXPECT_EQ(r.exit_code, kHostFilesUnreadableCode);
  EXPECT_EQ(root.ReadFile("BBS/PCEDOOR.DA0"), RandomCallerRecord(3, false, 30));
  EXPECT_EQ(root.ReadFile("BBS/EXPRESS.CF0"), RandomConfigRecord(4));
}

}  // namespace
