// The critical-error watch on the simulated PC: its DOS never raises a critical error, so the
// watch only keeps the vector as the DOS build does.
#include "platform/critical_error.h"

#include "platform/machine.h"

namespace {

FarPtr previous;

}  // namespace

void BeginCriticalErrorWatch() {
  previous = GetVector(0x24);
}

bool EndCriticalErrorWatch() {
  SetVector(0x24, previous);
  return false;
}
