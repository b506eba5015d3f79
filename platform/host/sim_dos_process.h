// The simulated DOS's process services: the PSP and environment of the program, program
// execution requests handed to a host-side child, the end of the program.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "platform/host/sim_dos_state.h"

namespace sim_dos {

void Exec(Registers* r);
void SetUpMemory(const SimConfig& config);

}  // namespace sim_dos
