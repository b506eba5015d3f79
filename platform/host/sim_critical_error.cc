// The critical-error watch on the simulated PC: the recording handler is a service on INT 24h,
// which the simulated DOS raises for a drive that is not ready (SimConfig::drive_b_not_ready).
#include "platform/critical_error.h"

#include "platform/host/sim.h"
#include "platform/machine.h"

namespace {

FarPtr previous;
bool seen;

bool Record(void*, uint8_t, Registers* regs) {
  seen = true;
  regs->ax = MakeWord(HighByte(regs->ax), 0);  // ignore
  return true;
}

}  // namespace

void BeginCriticalErrorWatch() {
  previous = GetVector(0x24);
  seen = false;
  SetVector(0x24, SimDefaultVector(0x24));
  SimRegisterService(0x24, Record, nullptr);
}

bool EndCriticalErrorWatch() {
  SimUnregisterService(0x24, Record, nullptr);
  SetVector(0x24, previous);
  return seen;
}
