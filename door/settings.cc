#include "door/settings.h"

#include "rtl/textfile.h"

#ifndef PD_DEFAULT_PASSWORD
#error "PD_DEFAULT_PASSWORD must be defined by the build (door/CMakeLists.txt)"
#endif

const char kSettingsFileName[] = "Mirt_Pas.Ini";
const char kDefaultPassword[] = PD_DEFAULT_PASSWORD;
const char kMissingValueMarker[] = "{@}";

namespace {

// The run time's I/O errors for a name that is not there (DOS's own codes).
constexpr uint16_t kFileNotFound = 2;
constexpr uint16_t kPathNotFound = 3;

// Set by a lookup whose file is there but could not be opened or read through (LoadDoorSettings
// reports it).
bool lookup_failed = false;
// Set by a lookup whose key line was longer than a line holds, so that its value was cut.
bool value_cut = false;

// One line as ReadLine gives it: its first 255 characters, the rest of it skipped, the line end
// taken. True when the line was longer than that.
bool ReadSettingsLine(TextFile& file, ShortString& line) {
  line.len = uint8_t(ReadTextUntil(file, line.chars, kShortStringMax, '\r', '\n'));
  const bool cut = !Eoln(file);
  ShortString rest;
  ReadLine(file, rest);
  return cut;
}

// Scans the file for the key and returns its value, empty when the file, the section or the key
// is missing. The file is read with I/O checking off: a file that cannot be opened, or a read
// that fails half way, simply ends the scan.
ShortString FindValue(const ShortString& file_name, const ShortString& section,
                      const ShortString& key) {
  ShortString value;
  StrClear(value);
  value_cut = false;
  bool checking = io_checking;
  io_checking = false;
  TextFile file;
  Assign(file, file_name);
  Reset(file);
  const uint16_t open_error = IoResult();
  if (open_error != 0) {
    if (open_error != kFileNotFound && open_error != kPathNotFound) lookup_failed = true;
    io_checking = checking;
    return value;
  }

  ShortString header = StrFrom("[");
  StrAppend(header, section);
  StrAppendChar(header, ']');
  header = StrUpperCase(header);
  ShortString line;
  while (!Eof(file)) {
    ReadLine(file, line);
    if (StrEqual(StrUpperCase(line), header)) break;
  }
  // A header on the last line has nothing under it; the same test covers a missing section.
  if (!Eof(file)) {
    ShortString wanted = key;
    StrAppendChar(wanted, '=');
    wanted = StrUpperCase(wanted);
    while (!Eof(file)) {
      const bool cut = ReadSettingsLine(file, line);
      if (StrPos(wanted, StrUpperCase(line)) == 1) {
        value = StrCopy(line, wanted.len + 1, kShortStringMax);
        value_cut = cut;
        break;
      }
    }
  }
  // A read that failed ends the scan as if at the end of the file.
  if (IoResult() != 0) lookup_failed = true;
  Close(file);
  IoResult();
  io_checking = checking;
  return value;
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 99;
}

ShortString Text(const char* s) {
  return StrFrom(s);
}

uint8_t Number(const char* section, const char* key, int16_t default_number) {
  return uint8_t(
      ReadSettingInteger(Text(kSettingsFileName), Text(section), Text(key), default_number));
}

ShortString String(const char* section, const char* key, const char* default_text) {
  return ReadSettingString(Text(kSettingsFileName), Text(section), Text(key), Text(default_text));
}

// The value is never empty (an empty one gives the default), so its first character exists.
char Character(const char* section, const char* key, char default_char) {
  ShortString fallback;
  StrAssignChar(fallback, default_char);
  ShortString value =
      ReadSettingString(Text(kSettingsFileName), Text(section), Text(key), fallback);
  return value.chars[0];
}

}  // namespace

ShortString ReadSettingString(const ShortString& file_name, const ShortString& section,
                              const ShortString& key, const ShortString& default_text) {
  ShortString value = FindValue(file_name, section, key);
  return value.len != 0 ? value : default_text;
}

int16_t ReadSettingInteger(const ShortString& file_name, const ShortString& section,
                           const ShortString& key, int16_t default_number) {
  ShortString text = ReadSettingString(file_name, section, key, Text(kMissingValueMarker));
  if (StrEqual(text, kMissingValueMarker)) return default_number;
  int16_t number;
  return ParseSettingInteger(text, &number) ? number : default_number;
}

bool ParseSettingInteger(const ShortString& text, int16_t* number) {
  int i = 0;
  int n = text.len;
  while (i < n && text.chars[i] == ' ') ++i;
  bool negative = false;
  if (i < n && (text.chars[i] == '+' || text.chars[i] == '-')) {
    negative = text.chars[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < n && text.chars[i] == '$') {
    base = 16;
    ++i;
  }
  if (i >= n) return false;
  // The magnitude may reach 2^31 only for a negative number; hexadecimal numbers obey the same
  // range, so $FFFFFFFF is refused rather than taken as -1.
  const uint32_t limit = negative ? 0x80000000u : 0x7FFFFFFFu;
  uint32_t magnitude = 0;
  for (; i < n; ++i) {
    int d = DigitValue(text.chars[i]);
    if (d >= base) return false;
    if (magnitude > (limit - uint32_t(d)) / uint32_t(base)) return false;
    magnitude = magnitude * uint32_t(base) + uint32_t(d);
  }
  uint32_t value = negative ? 0u - magnitude : magnitude;
  *number = int16_t(uint16_t(value & 0xFFFF));
  return true;
}

bool LoadDoorSettings(DoorSettings& s) {
  lookup_failed = false;
  s.prompt_mode = Number("General", "PassWord_Mode", 2);
  s.password = String("General", "PassWord", kDefaultPassword);
  s.password_cut = value_cut;
  s.welcome_text = String("General", "String_iF_Pw_Right", "Welcome Home");
  s.welcome_column = Number("General", "X-Position_of_txt", 1);
  s.welcome_row = Number("General", "Y-Position_of_txt", 1);
  s.hidden_column = Number("Hidden Mode", "X-Position", 1);
  s.hidden_row = Number("Hidden Mode", "Y-Position", 1);
  s.screen_flag = Number("Normal Mode", "Display_Ansi", 1);
  s.normal_column = Number("Normal Mode", "X-Position", 1);
  s.normal_row = Number("Normal Mode", "Y-Position", 1);
  s.prompt_background = Number("Normal Mode", "OutPut_Background_Color", 0);
  s.prompt_foreground = Number("Normal Mode", "OutPut_Color", 5);
  s.entry_foreground = Number("Normal Mode", "InPut_Color", 13);
  s.entry_background = Number("Normal Mode", "InPut_BackGroundColor", 0);
  s.prompt_text = String("Normal Mode", "OutPut_String", "PassWord: ");
  s.mask_char = Character("Normal Mode", "Hide_with", char(254));
  s.erase_char = Character("Normal Mode", "BackSpace_Char", char(250));
  s.noise_column = Number("WirrWarr", "X-Position", 1);
  s.noise_row = Number("WirrWarr", "Y-Position", 1);
  return !lookup_failed;
}
