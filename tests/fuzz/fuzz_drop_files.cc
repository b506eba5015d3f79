// The text drop files: any bytes as DOOR.SYS (first input byte even) or DORINFOn.DEF (odd), fed
// to the parser in pieces of the size the second byte gives, against a reference written from
// the rule as a board's sysop reads it: the text ends at a Ctrl-Z; a line ends at LF and keeps
// its first 255 characters, less a CR at their end; a last line without LF counts when it is not
// empty. DOOR.SYS needs 31 lines, DORINFO 12. The port is COM and a number 0-8 (a colon after it
// allowed); rates, node, level and minutes are decimal numbers with blanks around them allowed
// (only the minutes may be negative), and DOOR.SYS's line 5 may also be Y (19200), N or empty
// (none). The file is taken exactly when all of that holds; then the fields must be those the
// lines say.
#include <stdint.h>

#include <string>
#include <vector>

#include "runtime/drop_files.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

std::vector<std::string> Lines(const std::string& input) {
  const std::string text = input.substr(0, input.find('\x1A'));
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find('\n', i);
    const bool whole = end != std::string::npos;
    if (!whole) end = text.size();
    std::string line = text.substr(i, std::min<size_t>(end - i, 255));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (whole || !line.empty()) lines.push_back(line);
    i = whole ? end + 1 : end;
  }
  return lines;
}

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

bool Number(const std::string& text, bool negative_ok, long max, long* value) {
  std::string s = Trim(text);
  bool negative = negative_ok && !s.empty() && s[0] == '-';
  if (negative) s = s.substr(1);
  if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) return false;
  long v = 0;
  for (char c : s) {
    v = v * 10 + (c - '0');
    if (v > max) return false;
  }
  *value = negative ? -v : v;
  return true;
}

bool Port(const std::string& text, long* port) {
  std::string s = Trim(text);
  for (char& c : s) c = char(c >= 'a' && c <= 'z' ? c - 32 : c);
  if (!s.empty() && s.back() == ':') s.pop_back();
  return s.size() >= 4 && s.compare(0, 3, "COM") == 0 && Number(s.substr(3), false, 8, port);
}

struct Want {
  bool ok = true;
  long port = 0, caller_rate = 0, port_rate = 0, node = 0, level = 0, minutes = 0;
};

Want DoorSys(const std::vector<std::string>& l) {
  Want w;
  if (l.size() < 31) return Want{false};
  w.ok = Port(l[0], &w.port) && Number(l[1], false, 1000000, &w.caller_rate) &&
         Number(l[3], false, 65535, &w.node) && Number(l[14], false, 65535, &w.level) &&
         Number(l[18], true, 32767, &w.minutes);
  std::string five = Trim(l[4]);
  if (five == "Y" || five == "y") {
    w.port_rate = 19200;
  } else if (!(five.empty() || five == "N" || five == "n")) {
    w.ok = w.ok && Number(five, false, 1000000, &w.port_rate);
  }
  return w;
}

Want Dorinfo(const std::vector<std::string>& l) {
  Want w;
  if (l.size() < 12) return Want{false};
  long graphics = 0;
  std::string five = l[4];
  size_t a = five.find_first_not_of(" \t");
  size_t b = a == std::string::npos ? a : five.find_first_not_of("0123456789", a);
  std::string rate =
      a == std::string::npos ? "" : five.substr(a, b == std::string::npos ? b : b - a);
  w.ok = Port(l[3], &w.port) && Number(rate, false, 1000000, &w.port_rate) &&
         Number(l[9], false, 255, &graphics) && Number(l[10], false, 65535, &w.level) &&
         Number(l[11], true, 32767, &w.minutes);
  w.caller_rate = w.port_rate;
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const TextDropFormat format =
      data[0] % 2 == 0 ? TextDropFormat::kDoorSys : TextDropFormat::kDorinfo;
  const size_t piece = 1 + data[1] % 64;
  const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
  static DropFileParser parser;
  DropFileBegin(&parser, format);
  for (size_t at = 0; at < text.size(); at += piece) {
    DropFileFeed(&parser, text.data() + at, uint16_t(std::min(piece, text.size() - at)));
  }
  const bool ok = DropFileFinish(&parser) == DropFileFault::kOk;
  const std::vector<std::string> lines = Lines(text);
  const Want want = format == TextDropFormat::kDoorSys ? DoorSys(lines) : Dorinfo(lines);
  FuzzCheck(ok == want.ok, "taken exactly when the lines follow the rule");
  FuzzCheck(parser.fields.lines == std::min<size_t>(lines.size(), 255), "line count");
  if (!ok) return 0;
  const DropFileFields& f = parser.fields;
  FuzzCheck(f.port == want.port, "port");
  FuzzCheck(f.line.caller_rate == want.caller_rate, "caller rate");
  FuzzCheck(f.line.port_rate == want.port_rate, "port rate");
  if (format == TextDropFormat::kDoorSys) FuzzCheck(f.node == want.node, "node");
  FuzzCheck(f.security_level == want.level, "security level");
  FuzzCheck(f.minutes_left == want.minutes, "minutes left");
  const std::string name = format == TextDropFormat::kDoorSys
                               ? Trim(lines[9]).substr(0, 255)
                               : Trim(Trim(lines[6]) + " " + Trim(lines[7])).substr(0, 255);
  FuzzCheck(std::string(f.user_name.chars, f.user_name.len) == name, "caller's name");
  return 0;
}
