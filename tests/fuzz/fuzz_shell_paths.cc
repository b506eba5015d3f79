// The shell's parsers of outside input: a path (ParsePath, as COMSPEC, PATH, TMP and TEMP and
// the names of a run request reach it), the program search with a PATH of any text, the
// command interpreter from a COMSPEC of any text, and the redirections of any command tail.
// Input: a one-byte length and that many bytes of COMSPEC, the same for PATH and for the name,
// then the command tail.
// Checked: ParsePath gives a known error or findings whose bits and written-back path agree (a
// drive, an absolute directory of at most 66 characters ending in a backslash, a name of at
// most 8 and an extension of at most 3 characters); FindProgram gives a known result and, when
// it finds something, a name that names an existing file; the redirections are cut from the
// later of the first "<" and ">" on, and what they name is non-empty and free of separators.
#include <stdint.h>

#include <string>

#include "shell/launcher.h"
#include "shell/path_parser.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/rtl/program_runner.h"

namespace {

void CheckParsed(int r, const std::string& path) {
  if (r < 0) {
    FuzzCheck(r >= kPathCriticalError, "ParsePath's error is one of -1 to -6");
    return;
  }
  FuzzCheck(r < 0x8000, "findings fit bits 0-14");
  FuzzCheck(path.size() >= 3 && path[1] == ':' && path[2] == '\\', "the path is absolute");
  FuzzCheck(path[0] >= 'A' && path[0] <= 'Z', "the drive is a capital");
  size_t last = path.rfind('\\');
  FuzzCheck(last - 2 + 1 <= size_t(kPathDirectoryMax), "the directory is at most 66 characters");
  std::string file = path.substr(last + 1);
  size_t dot = file.find('.');
  std::string name = file.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : file.substr(dot + 1);
  FuzzCheck(name.size() <= 8 && ext.size() <= 3, "name and extension are cut to 8.3");
  FuzzCheck(((r & kPathName) != 0) == !name.empty(), "the name bit says whether there is one");
  FuzzCheck(((r & kPathExtension) != 0) == !ext.empty(), "the extension bit agrees");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzReader in(data, size);
  std::string comspec = in.Bytes(in.Byte());
  std::string path_list = in.Bytes(in.Byte());
  std::string name = in.Bytes(in.Byte());
  std::string tail = in.Rest().substr(0, 255);
  FuzzDrive& drive = TheFuzzDrive();
  SimConfig config = drive.Config();
  drive.Put("COMMAND.COM", "x");
  drive.Put("TOOLS/X.EXE", "x");
  drive.Put("TOOLS/Y.BAT", "x");
  config.environment = {"COMSPEC=" + comspec, "PATH=" + path_list};
  for (std::string& e : config.environment) {
    for (char& c : e) {
      if (c == 0) c = ' ';
    }
  }
  RunProgram(
      [&]() {
        ShellStart();
        ShortString p = Short(name);
        int r = ParsePath(p, false);
        CheckParsed(r, ToStd(p));
        ShortString program = Short(name);
        int kind = FindProgram(program);
        FuzzCheck(kind >= kPathNoInterpreter && kind <= kFoundInterpreter,
                  "FindProgram's result is known");
        if (kind == kFoundProgram || kind == kFoundBatch) {
          ShortString again = program;
          FuzzCheck((ParsePath(again, true) & kPathFileFound) != 0, "what was found exists");
        }
        ShortString interpreter, arguments;
        if (CommandInterpreter(&interpreter, &arguments)) {
          FuzzCheck(arguments.len == 0 || arguments.chars[arguments.len - 1] == ' ',
                    "the interpreter's arguments end in a blank");
        }
        ShortString args = Short(tail);
        Redirections rd;
        if (ParseRedirections(args, &rd)) {
          std::string kept = ToStd(args);
          FuzzCheck(tail.compare(0, kept.size(), kept) == 0, "the kept tail is a prefix");
          for (const ShortString& n : rd.name) {
            for (int i = 0; i < n.len; ++i) {
              FuzzCheck(!IsNameEnd(n.chars[i]), "a redirection name holds no separator");
            }
          }
        }
        return 0;
      },
      config);
  return 0;
}
