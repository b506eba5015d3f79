/*
 * Swaps placeholders in outgoing text for current data. MacroWordsStart hooks ExpandMacroWords
 * into the console, and from then on each text is worked through one word at a time: the expander
 * cuts a word out, Lookup turns it into a Word, Replacement turns that into text, and the result
 * is spliced in before the next search. Values come from the caller, configuration and conference
 * records and from the clock; the call counts are fetched from disk at each use.
 */
#include "runtime/macro_words.h"

#include "rtl/numtext.h"
#include "rtl/textfile.h"
#include "runtime/console.h"
#include "runtime/door_init.h"
#include "runtime/door_state.h"
#include "runtime/host_records.h"
#include "runtime/local_screen.h"

namespace {

// The values double as indexes into kNames, and Lookup casts an index straight back to a Word, so
// an entry added or moved here must be added or moved at the same place there. kWordCount sizes
// that table and also stands for "no such word".
enum Word : uint8_t {
  kUserName,
  kLocation,
  kBoardName,
  kSysop,
  kBbsLocation,
  kKitVersion,
  kSecLevels,
  kPhoneNr,
  kLastTime,
  kLastDate,
  kLastConf,
  kMPosted,
  kMRecived,
  kUps,
  kDowns,
  kRatio,
  kRatioType,
  kComputerType,
  kTimeDay,
  kTopUpCps,
  kTopDownCps,
  kDownBDay,
  kUpK,
  kDownK,
  kConfName,
  kCalls,
  kTimeLeft,
  kDate,
  kTime,
  kNodeNr,
  kTotalCalls,
  kTodayCalls,
  kBaud,
  kMoreOff,
  kMoreOn,
  kCls,
  kWordCount
};

// In the order in which they are tried; each ends in its own "@".
const char* const kNames[kWordCount] = {
    "USERNAME@",    "LOCATION@",   "BOARDNAME@",  "SYSOP@",    "BBSLOCATION@", "KITVERSION@",
    "SECLEVELS@",   "PHONENR@",    "LASTTIME@",   "LASTDATE@", "LASTCONF@",    "MPOSTED@",
    "MRECIVED@",    "UPS@",        "DOWNS@",      "RATIO@",    "RATIOTYPE@",   "COMPUTERTYPE@",
    "TIMEDAY@",     "TOPUPCPS@",   "TOPDOWNCPS@", "DOWNBDAY@", "UPK@",         "DOWNK@",
    "CONFNAME@",    "CALLS@",      "TIMELEFT@",   "DATE@",     "TIME@",        "NODENR@",
    "TOTALSCALLS@", "TODAYCALLS@", "BAUD@",       "MOREOFF@",  "MOREON@",      "CLS@",
};

// Indexed by the caller's stored ratio type; the bound of 4 in Replacement has to change along
// with the number of entries.
const char* const kRatioTypes[] = {"files+bytes", "files only", "bytes only", "disabled"};
constexpr char kKitVersionText[] = "2.66";
constexpr char kLocalBaud[] = "Local";
constexpr char kCallStatsFile[] = "BBS.DAT";

ShortString Unsigned(uint32_t value) {
  return UIntToText(value);
}
ShortString Signed(int32_t value) {
  return IntToText(value);
}

// BBS.DAT's first record, read fresh; false when it is missing, locked or shorter than a record.
bool ReadCallStats() {
  RecordFile file;
  // Opened for reading only, with the sharing of the current mode, which is put back after.
  uint8_t mode = file_mode;
  // Clearing the low three bits turns the access part into read and keeps the sharing bits: 0x42
  // becomes 0x40.
  bool opened = OpenHostFile(file, BbsFileName(kCallStatsFile), HostRecordId::kCallStats,
                             uint8_t(mode & ~7), kCallStatsOpenAttempts);
  // Put back whether or not the open worked, because later file opens use the same global.
  file_mode = mode;
  return opened && ReadHostRecord(file, HostRecordId::kCallStats);
}

// The record is loaded anew for each word, so a text that uses both counts opens the file twice.
// Any word other than kTotalCalls gets today's count, so only these two may be passed.
ShortString CallStatsNumber(Word word) {
  if (!ReadCallStats()) return StrFrom("0");
  if (word == kTotalCalls) return Signed(ReadLong(call_stats::kTotalCalls));
  return Unsigned(ReadWord(call_stats::kCallsToday));
}

// Words that act or are merely swallowed leave the switch and end at the empty text, which takes
// the placeholder out of the line.
ShortString Replacement(Word word) {
  switch (word) {
    case kUserName:
      return ReadText(caller::kUserName);
    case kLocation:
      return ReadText(caller::kLocation);
    case kBoardName:
      return ReadText(config::kBbsName);
    case kSysop:
      return ReadText(config::kSysopName);
    case kBbsLocation:
      return ReadText(config::kBbsLocation);
    case kKitVersion:
      return StrFrom(kKitVersionText);
    case kSecLevels:
      return Unsigned(ReadWord(caller::kSecurityLevel));
    case kPhoneNr:
      return ReadText(caller::kPhone);
    case kLastTime:
      return ReadText(caller::kLastCallTime);
    case kLastDate:
      return ReadText(caller::kLastCallDate);
    case kLastConf:
      return Unsigned(ReadWord(caller::kLastConference));
    case kMPosted:
      return Unsigned(ReadWord(caller::kMessagesPosted));
    case kMRecived:
      return Unsigned(ReadWord(caller::kMessagesReceived));
    case kUps:
      return Unsigned(ReadWord(caller::kUploads));
    case kDowns:
      return Unsigned(ReadWord(caller::kDownloads));
    case kRatio:
      return Unsigned(ReadWord(caller::kRatio));
    case kRatioType: {
      // The bound keeps the index inside kRatioTypes: 2 gives "bytes only", while 7 gives "7".
      uint16_t type = ReadWord(caller::kRatioType);
      // A type the BBS does not define shows as its number.
      return type < 4 ? StrFrom(kRatioTypes[type]) : Unsigned(type);
    }
    case kComputerType:
      return ReadTableText(config::kComputerTypes, ReadWord(caller::kComputerType));
    case kTimeDay:
      return Unsigned(ReadWord(caller::kTimePerDay));
    case kTopUpCps:
      return Unsigned(ReadWord(caller::kBestUploadCps));
    case kTopDownCps:
      return Unsigned(ReadWord(caller::kBestDownloadCps));
    case kDownBDay:
      return Signed(ReadLong(caller::kBytesDownloadedToday));
    case kUpK:
      return Signed(ReadLong(caller::kBytesUploaded));
    case kDownK:
      return Signed(ReadLong(caller::kBytesDownloaded));
    case kConfName:
      // The conference record has to be loaded before its name is read, or the name would belong
      // to whichever conference was loaded earlier.
      ReadConference(ReadByte(caller::kConference));
      return ReadText(conference::kName);
    case kCalls:
      return Unsigned(ReadWord(caller::kCalls));
    case kTimeLeft:
      // Handled as signed, so a value below zero shows as, say, -3 and not as a huge number.
      return Signed(ReadInt(caller::kMinutesLeft));
    case kDate:
      return DateText('M');
    case kTime:
      return TimeText('H');
    case kNodeNr:
      return Unsigned(ReadByte(caller::kNode));
    case kTotalCalls:
    case kTodayCalls:
      return CallStatsNumber(word);
    case kBaud:
      return door.local_mode ? StrFrom(kLocalBaud) : Signed(ReadLong(caller::kConnectRate));
    case kCls:
      DoorClearScreen();
      break;
    case kMoreOff:
    case kMoreOn:
    case kWordCount:
      break;
  }
  ShortString nothing;
  StrClear(nothing);
  return nothing;
}

// The word's index among the names, or kWordCount when it is none of them.
Word Lookup(const ShortString& word) {
  // The word arrives with its closing "@", so comparing it whole keeps RATIO@ apart from
  // RATIOTYPE@, and a word cut off before an "@" matches nothing. Upper-casing lets @sysop@ match
  // as well.
  ShortString upper = StrUpperCase(word);
  for (int i = 0; i < kWordCount; ++i) {
    if (StrEqual(upper, kNames[i])) return Word(i);
  }
  return kWordCount;
}

}  // namespace

