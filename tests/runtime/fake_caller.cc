#include "tests/runtime/fake_caller.h"

#include "runtime/console.h"
#include "runtime/door_state.h"
#include "runtime/hot_keys.h"
#include "runtime/status_bar.h"

FakeCaller fake_caller;

namespace {

bool CarrierDetect() {
  return fake_caller.carrier;
}

int busy_left = 0;

bool OutputReady() {
  if (busy_left > 0) {
    --busy_left;
    ++fake_caller.busy_polls_seen;
    return false;
  }
  return true;
}

void WriteChar(uint8_t c) {
  fake_caller.received.push_back(char(c));
  busy_left = fake_caller.busy_polls;
}

bool InputReady() {
  return !fake_caller.typed.empty();
}

// Needs a queued byte, so InputReady must have said yes first. The status changes only once the
// byte is taken.
uint8_t ReadChar() {
  uint8_t c = fake_caller.typed.front();
  fake_caller.typed.pop_front();
  fake_caller.status = fake_caller.status_after_read;
  return c;
}

uint16_t CommStatus() {
  return fake_caller.status;
}

void PurgeInput() {
  fake_caller.typed.clear();
  ++fake_caller.purges;
}

void HangUp() {
  ++fake_caller.hang_ups;
  if (!fake_caller.keeps_carrier) fake_caller.carrier = false;
}

}  // namespace

void ResetDoorRuntime() {
  DoorStateReset();
  caller_link = {};
  console_hooks = {};
  console_switches = {true, true, true, false};
  last_key_source = 1;
  BuildThemeColours();
  BarSettingsReset();
  sysop_key_slots = {};
  fake_caller = FakeCaller();
  busy_left = 0;
}

void ConnectFakeCaller() {
  caller_link.carrier_detect = CarrierDetect;
  caller_link.output_ready = OutputReady;
  caller_link.write_char = WriteChar;
  caller_link.input_ready = InputReady;
  caller_link.read_char = ReadChar;
  caller_link.comm_status = CommStatus;
  caller_link.purge_input = PurgeInput;
  caller_link.hang_up = HangUp;
  door.local_mode = false;
  // The first byte is delayed too, provided busy_polls was set before connecting.
  busy_left = fake_caller.busy_polls;
}
