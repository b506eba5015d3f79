// A simulated PC with the serial layer started, and ways to let its clock run.
#pragma once

#include <stdint.h>

#include <string>

#include "platform/host/sim.h"

// Resets the machine, starts the heap and runs the serial layer's start-up steps.
void StartSerialMachine(const SimConfig& config = SimConfig());

// Lets virtual time pass with interrupts delivered, in steps of `step_us`.
void RunFor(uint64_t micros, uint64_t step_us = 50);

// Moves the clock on until the BIOS tick count shows `tick`.
void AdvanceToTick(int32_t tick);

// Runs the clock until `done` is true or `limit_us` has passed; true when done.
template <typename F>
bool RunUntil(F done, uint64_t limit_us, uint64_t step_us = 50) {
  uint64_t end = SimNowMicros() + limit_us;
  while (!done()) {
    if (SimNowMicros() >= end) return false;
    SimAdvance(step_us);
  }
  return true;
}

// `count` pseudo-random bytes (every byte value occurs in a long enough run).
std::string PatternBytes(size_t count, uint32_t seed = 1);
