// Shared set-up of the local screen tests: a fresh simulated PC with the start-up steps that
// come before the door runtime (files, console) and the local screen's own.
#pragma once

#include <stdint.h>

#include <string>

#include "platform/host/sim.h"

// SimReset(config), then the files', the console's and the local screen's start-up steps.
void StartLocalScreen(const SimConfig& config = SimConfig());

// Cells of the visible page as text: the characters of a row, and the attribute bytes of a row
// as two hexadecimal digits each.
std::string RowText(int row);
uint8_t AttrAt(int row, int column);
// Every cell of the 80x25 page set to `ch` in `attr`, straight into video memory.
void FillScreen(char ch, uint8_t attr);
