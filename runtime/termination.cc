#include "runtime/termination.h"

#include "platform/dos_services.h"
#include "rtl/console.h"
#include "rtl/numtext.h"
#include "rtl/recordfile.h"
#include "rtl/system.h"
#include "rtl/textfile.h"
#include "runtime/call_watch.h"
#include "runtime/console.h"
#include "runtime/door_init.h"
#include "runtime/door_port.h"
#include "runtime/door_state.h"
#include "runtime/drop_files.h"
#include "runtime/host_records.h"

bool error_report = true;
bool hang_up_after_error = true;

namespace {

constexpr char kHorizontalLine = char(196);
constexpr char kBel = 7;
constexpr uint8_t kArgErrorCode = 2;
constexpr int kProgramPathMax = 128;

// The head of the exit chain before the door's routine was put in front; DoorExitRoutine puts it
// back.
ExitRoutine saved_exit;

struct ErrorEntry {
  uint8_t code;
  const char* text;
};
// Searched from the top by code, so the order is free, but of two entries with the same code only
// the first would be found.
const ErrorEntry kErrorTexts[] = {
    {2, "File not found"},
    {3, "Path not found"},
    {4, "Too many open files"},
    {5, "File access denied"},
    {6, "Bad file handle"},
    {12, "Bad file access code"},
    {15, "Bad drive number"},
    {16, "Can't remove current dir"},
    {17, "Can't rename across drives"},
    {100, "Disk read error, read past eof on Typed File"},
    {101, "Disk write error"},
    {102, "File not assigned"},
    {103, "File not open"},
    {104, "File not open for input"},
    {105, "File not open for output"},
    {106, "Bad numeric format"},
    {150, "Disk is write-protected"},
    {151, "Unknown diskette unit"},
    {152, "Drive not ready"},
    {153, "Unknown command"},
    {154, "CRC error in data"},
    {155, "Bad drive request structure length"},
    {156, "Disk seek error"},
    {157, "Unknown diskette type"},
    {158, "Sector not found"},
    {159, "Printer out of paper"},
    {160, "Device write fault"},
    {161, "Device read fault"},
    {162, "Hardware failure"},
    {200, "Division by zero"},
    {201, "Range check"},
    {202, "Stack overflow"},
    {203, "Heap overflow (Not enough memory to run)"},
    {204, "Bad pointer operation"},
    {205, "Floating point overflow"},
    {206, "Floating point underflow"},
    {207, "Bad floating point operation"},
};
constexpr char kUnknownErrorText[] = "Unkown.";

ShortString Line(char c, int count) {
  return StrRepeat(c, count);
}

// Gives an empty text when DOS reports no path; the error report then goes out without a program
// name.
ShortString ProgramPath() {
  char path[kProgramPathMax];
  ShortString text;
  StrClear(text);
  if (DosProgramPath(path, sizeof path) > 0) text = StrFrom(path);
  return text;
}

// The report that replaces the run time's own message: to the caller (unless in local mode) and
// on the local screen, through the door's console.
void ReportRunTimeError() {
  const ShortString path = ProgramPath();
  DoorSetColor(7, 0);
  DoorClearScreen();
  DoorNewLine();
  DoorWriteLn("  Torvan has intercepted a run-time error!");
  DoorNewLine();
  DoorWriteLn("  Exception: Your computer has attempted to execute an invalid");
  DoorWriteLn("  instruction due to an error in one of your programs,");
  ShortString line = StrFrom("  namely: ");
  StrAppend(line, path);
  DoorWriteLn(line);
  DoorNewLine();
  DoorWriteLn("  This is NOT a Torvan error, but Torvan is reporting the error so");
  DoorWriteLn("  you will know what program caused the error and so you can take");
  DoorWriteLn("  appropriate steps to prevent this same error from occuring again.");
  DoorNewLine();
  DoorWriteLn("  Please write down the information below and contact the publisher");
  line = StrFrom("  of ");
  StrAppend(line, path);
  StrAppend(line, " so they may correct the problem. ");
  DoorWriteLn(line);
  DoorWriteLn("  It might also be a good idea to write down WHEN this error occures,");
  DoorWriteLn("  it may be valuable information for the programmer.");
  DoorNewLine();
  line = StrFrom("  ");
  StrAppend(line, Line(kHorizontalLine, 7));
  StrAppend(line, "[ ERROR INFORMATION ]");
  StrAppend(line, Line(kHorizontalLine, 37));
  DoorWriteLn(line);
  DescribeError(uint8_t(exit_code));
  line = StrFrom("  ");
  StrAppend(line, Line(kHorizontalLine, 65));
  DoorWriteLn(line);
  DoorNewLine();
  exit_code = 0;
  error_address = MakeFar(0, 0);
  // Exit code 0 with the caller still on the line would let him in: in remote mode it stands
  // only when the line is known to be dropped (not before the port is open, not with the
  // hang-up after errors switched off); in local mode nobody can tell, so it never stands.
  if (door.local_mode) {
    exit_code = kLocalNotPassedCode;
  } else if (!(hang_up_after_error && HangUpCaller())) {
    exit_code = kLineStillUpCode;
    WriteLine(standard_output, kLineStillUpText);
    Flush(standard_output);
  }
}

// Writes a host record back into its file, opened so that nobody else has it meanwhile. A file
// that stays locked, or a write that fails, leaves the file as it was or as far as it got:
// nothing is reported, and the door still ends the way it was ending.
void WriteBack(const ShortString& name, HostRecordId record, bool store_minutes_left) {
  RecordFile file;
  bool opened = OpenHostFile(file, name, record, kHostWriteMode, kHostFileOpenAttempts);
  // Goes into the record before it is written out, or the file would get the old figure. It is
  // stored even when the open failed, and then stays in memory only.
  if (store_minutes_left) WriteInt(caller::kMinutesLeft, MinutesLeft());
  if (opened) WriteHostRecord(file, record);
}

void WriteLocal(const char* text) {
  WriteText(standard_output, text);
}

}  // namespace

