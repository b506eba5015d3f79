#include "platform/critical_error.h"

#include "platform/machine.h"

extern "C" uint32_t PdCriticalHandler();
extern "C" volatile uint8_t pd_critical_seen;

namespace {

FarPtr previous;

}  // namespace

void BeginCriticalErrorWatch() {
  uint32_t at = PdCriticalHandler();
  previous = GetVector(0x24);
  pd_critical_seen = 0;
  SetVector(0x24, MakeFar(uint16_t(at >> 16), uint16_t(at)));
}

bool EndCriticalErrorWatch() {
  SetVector(0x24, previous);
  return pd_critical_seen != 0;
}
