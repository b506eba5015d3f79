#include "tests/bench/key_poll_load.h"

#include "platform/bios.h"
#include "platform/machine.h"
#include "runtime/console.h"
#include "runtime/door_state.h"

namespace {

constexpr uint32_t kMinimumTicks = 91;  // five seconds

// Waits for the next tick, so that a count of ticks is the time to within one tick.
uint32_t TickEdge() {
  const uint32_t edge = BiosTicks();
  while (BiosTicks() == edge) {
  }
  return BiosTicks();
}

uint32_t TicksSince(uint32_t start) {
  return (BiosTicks() + kTicksPerDay - start) % kTicksPerDay;
}

// Puts an Escape into the BIOS keyboard buffer (INT 16h AH=05h), as if the sysop had typed it.
void StuffEscape() {
  Registers r = {};
  r.ax = 0x0500;
  r.cx = 0x011B;
  Interrupt(0x16, &r);
}

}  // namespace

void MeasureKeyPolls(KeyPollFigures* f) {
  door.local_mode = true;
  *f = KeyPollFigures{};
  uint32_t start = TickEdge();
  do {
    // In blocks, so that the clock is read far less often than the keyboard.
    for (int i = 0; i < 100; ++i) KeyWaiting();
    f->polls += 100;
  } while (TicksSince(start) < kMinimumTicks);
  f->poll_ticks = TicksSince(start);

  start = TickEdge();
  do {
    StuffEscape();
    DoorReadKey();
    ++f->escapes;
  } while (TicksSince(start) < kMinimumTicks);
  f->escape_ticks = TicksSince(start);
}
