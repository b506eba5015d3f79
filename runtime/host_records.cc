/*
 * Holds the four host records in one DOS memory block and moves single fields or whole records in
 * and out of it. HostRecordsStart must run first; after that each accessor turns a field constant
 * into a far address through At. A block_segment of 0 means there is no block: reads then give
 * zeros or empty texts and field writes do nothing. A host file takes two calls, OpenHostFile and
 * then ReadHostRecord or WriteHostRecord, which also closes it. The field layouts are checked
 * while the program is built, so a wrong offset in the listed fields stops the build.
 */
#include "runtime/host_records.h"

#include "platform/dos_services.h"
#include "rtl/textfile.h"

namespace {

// Where each record lives inside the one memory block, in the order of HostRecordId.
constexpr uint16_t kRecordSizes[] = {kCallerRecordSize, kConfigRecordSize, kConferenceRecordSize,
                                     kCallStatsRecordSize};
// The starts come to 0, 1704, 16915 and 17633. Index uses the HostRecordId value directly, so a
// new record has to be added at the same place in the enum, in both tables and in kBlockBytes.
constexpr uint16_t kRecordStarts[] = {
    0,
    kCallerRecordSize,
    kCallerRecordSize + kConfigRecordSize,
    kCallerRecordSize + kConfigRecordSize + kConferenceRecordSize,
};
constexpr uint32_t kBlockBytes =
    uint32_t(kCallerRecordSize) + kConfigRecordSize + kConferenceRecordSize + kCallStatsRecordSize;
// A normalised far pointer has an offset of at most 15, and 15 + 0xFFF0 is 0xFFFF, so no byte of
// the block lies past the end of its segment. The limit also lets the 16-bit count in
// HostRecordsStart cover the whole block.
static_assert(kBlockBytes <= 0xFFF0, "the host records must fit one normalised far block");
// DOS gives memory in paragraphs of 16 bytes, so the size is rounded up: 17764 bytes need 1111
// paragraphs, with 12 bytes to spare.
constexpr uint16_t kBlockParagraphs = uint16_t((kBlockBytes + 15) / 16);

// ---- The layouts, checked when the program is built ----

// The bytes a field takes in its record.
struct Extent {
  // Brings the different field types to one shape, so that a single check can walk through all of
  // them.
  HostRecordId record;
  uint16_t offset;
  uint16_t size;
};
// The extra byte is the length byte: a name of up to 30 characters at offset 0 takes bytes 0 to
// 30, and the next field can start at 31. With a maximum of 255 the size is 256, which is why it
// needs 16 bits.
constexpr Extent Of(TextField f) {
  return {f.record, f.offset, uint16_t(f.max_length + 1)};
}
constexpr Extent Of(ByteField f) {
  return {f.record, f.offset, 1};
}
constexpr Extent Of(WordField f) {
  return {f.record, f.offset, 2};
}
constexpr Extent Of(IntField f) {
  return {f.record, f.offset, 2};
}
constexpr Extent Of(LongField f) {
  return {f.record, f.offset, 4};
}
// The entry size already counts the length byte. The computer types take 16 * 35 = 560 bytes from
// 1232, so they end before offset 1792.
constexpr Extent Of(TextTableField f) {
  return {f.record, f.offset, uint16_t(f.entry_size * f.entries)};
}

// Every field of the record belongs to it, lies inside it, and the fields follow each other in
// the order of their offsets without overlapping.
template <int N>
constexpr bool LayoutFits(const Extent (&fields)[N], HostRecordId record, uint16_t record_size) {
  // The first byte no field has taken yet. Gaps are allowed: the caller's location ends before 62
  // and the phone starts at 78. Kept in 32 bits so that offset plus size cannot wrap round and
  // pass the check.
  uint32_t free_from = 0;
  for (int i = 0; i < N; ++i) {
    if (fields[i].record != record) return false;
    if (fields[i].offset < free_from) return false;
    free_from = uint32_t(fields[i].offset) + fields[i].size;
    if (free_from > record_size) return false;
  }
  return true;
}

// Must be in the order of the offsets. A field constant that is not listed here is not checked at
// all, so a new one belongs in both places.
constexpr Extent kCallerLayout[] = {
    Of(caller::kUserName),
    Of(caller::kLocation),
    Of(caller::kPhone),
    Of(caller::kLastCallTime),
    Of(caller::kLastCallDate),
    Of(caller::kFirstCallDate),
    Of(caller::kBirthDate),
    Of(caller::kMessagesPosted),
    Of(caller::kMessagesReceived),
    Of(caller::kSecurityLevel),
    Of(caller::kLastConference),
    Of(caller::kCalls),
    Of(caller::kUploads),
    Of(caller::kDownloads),
    Of(caller::kRatio),
    Of(caller::kRatioType),
    Of(caller::kScreenLength),
    Of(caller::kComputerType),
    Of(caller::kTimePerDay),
    Of(caller::kBytesDownloadedToday),
    Of(caller::kBytesUploaded),
    Of(caller::kBytesDownloaded),
    Of(caller::kKillFlag),
    Of(caller::kVipFlag),
    Of(caller::kSysopComment),
    Of(caller::kUploadsThisWeek),
    Of(caller::kDownloadsThisWeek),
    Of(caller::kBestUploadCps),
    Of(caller::kBestDownloadCps),
    Of(caller::kByteCredit),
    Of(caller::kFileCredit),
    Of(caller::kUploadsThisMonth),
    Of(caller::kDownloadsThisMonth),
    Of(caller::kChatFlag),
    Of(caller::kSerialPort),
    Of(caller::kConnectRate),
    Of(caller::kPortRate),
    Of(caller::kConference),
    Of(caller::kNode),
    Of(caller::kMinutesLeft),
    Of(caller::kAnsi),
    Of(caller::kLocalCall),
    Of(caller::kCommType),
};
static_assert(LayoutFits(kCallerLayout, HostRecordId::kCaller, kCallerRecordSize),
              "caller record fields out of order, overlapping or past its 1704 bytes");

constexpr Extent kConfigLayout[] = {
    Of(config::kBbsName),          Of(config::kSysopName),    Of(config::kComputerTypes),
    Of(config::kDisplayDirectory), Of(config::kThemeColour1), Of(config::kThemeColour2),
    Of(config::kThemeColour3),     Of(config::kThemeColour4), Of(config::kSysopChatColour),
    Of(config::kCallerChatColour), Of(config::kExtraPortIrq), Of(config::kExtraPortBase),
    Of(config::kBbsLocation),
};
static_assert(LayoutFits(kConfigLayout, HostRecordId::kConfig, kConfigRecordSize),
              "configuration record fields out of order, overlapping or past its 15211 bytes");

constexpr Extent kConferenceLayout[] = {Of(conference::kName)};
static_assert(LayoutFits(kConferenceLayout, HostRecordId::kConference, kConferenceRecordSize),
              "conference record fields past its 718 bytes");

constexpr Extent kCallStatsLayout[] = {Of(call_stats::kTotalCalls), Of(call_stats::kCallsToday)};
static_assert(LayoutFits(kCallStatsLayout, HostRecordId::kCallStats, kCallStatsRecordSize),
              "call statistics fields out of order, overlapping or past its 131 bytes");

// ---- The memory ----

uint16_t block_segment;

int Index(HostRecordId record) {
  return int(record);
}

// Only for use when block_segment is not 0; otherwise the address would fall into the machine's
// low memory, where the interrupt table lies. The offset counts from the record's start:
// kCallsToday is at 17633 + 17 = 17650 in the block.
FarPtr At(HostRecordId record, uint16_t offset) {
  return FarAdvance(MakeFar(block_segment, 0), uint32_t(kRecordStarts[Index(record)]) + offset);
}

}  // namespace

