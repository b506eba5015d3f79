// The records of the BBS's files, as far as the door runtime reads them: the caller record (the
// drop file), the BBS configuration record, the conference record of CONFER.CFG and the call
// statistics record of BBS.DAT.
//
// All four are fixed-size little-endian records with texts as short strings (a length byte, then
// the characters; a field takes its maximum length plus one bytes). They are kept byte for byte
// as the BBS wrote them, in one DOS memory block (together they are too big for the data
// segment), and every field is reached through a typed accessor at its offset, never through a
// C++ struct laid over the bytes: the bytes the door does not know go back to the BBS exactly as
// they came.
//
// A field constant names its record, its offset and (for texts) its maximum length. Texts whose
// length the BBS does not document get the room up to the next field the door knows (at most
// 255). A stored length beyond a field's maximum is cut to the maximum, so a damaged record can
// never make a text read into its neighbours.
#pragma once

#include <stdint.h>

#include "platform/machine.h"
#include "rtl/recordfile.h"
#include "rtl/shortstring.h"

enum class HostRecordId : uint8_t { kCaller, kConfig, kConference, kCallStats };

constexpr uint16_t kCallerRecordSize = 1704;
constexpr uint16_t kConfigRecordSize = 15211;
constexpr uint16_t kConferenceRecordSize = 718;
constexpr uint16_t kCallStatsRecordSize = 131;

struct TextField {
  HostRecordId record;
  uint16_t offset;
  uint8_t max_length;
};
// A byte; read as a flag, any non-zero value is on.
struct ByteField {
  HostRecordId record;
  uint16_t offset;
};
// 16-bit unsigned.
struct WordField {
  HostRecordId record;
  uint16_t offset;
};
// 16-bit signed.
struct IntField {
  HostRecordId record;
  uint16_t offset;
};
// 32-bit, read as signed.
struct LongField {
  HostRecordId record;
  uint16_t offset;
};
// A table of short strings in entries of a fixed size.
struct TextTableField {
  HostRecordId record;
  uint16_t offset;
  uint8_t entry_size;
  uint8_t entries;
};

namespace caller {
constexpr HostRecordId R = HostRecordId::kCaller;
constexpr TextField kUserName{R, 0, 30};
constexpr TextField kLocation{R, 31, 30};
constexpr TextField kPhone{R, 78, 15};
constexpr TextField kLastCallTime{R, 94, 8};
constexpr TextField kLastCallDate{R, 103, 8};
constexpr TextField kFirstCallDate{R, 112, 8};
constexpr TextField kBirthDate{R, 121, 8};
constexpr WordField kMessagesPosted{R, 1139};
constexpr WordField kMessagesReceived{R, 1141};
constexpr WordField kSecurityLevel{R, 1143};
constexpr WordField kLastConference{R, 1145};
constexpr WordField kCalls{R, 1147};
constexpr WordField kUploads{R, 1149};
constexpr WordField kDownloads{R, 1151};
constexpr WordField kRatio{R, 1153};
constexpr WordField kRatioType{R, 1155};
constexpr WordField kScreenLength{R, 1157};
constexpr WordField kComputerType{R, 1159};
constexpr WordField kTimePerDay{R, 1161};
constexpr LongField kBytesDownloadedToday{R, 1165};
constexpr LongField kBytesUploaded{R, 1173};
constexpr LongField kBytesDownloaded{R, 1177};
constexpr ByteField kKillFlag{R, 1184};
constexpr ByteField kVipFlag{R, 1193};
constexpr TextField kSysopComment{R, 1205, 45};
constexpr LongField kUploadsThisWeek{R, 1251};
constexpr LongField kDownloadsThisWeek{R, 1255};
constexpr WordField kBestUploadCps{R, 1260};
constexpr WordField kBestDownloadCps{R, 1262};
constexpr LongField kByteCredit{R, 1264};
constexpr IntField kFileCredit{R, 1268};
constexpr LongField kUploadsThisMonth{R, 1272};
constexpr LongField kDownloadsThisMonth{R, 1276};
constexpr ByteField kChatFlag{R, 1285};
constexpr ByteField kSerialPort{R, 1306};
constexpr LongField kConnectRate{R, 1307};
constexpr LongField kPortRate{R, 1311};
constexpr ByteField kConference{R, 1315};
constexpr ByteField kNode{R, 1316};
constexpr IntField kMinutesLeft{R, 1317};
constexpr ByteField kAnsi{R, 1319};
constexpr ByteField kLocalCall{R, 1383};
constexpr ByteField kCommType{R, 1384};
}  // namespace caller

