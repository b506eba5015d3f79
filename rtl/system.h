// The language run time: program start and end, exit code, exit-routine chain, run-time errors.
#pragma once

#include <stdint.h>

// Each program defines its main flow; its result becomes the exit code.
int ProgramMain();

extern "C" {
// Entered by the machine layer once the machine is set up (DOS: after the start-up code and the
// global constructors; host: from the simulated PC's program runner).
void PdProgramEntry();
// The far-call glue of the DOS build ran out of return-stack entries.
[[noreturn]] void PdCallDepthOverflow();
}
