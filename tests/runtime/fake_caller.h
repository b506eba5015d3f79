// A caller on the other end of the line, for tests of the console: what the door sends is
// collected, what the caller types is queued, and the carrier, the port's readiness and its
// status can be set. Connecting it takes the door out of local mode.
#pragma once

#include <stdint.h>

#include <deque>
#include <string>

struct FakeCaller {
  std::string received;       // every byte the door sent, in order
  std::deque<uint8_t> typed;  // what the caller types, read by the door one at a time
  bool carrier = true;
  int busy_polls = 0;       // output_ready answers false this many times before each byte
  int busy_polls_seen = 0;  // failed output_ready answers given so far
  uint16_t status_after_read = 0;
  uint16_t status = 0;
  int purges = 0;
  int hang_ups = 0;
  // The line stays up through a hang-up (a modem that ignores DTR, say).
  bool keeps_carrier = false;
};
extern FakeCaller fake_caller;

// Every switch, link and hook of the door runtime back to its value at program start, and the
// fake caller emptied (not connected).
void ResetDoorRuntime();
// Puts the fake caller on the console's link and leaves local mode.
void ConnectFakeCaller();
