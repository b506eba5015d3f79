// Tick timers across midnight, the conversions, and the two busy waits on the virtual clock.
#include "comm/timers.h"

#include <gtest/gtest.h>

#include "tests/comm/comm_fixture.h"

namespace {

// Each test starts the simulated machine where it needs a clock, notes the tick or microsecond
// count, runs a timer or a wait, and compares the difference. Ticks restart at midnight, so timer
// tests move the clock to chosen ticks on both sides of it. The wait tests use the finer
// microsecond clock, with margins for polling and for the unfinished tick in which a wait begins.
constexpr uint64_t kTickUs = 54925;  // 65536 / 1193180 s

SimConfig At(int hour, int minute, int second) {
  SimConfig c;
  c.hour = hour;
  c.minute = minute;
  c.second = second;
  return c;
}

// The boundaries sit around half a second: 9 ticks are 0.49 s and give 0, while 10 are 0.55 s and
// give 1.
TEST(TimerConversion, RoundsTicksToTheNearestSecond) {
  struct Case {
    int32_t ticks, seconds;
  } cases[] = {{0, 0},    {9, 0},     {10, 1},
               {18, 1},   {27, 1},    {28, 2},
               {182, 10}, {1092, 60}, {int32_t(kTicksPerDay), 86400}};
  for (const Case& c : cases) EXPECT_EQ(TicksToSeconds(c.ticks), c.seconds) << c.ticks;
}

// An hour gives 65543 ticks, where a flat 18.2 per second would give 65520, so the finer rate
// matters for long timers.
TEST(TimerConversion, SecondsToTicksMatchesTheBiosRate) {
  struct Case {
    int32_t seconds, ticks;
  } cases[] = {{0, 0}, {1, 18}, {10, 182}, {60, 1092}, {3600, 65543}, {86400, 1573043}};
  for (const Case& c : cases) EXPECT_EQ(SecsToTicks(c.seconds), c.ticks) << c.seconds;
}

// The same 20-tick timer in the middle of the day and across midnight: due at the 21st tick.
TEST(EventTimer, RunsOutAfterItsTicksWithOrWithoutMidnight) {
  struct Case {
    const char* name;
    int32_t start;
  } cases[] = {{"midday", 1000}, {"across midnight", int32_t(kTicksPerDay) - 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The clock starts shortly before the wanted tick: at midnight for tick 1000, about 55 s in,
    // and two seconds before midnight for the other case.
    StartSerialMachine(
        At(c.start < 2000 ? 0 : 23, c.start < 2000 ? 0 : 59, c.start < 2000 ? 0 : 58));
    AdvanceToTick(c.start);
    EventTimer t;
    StartTimer(&t, 20);
    EXPECT_EQ(t.start, c.start);
    // The expiry is not wrapped: started 10 ticks before midnight, it lies 10 beyond the day's
    // count, while the clock itself will read 10.
    EXPECT_EQ(t.expiry, c.start + 20);
    int32_t due = (c.start + 20) % int32_t(kTicksPerDay);
    // Adding a day before taking the remainder keeps the tick before the due one from going
    // negative.
    AdvanceToTick((due + int32_t(kTicksPerDay) - 1) % int32_t(kTicksPerDay));
    EXPECT_FALSE(TimerDone(t));
    EXPECT_EQ(ElapsedTicks(t), 19);
    AdvanceToTick(due);
    // Exactly 20 elapsed ticks are not enough. The starting tick may have been partly over, so
    // only the 21st guarantees 20 full ticks.
    EXPECT_FALSE(TimerDone(t));
    EXPECT_EQ(ElapsedTicks(t), 20);
    AdvanceToTick((due + 1) % int32_t(kTicksPerDay));
    EXPECT_TRUE(TimerDone(t));
    EXPECT_EQ(ElapsedTicks(t), 21);
    EXPECT_EQ(ElapsedSeconds(t), 1);
  }
}

TEST(EventTimer, LongerThanADayIsCutToOneDay) {
  StartSerialMachine(At(12, 0, 0));
  EventTimer cut, day;
  StartTimer(&cut, 2000000);
  StartTimer(&day, int32_t(kTicksPerDay));
  EXPECT_EQ(cut.expiry - cut.start, int32_t(kTicksPerDay));
  EXPECT_EQ(cut.expiry - cut.start, day.expiry - day.start);
  // Half a day on it is still running, on either side of midnight.
  SimAdvance(12 * 3600 * 1000000ull + 1000000);
  EXPECT_FALSE(TimerDone(cut));
}

TEST(EventTimer, StartTimerSecsUsesTheTickConversion) {
  StartSerialMachine();
  EventTimer t;
  StartTimerSecs(&t, 10);
  EXPECT_EQ(t.expiry - t.start, 182);
}

// Zero and negative counts return without waiting. Otherwise the wait may begin anywhere within a
// tick, so the upper limit allows one extra tick plus a millisecond for polling.
TEST(WaitTicks, ReturnsAtOnceForNothingAndWaitsWholeTicksOtherwise) {
  StartSerialMachine();
  struct Case {
    int32_t ticks;
    uint64_t min_us, max_us;
  } cases[] = {{0, 0, 1000},
               {-5, 0, 1000},
               {1, kTickUs, 2 * kTickUs + 1000},
               {8, 8 * kTickUs, 9 * kTickUs + 1000}};
  for (const Case& c : cases) {
    uint64_t before = SimNowMicros();
    WaitTicks(c.ticks);
    uint64_t spent = SimNowMicros() - before;
    EXPECT_GE(spent, c.min_us) << c.ticks;
    EXPECT_LE(spent, c.max_us) << c.ticks;
  }
}

// The calibration measures whatever one pass of the loop costs, so a delay lasts its
// milliseconds whatever the machine's speed.
TEST(DelayMs, CalibrationMakesDelaysLastTheirTimeAtAnySpeed) {
  for (uint32_t cost : {1u, 2u, 5u}) {
    SCOPED_TRACE(cost);
    SimConfig config;
    config.call_cost_us = cost;
    // The machine is restarted for each cost, so the loop count must follow the new speed: 1000,
    // 500 and 200 passes per millisecond.
    StartSerialMachine(config);
    EXPECT_NEAR(LoopsPerMs(), 1000.0 / cost, 1000.0 / cost * 0.02);
    for (uint16_t ms : {uint16_t(10), uint16_t(100), uint16_t(1000)}) {
      uint64_t before = SimNowMicros();
      DelayMs(ms);
      double spent_ms = double(SimNowMicros() - before) / 1000.0;
      // The fixed 0.1 ms covers call overhead, which weighs most on the short delay: 10 ms may be
      // off by 0.4 ms.
      EXPECT_NEAR(spent_ms, ms, ms * 0.03 + 0.1) << ms;
    }
    uint64_t before = SimNowMicros();
    // A zero delay must return almost at once and not run a full count of passes.
    DelayMs(0);
    EXPECT_LT(SimNowMicros() - before, 20u);
  }
}

}  // namespace
