// Benchmark (not a test): the key poll's cost and the lone Escape's wait on the simulated PC, in
// its virtual time (tests/bench/key_poll_load.h); KEYPOLL.EXE measures the same in DOSBox, and
// tools/key_poll_bench.py prints both.
#include <stdio.h>

#include "platform/host/sim.h"
#include "runtime/local_screen.h"
#include "tests/bench/key_poll_load.h"
#include "tests/rtl/program_runner.h"

int main() {
  KeyPollFigures f = {};
  RunProgram([&] {
    LocalScreenStart();
    MeasureKeyPolls(&f);
    return 0;
  });
  printf("%u %u %u %u\n", f.polls, f.poll_ticks, f.escapes, f.escape_ticks);
  return 0;
}