// To be called once: a second call would save DoorExitRoutine as its own predecessor, and the
// chain would never get past it.
void InstallDoorExitRoutine() {
  saved_exit = exit_routine;
  exit_routine = DoorExitRoutine;
}

void DoorExitRoutine() {
  exit_routine = saved_exit;
  if (door.drop_file_read && text_drop_file.format != TextDropFormat::kNone) {
    WriteBackTextDropFile(door.time_limit_watch);
  } else if (door.drop_file_read) {
    WriteBack(DropFileName(), HostRecordId::kCaller, door.time_limit_watch);
  }
  if (door.config_read) WriteBack(ConfigFileName(), HostRecordId::kConfig, false);
  if (error_report && !FarIsNull(error_address)) ReportRunTimeError();
  if (!door.local_mode && door_port_steps.close_door_port != nullptr) {
    door_port_steps.close_door_port();
  }
  file_mode = kCompatibleOpenMode;
  if (CurrentTextMode() != door.saved_screen_mode) SetTextMode(door.saved_screen_mode);
  text_attr = door.saved_text_attribute;
}

// Goes by number range alone, whether or not the code has a text of its own; 0 and 250 to 255 fall
// outside all the ranges.
const char* ErrorGroup(uint8_t code) {
  if (code >= 1 && code <= 99) return "DOS ERROR";
  if (code >= 100 && code <= 149) return "I/O ERROR";
  if (code >= 150 && code <= 199) return "CRITICAL ERROR";
  if (code >= 200 && code <= 249) return "FATAL ERROR";
  return "UNKNOWN ERROR";
}

// The result points to constant text, which the caller must not free or change.
const char* ErrorText(uint8_t code) {
  for (const ErrorEntry& e : kErrorTexts) {
    if (e.code == code) return e.text;
  }
  return kUnknownErrorText;
}

// Code 103, for example, gives "  I/O ERROR: File not open".
void DescribeError(uint8_t code) {
  ShortString line = StrFrom("  ");
  StrAppend(line, ErrorGroup(code));
  StrAppend(line, ": ");
  StrAppend(line, ErrorText(code));
  DoorWriteLn(line);
}

void ArgError(uint8_t code, const ShortString& extra_text) {
  WriteLine(standard_output);
  WriteLine(standard_output, "Torvan 2.66: Abnormal termination.");
  WriteLocal("ERROR #");
  WriteText(standard_output, UIntToText(code));
  WriteLocal(" ");
  // This also ends the "ERROR #" line; with an empty extra text, whatever is printed next
  // continues on that line.
  if (extra_text.len > 0) WriteLine(standard_output, extra_text);
  if (code == kArgErrorCode) {
    WriteLine(standard_output, "Invalid or missing value in -N:x. \"x\" should be 0..9");
  }
  WriteLine(standard_output);
  WriteLine(standard_output, "Use /? or -? for help with command line switches...");
  WriteLine(standard_output);
  // Pushes out buffered text before Halt starts the clean-up, which may change the screen mode.
  Flush(standard_output);
  Halt(code);
}

// OpenDoorPort can get here with the port already open but no carrier; the exit routine that Halt
// leads to is then what closes it.
void FatalStartError(const ShortString& text, uint8_t code) {
  WriteLocal("\r\n");
  WriteText(standard_output, text);
  WriteChar(standard_output, kBel);
  WriteLine(standard_output);
  WriteLocal("Error code: ");
  WriteText(standard_output, UIntToText(code));
  WriteLine(standard_output);
  Flush(standard_output);
  Halt(code);
}
