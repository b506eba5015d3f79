// The command line: any tail of up to 126 characters (no CR, which DOS puts only at its end),
// with a remote call's drop file and configuration file for node 0 in the current directory.
// Checked against the rules of the two switch passes: the first parameter that is malformed
// (shorter than two characters, not starting with "/" or "-", or -N with more than one
// character after it) ends the door with exit code 2, and so does -? when it comes first (the
// help, which is no call the door ran, so never 0); -D, -N and -Q act in the first pass, -A, -C, -L and -T in the second, any other
// letter does nothing; -N picks the node whose files are read. A word without "/" or "-" is
// taken only when it names a DOOR.SYS or DORINFOn.DEF that is there, or a directory holding
// one: the drive holds none, so every such word is still an error.
#include <stdint.h>

#include <string>
#include <vector>

#include "rtl/console.h"
#include "rtl/system.h"
#include "runtime/door_init.h"
#include "runtime/door_port.h"
#include "runtime/door_state.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/runtime/door_fixture.h"

namespace {

int port_opens;
void CountPortOpen() {
  ++port_opens;
}

struct Expected {
  int exit_code = -1;  // -1: the start returned
  bool direct_video = true, quiet = false, ansi = true, local = false, carrier_watch = true,
       time_limit_watch = true;
  int node = 0;
  bool help = false;  // the switch help is what ended the door
};

Expected Reference(const std::string& tail) {
  std::vector<std::string> params;
  size_t i = 0;
  while (true) {
    i = tail.find_first_not_of(" \t", i);
    if (i == std::string::npos) break;
    size_t end = tail.find_first_of(" \t", i);
    if (end == std::string::npos) end = tail.size();
    params.push_back(tail.substr(i, end - i));
    i = end;
  }
  auto letter = [](const std::string& p) {
    char c = p[1];
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
  };
  Expected e;
  for (const std::string& p : params) {
    if (p.size() < 2 || (p[0] != '/' && p[0] != '-')) {
      e.exit_code = 2;
      return e;
    }
    switch (letter(p)) {
      case '?':
        e.exit_code = 2;
        e.help = true;
        return e;
      case 'D':
        e.direct_video = false;
        break;
      case 'N':
        if (p.size() > 3) {
          e.exit_code = 2;
          return e;
        }
        e.node = p.size() == 3 && p[2] >= '0' && p[2] <= '9' ? p[2] - '0' : 0;
        break;
      case 'Q':
        e.quiet = true;
        break;
    }
  }
  // Only node 0 has files: any other node starts in local mode without a drop file.
  const bool files = e.node == 0;
  e.ansi = files;
  e.time_limit_watch = files;
  e.local = !files;
  for (const std::string& p : params) {
    switch (letter(p)) {
      case 'A':
        e.ansi = false;
        break;
      case 'C':
        e.carrier_watch = false;
        break;
      case 'L':
        e.local = true;
        break;
      case 'T':
        e.time_limit_watch = false;
        break;
    }
  }
  if (e.local) e.carrier_watch = false;
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string tail(reinterpret_cast<const char*>(data), std::min<size_t>(size, 126));
  for (char& c : tail) {
    if (c == '\r') c = ' ';
  }
  FuzzDrive& drive = TheFuzzDrive();
  SimConfig sim = drive.Config();
  sim.command_tail = tail;
  std::string drop(1704, '\0'), config(15211, '\0');
  drop[1319] = 1;
  drive.Put("PCEDOOR.DA0", drop);
  drive.Put("EXPRESS.CF0", config);

  DoorState state{};
  bool video = true;
  port_opens = 0;
  SimRunResult result = RunInDoor(sim, [&] {
    door_port_steps.open_door_port = CountPortOpen;
    DoorInit();
    state = door;
    video = direct_video;
    Halt(77);
  });
  const Expected e = Reference(tail);
  FuzzCheckEqual(result.exit_code, e.exit_code == -1 ? 77 : e.exit_code, "exit code");
  FuzzCheckEqual(ScreenText().find("Valid command line switches") != std::string::npos, e.help,
                 "the switch help shown");
  if (e.exit_code != -1) return 0;
  FuzzCheckEqual(video, e.direct_video, "direct video");
  FuzzCheckEqual(state.quiet, e.quiet, "quiet");
  FuzzCheckEqual(state.node, e.node, "node");
  FuzzCheckEqual(state.ansi, e.ansi, "ANSI");
  FuzzCheckEqual(state.local_mode, e.local, "local mode");
  FuzzCheckEqual(state.carrier_watch, e.carrier_watch, "carrier watch");
  FuzzCheckEqual(state.time_limit_watch, e.time_limit_watch, "time-limit watch");
  FuzzCheckEqual(port_opens, e.local ? 0 : 1, "port opened");
  return 0;
}
