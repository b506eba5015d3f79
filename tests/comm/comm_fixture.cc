/*
 * Brings the simulated machine up in the order reset, heap, serial layer, and moves its virtual
 * clock on in steps for the tests.
 */
#include "tests/comm/comm_fixture.h"

#include "comm/serial_start.h"
#include "comm/timers.h"
#include "rtl/heap.h"

void StartSerialMachine(const SimConfig& config) {
  SimReset(config);
  HeapStart();
  SerialStart();
}

void RunFor(uint64_t micros, uint64_t step_us) {
  uint64_t end = SimNowMicros() + micros;
  while (SimNowMicros() < end) {
    uint64_t left = end - SimNowMicros();
    // The last step is cut to what is left: 120 us in steps of 50 asks for 50, 50 and 20.
    SimAdvance(left < step_us ? left : step_us);
  }
}

void AdvanceToTick(int32_t tick) {
  while (TickCount() != tick) SimAdvance(500);
}

std::string PatternBytes(size_t count, uint32_t seed) {
  std::string s;
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < count; ++i) {
    x = x * 1103515245u + 12345u;
    s.push_back(char((x >> 16) & 0xFF));
  }
  return s;
}
