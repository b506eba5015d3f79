/*
 * Swaps INT 24h for the length of a watch and collects what the external handlers record; with one
 * saved vector, watches must not nest.
 */
#include "platform/critical_error.h"

#include "platform/machine.h"

extern "C" uint32_t PdCriticalHandler();
extern "C" uint32_t PdRunTimeCriticalHandler();
extern "C" volatile uint8_t pd_critical_seen;
// 100h + the code of the last error the run time's handler answered, 0 when none.
extern "C" volatile uint16_t pd_runtime_critical;

namespace {

FarPtr previous;

FarPtr FarOf(uint32_t at) {
  return MakeFar(uint16_t(at >> 16), uint16_t(at));
}

}  // namespace

FarPtr RunTimeCriticalHandler() {
  return FarOf(PdRunTimeCriticalHandler());
}

int TakeCriticalErrorCode() {
  uint16_t record = pd_runtime_critical;
  pd_runtime_critical = 0;
  // The 100h bias keeps code 0 apart from no error: 100h gives 0, 0 gives -1.
  return record == 0 ? -1 : LowByte(record);
}

void BeginCriticalErrorWatch() {
  previous = GetVector(0x24);
  pd_critical_seen = 0;
  SetVector(0x24, FarOf(PdCriticalHandler()));
}

bool EndCriticalErrorWatch() {
  SetVector(0x24, previous);
  return pd_critical_seen != 0;
}