// For "Hi @SYSOP@!", at is 4 and length becomes 6, so "SYSOP@" is looked up; the new text is "Hi
// ", the sysop's name and the tail from position 11, "!".
void ExpandMacroWords(ShortString& text) {
  for (int replaced = 0; replaced < kMacroReplacementsMax; ++replaced) {
    int at = StrPosChar('@', text);
    if (at == 0) return;
    // The word: what follows the "@" up to and including the next "@", within the text.
    int length = 0;
    // Positions count from 1 but chars from 0, so chars[at + length - 1] is the last character
    // taken so far. An "@" at the very end of the text leaves length at 0, and the empty word
    // matches no name.
    while (length < kMacroWordMax && at + length < text.len) {
      ++length;
      if (text.chars[at + length - 1] == '@') break;
    }
    Word word = Lookup(StrCopy(text, at + 1, length));
    if (word == kWordCount) return;
    // Built in a separate string because the tail still has to be copied out of the old text.
    ShortString expanded = StrCopy(text, 1, at - 1);
    StrAppend(expanded, Replacement(word));
    StrAppend(expanded, StrCopy(text, at + 1 + length, kShortStringMax));
    text = expanded;
  }
}

void MacroWordsStart() {
  console_hooks.expand_macro_words = ExpandMacroWords;
}
