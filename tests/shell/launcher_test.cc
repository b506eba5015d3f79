// The launcher on the simulated PC: the child environment, the path parser, the program search
// and the command interpreter, redirections and RunProgram's own result codes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/critical_error.h"
#include "platform/dos_services.h"
#include "platform/host/sim.h"
#include "shell/child_env.h"
#include "shell/launcher.h"
#include "shell/path_parser.h"
#include "tests/rtl/program_runner.h"

namespace {

// The length comes from the ShortString, not from a terminator, so a text of up to 255 characters
// comes over whole even with NULs in it.
std::string Text(const ShortString& s) {
  return std::string(s.chars, s.len);
}

// Keeps one directory tree and one configuration per test. A test may call Run many times: files
// written through root_ and changes made to config_ carry over from one simulated program to the
// next.
class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_ = root_.Config();
    mkdir((root_.path() + "/TOOLS").c_str(), 0755);
    mkdir((root_.path() + "/BIN").c_str(), 0755);
    mkdir((root_.path() + "/DOS").c_str(), 0755);
  }
  // Starts a simulated program with config_ as it stands at the call, so environment and drive
  // settings must be made before it. The two-argument RunProgram here takes a function and a
  // configuration; the five-argument one called inside the bodies is the launcher's. Bodies hand
  // results back through captured locals.
  void Run(const std::function<void()>& body) {
    RunProgram(
        [&]() {
          ShellStart();
          body();
          return 0;
        },
        config_);
  }
  TempDosRoot root_;
  SimConfig config_;
};

TEST_F(LauncherTest, ChildEnvironmentBuiltOnFirstUse) {
  config_.environment = {"PATH=C:\\BIN", "Lower=x"};
  std::string block;
  std::string before, prompt, removed;
  Run([&]() {
    // Before anything is set, a lookup falls through to the program's own environment, ignores
    // case, and must not build the child environment as a side effect.
    before = Text(GetChildEnv(StrFrom("path")));
    EXPECT_FALSE(ChildEnvExists());
    // A string without "=" is dropped and does not count as the first use either.
    SetChildEnv(StrFrom("no assignment"));
    EXPECT_FALSE(ChildEnvExists());
    SetChildEnv(StrFrom("prompt=$p$g"));
    prompt = Text(GetChildEnv(StrFrom("PROMPT")));
    SetChildEnv(StrFrom("path=C:\\DOS"));
    uint8_t out[512];
    uint16_t n = ChildEnvBlock(out, sizeof out);
    // The length has to be passed because NULs separate the entries. Expected are 12 + 8 + 23 + 12
    // bytes for the four entries with their NULs, and one closing NUL: 56.
    block.assign(reinterpret_cast<char*>(out), n);
    // An empty value removes the variable: the lookup gives nothing, and the name itself has to be
    // gone from the block.
    SetChildEnv(StrFrom("PROMPT="));
    removed = Text(GetChildEnv(StrFrom("prompt")));
    n = ChildEnvBlock(out, sizeof out);
    EXPECT_EQ(std::string::npos, std::string(reinterpret_cast<char*>(out), n).find("PROMPT"));
  });
  EXPECT_EQ("C:\\BIN", before);
  EXPECT_EQ("$p$g", prompt);
  EXPECT_EQ("", removed);
  // DOS's order, the replaced PATH in its place, the new PROMPT at the end.
  EXPECT_EQ(std::string("PATH=C:\\DOS\0Lower=x\0COMSPEC=C:\\COMMAND.COM\0PROMPT=$p$g\0\0", 56),
            block);
}

TEST_F(LauncherTest, LongEnvironmentEntriesStayWhole) {
  const std::string long_value(300, 'x');
  // Both values are longer than the 255 characters of a ShortString. LONG is also a prefix of
  // LONGER, and the different fill letters would show a lookup that mixed them up.
  const std::string longer_value(1000, 'y');
  config_.environment = {"LONG=" + long_value, "LONGER=" + longer_value};
  std::string block, value;
  Run([&]() {
    SetChildEnv(StrFrom("prompt=$p$g"));
    // The block takes 306 + 1008 + 23 + 9 + 13 = 1359 bytes, more than the 512 that do for the
    // test above.
    static uint8_t out[0x8000];
    uint16_t n = ChildEnvBlock(out, sizeof out);
    block.assign(reinterpret_cast<char*>(out), n);
    value = Text(GetChildEnv(StrFrom("LONG")));
  });
  EXPECT_EQ("LONG=" + long_value + std::string(1, '\0') + "LONGER=" + longer_value +
                std::string(1, '\0') + "COMSPEC=C:\\COMMAND.COM" + std::string(1, '\0') +
                "PATH=C:\\" + std::string(1, '\0') + "PROMPT=$p$g" + std::string(2, '\0'),
            block);
  // Only the lookup is cut to 255 characters, as it returns a ShortString; the block keeps all
  // 300.
  EXPECT_EQ(long_value.substr(0, 255), value);
}

