#include "comm/timers.h"

#include "platform/machine.h"

namespace {

constexpr int32_t kDayTicks = int32_t(kTicksPerDay);
// The low byte of the count, which the calibration watches.
FarPtr tick_count_ptr = MakeFar(kBiosDataSegment, kBdaTickCount);
// The low byte of the equipment word: set by the BIOS at boot and never touched afterwards, so
// DelayMs can spin on it at exactly the cost of the calibration loop without ever seeing it move.
constexpr FarPtr kSteadyBiosByte = MakeFar(kBiosDataSegment, kBdaEquipment);
// The calibration counts down from here; what is left, complemented, is the passes plus 27.
constexpr uint32_t kCalibrationStart = 0xFFFFFFE4u;

uint16_t loops_per_ms = 1;

// The time-slice releases of DOS multitaskers.
constexpr uint8_t kReleaseSliceVector = 0x15;
constexpr uint16_t kReleaseSliceAx = 0x1000;
constexpr uint8_t kMultiplexVector = 0x2F;
constexpr uint16_t kMultiplexReleaseSliceAx = 0x1680;

// One loop for calibration and delay alike: runs while the byte still holds `value`, at most
// `count` passes, and returns the passes left.
uint32_t Spin(FarPtr byte, uint8_t value, uint32_t count) {
  while (count != 0 && FarRead8(byte) == value) --count;
  return count;
}

}  // namespace

int32_t TickCount() {
  return int32_t(BiosTicks());
}

// Both conversions wrap like the 32-bit arithmetic they stand for instead of overflowing.
int32_t TicksToSeconds(int32_t ticks) {
  return int32_t((uint32_t(ticks) + 9u) * 92u) / 1675;
}

int32_t SecsToTicks(int32_t seconds) {
  return int32_t(uint32_t(seconds) * 1675u) / 92;
}

void StartTimer(EventTimer* timer, int32_t ticks) {
  if (ticks > kDayTicks) ticks = kDayTicks;
  timer->start = TickCount();
  timer->expiry = timer->start + ticks;
}

void StartTimerSecs(EventTimer* timer, int32_t seconds) {
  StartTimer(timer, SecsToTicks(seconds));
}

bool TimerDone(EventTimer timer) {
  int32_t now = TickCount();
  if (now > timer.expiry) return true;
  // Before the start means the count went through midnight.
  return now < timer.start && now + kDayTicks > timer.expiry;
}

int32_t ElapsedTicks(EventTimer timer) {
  int32_t now = TickCount();
  if (now >= timer.start) return now - timer.start;
  return (kDayTicks - timer.start) + now;
}

int32_t ElapsedSeconds(EventTimer timer) {
  return TicksToSeconds(ElapsedTicks(timer));
}

void ReleaseIdleTime() {
  Registers r = {};
  r.ax = kReleaseSliceAx;
  Interrupt(kReleaseSliceVector, &r);
  r = {};
  r.ax = kMultiplexReleaseSliceAx;
  Interrupt(kMultiplexVector, &r);
}

void WaitTicks(int32_t ticks) {
  if (ticks <= 0) return;
  EventTimer timer;
  StartTimer(&timer, ticks);
  while (!TimerDone(timer)) ReleaseIdleTime();
}

void DelayMs(uint16_t milliseconds) {
  uint8_t steady = FarRead8(kSteadyBiosByte);
  for (uint16_t i = 0; i < milliseconds; ++i) Spin(kSteadyBiosByte, steady, loops_per_ms);
}

uint16_t LoopsPerMs() {
  return loops_per_ms;
}

void TimersInit() {
  tick_count_ptr = MakeFar(kBiosDataSegment, kBdaTickCount);
  EnableInterrupts();
  FarPtr tick_low = tick_count_ptr;
  uint8_t first = FarRead8(tick_low);
  while (FarRead8(tick_low) == first) {
  }
  uint32_t left = Spin(tick_low, FarRead8(tick_low), kCalibrationStart);
  uint32_t per_ms = ~left / kMsPerTick;
  // A machine too fast for a 16-bit count keeps the largest count; a count of 0 would make every
  // delay vanish.
  if (per_ms > 0xFFFF) per_ms = 0xFFFF;
  if (per_ms == 0) per_ms = 1;
  loops_per_ms = uint16_t(per_ms);
}
