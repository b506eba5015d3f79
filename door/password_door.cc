#include "door/password_door.h"

#include "rtl/console.h"
#include "rtl/numtext.h"
#include "rtl/random.h"
#include "rtl/system.h"
#include "rtl/textfile.h"
#include "runtime/call_watch.h"
#include "runtime/console.h"
#include "runtime/door_state.h"
#include "runtime/status_bar.h"
#include "runtime/termination.h"

const char kScreenFileName[] = "Mirt_Pas.Ans";

DoorSettings door_settings;
ShortString entry_text;

namespace {

constexpr uint8_t kEnter = 13;
constexpr uint8_t kBackspace = 8;

uint32_t noise_state = 1;

constexpr char kCr = 13;
constexpr char kLf = 10;
constexpr char kEsc = 27;
// The longest code that DoorWrite translates as a whole: a macro word, "@" and up to 21
// characters.
constexpr int kLongestCode = 22;

// A full piece of a long line must not end inside a pipe code, an @X code or a macro word,
// which DoorWrite would then show as text. None of them holds a blank or an ESC: when one of
// those is among the piece's final kLongestCode characters, the piece ends just before the
// last of them and the rest moves to `held`, to begin the next piece. (A run of more than
// kLongestCode characters without either is cut where it is full.)
void HoldBackCodeAtEnd(ShortString& piece, ShortString& held) {
  for (int i = piece.len - 1; i >= piece.len - kLongestCode && i > 0; --i) {
    if (piece.chars[i] != ' ' && piece.chars[i] != kEsc) continue;
    StrAssignBytes(held, piece.chars + i, piece.len - i);
    piece.len = uint8_t(i);
    return;
  }
}

// Where the echo starts: the entry position of the current mode (sums wrap at 256, as the
// settings are bytes).
struct EntryPosition {
  uint8_t column, row;
};

EntryPosition EntryPositionOf(const DoorSettings& s) {
  switch (s.prompt_mode) {
    case kNormalMode:
      if (s.screen_flag == 1) return {s.normal_column, s.normal_row};
      // The entry follows the prompt text on its line; colour codes in the prompt count as
      // characters here, so a prompt with codes puts the entry further right than it shows.
      return {uint8_t(s.normal_column + s.prompt_text.len), s.normal_row};
    case kHiddenMode:
      return {s.hidden_column, s.hidden_row};
    default:
      return {s.noise_column, s.noise_row};
  }
}

void WriteOneChar(uint8_t c) {
  ShortString text;
  StrAssignChar(text, char(c));
  DoorWrite(text);
}

uint8_t EchoCharacter() {
  return door_settings.prompt_mode == kNoiseMode ? NoiseCharacter()
                                                 : uint8_t(door_settings.mask_char);
}

// The whole echo is redrawn from the entry position after every key, so the caller always sees
// exactly one echo character per character of the entry.
void RedrawEcho(EntryPosition at, const ShortString& entry) {
  DoorGotoXY(at.column, at.row);
  for (int i = 0; i < entry.len; ++i) WriteOneChar(EchoCharacter());
}

void HiddenMode() {
  DoorGotoXY(door_settings.hidden_column, door_settings.hidden_row);
  ReadMaskedPassword(entry_text);
  CheckPassword();
}

void NormalMode() {
  const DoorSettings& s = door_settings;
  if (s.screen_flag == 1) {
    ShowScreenFile(StrFrom(kScreenFileName));
    DoorGotoXY(s.normal_column, s.normal_row);
    DoorSetForeground(s.entry_foreground);
  } else {
    DoorGotoXY(s.normal_column, s.normal_row);
    DoorSetColor(s.prompt_foreground, s.prompt_background);
    DoorWrite(s.prompt_text);
    DoorSetColor(s.entry_foreground, s.entry_background);
  }
  ReadMaskedPassword(entry_text);
  CheckPassword();
}

// A PassWord line longer than the settings file's lines was cut: the door runs with the first
// kPasswordMax characters, and the sysop learns it in the bar's rows (never the caller's
// screen), without the password itself. The note stays until a page of the bar or F10 replaces
// it.
void TellPasswordCut() {
  ShortString line1 = StrFrom(" ^PassWord^ in ");
  StrAppend(line1, kSettingsFileName);
  StrAppend(line1, " is too long: only its first ^");
  StrAppend(line1, UIntToText(kPasswordMax));
  StrAppend(line1, "^ characters count.");
  DrawBarLines(line1,
               StrFrom(" A line of the file holds 255 characters.  F10 takes this away, F1-F9 "
                       "the bar."));
}

void NoiseMode() {
  SeedNoise();
  for (int i = 0; i < kNoiseCharacters; ++i) WriteOneChar(NoiseCharacter());
  ReadMaskedPassword(entry_text);
  CheckPassword();
}

}  // namespace