TEST_F(LauncherTest, ParsePathFindingsAndErrors) {
  root_.WriteFile("TOOLS/X.EXE", "x");
  chmod((root_.path() + "/TOOLS/X.EXE").c_str(), 0444);
  struct Case {
    const char* in;
    bool files_only;
    int result;
    const char* out;
  };
  // The high byte is the DOS attribute byte of what was found: 21h for the read-only file with its
  // archive bit, 10h for a directory. In the low byte, 02h goes with an extension, 04h with a
  // name, 08h with a directory, 10h with a given drive and 01h with a wildcard. So "tools" is a
  // directory ending in a backslash, or with files_only merely a name that was not found.
  const Case cases[] = {
      {"  tools\\x.exe", true, 0x2100 | 0x20 | 0x08 | 0x04 | 0x02, "C:\\TOOLS\\X.EXE"},
      {"c:/tools/./../tools/x.exe", true, 0x2100 | 0x20 | 0x18 | 0x04 | 0x02, "C:\\TOOLS\\X.EXE"},
      {"tools", false, 0x1000 | 0x08, "C:\\TOOLS\\"},
      {"tools", true, 0x04, "C:\\TOOLS"},
      {"\\", false, 0x1000 | 0x08, "C:\\"},
      {"c:", false, 0x1000 | 0x10, "C:\\"},
      {"longername.text", true, 0x06, "C:\\LONGERNA.TEX"},
      {"*.exe", true, 0x07, "C:\\*.EXE"},
      {"nodir\\x", true, -2, nullptr},
      {"...\\x", true, -3, nullptr},
      {"1:x", true, -4, nullptr},
      {"d:x", true, -1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    int r = 0;
    std::string out;
    Run([&]() {
      // ParsePath writes the full path over its argument, so each case needs a fresh string.
      ShortString p = StrFrom(c.in);
      r = ParsePath(p, c.files_only);
      out = Text(p);
    });
    EXPECT_EQ(c.result, r);
    if (c.out) EXPECT_EQ(c.out, out);
  }
  // The watch nests over the run time's own handler, which is back and answering afterwards.
  int critical = 0;
  bool handler_back = false;
  bool runtime_handler = false;
  uint16_t after = 0;
  config_.drive_b_not_ready = true;
  Run([&]() {
    FarPtr before = GetVector(0x24);
    runtime_handler = FarEqual(before, RunTimeCriticalHandler());
    ShortString p = StrFrom("B:\\X.EXE");
    critical = ParsePath(p, true);
    handler_back = FarEqual(before, GetVector(0x24));
    uint16_t attributes = 0;
    // An equal vector alone does not prove that the handler works, so a second failing access has
    // to be answered by it.
    after = DosGetAttributes("B:\\X.EXE", &attributes);
    TakeCriticalErrorCode();
  });
  EXPECT_EQ(-6, critical);
  EXPECT_TRUE(runtime_handler);
  EXPECT_TRUE(handler_back);
  EXPECT_EQ(kDosFailOnCritical, after);
  config_.drive_b_not_ready = false;
  int too_long = 0;
  Run([&]() {
    ShortString p = StrFrom("\\");
    // This makes 1 + 9 * 9 = 82 characters. The directories do not exist either, so -5 instead of
    // -2 shows that the length is reported first.
    for (int i = 0; i < 9; ++i) StrAppend(p, "ABCDEFGH\\");
    too_long = ParsePath(p, true);
  });
  EXPECT_EQ(-5, too_long);
}

TEST_F(LauncherTest, ProgramSearchOrder) {
  config_.environment = {"PATH=;C:\\DOS;;C:\\BIN"};
  root_.WriteFile("TOOLS/X.EXE", "x");
  root_.WriteFile("BIN/X.COM", "x");
  root_.WriteFile("BIN/Y.BAT", "x");
  root_.WriteFile("DOS/Y.EXE", "x");
  root_.WriteFile("Z.BAT", "x");
  root_.WriteFile("Z.EXE", "x");
  struct Case {
    const char* name;
    int kind;
    const char* found;
  };
  // X is found past the empty PATH entries; Y comes from DOS because that stands before BIN, and
  // Z.EXE wins over Z.BAT in the same directory. A name with a directory is not searched along
  // PATH: TOOLS\Y gives 0 although DOS has Y.EXE. Batch files give 2, and parser errors pass
  // through, as -3 for W*.
  const Case cases[] = {
      {"TOOLS\\X", 1, "C:\\TOOLS\\X.EXE"},
      {"X", 1, "C:\\BIN\\X.COM"},
      {"Y", 1, "C:\\DOS\\Y.EXE"},
      {"Y.BAT", 2, "C:\\BIN\\Y.BAT"},
      {"Z", 1, "C:\\Z.EXE"},
      {"TOOLS\\Y", 0, nullptr},
      {"W", 0, nullptr},
      {"W*", -3, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int kind = 0;
    std::string found;
    Run([&]() {
      ShortString n = StrFrom(c.name);
      kind = FindProgram(n);
      found = Text(n);
    });
    EXPECT_EQ(c.kind, kind);
    if (c.found) EXPECT_EQ(c.found, found);
  }
}

TEST_F(LauncherTest, CommandInterpreterFromComspec) {
  root_.WriteFile("DOS/COMMAND.COM", "x");
  // The leading blank must be skipped, and the value split at the blank after the file name.
  config_.environment = {"COMSPEC= C:\\DOS\\COMMAND.COM /E:1024", "PATH=C:\\"};
  std::string path, args;
  bool found = false;
  Run([&]() {
    ShortString p, a;
    found = CommandInterpreter(&p, &a);
    path = Text(p);
    args = Text(a);
  });
  EXPECT_TRUE(found);
  EXPECT_EQ("C:\\DOS\\COMMAND.COM", path);
  EXPECT_EQ("/E:1024 ", args);
}

TEST_F(LauncherTest, NoCommandInterpreterGives207) {
  config_.environment = {"COMSPEC=C:\\DOS\\NONE.COM", "PATH=C:\\BIN"};
  uint16_t shell = 0, batch = 0;
  root_.WriteFile("GO.BAT", "x");
  Run([&]() {
    shell = RunShell(StrFrom(""), nullptr);
    // GO resolves to GO.BAT, which needs the command interpreter, so it fails with the same code
    // as the shell.
    batch = RunProgram(StrFrom("GO"), StrFrom(""), 7, 0, false);
  });
  EXPECT_EQ(0x0207, shell);
  EXPECT_EQ(0x0207, batch);
}

TEST_F(LauncherTest, RedirectionParse) {
  struct Case {
    const char* args;
    bool ok;
    const char* rest;
    const char* in;
    const char* out;
    const char* err;
    bool append_out;
  };
  // Redirections are taken off the end of the arguments. Input before output, or output before
  // input, leaves the earlier one in the rest, while error and output together are both taken.
  // Naming the output twice is an error.
  const Case cases[] = {
      {"a b >OUT.TXT", true, "a b ", "", "OUT.TXT", "", false},
      {"a >>LOG <IN", true, "a >>LOG ", "IN", "", "", false},
      {"a <IN >>LOG", true, "a <IN ", "", "LOG", "", true},
      {"a <IN >OUT", true, "a <IN ", "", "OUT", "", false},
      {"a >&ERR >>O", true, "a ", "", "O", "ERR", true},
      {"a >", false, nullptr, nullptr, nullptr, nullptr, false},
      {"a >X >Y", false, nullptr, nullptr, nullptr, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ShortString a = StrFrom(c.args);
    Redirections r;
    ASSERT_EQ(c.ok, ParseRedirections(a, &r));
    if (!c.ok) continue;
    EXPECT_EQ(c.rest, Text(a));
    EXPECT_EQ(c.in, Text(r.name[0]));
    EXPECT_EQ(c.out, Text(r.name[1]));
    EXPECT_EQ(c.err, Text(r.name[2]));
    EXPECT_EQ(c.append_out, r.append[1]);
  }
}

TEST_F(LauncherTest, RunProgramResultCodes) {
  root_.WriteFile("COMMAND.COM", "x");
  struct Case {
    const char* program;
    const char* args;
    uint16_t result;
  };
  // One character more than the 126 that a DOS command tail can hold.
  std::string long_args(127, 'a');
  std::string long_dir = "\\";
  for (int i = 0; i < 9; ++i) long_dir += "ABCDEFGH\\";
  long_dir += "X";
  // For 02xx the low byte is the parser's error with its sign turned, so -3 for X* becomes 0203h,
  // and 00 means not found. COMMAND exists, which lets its cases get as far as the checks of
  // redirection and tail length.
  const Case cases[] = {
      {"NONE", "", 0x0200}, {"D:X", "", 0x0201},        {"NODIR\\X", "", 0x0202},
      {"X*", "", 0x0203},   {"1:X", "", 0x0204},        {long_dir.c_str(), "", 0x0205},
      {"B:X", "", 0x0206},  {"COMMAND", "a >", 0x0600}, {"COMMAND", long_args.c_str(), 0x0700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    uint16_t r = 0;
    config_.drive_b_not_ready = true;
    Run([&]() { r = RunProgram(StrFrom(c.program), StrFrom(c.args), 7, 0, false); });
    EXPECT_EQ(c.result, r);
  }
  // No memory for the environment block: DOS has given everything away.
  uint16_t no_memory = 0;
  Run([&]() {
    SetChildEnv(StrFrom("PROMPT=$p$g"));
    uint16_t seg = 0, largest = 0;
    // The request for FFFFh paragraphs is meant to fail: DOS then reports the largest free block,
    // and the next call takes exactly that.
    DosAlloc(0xFFFF, &seg, &largest);
    DosAlloc(largest, &seg);
    no_memory = RunProgram(StrFrom("COMMAND"), StrFrom(""), 7, 0, true);
  });
  EXPECT_EQ(0x0400, no_memory);
}

}  // namespace
