// The settings file: any bytes as Mirt_Pas.Ini, read by LoadDoorSettings, against a reference
// reader written from the rules the sysop's guide gives (lines end at LF, CR LF or a lone CR,
// Ctrl-Z ends the file; the first whole-line header of the section, then the first line anywhere
// after it that starts with the key and "=", letters a-z in either case; a value is what follows
// the "=", of which the door takes as much as a settings line of 255 characters holds beside its
// key: 246 characters of a password, and the sysop is told when a password was longer). The
// numbers are checked against a reference of the number rule, and the first line of the input is
// parsed as a number on its own.
#include <stdint.h>

#include <string>
#include <vector>

#include "door/settings.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/rtl/program_runner.h"

namespace {

std::vector<std::string> Lines(const std::string& file) {
  std::string text = file.substr(0, file.find('\x1A'));
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find_first_of("\r\n", i);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(i, end - i));
    i = end;
    // A line ends at LF, CR LF or a lone CR.
    if (i < text.size() && text[i++] == '\r' && i < text.size() && text[i] == '\n') ++i;
  }
  return lines;
}

std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return s;
}

std::string RefValue(const std::vector<std::string>& lines, const std::string& section,
                     const std::string& key) {
  const std::string header = Upper("[" + section + "]");
  size_t i = 0;
  while (i < lines.size() && Upper(lines[i]) != header) ++i;
  const std::string wanted = Upper(key + "=");
  for (++i; i < lines.size(); ++i) {
    if (Upper(lines[i]).compare(0, wanted.size(), wanted) == 0) {
      return lines[i].substr(wanted.size());
    }
  }
  return "";
}

// Leading blanks, a sign, decimal digits or $ and hexadecimal digits, nothing else, within the
// signed 32-bit range; the low 16 bits.
bool RefNumber(const std::string& text, int16_t* number) {
  size_t i = text.find_first_not_of(' ');
  if (i == std::string::npos) return false;
  bool negative = false;
  if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  }
  if (i == text.size()) return false;
  long long value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                   : 99;
    if (d >= base) return false;
    value = value * base + d;
    if (value > 0x80000000LL) return false;
  }
  if (negative) value = -value;
  if (value > 0x7FFFFFFFLL) return false;
  *number = int16_t(uint16_t(value & 0xFFFF));
  return true;
}

// What of a value the door keeps: a settings line holds 255 characters, the key and "=" among them.
constexpr size_t kLineHolds = 255;
size_t ValueHolds(const char* key) {
  return kLineHolds - std::string(key).size() - 1;
}

std::string RefText(const std::vector<std::string>& lines, const char* section, const char* key,
                    const std::string& fallback) {
  std::string v = RefValue(lines, section, key).substr(0, ValueHolds(key));
  return v.empty() ? fallback : v;
}

uint8_t RefByte(const std::vector<std::string>& lines, const char* section, const char* key,
                int16_t fallback) {
  std::string v = RefValue(lines, section, key).substr(0, ValueHolds(key));
  int16_t n = fallback;
  if (!v.empty() && v != kMissingValueMarker && !RefNumber(v, &n)) n = fallback;
  return uint8_t(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file(reinterpret_cast<const char*>(data), size);
  FuzzDrive& drive = TheFuzzDrive();
  SimConfig config = drive.Config();
  drive.Put(kSettingsFileName, file);
  DoorSettings s{};
  bool parsed = false;
  int16_t number = 0;
  const std::string first_line = file.substr(0, std::min(file.find_first_of("\r\n"), size_t(255)));
  RunProgram(
      [&] {
        LoadDoorSettings(s);
        parsed = ParseSettingInteger(Short(first_line), &number);
        return 0;
      },
      config);

  int16_t want_number = 0;
  bool want_parsed = RefNumber(first_line, &want_number);
  FuzzCheckEqual(parsed, want_parsed, "ParseSettingInteger: accepted");
  if (parsed) FuzzCheckEqual(number, want_number, "ParseSettingInteger: value");

  const std::vector<std::string> lines = Lines(file);
  auto byte = [&](uint8_t got, const char* section, const char* key, int16_t fallback) {
    FuzzCheckEqual(got, RefByte(lines, section, key, fallback), key);
  };
  auto text = [&](const ShortString& got, const char* section, const char* key,
                  const std::string& fallback) {
    FuzzCheckEqual(ToStd(got), RefText(lines, section, key, fallback), key);
  };
  byte(s.prompt_mode, "General", "PassWord_Mode", 2);
  text(s.password, "General", "PassWord", kDefaultPassword);
  // The note to the sysop when the file's password was longer than the guide's 246 characters.
  FuzzCheckEqual(s.password_cut, RefValue(lines, "General", "PassWord").size() > 246,
                 "password noted as cut");
  text(s.welcome_text, "General", "String_iF_Pw_Right", "Welcome Home");
  byte(s.welcome_column, "General", "X-Position_of_txt", 1);
  byte(s.welcome_row, "General", "Y-Position_of_txt", 1);
  byte(s.hidden_column, "Hidden Mode", "X-Position", 1);
  byte(s.hidden_row, "Hidden Mode", "Y-Position", 1);
  byte(s.screen_flag, "Normal Mode", "Display_Ansi", 1);
  byte(s.normal_column, "Normal Mode", "X-Position", 1);
  byte(s.normal_row, "Normal Mode", "Y-Position", 1);
  byte(s.prompt_background, "Normal Mode", "OutPut_Background_Color", 0);
  byte(s.prompt_foreground, "Normal Mode", "OutPut_Color", 5);
  byte(s.entry_foreground, "Normal Mode", "InPut_Color", 13);
  byte(s.entry_background, "Normal Mode", "InPut_BackGroundColor", 0);
  text(s.prompt_text, "Normal Mode", "OutPut_String", "PassWord: ");
  FuzzCheckEqual(std::string(1, s.mask_char),
                 RefText(lines, "Normal Mode", "Hide_with", "\xFE").substr(0, 1), "Hide_with");
  FuzzCheckEqual(std::string(1, s.erase_char),
                 RefText(lines, "Normal Mode", "BackSpace_Char", "\xFA").substr(0, 1),
                 "BackSpace_Char");
  byte(s.noise_column, "WirrWarr", "X-Position", 1);
  byte(s.noise_row, "WirrWarr", "Y-Position", 1);
  return 0;
}
