// The simulated DOS's memory control blocks: the chain, allocation, release and resizing with the
// allocation strategy, the largest free block.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "platform/host/sim_dos_state.h"

namespace sim_dos {

void WriteMcb(uint16_t mcb, uint8_t type, uint16_t owner, uint16_t size);
void SetMcbName(uint16_t mcb, const std::string& name);
void Allocate(Registers* r);
void FreeBlock(Registers* r);
void Resize(Registers* r);
uint16_t LargestFree();

}  // namespace sim_dos
