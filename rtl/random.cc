#include "rtl/random.h"

#include "platform/bios.h"
#include "platform/dos_services.h"

namespace {

constexpr uint32_t kStartState = 0x2545F491u;

// xorshift32: a full period over the non-zero states; 0 would stay 0.
uint32_t state = kStartState;

uint32_t Next() {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

}  // namespace

void RandomSeed(uint32_t seed) {
  state = seed != 0 ? seed : kStartState;
}

uint16_t Random(uint16_t n) {
  if (n == 0) return 0;
  // The top 16 bits, with the uneven tail of the range thrown back, so every result is equally
  // likely.
  const uint32_t limit = 0x10000u - 0x10000u % n;
  for (;;) {
    uint32_t r = Next() >> 16;
    if (r < limit) return uint16_t(r % n);
  }
}

uint32_t ClockSeed() {
  DosTime now;
  DosGetTime(&now);
  uint32_t seed = ((uint32_t(now.hour) * 60 + now.minute) * 60 + now.second) * 100 + now.hundredths;
  return seed ^ (BiosTicks() << 11);
}
