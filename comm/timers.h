// Tick timers and busy waits.
//
// Every time-out of the serial layer, the file transfer and the door's idle watch is measured in
// BIOS timer ticks (65536 / 1193182 s, about 18.2 per second) read from the count that the BIOS
// keeps at 0040:006Ch. The count restarts at 0 at midnight after 1573040 ticks, so a timer keeps
// its start as well as its expiry and tells "midnight has passed" from "not yet due".
#pragma once

#include <stdint.h>

#include "platform/bios.h"

// kTicksPerDay (platform/bios.h): the BIOS count goes back to 0 when it reaches it.
constexpr uint16_t kMsPerTick = 55;

// A time-out in ticks. Plain value, owned and copied by its users.
struct EventTimer {
  int32_t start;
  int32_t expiry;
};

// The BIOS tick count now (0 .. kTicksPerDay - 1).
int32_t TickCount();

// Rounds to the nearest second; 18 and 10 ticks are 1 s, 9 ticks 0 s.
int32_t TicksToSeconds(int32_t ticks);
int32_t SecsToTicks(int32_t seconds);

// Starts a timer that runs out after `ticks` ticks (cut to one day).
void StartTimer(EventTimer* timer, int32_t ticks);
void StartTimerSecs(EventTimer* timer, int32_t seconds);
bool TimerDone(EventTimer timer);
int32_t ElapsedTicks(EventTimer timer);
int32_t ElapsedSeconds(EventTimer timer);

// Gives the rest of this time slice to a DOS multitasker (INT 15h AX=1000h for the DESQview
// family, INT 2Fh AX=1680h for Windows and OS/2); without one both calls return at once. Every
// waiting loop of the serial layer calls it on each pass.
void ReleaseIdleTime();

// Waits. WaitTicks polls the tick count, releasing idle time; DelayMs spins a loop calibrated
// at start-up (a multitasker would make its length unpredictable).
void WaitTicks(int32_t ticks);
void DelayMs(uint16_t milliseconds);

// Passes of the delay loop per millisecond, as measured by the start-up step.
uint16_t LoopsPerMs();

// Start-up step: points at the BIOS tick count and calibrates DelayMs. Needs the timer interrupt
// running (interrupts enabled).
void TimersInit();
