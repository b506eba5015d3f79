#include "runtime/door_init.h"

#include "platform/dos_services.h"
#include "platform/machine.h"
#include "rtl/console.h"
#include "rtl/recordfile.h"
#include "rtl/system.h"
#include "rtl/textfile.h"
#include "runtime/call_watch.h"
#include "runtime/console.h"
#include "runtime/door_port.h"
#include "runtime/door_state.h"
#include "runtime/drop_files.h"
#include "runtime/host_records.h"
#include "runtime/hot_keys.h"
#include "runtime/local_screen.h"
#include "runtime/macro_words.h"
#include "runtime/status_bar.h"
#include "runtime/termination.h"

namespace {

constexpr uint8_t kMonochromeMode = 7;
constexpr uint8_t kArgErrorCode = 2;
constexpr char kBbsDirectoryVariable[] = "PCEXPRESS";
constexpr char kDropFileStem[] = "PCEDOOR.DA";
constexpr char kConfigFileStem[] = "EXPRESS.CF";
constexpr char kConferenceFile[] = "CONFER.CFG";
constexpr char kHorizontalLine = char(196);
constexpr int kHelpRuleHalf = 25;

const char* const kHelpLines[] = {
    "",
    " Valid command line switches for all doors written with Torvan Version 2.66",
    "",
    " -A  Force no ANSI color switch",
    " -C  Force no carrier checking switch",
    " -D  Force no direct screen writes switch",
    " -L  Force local mode switch",
    " -N  Node number switch",
    " -T  Time limit override switch",
    " -Q  Local quiet mode switch",
    " -?  This help screen switch",
    "",
};

// ---- The command line (the tail at PSP:80h, split at blanks and tabs) ----

constexpr uint16_t kTailOffset = 0x80;

uint8_t TailLength() {
  return FarRead8(MakeFar(ProgramPsp(), kTailOffset));
}
char TailChar(int i) {
  // Position 0 is the byte at 81h, just after the length byte.
  return char(FarRead8(MakeFar(ProgramPsp(), uint16_t(kTailOffset + 1 + i))));
}
bool IsSeparator(char c) {
  return c == ' ' || c == '\t';
}

// The next parameter from position *at; false when there is none left.
bool NextParameter(int* at, ShortString* parameter) {
  // With the tail " /N2 -A" the first call gives "/N2" and leaves *at at 4, the second gives "-A"
  // and leaves it at 7, and the third finds nothing.
  const int n = TailLength();
  int i = *at;
  while (i < n && IsSeparator(TailChar(i))) ++i;
  if (i >= n) return false;
  StrClear(*parameter);
  while (i < n && !IsSeparator(TailChar(i))) StrAppendChar(*parameter, TailChar(i++));
  *at = i;
  return true;
}

// ---- Switches ----

[[noreturn]] void ShowSwitchHelp() {
  for (const char* line : kHelpLines) WriteLine(standard_output, line);
  ShortString rule = StrFrom(" ");
  StrAppend(rule, StrRepeat(kHorizontalLine, kHelpRuleHalf));
  StrAppend(rule, "[Torvan]");
  StrAppend(rule, StrRepeat(kHorizontalLine, kHelpRuleHalf));
  WriteLine(standard_output, rule);
  Flush(standard_output);
  Halt(kSwitchHelpCode);
}

// Returns whether the pass met -L.
bool SwitchPass(bool first_pass) {
  bool local_switch = false;
  ShortString parameter;
  ShortString no_text;
  StrClear(no_text);
  int at = 0;
  bool drop_file_word = false;
  while (NextParameter(&at, &parameter)) {
    if (parameter.chars[0] != '/' && parameter.chars[0] != '-') {
      // The one word that is not a switch may name the board's text drop file (or the
      // directory that holds it); any other word, or a second one, is an error as ever.
      if (first_pass) {
        if (drop_file_word || !TakeDropFileParameter(parameter)) ArgError(kArgErrorCode, no_text);
        drop_file_word = true;
      }
      continue;
    }
    if (parameter.len < 2) ArgError(kArgErrorCode, no_text);
    char letter = UpCase(parameter.chars[1]);
    if (first_pass) {
      switch (letter) {
        case '?':
          ShowSwitchHelp();
        case 'D':
          direct_video = false;
          break;
        case 'N': {
          if (parameter.len > 3) ArgError(kArgErrorCode, no_text);
          // No character after the N is node 0, like a character that is not a digit.
          char digit = parameter.len == 3 ? parameter.chars[2] : 0;
          door.node = uint8_t(digit >= '0' && digit <= '9' ? digit - '0' : 0);
          break;
        }
        case 'Q':
          door.quiet = true;
          break;
        // Which driver opens a text drop file's port: a FOSSIL driver or the UART itself.
        case 'F':
          text_drop_file.driver = kDropDriverFossil;
          break;
        case 'U':
          text_drop_file.driver = kDropDriverUart;
          break;
        default:
          break;
      }
    } else {
      switch (letter) {
        case 'A':
          door.ansi = false;
          break;
        case 'C':
          door.carrier_watch = false;
          break;
        case 'L':
          door.local_mode = true;
          local_switch = true;
          break;
        case 'T':
          door.time_limit_watch = false;
          break;
        default:
          break;
      }
    }
  }
  return local_switch;
}

// ---- The BBS directory and files ----

void TakeBbsDirectory() {
  char value[kBbsDirectoryMax + 2];
  StrClear(door.bbs_directory);
  // Without the variable the directory stays empty, and BbsFileName then gives bare names, which
  // DOS looks up in the current directory.
  if (!DosGetEnv(kBbsDirectoryVariable, value, sizeof value)) return;
  ShortString directory = StrFrom(value);
  if (directory.len > 0 && directory.chars[directory.len - 1] != '\\') {
    StrAppendChar(directory, '\\');
  }
  StrTruncate(directory, kBbsDirectoryMax);
  door.bbs_directory = directory;
}

ShortString NodeFileName(const char* stem) {
  ShortString name = BbsFileName(stem);
  // The digit completes the three-letter extension: node 1 reads PCEDOOR.DA1 and EXPRESS.CF1.
  StrAppendChar(name, char('0' + door.node));
  return name;
}

// A host file that exists, opened for its record and read whole; false (the record all zeros)
// when it is missing, stays locked or holds less than a record.
bool ReadHostFile(const ShortString& name, HostRecordId record) {
  // A name too long for DOS would be cut into the name of some other file.
  if (!HostRecordsAvailable() || name.len > kFileNameMax || !FileExists(name)) return false;
  RecordFile file;
  if (!OpenHostFile(file, name, record, kHostReadMode, kHostFileOpenAttempts)) return false;
  return ReadHostRecord(file, record);
}

// Whether the BBS wrote nothing of that name: only DOS's "file not found" says so. Any other
// answer (a file, a directory, access denied on a network drive, a drive that is not ready, a
// name too long to pass to DOS whole) may hide a drop file the BBS meant to write, and so does
// "path not found": PCEXPRESS then names a directory or drive DOS cannot find (a drive letter
// the board maps and this session does not), where the BBS keeps its files and its caller.
bool NothingNamed(const ShortString& name) {
  if (name.len > kFileNameMax) return false;
  char path[kFileNameMax + 1];
  StrToC(name, path, sizeof path);
  uint16_t attributes = 0;
  return DosGetAttributes(path, &attributes) == kDosFileNotFound;
}

// Whether PCEXPRESS names a directory that DOS does not have (not there, a file, on a drive the
// session lacks). Where the board meant that directory, its files and its caller may be there
// all the same; not every DOS says "path not found" for a file in a missing directory (DOSBox
// answers "file not found"), so the directory itself is looked up. A drive's root is left to the
// drop file's own lookup.
bool BbsDirectoryMissing() {
  ShortString directory = door.bbs_directory;
  if (directory.len > 0 && directory.chars[directory.len - 1] == '\\') --directory.len;
  const bool root = directory.len == 0 || (directory.len == 2 && directory.chars[1] == ':');
  if (root || directory.len > kFileNameMax) return false;
  char path[kFileNameMax + 1];
  StrToC(directory, path, sizeof path);
  uint16_t attributes = 0;
  const uint16_t result = DosGetAttributes(path, &attributes);
  if (result == kDosFileNotFound || result == kDosPathNotFound) return true;
  return result == 0 && (attributes & kAttrDirectory) == 0;
}

// What the drop file told the start: nothing (there is none), that a call may be on the line
// but the file could not be read whole, or the call itself.
enum class DropFile : uint8_t { kMissing, kUnreadable, kRead };

DropFile ReadDropFile() {
  // The time left counts from the door's start. Without a call from the BBS no limit is
  // watched, and the sysop's page shows the most that his time keys can give.
  DosTime now;
  DosGetTime(&now);
  door.start_hour = now.hour;
  door.start_minute = now.minute;
  door.time_limit = kTimeLimitMax;
  const ShortString name = DropFileName();
  if (BbsDirectoryMissing()) return DropFile::kUnreadable;
  if (NothingNamed(name)) return DropFile::kMissing;
  if (!ReadHostFile(name, HostRecordId::kCaller)) return DropFile::kUnreadable;
  door.ansi = ReadFlag(caller::kAnsi);
  door.local_mode = ReadFlag(caller::kLocalCall);
  door.time_limit = ReadInt(caller::kMinutesLeft);
  door.time_limit_watch = true;
  door.drop_file_read = true;
  return DropFile::kRead;
}

void ReadConfigFile() {
  door.config_read = ReadHostFile(ConfigFileName(), HostRecordId::kConfig);
}

void TakeThemeColours() {
  // The order must match the indexes of theme_colours: the four theme colours, then the sysop's
  // and the caller's chat colour.
  static constexpr TextField kStored[kThemeColours] = {
      config::kThemeColour1, config::kThemeColour2,    config::kThemeColour3,
      config::kThemeColour4, config::kSysopChatColour, config::kCallerChatColour,
  };
  for (int i = 0; i < kThemeColours; ++i) SetThemeColour(i, ReadText(kStored[i]));
}

// A drop file means the BBS may have a caller on the line. Where the door cannot run that call,
// letting it fall back to local mode would end it, sooner or later, with the exit code that tells
// the BBS the caller passed. It ends with an exit code of its own instead, before anything is
// sent, and writes neither host file back.
[[noreturn]] void RefuseTheCall(const ShortString& name) {
  door.drop_file_read = false;
  door.config_read = false;
  ShortString text = StrFrom("Cannot read the BBS file ");
  StrAppend(text, name);
  StrAppend(text, "...");
  FatalStartError(text, kHostFilesUnreadableCode);
}

// Local mode unless the files the start read say remote (a call on the line), else the port.
void TakeLocalOrRemote(bool files_read) {
  if (door.monochrome) UseMonochromeBarColours();
  if (!files_read) door.local_mode = true;
  if (door.local_mode) {
    door.carrier_watch = false;
  } else if (door_port_steps.open_door_port != nullptr) {
    door_port_steps.open_door_port();
  }
}

// A board's text drop file in place of the Pc-Express files: remote mode needs nothing else,
// and the colours are the door's own. A file that is there but does not read whole, or does not
// parse, refuses the call like an unreadable Pc-Express drop file.
void StartFromTextDropFile() {
  const bool read = ReadTextDropFile();
  const bool local_switch = SwitchPass(false);
  if (!read && !local_switch) RefuseTheCall(text_drop_file.path);
  TakeLocalOrRemote(read);
  BuildThemeColours();
}

}  // namespace

