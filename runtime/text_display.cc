#include "runtime/text_display.h"

#include "rtl/textfile.h"
#include "runtime/ansi_terminal.h"
#include "runtime/console.h"
#include "runtime/door_state.h"
#include "runtime/host_records.h"
#include "runtime/local_screen.h"

const char kMorePrompt[] = "More [Y/n] >";

namespace {

constexpr char kCr = 13;
constexpr char kLf = 10;
constexpr int kNameMax = 79;

ShortString WithExtension(const ShortString& name, const char* extension) {
  ShortString full = name;
  StrAppend(full, extension);
  return full;
}

// The version of the file to show: the exact name, else by the ANSI switch the .ANS and then the
// .ASC one, or only the .ASC one. False when none of them exists.
bool ChooseFile(const ShortString& name, ShortString* chosen) {
  if (FileExists(name)) {
    *chosen = name;
    return true;
  }
  if (door.ansi) {
    *chosen = WithExtension(name, ".ANS");
    if (FileExists(*chosen)) return true;
  }
  *chosen = WithExtension(name, ".ASC");
  return FileExists(*chosen);
}

bool OpenShared(TextFile& file, const ShortString& name) {
  bool checking = io_checking;
  io_checking = false;
  IoResult();
  bool opened = false;
  for (int attempt = 0; attempt < kDisplayOpenAttempts && !opened; ++attempt) {
    AssignShared(file, name, true, true);
    Reset(file);
    opened = IoResult() == 0;
  }
  io_checking = checking;
  return opened;
}

void CloseQuietly(TextFile& file) {
  bool checking = io_checking;
  io_checking = false;
  Close(file);
  IoResult();
  io_checking = checking;
}

bool CarrierGone() {
  return door.carrier_watch && caller_link.carrier_detect != nullptr &&
         !caller_link.carrier_detect();
}

// The More prompt: false when the caller answered "n" (the display then ends).
bool MorePromptGoesOn() {
  DoorSaveCursor();
  DoorWrite(kMorePrompt);
  uint8_t key = DoorReadKey();
  if (UpCase(char(key)) == 'N') {
    DoorNewLine();
    return false;
  }
  DoorRestoreCursor();
  return true;
}

}  // namespace

void ShowTextFile(const ShortString& name, bool more) {
  ShortString chosen;
  if (!ChooseFile(StrCopy(name, 1, kNameMax), &chosen)) return;
  TextFile file;
  if (!OpenShared(file, chosen)) return;
  // The caller's screen length less one, as a 16-bit number: a length of 0 never pauses.
  const uint16_t lines_per_page = uint16_t(ReadWord(caller::kScreenLength) - 1);
  uint16_t lines = 0;
  for (;;) {
    if (Eof(file) || CarrierGone()) break;
    // A piece of a line, at most a text long: its first character whatever it is (so a line end
    // that directly follows another goes out as two ordinary characters), then up to the next
    // CR. A longer line is shown whole, piece by piece, and counted once, at its end.
    ShortString piece;
    piece.chars[0] = ReadChar(file);
    piece.len = uint8_t(1 + ReadTextUntil(file, piece.chars + 1, kShortStringMax - 1, kCr, kCr));
    SendCallerText(piece);
    LocalTerminalWrite(piece);
    if (!Eof(file) && PeekChar(file) != kCr) continue;
    if (!Eof(file) && PeekChar(file) == kCr) {
      ReadChar(file);
      if (!Eof(file) && PeekChar(file) == kLf) ReadChar(file);
    }
    DoorNewLine();
    ++lines;
    if (more && lines >= lines_per_page) {
      if (!MorePromptGoesOn()) {
        CloseQuietly(file);
        DoorFlushInput();
        return;
      }
      lines = 0;
    }
  }
  CloseQuietly(file);
}