void SeedNoise() {
  const uint32_t seed = ClockSeed();
  // xorshift never leaves the state 0, so that one value is avoided.
  noise_state = seed != 0 ? seed : 0x9E3779B9u;
}

uint8_t NoiseCharacter() {
  for (;;) {
    noise_state ^= noise_state << 13;
    noise_state ^= noise_state >> 17;
    noise_state ^= noise_state << 5;
    // The top byte is uniform over 0..255; dropping 255 keeps the rest uniform over 0..254.
    uint8_t c = uint8_t(noise_state >> 24);
    if (c != 255) return c;
  }
}

void ShowScreenFile(const ShortString& file_name) {
  TextFile file;
  Assign(file, file_name);
  Reset(file);
  ShortString empty;
  StrClear(empty);
  // A line longer than a text (ANSI art often is) goes out whole, as several DoorWrites; only
  // its end gets the line end. `held` is the start of the next piece, kept back from the end of
  // a full one.
  ShortString held;
  StrClear(held);
  while (!Eof(file) || held.len != 0) {
    ShortString piece = held;
    piece.len = uint8_t(piece.len + ReadTextUntil(file, piece.chars + piece.len,
                                                  uint16_t(kShortStringMax - piece.len), kCr, kLf));
    StrClear(held);
    bool line_end = true;
    char next = PeekChar(file);
    if (Eof(file)) {
      // The last line, with or without a line end.
    } else if (next == kLf) {
      ReadChar(file);
    } else if (next == kCr) {
      ReadChar(file);
      if (!Eof(file) && PeekChar(file) == kLf) ReadChar(file);
    } else {
      line_end = false;
      HoldBackCodeAtEnd(piece, held);
    }
    DoorWrite(piece);
    if (line_end) DoorWriteLn(empty);
  }
  Close(file);
}

void ReadMaskedPassword(ShortString& entry) {
  StrClear(entry);
  const EntryPosition at = EntryPositionOf(door_settings);
  uint8_t key;
  do {
    key = DoorReadKey();
    if (key == kBackspace) {
      if (entry.len > 0) --entry.len;
      RedrawEcho(at, entry);
      // The erase character lands on the cell of the removed character; the cursor then goes
      // back onto that cell, so the next echo overwrites it.
      WriteOneChar(uint8_t(door_settings.erase_char));
      DoorGotoXY(uint8_t(CursorColumn() - 1), uint8_t(CursorRow()));
    } else {
      if (entry.len < kShortStringMax) StrAppendChar(entry, char(key));
      RedrawEcho(at, entry);
    }
  } while (key != kEnter);
  // Takes off the Enter; when the entry was already full, the Enter was not added and its last
  // typed character goes instead.
  if (entry.len > 0) --entry.len;
}

void CheckPassword() {
  if (StrEqual(entry_text, door_settings.password)) {
    DoorClearScreen();
    DoorGotoXY(door_settings.welcome_column, door_settings.welcome_row);
    DoorWrite(door_settings.welcome_text);
    Halt(0);
  }
  DoorHangUp();
}

void RunPasswordDoor() {
  // Every prompt of this door is drawn with cursor and colour sequences, whatever the caller's
  // terminal was said to support.
  door.ansi = true;
  // With the settings file unreadable the door would take the built-in password for the sysop's
  // own: a caller on the line is refused instead, before anything is sent, and the BBS's files
  // stay as they were, as for a refusal at the start.
  if (!LoadDoorSettings(door_settings) && !door.local_mode) {
    door.drop_file_read = false;
    door.config_read = false;
    ShortString text = StrFrom("Cannot read the settings file ");
    StrAppend(text, kSettingsFileName);
    StrAppend(text, "...");
    FatalStartError(text, kHostFilesUnreadableCode);
  }
  if (door_settings.password_cut) TellPasswordCut();
  DoorClearScreen();
  switch (door_settings.prompt_mode) {
    case kHiddenMode:
      HiddenMode();
      break;
    case kNormalMode:
      NormalMode();
      break;
    case kNoiseMode:
      NoiseMode();
      break;
    default:
      break;
  }
  // Any other mode: the protection is off.
  Halt(0);
}