// ---- Fields ----

ShortString ReadText(TextField field) {
  ShortString text;
  StrClear(text);
  if (block_segment == 0) return text;
  uint8_t length = FarRead8(At(field.record, field.offset));
  // The length byte comes from a file and may hold anything: a 200 in a field of 30 is read as 30.
  if (length > field.max_length) length = field.max_length;
  FarReadBlock(text.chars, At(field.record, uint16_t(field.offset + 1)), length);
  text.len = length;
  return text;
}

uint8_t ReadByte(ByteField field) {
  return block_segment == 0 ? 0 : FarRead8(At(field.record, field.offset));
}

bool ReadFlag(ByteField field) {
  return ReadByte(field) != 0;
}

uint16_t ReadWord(WordField field) {
  return block_segment == 0 ? 0 : FarRead16(At(field.record, field.offset));
}

int16_t ReadInt(IntField field) {
  // The cast brings back the sign: stored 0xFFFB reads as -5.
  return block_segment == 0 ? 0 : int16_t(FarRead16(At(field.record, field.offset)));
}

int32_t ReadLong(LongField field) {
  return block_segment == 0 ? 0 : int32_t(FarRead32(At(field.record, field.offset)));
}

// Each entry is read as a text field of its own with one character less than the entry size. Entry
// 2 of the computer types is at 1232 + 2 * 16 = 1264 and holds up to 15 characters.
ShortString ReadTableText(TextTableField field, uint16_t index) {
  if (index >= field.entries) {
    ShortString empty;
    StrClear(empty);
    return empty;
  }
  return ReadText(TextField{field.record, uint16_t(field.offset + index * field.entry_size),
                            uint8_t(field.entry_size - 1)});
}

