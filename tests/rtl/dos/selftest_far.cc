#include "rtl/system.h"
#include "tests/rtl/dos/selftest.h"

// Raised from a code segment other than the main flow's, so that the error address has to be
// found through the far-call glue.
void SelfTestFailDeep(uint16_t code) { RunError(code); }

uint32_t SelfTestChecksum(const uint8_t* data, uint16_t count, uint32_t seed) {
  for (uint16_t i = 0; i < count; ++i) seed = seed * 31 + data[i];
  return seed;
}
