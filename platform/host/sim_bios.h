// The simulated BIOS: the BIOS data area, the ROM's fixed tables, the clock (timer tick, real
// time clock and the calendar that DOS shares), the keyboard with its buffer and controller
// ports, the text-mode video services and the retrace status port. The timer chip and the
// speaker are a unit of their own (sim_pit.h), which the BIOS resets with the machine.
#pragma once

#include <stdint.h>

#include "platform/host/sim.h"

void BiosReset(const SimConfig& config);
// The built-in BIOS interrupts (08h-0Fh and 70h-77h IRQ defaults, 10h, 11h, 12h, 15h, 16h, 1Ah);
// false for other vectors.
bool BiosService(uint8_t vector, Registers* regs);

// The calendar and time of day of the shared clock, for DOS.
struct BiosDateTime {
  int year, month, day, weekday;  // weekday 0 = Sunday
  int hour, minute, second, hundredths;
};
BiosDateTime BiosNow();
// Set the date or the time of day; false for an invalid value (nothing changes).
bool BiosSetDate(int year, int month, int day);
bool BiosSetTime(int hour, int minute, int second, int hundredths);
// Days since 1980-01-01 and back; used for file dates as well.
int32_t BiosDaysFromDate(int year, int month, int day);

// Keyboard: takes the next key, waiting for one (and advancing the clock) when the buffer is
// empty; aborts the host process when no key will ever come.
uint16_t BiosWaitKey();
// True when the buffer has a key (moving due keys in first).
bool BiosKeyReady();
