// The simulated DOS's console device: output through the video BIOS, input through the keyboard
// BIOS with cooked line editing.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "platform/host/sim_dos_state.h"

namespace sim_dos {

void Echo(uint8_t ch);
void ConsoleWrite(const uint8_t* data, size_t n);
// One character of console input: extended keys arrive as 0 and then their scan code.
uint8_t ConsoleChar();
bool ConsoleReady();
// A line with editing (Backspace), as the console's cooked mode and function 0Ah read it.
std::string ConsoleLine(size_t max);

}  // namespace sim_dos
