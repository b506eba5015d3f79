// The clock of the simulated PC: virtual time and timers, the BIOS tick count and its midnight
// wrap, DOS and real-time-clock date and time, the timer chip's counter and the speaker.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/bios_data.h"
#include "platform/host/sim.h"
#include "platform/machine.h"
#include "tests/platform/sim_test_support.h"

namespace {

// Each test resets the simulated machine with SimReset, moves virtual time with SimAdvance or by
// making machine calls, and then checks what a DOS program would see in BIOS data memory, INT 21h,
// INT 1Ah and the I/O ports, or what the simulator logged. The tick count, the DOS time and the
// real-time clock have to agree, because they show one shared clock. Expected counts come from
// this rate, about 18.2 ticks per second. Handlers and timers report through variables at file
// level, which a test clears before it uses them.
constexpr double kTicksPerSecond = 1193180.0 / 65536.0;

uint32_t TickCount() {
  return FarRead32(MakeFar(kBiosDataSegment, kBdaTickCount));
}

SimConfig At(int year, int month, int day, int hour, int minute, int second) {
  SimConfig c;
  c.year = year;
  c.month = month;
  c.day = day;
  c.hour = hour;
  c.minute = minute;
  c.second = second;
  return c;
}

struct DosDate {
  int year, month, day, weekday;
};
// Function 2Ah returns the year in CX, month in DH, day in DL and weekday in AL, with Sunday as 0.
DosDate GetDate() {
  Registers r = Call(0x21, 0x2A00);
  return DosDate{r.cx, HighByte(r.dx), LowByte(r.dx), LowByte(r.ax)};
}

TEST(ClockTest, TickCountFollowsTheTimeOfDay) {
  SimReset(At(1997, 1, 5, 12, 0, 0));
  uint32_t start = TickCount();
  EXPECT_NEAR(start, 12 * 3600 * kTicksPerSecond, 1.0);
  struct Step {
    uint64_t seconds;
  };
  uint64_t elapsed = 0;
  for (Step s : {Step{1}, Step{10}, Step{3600}}) {
    SimAdvance(s.seconds * 1000000);
    elapsed += s.seconds;
    // Compared with the total since the start (1, 11, then 3611 s), so rounding errors that add up
    // from step to step would show.
    EXPECT_NEAR(TickCount() - start, elapsed * kTicksPerSecond, 1.0) << elapsed << " s";
  }
}

TEST(ClockTest, TicksAdvanceAsMachineCallsSpendTime) {
  SimConfig c;
  // No SimAdvance in this test: the charge for machine calls alone has to move the clock, or a
  // program polling the count would wait forever.
  c.call_cost_us = 10;
  SimReset(c);
  uint32_t start = TickCount();
  // 1,000,000 us in calls of 10 us each.
  for (int i = 0; i < 100000; ++i) FarRead8(MakeFar(kBiosDataSegment, kBdaTickCount));
  EXPECT_NEAR(TickCount() - start, kTicksPerSecond, 1.0);
}

TEST(ClockTest, DosTimeAndTickCountAgree) {
  SimReset(At(1997, 1, 5, 8, 30, 15));
  SimAdvance(123456789);
  Registers t = Call(0x21, 0x2C00);
  double seconds =
      HighByte(t.cx) * 3600 + LowByte(t.cx) * 60 + HighByte(t.dx) + LowByte(t.dx) / 100.0;
  EXPECT_NEAR(seconds, 8 * 3600 + 30 * 60 + 15 + 123.456789, 0.011);
  // One tick lasts about 0.055 s, so the count may lag the DOS time by a whole tick.
  EXPECT_NEAR(TickCount() / kTicksPerSecond, seconds, 0.06);
}

struct MidnightCase {
  int year, month, day;
  int next_year, next_month, next_day, next_weekday;
};

class MidnightTest : public ::testing::TestWithParam<MidnightCase> {};

TEST_P(MidnightTest, WrapsTheCountSetsTheFlagAndMovesTheDate) {
  const MidnightCase& m = GetParam();
  SimReset(At(m.year, m.month, m.day, 23, 59, 50));
  // A day has 1573040 ticks, and ten seconds before midnight is about 182 ticks short of that,
  // inside the bound of 190.
  EXPECT_GT(TickCount(), 1573040u - 10 * 19);
  EXPECT_EQ(FarRead8(MakeFar(kBiosDataSegment, kBdaMidnight)), 0);
  SimAdvance(20 * 1000000);
  uint32_t ticks = TickCount();
  EXPECT_LT(ticks, 1573040u);
  EXPECT_NEAR(ticks, 10 * kTicksPerSecond, 3);
  EXPECT_EQ(FarRead8(MakeFar(kBiosDataSegment, kBdaMidnight)), 1);
  // Read before INT 1Ah function 00h, so the new date has to show while the midnight flag is still
  // set.
  DosDate d = GetDate();
  EXPECT_EQ(d.year, m.next_year);
  EXPECT_EQ(d.month, m.next_month);
  EXPECT_EQ(d.day, m.next_day);
  EXPECT_EQ(d.weekday, m.next_weekday);
  // INT 1Ah function 00h reports the wrap once and clears the flag.
  Registers r = Call(0x1A, 0x0000);
  EXPECT_EQ(LowByte(r.ax), 1);
  EXPECT_NEAR(uint32_t(r.cx) << 16 | r.dx, ticks, 1);
  EXPECT_EQ(LowByte(Call(0x1A, 0x0000).ax), 0);
}

// An ordinary day, a year end, the leap day of 2000, and the end of February in a common year.
INSTANTIATE_TEST_SUITE_P(Dates, MidnightTest,
                         ::testing::Values(MidnightCase{1997, 1, 5, 1997, 1, 6, 1},
                                           MidnightCase{1999, 12, 31, 2000, 1, 1, 6},
                                           MidnightCase{2000, 2, 28, 2000, 2, 29, 2},
                                           MidnightCase{1997, 2, 28, 1997, 3, 1, 6}));

TEST(ClockTest, TheCountNeverReachesADaysWorthOfTicks) {
  SimReset(At(1997, 1, 5, 23, 59, 59));
  uint32_t highest = 0;
  // Steps of 1 ms are far shorter than a tick of about 55 ms, so no count around midnight is
  // passed unseen.
  for (int i = 0; i < 3000; ++i) {
    SimAdvance(1000);
    uint32_t t = TickCount();
    if (t > 1000000) highest = std::max(highest, t);
  }
  EXPECT_EQ(highest, 1573039u);
  // The DOS time holds at the last hundredth of the day until the count wraps.
  EXPECT_EQ(GetDate().day, 6);
}

TEST(ClockTest, SettingDateAndTimeMovesTheSharedClock) {
  SimReset(SimConfig());
  // Function 2Dh takes hour and minute in CX, second and hundredths in DX, so this sets
  // 00:00:10.50, about 191 ticks into the day.
  Registers r = Call(0x21, 0x2D00, 0, MakeWord(0, 0), MakeWord(10, 50));
  EXPECT_EQ(LowByte(r.ax), 0);
  Registers t = Call(0x21, 0x2C00);
  EXPECT_EQ(t.cx, MakeWord(0, 0));
  EXPECT_EQ(t.dx, MakeWord(10, 50));
  EXPECT_NEAR(TickCount(), 10.5 * kTicksPerSecond, 1.0);
  EXPECT_EQ(LowByte(Call(0x21, 0x2B00, 0, 2024, MakeWord(2, 29)).ax), 0);
  DosDate d = GetDate();
  EXPECT_EQ(d.year, 2024);
  EXPECT_EQ(d.month, 2);
  EXPECT_EQ(d.day, 29);
  EXPECT_EQ(d.weekday, 4);
  // The real-time clock shows the same in BCD.
  Registers rtc = Call(0x1A, 0x0400);
  EXPECT_EQ(rtc.cx, 0x2024);
  EXPECT_EQ(rtc.dx, 0x0229);
  Registers rtct = Call(0x1A, 0x0200);
  EXPECT_EQ(rtct.cx, 0x0000);
  EXPECT_EQ(HighByte(rtct.dx), 0x10);
  struct Bad {
    uint16_t ax, cx, dx;
  };
  // A year before 1980, February 30, month 13, hour 24, minute 60 and hundredth 100: each is just
  // outside its range and must give AL = FFh.
  for (Bad b : {Bad{0x2B00, 1979, 0x0101}, Bad{0x2B00, 1997, 0x0230}, Bad{0x2B00, 1997, 0x0D01},
                Bad{0x2D00, 0x1800, 0}, Bad{0x2D00, 0x003C, 0}, Bad{0x2D00, 0, 0x0064}}) {
    EXPECT_EQ(LowByte(Call(0x21, b.ax, 0, b.cx, b.dx).ax), 0xFF) << std::hex << b.cx;
  }
  d = GetDate();
  EXPECT_EQ(d.year, 2024);
}

TEST(ClockTest, SettingTheTickCountMovesTheTimeOfDay) {
  SimReset(SimConfig());
  // One hour is 65543.3 ticks; cutting the fraction and adding 1 gives 65544, just past 01:00.
  // That exceeds 16 bits, so the call needs both words: CX = 1, DX = 8.
  uint32_t ticks = uint32_t(3600 * kTicksPerSecond) + 1;
  Call(0x1A, 0x0100, 0, uint16_t(ticks >> 16), uint16_t(ticks));
  EXPECT_EQ(TickCount(), ticks);
  Registers t = Call(0x21, 0x2C00);
  EXPECT_EQ(HighByte(t.cx), 1);
  EXPECT_EQ(LowByte(t.cx), 0);
}

int user_ticks;
bool UserTick() {
  ++user_ticks;
  return false;
}
// Returning true keeps the BIOS handler from running, so this one must send the end-of-interrupt
// itself; otherwise IRQ 0 would stay in service and block further timer interrupts.
bool SwallowTimer() {
  PortOut8(0x20, 0x20);
  return true;
}

TEST(ClockTest, TimerInterruptCallsInt1ChAndCanBeTakenOver) {
  SimReset(SimConfig());
  user_ticks = 0;
  int slot = HookInterrupt(0x1C, UserTick);
  SimAdvance(1000000);
  EXPECT_NEAR(user_ticks, kTicksPerSecond, 1);
  UnhookInterrupt(slot);
  // A timer handler that does not chain stops the BIOS count, as on a PC.
  slot = HookInterrupt(0x08, SwallowTimer);
  uint32_t before = TickCount();
  SimAdvance(1000000);
  EXPECT_EQ(TickCount(), before);
  UnhookInterrupt(slot);
  SimAdvance(100000);
  // The second spent under SwallowTimer is made up: the count grows by about 20 ticks in all, not
  // just the 2 of the last 100 ms.
  EXPECT_NEAR(TickCount() - before, 1.1 * kTicksPerSecond, 1);
}

TEST(ClockTest, CountWaitsWhileInterruptsAreOff) {
  SimReset(SimConfig());
  uint32_t before = TickCount();
  uint16_t flags = DisableInterrupts();
  SimAdvance(1000000);
  EXPECT_EQ(TickCount(), before);
  RestoreInterrupts(flags);
  // No time is added after the restore, so the roughly 18 ticks held back must arrive during
  // RestoreInterrupts.
  EXPECT_NEAR(TickCount() - before, kTicksPerSecond, 1);
}

struct TimerLog {
  std::vector<std::pair<int, uint64_t>> runs;
};
TimerLog timer_log;
void TimerA(void* context) {
  timer_log.runs.push_back({int(reinterpret_cast<uintptr_t>(context)), SimNowMicros()});
}

TEST(ClockTest, TimersRunInOrderAtTheirOwnTime) {
  SimReset(SimConfig());
  timer_log = TimerLog{};
  uint64_t t0 = SimNowMicros();
  // Scheduled out of order on purpose. Timers 2 and 3 share a due time and must run in the order
  // they were scheduled; cancelling 4 must spare the others, which use the same function with
  // another context.
  SimScheduleAt(t0 + 500, TimerA, reinterpret_cast<void*>(2));
  SimScheduleAt(t0 + 100, TimerA, reinterpret_cast<void*>(1));
  SimScheduleAt(t0 + 500, TimerA, reinterpret_cast<void*>(3));
  SimScheduleAt(t0 + 900, TimerA, reinterpret_cast<void*>(4));
  SimCancelTimer(TimerA, reinterpret_cast<void*>(4));
  // A single advance passes every due time, yet each callback must read its own due time from
  // SimNowMicros, not t0 + 1000.
  SimAdvance(1000);
  using Run = std::pair<int, uint64_t>;
  EXPECT_EQ(timer_log.runs,
            (std::vector<Run>{Run{1, t0 + 100}, Run{2, t0 + 500}, Run{3, t0 + 500}}));
  EXPECT_EQ(SimNowMicros(), t0 + 1000);
}

TEST(ClockTest, TimerCounterPortCountsDown) {
  SimReset(SimConfig());
  // Writing 0 to port 43h latches channel 0; without that, the count could change between the low
  // and high byte reads.
  auto latched = [] {
    PortOut8(0x43, 0x00);
    uint8_t lo = PortIn8(0x40);
    uint8_t hi = PortIn8(0x40);
    return uint16_t(hi << 8 | lo);
  };
  uint16_t a = latched();
  SimAdvance(10);
  uint16_t b = latched();
  // 10 us plus the port calls at 1193180 Hz: about 12 + 4 counts.
  int diff = (a - b + 65536) % 65536;
  EXPECT_GE(diff, 11);
  EXPECT_LE(diff, 20);
  // Unlatched reads alternate low and high bytes, and the bytes change with time.
  std::vector<uint8_t> seen;
  for (int i = 0; i < 64; ++i) seen.push_back(PortIn8(0x40));
  std::sort(seen.begin(), seen.end());
  EXPECT_GT(std::unique(seen.begin(), seen.end()) - seen.begin(), 20);
}

TEST(ClockTest, SpeakerGateCountsBeepsAndKeepsTheDivisor) {
  SimReset(SimConfig());
  int beeps = SimBeepCount();
  PortOut8(0x43, 0xB6);
  PortOut8(0x42, 0x34);
  PortOut8(0x42, 0x12);
  EXPECT_EQ(SimSpeakerDivisor(), 0x1234);
  EXPECT_FALSE(SimSpeakerOn());
  // Bit 0 of port 61h gates channel 2 and bit 1 passes its output to the speaker. Sound needs
  // both, and the read keeps the other bits as they were.
  PortOut8(0x61, uint8_t(PortIn8(0x61) | 3));
  EXPECT_TRUE(SimSpeakerOn());
  PortOut8(0x61, uint8_t(PortIn8(0x61) | 3));  // still on: no new beep
  EXPECT_EQ(SimBeepCount(), beeps + 1);
  PortOut8(0x61, uint8_t(PortIn8(0x61) & ~3));
  EXPECT_FALSE(SimSpeakerOn());
  PortOut8(0x61, uint8_t(PortIn8(0x61) | 3));
  EXPECT_EQ(SimBeepCount(), beeps + 2);
}

// Loads channel 2 with a 16-bit divisor, as a program's sound routine does.
void LoadChannel2(uint16_t divisor) {
  // The control byte goes first, as it selects channel 2 and announces a low byte followed by a
  // high byte.
  PortOut8(0x43, 0xB6);
  PortOut8(0x42, uint8_t(divisor));
  PortOut8(0x42, uint8_t(divisor >> 8));
}

TEST(ClockTest, ToneLogHoldsEveryToneWithItsDivisorAndTimes) {
  SimReset(SimConfig());
  LoadChannel2(5965);                          // 200 Hz
  PortOut8(0x61, uint8_t(PortIn8(0x61) | 1));  // the gate alone: silence
  EXPECT_TRUE(SimToneLog().empty());
  const uint64_t t0 = SimNowMicros();
  PortOut8(0x61, uint8_t(PortIn8(0x61) | 3));
  SimAdvance(5000);
  // A new divisor while sounding ends the tone and starts the next; the same one does not,
  // even though its low byte is written first.
  LoadChannel2(298);
  const uint64_t t1 = SimNowMicros();
  LoadChannel2(298);
  SimAdvance(1000);
  PortOut8(0x61, uint8_t(PortIn8(0x61) & ~2));
  const uint64_t t2 = SimNowMicros();
  LoadChannel2(596);  // loaded while silent: no tone
  const std::vector<SimTone>& tones = SimToneLog();
  ASSERT_EQ(tones.size(), 2u);
  EXPECT_EQ(tones[0].divisor, 5965);
  EXPECT_NEAR(tones[0].hertz, 200.03, 0.01);
  EXPECT_NEAR(double(tones[0].start_us), double(t0), 3);
  // Changing the divisor leaves no gap: the first tone stops at the very microsecond the second
  // starts.
  EXPECT_EQ(tones[0].stop_us, tones[1].start_us);
  EXPECT_NEAR(double(tones[1].start_us), double(t1), 3);
  EXPECT_EQ(tones[1].divisor, 298);
  EXPECT_NEAR(double(tones[1].stop_us), double(t2), 3);
  // Sounding again with the last divisor: a tone that is still playing.
  PortOut8(0x61, uint8_t(PortIn8(0x61) | 3));
  ASSERT_EQ(SimToneLog().size(), 3u);
  EXPECT_EQ(SimToneLog()[2].divisor, 596);
  EXPECT_EQ(SimToneLog()[2].stop_us, kSimToneSounding);
  SimClearToneLog();
  EXPECT_TRUE(SimToneLog().empty());
}

TEST(ClockTest, IdleServicesSpendTheIdleCost) {
  SimConfig c;
  c.idle_cost_us = 5000;
  SimReset(c);
  struct Idle {
    uint8_t vector;
    uint16_t ax;
  };
  for (Idle i : {Idle{0x2F, 0x1680}, Idle{0x15, 0x1000}, Idle{0x28, 0}}) {
    uint64_t t = SimNowMicros();
    Registers r = Call(i.vector, i.ax);
    EXPECT_GE(SimNowMicros() - t, 5000u) << std::hex << int(i.vector);
    // The upper bound leaves 10 us for the cost of the call itself, so the idle cost cannot be
    // charged twice.
    EXPECT_LE(SimNowMicros() - t, 5010u);
    if (i.vector == 0x2F) EXPECT_EQ(LowByte(r.ax), 0);
  }
}

}  // namespace