namespace config {
constexpr HostRecordId R = HostRecordId::kConfig;
constexpr TextField kBbsName{R, 501, 30};
constexpr TextField kSysopName{R, 532, 255};
// As many 16-byte entries as fit before the display-file directory.
constexpr TextTableField kComputerTypes{R, 1232, 16, 35};
constexpr TextField kDisplayDirectory{R, 1798, 120};
constexpr TextField kThemeColour1{R, 1920, 10};
constexpr TextField kThemeColour2{R, 1931, 10};
constexpr TextField kThemeColour3{R, 1942, 10};
constexpr TextField kThemeColour4{R, 1953, 10};
constexpr TextField kSysopChatColour{R, 3662, 10};
constexpr TextField kCallerChatColour{R, 3673, 10};
constexpr ByteField kExtraPortIrq{R, 5053};
constexpr WordField kExtraPortBase{R, 5054};
constexpr TextField kBbsLocation{R, 5271, 255};
}  // namespace config

namespace conference {
constexpr TextField kName{HostRecordId::kConference, 0, 16};
}  // namespace conference

namespace call_stats {
constexpr LongField kTotalCalls{HostRecordId::kCallStats, 0};
constexpr WordField kCallsToday{HostRecordId::kCallStats, 17};
}  // namespace call_stats

// ---- Fields ----
ShortString ReadText(TextField field);
uint8_t ReadByte(ByteField field);
bool ReadFlag(ByteField field);
uint16_t ReadWord(WordField field);
int16_t ReadInt(IntField field);
int32_t ReadLong(LongField field);
// Entry `index` (from 0) of a table; an empty text beyond its last entry.
ShortString ReadTableText(TextTableField field, uint16_t index);
// Cut to the field's maximum length.
void WriteText(TextField field, const ShortString& text);
void WriteByte(ByteField field, uint8_t value);
void WriteWord(WordField field, uint16_t value);
void WriteInt(IntField field, int16_t value);
void WriteLong(LongField field, int32_t value);

// ---- Whole records ----
uint16_t HostRecordSize(HostRecordId record);
// Where the record's bytes are (null when the records have no memory, see HostRecordsStart).
FarPtr HostRecordAddress(HostRecordId record);
// Every byte of the record 0.
void ClearHostRecord(HostRecordId record);
bool HostRecordsAvailable();

// ---- Host files ----
// Opens an existing file for records of the record's size with the DOS open mode `open_mode`
// (which stays the run time's file_mode afterwards), trying up to `attempts` times in a row
// without a pause and stopping at the first success. Failures raise no run-time error.
bool OpenHostFile(RecordFile& file, const ShortString& name, HostRecordId record, uint8_t open_mode,
                  int attempts);
// Reads the file's next record whole into the record's memory and closes the file. False, with
// the record all zeros, when the file did not hold a whole record or could not be read: a short
// file is never taken for a record.
bool ReadHostRecord(RecordFile& file, HostRecordId record);
// Writes the record whole at the start of the file and closes it; false on any failure.
bool WriteHostRecord(RecordFile& file, HostRecordId record);

// The unit's start-up step: one DOS memory block for the four records, all zeros. Without
// memory for it the records read as zeros and empty texts, and no host file can be read.
void HostRecordsStart();
