// The critical-error handlers on the simulated PC. The simulated DOS raises INT 24h for a drive
// that is not ready (SimConfig::drive_b_not_ready). The run time's handler is a far entry in the
// program's code segment, which the interrupt table points at as it would at the handler's code
// on DOS; the watch's handler is a service on INT 24h's default entry.
#include "platform/critical_error.h"

#include "platform/host/sim.h"
#include "platform/machine.h"

namespace {

// Below the handler slots' entry stubs, which start at offset 100h.
constexpr uint16_t kRunTimeHandlerOffset = 0x0080;

constexpr uint8_t kAllowsFail = 0x08;
constexpr uint8_t kAllowsIgnore = 0x20;
constexpr uint8_t kAnswerIgnore = 0;
constexpr uint8_t kAnswerFail = 3;

int runtime_code = -1;

bool AnswerForTheRunTime(void*, uint8_t, Registers* regs) {
  runtime_code = LowByte(regs->di);
  uint8_t allowed = HighByte(regs->ax);
  uint8_t answer = kAnswerFail;
  if (!(allowed & kAllowsFail) && (allowed & kAllowsIgnore)) answer = kAnswerIgnore;
  regs->ax = MakeWord(allowed, answer);
  return true;
}

// A fresh machine has no record left from an earlier run.
struct ForgetOnReset {
  ForgetOnReset() {
    SimAddResetHook([](void*) { runtime_code = -1; }, nullptr);
  }
} forget_on_reset;

FarPtr previous;
bool seen;

bool Record(void*, uint8_t, Registers* regs) {
  seen = true;
  regs->ax = MakeWord(HighByte(regs->ax), kAnswerIgnore);
  return true;
}

}  // namespace

FarPtr RunTimeCriticalHandler() {
  FarPtr entry = MakeFar(SimCodeSegment(), kRunTimeHandlerOffset);
  // Every simulated run starts from a fresh machine, so the entry is made where it is asked for.
  SimRegisterFarEntry(entry, AnswerForTheRunTime, nullptr);
  return entry;
}

int TakeCriticalErrorCode() {
  int code = runtime_code;
  runtime_code = -1;
  return code;
}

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
