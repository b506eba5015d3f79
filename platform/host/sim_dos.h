// The simulated DOS 5.0: the memory chain with the program's PSP and environment, files over a
// host directory, the console, the clock services, program execution requests and the process
// values of the program.
#pragma once

#include <stdint.h>

#include "platform/host/sim.h"

void DosReset(const SimConfig& config);
// The built-in DOS interrupts (20h, 21h, 28h, 29h, 2Fh); false for other vectors.
bool DosService(uint8_t vector, Registers* regs);
// The program has ended: its open files are closed, as DOS does at termination.
void DosProgramEnded();
