// Benchmark (not a test): characters per second through the local ANSI terminal to the local
// screen on the simulated PC, for BBS-style text with colour codes, with direct video and
// through the BIOS. Host wall-clock time of the simulation, so the figure says how fast the
// local screen code and the machine layer are together on this machine, not what a real PC does.
//
//   ansi_terminal_bench [megabytes]
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "platform/host/sim.h"
#include "rtl/console.h"
#include "runtime/ansi_terminal.h"
#include "tests/runtime/runtime_test_support.h"

namespace {

// A page of what a BBS sends: a colour change every few words, bold and blink, cursor moves,
// line clears, and plenty of plain text and line ends so that the screen keeps scrolling.
std::string Sample() {
  std::string s;
  const char* colours[] = {"\x1b[0;1;33;44m", "\x1b[0;36m",    "\x1b[1;37;41m",
                           "\x1b[5;32m",      "\x1b[0;35;40m", "\x1b[1;34m"};
  for (int line = 0; line < 40; ++line) {
    s += colours[line % 6];
    s += "Welcome to the board, caller ";
    s += colours[(line + 1) % 6];
    s += "number " + std::to_string(line) + "! ";
    s += colours[(line + 2) % 6];
    s += "Time left: 42 minutes. \xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4";
    if (line % 8 == 0) s += "\x1b[s\x1b[1;60H\x1b[K[status]\x1b[u";
    s += "\r\n";
  }
  return s;
}

double Seconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

struct Result {
  double per_second;
  double calls_per_character;
};

Result Measure(const std::string& sample, bool direct, double megabytes) {
  StartLocalScreen();
  direct_video = direct;
  uint64_t total = uint64_t(megabytes * 1e6);
  uint64_t done = 0;
  uint64_t start_micros = SimNowMicros();
  double start = Seconds();
  while (done < total) {
    for (size_t i = 0; i < sample.size(); i += 255) {
      size_t n = sample.size() - i < 255 ? sample.size() - i : 255;
      LocalTerminalWriteBytes(sample.data() + i, uint16_t(n));
    }
    done += sample.size();
  }
  double seconds = Seconds() - start;
  // Every machine-layer call costs call_cost_us (1 us) of simulated time.
  double calls = double(SimNowMicros() - start_micros) / SimCurrentConfig().call_cost_us;
  return Result{double(done) / seconds, calls / double(done)};
}

void Report(const char* label, Result r) {
  printf("%s %.0f characters/s, %.1f machine-layer calls per character\n", label, r.per_second,
         r.calls_per_character);
}

}  // namespace

int main(int argc, char** argv) {
  double megabytes = argc > 1 ? atof(argv[1]) : 2.0;
  std::string sample = Sample();
  int escapes = 0;
  for (char c : sample) escapes += c == 0x1b;
  printf("sample: %zu bytes, %d escape sequences per copy\n", sample.size(), escapes);
  Report("direct video:", Measure(sample, true, megabytes));
  Report("BIOS video:  ", Measure(sample, false, megabytes));
  printf("115200 bps needs 11520 characters/s\n");
  return 0;
}
