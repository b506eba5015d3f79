/*
 * Turns a DOOR.SYS or DORINFOn.DEF text file into the host records and door switches, and later
 * writes the security level and time left back into a DOOR.SYS. TakeDropFileParameter puts path
 * and format into the shared text_drop_file, and ReadTextDropFile then reads that path in pieces
 * through a line parser (DropFileBegin, DropFileFeed, DropFileFinish). The parsed fields reach the
 * records and switches only when the whole file was read without a fault. WriteBackTextDropFile
 * relies on the same text_drop_file, so DropFilesStart, which empties it, has to run before the
 * other steps.
 */
#include "runtime/drop_files.h"

#include "platform/dos_services.h"
#include "platform/machine.h"
#include "rtl/heap.h"
#include "rtl/numtext.h"
#include "runtime/call_watch.h"
#include "runtime/door_init.h"
#include "runtime/door_state.h"
#include "runtime/host_records.h"

TextDropFile text_drop_file;

namespace {

constexpr char kCtrlZ = 0x1A;
constexpr uint8_t kParityNone = 0;
constexpr uint8_t kParityOdd = 1;
constexpr uint8_t kParityEven = 2;
// DOOR.SYS's old line 5: "Y" is a port locked at this rate.
constexpr int32_t kOldLockedRate = 19200;
// Also keeps the digit loops inside 32 bits: a value is checked after each digit, so the largest
// intermediate result is 1000000 * 10 + 9.
constexpr int32_t kRateMax = 1000000;
constexpr uint8_t kPortMax = 8;
// The open modes of the start's read (read access, others may only read) and of the end's
// write-back (read/write access, nobody else meanwhile).
constexpr uint8_t kReadMode = 0x20;
constexpr uint8_t kWriteBackMode = 0x12;
// A read that returns fewer bytes than this is taken as the end of the file.
constexpr uint16_t kReadPiece = 128;
// The write-back holds the file in one DOS block.
constexpr uint32_t kWriteBackMax = 0xFFF0;

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Only the ends are trimmed; blanks inside the text stay. A text of blanks alone gives an empty
// string, because the second loop stops where the first one did.
ShortString Trimmed(const ShortString& s) {
  int first = 0, last = s.len;
  while (first < last && IsBlank(s.chars[first])) ++first;
  while (last > first && IsBlank(s.chars[last - 1])) --last;
  ShortString t;
  StrAssignBytes(t, s.chars + first, last - first);
  return t;
}

// A decimal number, blanks around it allowed, a minus sign only where `negative_ok`; false for
// anything else or a value beyond `max` (or below -max).
bool ParseNumber(const ShortString& text, bool negative_ok, int32_t max, int32_t* value) {
  const ShortString s = Trimmed(text);
  int i = 0;
  bool negative = false;
  if (negative_ok && i < s.len && s.chars[i] == '-') {
    negative = true;
    ++i;
  }
  // Refuses an empty or blank text and a lone minus sign, which would otherwise pass as 0.
  if (i >= s.len) return false;
  int32_t v = 0;
  for (; i < s.len; ++i) {
    const char c = s.chars[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    // Testing after each digit stops a long run of digits before v can overflow. With a max of
    // 65535, "70000" fails at its fifth digit. The sign is applied later, so -32768 is refused
    // where max is 32767.
    if (v > max) return false;
  }
  *value = negative ? -v : v;
  return true;
}

// The leading number of a text ("38400 BAUD,N,8,1"), blanks before it allowed.
bool ParseLeadingNumber(const ShortString& text, int32_t max, int32_t* value, int* end) {
  int i = 0;
  while (i < text.len && IsBlank(text.chars[i])) ++i;
  const int first = i;
  int32_t v = 0;
  while (i < text.len && text.chars[i] >= '0' && text.chars[i] <= '9') {
    v = v * 10 + (text.chars[i] - '0');
    if (v > max) return false;
    ++i;
  }
  if (i == first) return false;
  *value = v;
  *end = i;
  return true;
}

// A number where a bad value costs nothing but the field: 0 then.
uint16_t LenientWord(const ShortString& text) {
  int32_t v = 0;
  return ParseNumber(text, false, 65535, &v) ? uint16_t(v) : 0;
}
int32_t LenientLong(const ShortString& text) {
  int32_t v = 0;
  // The limit is 2097151 kilobytes because FillRecords multiplies by 1024: 2097151 * 1024 is
  // 2147482624, which still fits a signed 32-bit number.
  return ParseNumber(text, false, 0x7FFFFFFF / 1024, &v) ? v : 0;
}

// "COMn" or "COMn:", any case, n 0-8.
bool ParsePort(const ShortString& text, uint8_t* port) {
  ShortString s = StrUpperCase(Trimmed(text));
  // Shortening the length is enough to drop the colon, so "com2:" is handled as "COM2". The length
  // test that follows then refuses "COM" and "COM:", which have no number.
  if (s.len > 0 && s.chars[s.len - 1] == ':') --s.len;
  if (s.len < 4 || s.chars[0] != 'C' || s.chars[1] != 'O' || s.chars[2] != 'M') return false;
  ShortString digits;
  StrAssignBytes(digits, s.chars + 3, s.len - 3);
  int32_t n = 0;
  if (!ParseNumber(digits, false, kPortMax, &n)) return false;
  *port = uint8_t(n);
  return true;
}

// Dates of ten characters (MM-DD-YYYY, which some boards write) keep the eight that the
// caller record holds: MM-DD-YY.
ShortString ShortDate(const ShortString& text) {
  ShortString s = Trimmed(text);
  // The separators may be any characters that are not digits. The last two year digits move over
  // the century: "03-15-1994" becomes "03-15-94". A text of any other length is kept as it is,
  // only trimmed.
  if (s.len == 10 && (s.chars[2] < '0' || s.chars[2] > '9') &&
      (s.chars[5] < '0' || s.chars[5] > '9')) {
    s.chars[6] = s.chars[8];
    s.chars[7] = s.chars[9];
    s.len = 8;
  }
  return s;
}

// Keeps the first fault only, so the result names the earliest thing that went wrong even when
// later lines fail too.
void Fault(DropFileParser* p, DropFileFault fault) {
  if (p->fault == DropFileFault::kOk) p->fault = fault;
}

// A bad number leaves the target at the value it had, and parsing goes on with the next line. The
// recorded fault makes DropFileFinish report the whole file as bad.
void TakeNumber(DropFileParser* p, const ShortString& text, bool negative_ok, int32_t max,
                int32_t* value) {
  if (!ParseNumber(text, negative_ok, max, value)) Fault(p, DropFileFault::kBadNumber);
}

bool IsYes(const ShortString& text) {
  const ShortString s = StrUpperCase(Trimmed(text));
  return s.len == 1 && s.chars[0] == 'Y';
}

// Takes one line by its number, counted from 1. Port, rates, node, level and minutes record a
// fault when they are malformed, while counters, dates and texts never do. Lines without a case
// are skipped but still count towards the required number.
void DoorSysLine(DropFileParser* p, int n, const ShortString& text) {
  DropFileFields& f = p->fields;
  int32_t v = 0;
  switch (n) {
    case 1:
      if (!ParsePort(text, &f.port)) Fault(p, DropFileFault::kBadPort);
      break;
    case 2:
      TakeNumber(p, text, false, kRateMax, &f.line.caller_rate);
      break;
    case 3:
      // "7" is the old seven-bit, even-parity caller; anything else the usual 8N1.
      if (Trimmed(text).len > 0 && Trimmed(text).chars[0] == '7') {
        f.line.data_bits = 7;
        f.line.parity = kParityEven;
      }
      break;
    case 4:
      TakeNumber(p, text, false, 65535, &v);
      f.node = uint16_t(v);
      break;
    case 5: {
      const ShortString s = StrUpperCase(Trimmed(text));
      if (s.len == 0 || StrEqual(s, "N")) {
        // Zero means that no separate port rate is given; FillRecords then stores the caller's
        // rate in its place.
        f.line.port_rate = 0;
      } else if (StrEqual(s, "Y")) {
        f.line.port_rate = kOldLockedRate;
      } else {
        TakeNumber(p, s, false, kRateMax, &f.line.port_rate);
      }
      break;
    }
    case 10:
      f.user_name = Trimmed(text);
      break;
    case 11:
      f.location = Trimmed(text);
      break;
    case 12:
    case 13:
      // The first of the two phone lines that is not blank wins.
      if (f.phone.len == 0) f.phone = Trimmed(text);
      break;
    case kDoorSysLevelLine:
      TakeNumber(p, text, false, 65535, &v);
      f.security_level = uint16_t(v);
      break;
    case 16:
      f.calls = LenientWord(text);
      break;
    case 17:
      f.last_call_date = ShortDate(text);
      break;
    case kDoorSysMinutesLine:
      // A negative number of minutes is accepted and stored as it is. The limit of 32767 makes the
      // cast to int16_t exact.
      TakeNumber(p, text, true, 32767, &v);
      f.minutes_left = int16_t(v);
      break;
    case 20: {
      const ShortString s = StrUpperCase(Trimmed(text));
      f.ansi = StrEqual(s, "GR") || StrEqual(s, "RIP");
      break;
    }
    case 21:
      f.page_length = LenientWord(text);
      break;
    case 28:
      f.uploads = LenientWord(text);
      break;
    case 29:
      f.downloads = LenientWord(text);
      break;
    case 32:
      f.birth_date = ShortDate(text);
      break;
    case 35:
      f.sysop_name = Trimmed(text);
      break;
    case 39:
      if (IsYes(text)) f.ansi = true;
      break;
    case 45:
      f.last_call_time = Trimmed(text);
      break;
    case 48:
      f.kilobytes_up = LenientLong(text);
      break;
    case 49:
      f.kilobytes_down = LenientLong(text);
      break;
    case 50:
      f.comment = Trimmed(text);
      break;
    case 52:
      f.messages = LenientWord(text);
      break;
    default:
      break;
  }
}

// "38400 BAUD,N,8,1": the rate, then after the first comma the parity letter, the data bits and
// the stop bits; a format it does not give (or gives wrongly) stays 8N1.
void DorinfoRateLine(DropFileParser* p, const ShortString& text) {
  DropFileLine& line = p->fields.line;
  int32_t rate = 0;
  int end = 0;
  if (!ParseLeadingNumber(text, kRateMax, &rate, &end)) {
    Fault(p, DropFileFault::kBadNumber);
    return;
  }
  line.caller_rate = rate;
  line.port_rate = rate;
  // Upper-casing keeps the positions, so the index that was found in the original text is still
  // valid here.
  const ShortString s = StrUpperCase(text);
  int comma = end;
  while (comma < s.len && s.chars[comma] != ',') ++comma;
  // ",P,D,S" at the comma.
  if (comma + 6 > s.len) return;
  const char parity = s.chars[comma + 1];
  const char data = s.chars[comma + 3];
  const char stop = s.chars[comma + 5];
  // Both this test and the next come before any assignment, so the format is taken as a whole or
  // not at all: ",E,9,1" does not leave even parity with eight data bits.
  if (s.chars[comma + 2] != ',' || s.chars[comma + 4] != ',') return;
  if ((parity != 'N' && parity != 'E' && parity != 'O') || data < '7' || data > '8' || stop < '1' ||
      stop > '2') {
    return;
  }
  line.parity = parity == 'N' ? kParityNone : parity == 'E' ? kParityEven : kParityOdd;
  line.data_bits = uint8_t(data - '0');
  line.stop_bits = uint8_t(stop - '0');
}

// Joins a first and a last name that stand on separate lines. A blank part adds nothing, so "JOHN"
// followed by an empty line stays "JOHN" without a trailing space.
void AppendName(ShortString& name, const ShortString& part) {
  const ShortString s = Trimmed(part);
  if (s.len == 0) return;
  if (name.len > 0) StrAppendChar(name, ' ');
  StrAppend(name, s);
}

void DorinfoLine(DropFileParser* p, int n, const ShortString& text) {
  DropFileFields& f = p->fields;
  int32_t v = 0;
  switch (n) {
    case 1:
      f.bbs_name = Trimmed(text);
      break;
    case 2:
    case 3:
      AppendName(f.sysop_name, text);
      break;
    case 4:
      if (!ParsePort(text, &f.port)) Fault(p, DropFileFault::kBadPort);
      break;
    case 5:
      DorinfoRateLine(p, text);
      break;
    case 7:
    case 8:
      AppendName(f.user_name, text);
      break;
    case 9:
      f.location = Trimmed(text);
      break;
    case 10:
      // Any value from 1 to 255 turns ANSI on, and 0 leaves it off.
      TakeNumber(p, text, false, 255, &v);
      f.ansi = v != 0;
      break;
    case 11:
      TakeNumber(p, text, false, 65535, &v);
      f.security_level = uint16_t(v);
      break;
    case 12:
      TakeNumber(p, text, true, 32767, &v);
      f.minutes_left = int16_t(v);
      break;
    default:
      break;
  }
}

void EndLine(DropFileParser* p) {
  DropFileFields& f = p->fields;
  if (f.lines == 255) return;
  ++f.lines;
  if (p->format == TextDropFormat::kDoorSys) {
    DoorSysLine(p, f.lines, p->current);
  } else {
    DorinfoLine(p, f.lines, p->current);
  }
  // The collected text must be emptied here, as DropFileFeed only appends to it.
  StrClear(p->current);
}

// Compares only as many characters as `text` has, so the caller checks the total length itself.
// `text` must be in upper case to match.
bool NameIs(const ShortString& upper, int at, const char* text) {
  for (int i = 0; text[i] != 0; ++i) {
    if (at + i >= upper.len || upper.chars[at + i] != text[i]) return false;
  }
  return true;
}

// ---- Files ----

bool ToPath(const ShortString& name, char* path, int capacity) {
  // Refuses a name that just fills the buffer, since the closing zero byte needs a place too.
  if (name.len >= capacity) return false;
  StrToC(name, path, capacity);
  return true;
}

// What DOS says is at `name`: false with nothing there (file or path not found); otherwise
// true, with `directory` telling whether it is one. An answer other than those (a drive that is
// not ready, a network refusal) counts as a file: it may hide a drop file the board wrote.
bool Exists(const ShortString& name, bool* directory) {
  char path[kDosNameMax + 1];
  *directory = false;
  if (!ToPath(name, path, sizeof path)) return true;
  uint16_t attributes = 0;
  const uint16_t result = DosGetAttributes(path, &attributes);
  if (result == kDosFileNotFound || result == kDosPathNotFound) return false;
  *directory = result == kDosOk && (attributes & kAttrDirectory) != 0;
  return true;
}

// Whether DOS reports a file (not a directory) of that name.
bool IsFile(const ShortString& name) {
  char path[kDosNameMax + 1];
  if (!ToPath(name, path, sizeof path)) return false;
  uint16_t attributes = 0;
  return DosGetAttributes(path, &attributes) == kDosOk && (attributes & kAttrDirectory) == 0;
}

// The attempts follow each other without a pause, and any DOS error leads to the next one. A name
// too long for the buffer fails without asking DOS.
bool OpenAttempts(const ShortString& name, uint8_t mode, uint16_t* handle) {
  char path[kDosNameMax + 1];
  if (!ToPath(name, path, sizeof path)) return false;
  for (int attempt = 0; attempt < kHostFileOpenAttempts; ++attempt) {
    if (DosOpen(path, mode, handle) == kDosOk) return true;
  }
  return false;
}

// Both records are cleared first, so a field the text file does not supply holds no value from
// earlier. Call it only with fields that parsed without a fault.
void FillRecords(const DropFileFields& f) {
  ClearHostRecord(HostRecordId::kCaller);
  ClearHostRecord(HostRecordId::kConfig);
  WriteText(caller::kUserName, f.user_name);
  WriteText(caller::kLocation, f.location);
  WriteText(caller::kPhone, f.phone);
  WriteText(caller::kLastCallTime, f.last_call_time);
  WriteText(caller::kLastCallDate, f.last_call_date);
  WriteText(caller::kBirthDate, f.birth_date);
  WriteText(caller::kSysopComment, f.comment);
  WriteWord(caller::kMessagesPosted, f.messages);
  WriteWord(caller::kSecurityLevel, f.security_level);
  WriteWord(caller::kCalls, f.calls);
  WriteWord(caller::kUploads, f.uploads);
  WriteWord(caller::kDownloads, f.downloads);
  WriteWord(caller::kScreenLength, f.page_length);
  WriteLong(caller::kBytesUploaded, f.kilobytes_up * 1024);
  WriteLong(caller::kBytesDownloaded, f.kilobytes_down * 1024);
  WriteByte(caller::kSerialPort, f.port);
  WriteLong(caller::kConnectRate, f.line.caller_rate);
  WriteLong(caller::kPortRate, f.line.port_rate != 0 ? f.line.port_rate : f.line.caller_rate);
  // The record has one byte for the node, so 300 is stored as 255 and does not wrap to 44.
  WriteByte(caller::kNode, uint8_t(f.node > 255 ? 255 : f.node));
  WriteInt(caller::kMinutesLeft, f.minutes_left);
  WriteByte(caller::kAnsi, f.ansi ? 1 : 0);
  WriteByte(caller::kLocalCall, f.port == 0 ? 1 : 0);
  WriteText(config::kBbsName, f.bbs_name);
  WriteText(config::kSysopName, f.sysop_name);
}

// Where line `n` (from 1) of the far text starts and where its characters end (before CR LF or
// LF); false when the text has fewer lines (a Ctrl-Z ends it).
bool FindLine(FarPtr text, uint16_t size, int n, uint16_t* start, uint16_t* end) {
  int line = 1;
  uint16_t i = 0;
  while (line < n) {
    while (i < size && FarRead8(FarAdvance(text, i)) != '\n') {
      if (FarRead8(FarAdvance(text, i)) == uint8_t(kCtrlZ)) return false;
      ++i;
    }
    if (i >= size) return false;
    ++i;
    ++line;
  }
  *start = i;
  while (i < size && FarRead8(FarAdvance(text, i)) != '\n' &&
         FarRead8(FarAdvance(text, i)) != uint8_t(kCtrlZ)) {
    ++i;
  }
  // The test against the start keeps i - 1 from wrapping when the text begins with an empty line.
  if (i > *start && i < size && FarRead8(FarAdvance(text, i)) == '\n' &&
      FarRead8(FarAdvance(text, uint16_t(i - 1))) == '\r') {
    --i;
  }
  *end = i;
  return *start < size || n == 1;
}

}  // namespace

// Must run before the first DropFileFeed, because the parser's memory comes uninitialised from its
// owner. The values set here are also the defaults for lines that are blank, absent or malformed:
// port 0 (a local call), rate 0 and 8N1.
void DropFileBegin(DropFileParser* p, TextDropFormat format) {
  p->format = format;
  p->ended = false;
  StrClear(p->current);
  p->fault = DropFileFault::kOk;
  DropFileFields& f = p->fields;
  f.port = 0;
  f.line = DropFileLine{0, 0, 8, kParityNone, 1};
  f.node = 0;
  f.ansi = false;
  f.security_level = 0;
  f.minutes_left = 0;
  f.calls = f.uploads = f.downloads = f.page_length = f.messages = 0;
  f.kilobytes_up = f.kilobytes_down = 0;
  ShortString* texts[] = {&f.user_name,      &f.location,       &f.phone,
                          &f.last_call_date, &f.last_call_time, &f.birth_date,
                          &f.comment,        &f.bbs_name,       &f.sysop_name};
  for (ShortString* t : texts) StrClear(*t);
  f.lines = 0;
}

// May be called with pieces of any size. The unfinished line stays in the parser, so a line, or a
// CR LF pair, can be split between two calls. Characters beyond the 255th of a line are dropped,
// and everything after a Ctrl-Z is ignored, in later calls as well.
void DropFileFeed(DropFileParser* p, const char* bytes, uint16_t count) {
  for (uint16_t i = 0; i < count && !p->ended; ++i) {
    const char c = bytes[i];
    if (c == kCtrlZ) {
      p->ended = true;
    } else if (c == '\n') {
      if (p->current.len > 0 && p->current.chars[p->current.len - 1] == '\r') --p->current.len;
      EndLine(p);
    } else if (p->current.len < 255) {
      StrAppendChar(p->current, c);
    }
  }
}

DropFileFault DropFileFinish(DropFileParser* p) {
  // A last line without its line end still counts; a CR left at its end is the line end.
  if (p->current.len > 0 && p->current.chars[p->current.len - 1] == '\r') --p->current.len;
  // A file that ends with a line end leaves nothing collected, so no extra empty line is counted.
  // Text in front of a Ctrl-Z is still waiting here and is counted.
  if (p->current.len > 0) EndLine(p);
  const uint8_t needed = p->format == TextDropFormat::kDoorSys ? kDoorSysShortLines : kDorinfoLines;
  // The count is checked last, so an earlier fault is the one returned.
  if (p->fields.lines < needed) Fault(p, DropFileFault::kMissingLine);
  return p->fault;
}

// Looks only at the part behind the last backslash, slash or colon, in any case. `node` may be
// null and is written only for a DORINFO name: DORINFO1.DEF gives 1, DORINFOA.DEF gives 10 and
// DORINFOZ.DEF gives 35.
TextDropFormat TextDropFormatOfName(const ShortString& path, uint8_t* node) {
  const ShortString upper = StrUpperCase(path);
  int name_at = upper.len;
  while (name_at > 0 && upper.chars[name_at - 1] != '\\' && upper.chars[name_at - 1] != ':' &&
         upper.chars[name_at - 1] != '/') {
    --name_at;
  }
  const int length = upper.len - name_at;
  if (length == 8 && NameIs(upper, name_at, "DOOR.SYS")) return TextDropFormat::kDoorSys;
  if (length == 12 && NameIs(upper, name_at, "DORINFO") && NameIs(upper, name_at + 8, ".DEF")) {
    const char n = upper.chars[name_at + 7];
    uint8_t value;
    if (n >= '0' && n <= '9') {
      value = uint8_t(n - '0');
    } else if (n >= 'A' && n <= 'Z') {
      value = uint8_t(n - 'A' + 10);
    } else {
      return TextDropFormat::kNone;
    }
    if (node != nullptr) *node = value;
    return TextDropFormat::kDorinfo;
  }
  return TextDropFormat::kNone;
}

// Changes text_drop_file only when it returns true, and then sets format and path together. The
// file itself is not opened here. The parameter must have at least one character, because its last
// one is examined.
bool TakeDropFileParameter(const ShortString& parameter) {
  bool directory = false;
  const bool there = Exists(parameter, &directory);
  if (there && !directory) {
    // A file, or something DOS cannot answer for: its name says whether it is a drop file.
    if (TextDropFormatOfName(parameter, nullptr) == TextDropFormat::kNone) return false;
    text_drop_file.format = TextDropFormatOfName(parameter, nullptr);
    text_drop_file.path = parameter;
    return true;
  }
  // A directory, or a name DOS does not know as such (C:\NODE1\ with its backslash, "." on
  // some DOS versions): it counts when DOS finds DOOR.SYS or DORINFO1.DEF in it as a file.
  ShortString folder = parameter;
  // After a colon no backslash is added: "D:" becomes "D:DOOR.SYS", in the drive's current
  // directory, whereas "D:\DOOR.SYS" would mean its root.
  const char last = folder.chars[folder.len - 1];
  if (last != '\\' && last != ':') StrAppendChar(folder, '\\');
  static const char* const kInFolder[] = {"DOOR.SYS", "DORINFO1.DEF"};
  // The order decides when a directory holds both files: DOOR.SYS is taken.
  for (const char* name : kInFolder) {
    ShortString path = folder;
    StrAppend(path, name);
    if (IsFile(path)) {
      text_drop_file.format = TextDropFormatOfName(path, nullptr);
      text_drop_file.path = path;
      return true;
    }
  }
  return false;
}

// Needs a path that TakeDropFileParameter has accepted. On failure the door switches keep their
// values, and a failure after the memory check also clears both host records, so no half-read
// caller remains.
bool ReadTextDropFile() {
  uint8_t name_node = 0;
  const TextDropFormat format = TextDropFormatOfName(text_drop_file.path, &name_node);
  // The parser holds ten strings, too much to put on a small stack lightly, so it lives on the
  // heap for the length of this call.
  DropFileParser* parser = static_cast<DropFileParser*>(HeapAlloc(sizeof(DropFileParser)));
  if (parser == nullptr || !HostRecordsAvailable()) {
    HeapFree(parser);
    return false;
  }
  DropFileBegin(parser, format);
  uint16_t handle = 0;
  bool read = OpenAttempts(text_drop_file.path, kReadMode, &handle);
  if (read) {
    char piece[kReadPiece];
    uint16_t done = 0;
    do {
      if (DosRead(handle, piece, kReadPiece, &done) != kDosOk) {
        read = false;
        break;
      }
      // A file whose size is an exact multiple of 128 ends with a read of 0 bytes: 256 bytes take
      // three reads, and the last call feeds nothing.
      DropFileFeed(parser, piece, done);
    } while (done == kReadPiece);
    DosClose(handle);
  }
  read = read && DropFileFinish(parser) == DropFileFault::kOk;
  if (read) {
    if (format == TextDropFormat::kDorinfo) parser->fields.node = name_node;
    FillRecords(parser->fields);
    // Copied because the parser is freed below, while the line settings outlive this call.
    text_drop_file.line = parser->fields.line;
    door.ansi = parser->fields.ansi;
    door.local_mode = parser->fields.port == 0;
    door.time_limit = parser->fields.minutes_left;
    door.time_limit_watch = true;
    // The limit counts from this moment, so the clock is read together with setting it.
    DosTime now;
    DosGetTime(&now);
    door.start_hour = now.hour;
    door.start_minute = now.minute;
    door.drop_file_read = true;
  } else {
    ClearHostRecord(HostRecordId::kCaller);
    ClearHostRecord(HostRecordId::kConfig);
  }
  HeapFree(parser);
  return read;
}

// Rewrites the file in place. The level line is always replaced, the two time lines only with
// store_time_left. Nothing is written until the whole file is in memory and each wanted line has
// been found, so a file with too few lines stays unchanged.
void WriteBackTextDropFile(bool store_time_left) {
  if (text_drop_file.format != TextDropFormat::kDoorSys) return;
  uint16_t handle = 0;
  if (!OpenAttempts(text_drop_file.path, kWriteBackMode, &handle)) return;
  uint32_t size = 0;
  uint16_t segment = 0;
  // The block is sized in paragraphs of 16 bytes, rounded up: 1000 bytes need 63. The largest size
  // allowed, 65520, gives 4095 and keeps every offset within one segment.
  if (DosSeek(handle, 0, kSeekFromEnd, &size) != kDosOk || size == 0 || size > kWriteBackMax ||
      DosAlloc(uint16_t((size + 15) / 16), &segment) != kDosOk) {
    DosClose(handle);
    return;
  }
  const FarPtr text = MakeFar(segment, 0);
  const uint16_t length = uint16_t(size);
  uint16_t done = 0;
  struct Replacement {
    int line;
    ShortString value;
    uint16_t start, end;
  };
  int16_t minutes = MinutesLeft();
  // Time already overrun is written as 0 and not as a negative number.
  if (minutes < 0) minutes = 0;
  // The entries must stand in the order of their lines in the file, since the write loop only
  // moves forward. The seconds are computed in 32 bits because 600 minutes already make 36000,
  // more than an int16_t holds.
  Replacement lines[3] = {
      {kDoorSysLevelLine, IntToText(ReadWord(caller::kSecurityLevel)), 0, 0},
      {kDoorSysSecondsLine, IntToText(int32_t(minutes) * 60), 0, 0},
      {kDoorSysMinutesLine, IntToText(minutes), 0, 0},
  };
  const int count = store_time_left ? 3 : 1;
  // Finding the size left the file position at the end, so it has to go back before the read, and
  // again before the write.
  bool whole = DosSeek(handle, 0, kSeekFromStart, nullptr) == kDosOk &&
               DosReadFar(handle, text, length, &done) == kDosOk && done == length;
  for (int i = 0; whole && i < count; ++i) {
    whole = FindLine(text, length, lines[i].line, &lines[i].start, &lines[i].end);
  }
  if (whole && DosSeek(handle, 0, kSeekFromStart, nullptr) == kDosOk) {
    // The same bytes with the lines' texts replaced, written over the file from its start;
    // the file then ends where the new text does.
    uint16_t from = 0;
    bool ok = true;
    // Each round writes the untouched bytes up to the line, then the new text, and goes on from
    // the old text's end. The line ends and all other lines are thus copied as they were, even
    // when "100" becomes "95".
    for (int i = 0; ok && i < count; ++i) {
      ok = DosWriteFar(handle, FarAdvance(text, from), uint16_t(lines[i].start - from), &done) ==
               kDosOk &&
           DosWrite(handle, lines[i].value.chars, lines[i].value.len, &done) == kDosOk;
      from = lines[i].end;
    }
    // The rest of the file follows from the last replaced text, including its line end. The file
    // is cut only after this write succeeds.
    if (ok &&
        DosWriteFar(handle, FarAdvance(text, from), uint16_t(length - from), &done) == kDosOk) {
      // A write of no bytes ends the file here.
      DosWrite(handle, lines[0].value.chars, 0, &done);
    }
  }
  DosClose(handle);
  DosFreeBlock(segment);
}

// With the format kNone, WriteBackTextDropFile returns at once, so a run without a text drop file
// never touches one.
void DropFilesStart() {
  text_drop_file.format = TextDropFormat::kNone;
  StrClear(text_drop_file.path);
  text_drop_file.driver = kDropDriverAuto;
  text_drop_file.line = DropFileLine{0, 0, 8, kParityNone, 1};
}