ShortString BbsFileName(const char* name) {
  ShortString full = door.bbs_directory;
  StrAppend(full, name);
  return full;
}

ShortString DropFileName() {
  return NodeFileName(kDropFileStem);
}

ShortString ConfigFileName() {
  return NodeFileName(kConfigFileStem);
}

void DoorInit() {
  InstallDoorExitRoutine();
  door.saved_text_attribute = text_attr;
  door.saved_screen_mode = CurrentTextMode();
  if (LowByte(door.saved_screen_mode) == kMonochromeMode) door.monochrome = true;
  SwitchPass(true);
  TakeBbsDirectory();
  // Every later open of the run takes this mode until a unit sets its own, whether or not there
  // are host files to read.
  file_mode = kHostReadMode;
  if (text_drop_file.format != TextDropFormat::kNone) {
    StartFromTextDropFile();
    return;
  }
  const DropFile drop_file = ReadDropFile();
  ReadConfigFile();
  const bool local_switch = SwitchPass(false);
  if (!local_switch) {
    if (drop_file == DropFile::kUnreadable) RefuseTheCall(DropFileName());
    if (drop_file == DropFile::kRead && !door.local_mode && !door.config_read) {
      RefuseTheCall(ConfigFileName());
    }
  }
  TakeLocalOrRemote(door.drop_file_read && door.config_read);
  if (door.config_read) {
    TakeThemeColours();
  } else {
    BuildThemeColours();
  }
}

void ReadConference(uint8_t k) {
  if (k > kConferenceMax || !HostRecordsAvailable()) return;
  RecordFile file;
  if (!OpenHostFile(file, BbsFileName(kConferenceFile), HostRecordId::kConference, kHostReadMode,
                    kHostFileOpenAttempts)) {
    return;
  }
  // Conferences count from 1 and records from 0, so conference 5 is record 4; 0 and 1 both take
  // the first record.
  uint32_t index = k > 1 ? k - 1 : 0;
  // A conference beyond the file's end keeps the name read last instead of ending the call.
  if (index >= FileSize(file)) {
    Close(file);
    return;
  }
  Seek(file, index);
  ReadRecordFar(file, HostRecordAddress(HostRecordId::kConference));
  Close(file);
}

void DoorRuntimeStart() {
  HostRecordsStart();
  DropFilesStart();
  CallWatchStart();
  MacroWordsStart();
  StatusBarStart();
  HotKeysStart();
}
