// The resident stub on the simulated PC (platform/resident_stub.h). There is no CPU to run the
// DOS build's machine code, so the host build carries out the stub's steps itself, over the same
// fields of the resident part in the simulated memory and through the same DOS, EMS and XMS
// calls: environment copy, shrink and release, EXEC (a host-side child, SimSetChildProgram),
// handles back, chain exit or growing back and the swap-in with the block rebuild, exit code
// 255 when the memory cannot be read back.
#pragma once

#include "platform/machine.h"

// Where ResidentCode says the stub's code lies (the default lies well behind the first 88
// paragraphs of the program's PSP; a test moves it inside to see the refusal). Reset with the
// machine.
void SimSetResidentCodeAddress(FarPtr code);
// How many times the stub ran since the reset, and the resident size it shrank the PSP block to
// the last time (0 for a plain start).
int SimResidentStubRuns();
uint16_t SimResidentLastSize();
