// Benchmark (not a test): characters per second through DoorWrite (BBS lines with colour codes)
// to the local screen of the simulated PC, in local mode. Host wall-clock time of the
// simulation: it says how fast the console, the local terminal and the machine layer are
// together on this machine, not what a real PC does (DOORBNCH.EXE measures that in DOSBox).
//
//   door_write_bench [seconds]
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "platform/host/sim.h"
#include "runtime/door_state.h"
#include "runtime/local_screen.h"
#include "tests/bench/door_write_load.h"
#include "tests/rtl/program_runner.h"

namespace {

double Seconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? atof(argv[1]) : 3.0;
  DoorWriteCount count = {};
  double elapsed = 0;
  RunProgram([&] {
    LocalScreenStart();
    door.ansi = true;
    PrepareDoorWriteLoad();
    double start = Seconds();
    while ((elapsed = Seconds() - start) < seconds) WriteDoorWriteRound(&count);
    return 0;
  });
  printf("simulated PC: %.0f characters/s out (%.0f in, %.0f texts/s) through DoorWrite\n",
         count.chars_out / elapsed, count.chars_in / elapsed, count.texts / elapsed);
  return 0;
}
