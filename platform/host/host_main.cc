// Entry of the host build's programs: one simulated PC set up from the host process (the
// current directory as drive C:, the arguments as the command tail, the local date and time),
// the program run on it, and its exit code handed back to the host.
//
// Keys: when standard input is not a terminal, everything on it is typed on the simulated
// keyboard at start (a line feed becomes Enter). When both standard input and output are a
// terminal, the program runs on it interactively instead (platform/host/terminal_frontend.h).
// Environment: PCEXPRESS and COMSPEC pass through, and any host variable DOSENV_NAME=value
// becomes NAME=value. When the program ends the text screen is written to standard output
// (trailing blanks and empty rows dropped), unless PD_HOST_QUIET is set or it ran interactively.
// PD_TERMINAL_FOOTER is a line the interactive terminal shows under the screen.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "platform/host/sim.h"
#include "platform/host/terminal_frontend.h"
#include "platform/program_hooks.h"

extern char** environ;

namespace {

std::string ProgramPath(const char* argv0) {
  std::string base = argv0 ? argv0 : "PROGRAM";
  size_t slash = base.find_last_of('/');
  if (slash != std::string::npos) base = base.substr(slash + 1);
  for (char& c : base) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  if (base.find('.') == std::string::npos) base += ".EXE";
  return "C:\\" + base;
}

std::string ReadAll(FILE* f) {
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

void PrintScreen() {
  int last = -1;
  std::string rows[60];
  int count = SimScreenRows() < 60 ? SimScreenRows() : 60;
  for (int r = 0; r < count; ++r) {
    std::string s = SimScreenRow(r);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    for (char& c : s) {
      if (c == '\0') c = ' ';
    }
    rows[r] = s;
    if (!s.empty()) last = r;
  }
  for (int r = 0; r <= last; ++r) printf("%s\n", rows[r].c_str());
}

}  // namespace

int main(int argc, char** argv) {
  SimConfig config;
  char cwd[4096];
  config.dos_root = getcwd(cwd, sizeof cwd) ? cwd : ".";
  for (int i = 1; i < argc; ++i) config.command_tail += std::string(" ") + argv[i];
  config.program_path = ProgramPath(argc > 0 ? argv[0] : nullptr);
  for (const char* name : {"PCEXPRESS", "COMSPEC"}) {
    if (const char* v = getenv(name)) config.environment.push_back(std::string(name) + "=" + v);
  }
  for (char** e = environ; *e; ++e) {
    if (strncmp(*e, "DOSENV_", 7) == 0 && strchr(*e, '=')) config.environment.push_back(*e + 7);
  }
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  if (tm.tm_year + 1900 >= 1980 && tm.tm_year + 1900 <= 2099) {
    config.year = tm.tm_year + 1900;
    config.month = tm.tm_mon + 1;
    config.day = tm.tm_mday;
    config.hour = tm.tm_hour;
    config.minute = tm.tm_min;
    config.second = tm.tm_sec;
  }
  SimReset(config);
  if (!isatty(0)) {
    std::string keys = ReadAll(stdin);
    for (char& c : keys) {
      if (c == '\n') c = '\r';
    }
    SimTypeText(keys);
  }
  // On a terminal the program runs interactively: its screen drawn there, the keys typed there.
  bool interactive = TerminalFrontendStart(getenv("PD_TERMINAL_FOOTER"));
  SimRunResult result = SimRunProgram(PdProgramEntry);
  if (interactive) TerminalFrontendStop(result.exit_code);
  if (!interactive && !getenv("PD_HOST_QUIET")) PrintScreen();
  fflush(stdout);
  return result.exit_code;
}