// Only the length byte and the new characters are written. After a shorter text the tail of the
// old one stays in the field, where ReadText does not reach it.
void WriteText(TextField field, const ShortString& text) {
  if (block_segment == 0) return;
  const uint8_t length = text.len > field.max_length ? field.max_length : text.len;
  FarWrite8(At(field.record, field.offset), length);
  FarWriteBlock(At(field.record, uint16_t(field.offset + 1)), text.chars, length);
}

void WriteByte(ByteField field, uint8_t value) {
  if (block_segment != 0) FarWrite8(At(field.record, field.offset), value);
}

void WriteWord(WordField field, uint16_t value) {
  if (block_segment != 0) FarWrite16(At(field.record, field.offset), value);
}

void WriteInt(IntField field, int16_t value) {
  if (block_segment != 0) FarWrite16(At(field.record, field.offset), uint16_t(value));
}

void WriteLong(LongField field, int32_t value) {
  if (block_segment != 0) FarWrite32(At(field.record, field.offset), uint32_t(value));
}

// ---- Whole records ----

uint16_t HostRecordSize(HostRecordId record) {
  return kRecordSizes[Index(record)];
}

// The test is needed because At with segment 0 would still give an address that is not null for
// every record but the first.
FarPtr HostRecordAddress(HostRecordId record) {
  return block_segment == 0 ? MakeFar(0, 0) : At(record, 0);
}

void ClearHostRecord(HostRecordId record) {
  if (block_segment != 0) FarFill(At(record, 0), 0, HostRecordSize(record));
}

bool HostRecordsAvailable() {
  return block_segment != 0;
}

// ---- Host files ----

bool OpenHostFile(RecordFile& file, const ShortString& name, HostRecordId record, uint8_t open_mode,
                  int attempts) {
  // Run-time checking is off while the file is tried and gets its former state back at the end.
  // The IoResult call drops an error left from earlier work, so that it is not taken for a failure
  // of this open.
  bool checking = io_checking;
  io_checking = false;
  IoResult();
  // Set before Reset, which opens the file in this mode.
  file_mode = open_mode;
  bool opened = false;
  for (int attempt = 0; attempt < attempts && !opened; ++attempt) {
    Assign(file, name);
    // With the record's size given here, a count of 1 in the block reads and writes means one
    // whole record.
    Reset(file, HostRecordSize(record));
    opened = IoResult() == 0;
  }
  io_checking = checking;
  return opened;
}

// The file is closed on every path, also when there is no memory to read into.
bool ReadHostRecord(RecordFile& file, HostRecordId record) {
  bool checking = io_checking;
  io_checking = false;
  IoResult();
  uint16_t done = 0;
  if (block_segment != 0) BlockReadFar(file, At(record, 0), 1, &done);
  // IoResult is asked before Close, so the outcome is that of the read alone; an error in closing
  // is dropped and does not spoil a good read.
  bool read = IoResult() == 0 && done == 1;
  Close(file);
  IoResult();
  io_checking = checking;
  // A read that failed may have changed part of the record already, and a mixture of old and new
  // bytes must not be used.
  if (!read) ClearHostRecord(record);
  return read;
}

bool WriteHostRecord(RecordFile& file, HostRecordId record) {
  bool checking = io_checking;
  io_checking = false;
  IoResult();
  uint16_t done = 0;
  if (block_segment != 0) {
    // The record goes to the start of the file wherever the file position is.
    Seek(file, 0);
    BlockWriteFar(file, At(record, 0), 1, &done);
  }
  bool written = IoResult() == 0 && done == 1;
  Close(file);
  // Here the close counts too, as DOS may report a failed write only then. IoResult stands first
  // so that it is called, and the error cleared, even when the write has already failed.
  written = IoResult() == 0 && written;
  io_checking = checking;
  return written;
}

// The segment is set to 0 first, so a refused allocation leaves the state that every accessor
// takes as no memory. DOS does not clear the memory it gives, hence the fill.
void HostRecordsStart() {
  block_segment = 0;
  uint16_t segment = 0;
  if (DosAlloc(kBlockParagraphs, &segment) != kDosOk) return;
  block_segment = segment;
  FarFill(MakeFar(block_segment, 0), 0, uint16_t(kBlockBytes));
}
