// The simulated PC of the host build: what tests and the host programs use to set up, drive and
// inspect the machine that the machine layer (platform/machine.h) runs on.
//
// The simulation is deliberately an emulator without a CPU: the program runs natively, and every
// machine-layer call (port I/O, far memory, INT n, interrupt flag changes) is a point at which the
// simulated machine's time moves on and pending device interrupts are delivered to the handlers
// the program hooked. Device models plug into the I/O bus and the software-interrupt table
// without touching the rest.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "platform/machine.h"

// ---- Machine set-up ----
struct SimConfig {
  // Host directory that DOS sees as the current directory of drive C:.
  std::string dos_root = ".";
  // Command tail after the program name, as DOS would put it at PSP:80h.
  std::string command_tail;
  // Environment strings ("NAME=value"); COMSPEC and PATH are added when missing.
  std::vector<std::string> environment;
  // Full DOS path of the program, as DOS reports it after the environment.
  std::string program_path = "C:\\PROGRAM.EXE";
  // Start of the clock: local date and time.
  int year = 1997, month = 1, day = 5, hour = 12, minute = 0, second = 0;
  // Text video: true for a colour adapter (mode 3 at B800h), false for monochrome (mode 7).
  bool colour = true;
  // Virtual time that each machine-layer call costs, in microseconds.
  uint32_t call_cost_us = 1;
  // Virtual time that a poll finding nothing costs (keyboard status with an empty buffer, a
  // time-slice release), so that waiting loops move the clock at a useful pace.
  uint32_t idle_cost_us = 1000;
};

// Puts a fresh machine in place: memory cleared, BIOS data area, interrupt table, DOS memory
// chain with a PSP and environment for the program, devices reset.
void SimReset(const SimConfig& config);

// ---- Memory ----
// The whole simulated address space: 1 MiB plus the 64 KB that segment FFFFh reaches.
uint8_t* SimMemory();
constexpr uint32_t kSimMemorySize = 0x110000;

// ---- I/O bus ----
// A device model's port handlers; unclaimed ports read FFh and ignore writes.
struct SimIoHandler {
  void* context;
  uint8_t (*read)(void* context, uint16_t port);
  void (*write)(void* context, uint16_t port, uint8_t value);
};
void SimRegisterIo(uint16_t first_port, uint16_t last_port, SimIoHandler handler);
void SimUnregisterIo(uint16_t first_port, uint16_t last_port);

// ---- Software-interrupt services ----
// A service model answers INT n when the interrupt table still points at the simulated BIOS or
// DOS (the program has not hooked it). Models for FOSSIL, EMS and XMS plug in here.
typedef void (*SimService)(void* context, uint8_t vector, Registers* regs);
void SimRegisterService(uint8_t vector, SimService service, void* context);

// ---- Hardware interrupts ----
// Request line of the interrupt controller model (0-15); the interrupt is delivered at the next
// machine-layer call with the interrupt flag set, through the vector the program installed.
void SimRaiseIrq(int irq);
void SimLowerIrq(int irq);

// ---- Clock ----
uint64_t SimNowMicros();
void SimAdvance(uint64_t micros);
// Timers that device models use to act at a virtual time (transmit pacing, retrace, scripted
// keys). The callback runs from inside the machine layer when the time is reached.
typedef void (*SimTimerCallback)(void* context);
void SimScheduleAt(uint64_t micros, SimTimerCallback callback, void* context);

// ---- Keyboard ----
// Queues a key as INT 16h returns it (scan code in the high byte, character in the low byte).
void SimPushKey(uint16_t key);
// Queues typed text: printable characters with their US-layout scan codes, '\r' as Enter,
// '\b' as Backspace, '\x1b' as Escape.
void SimTypeText(const std::string& text);
// Queues a key that becomes available only at the given virtual time.
void SimPushKeyAt(uint64_t micros, uint16_t key);
// The shift-state byte at 0040:0017.
void SimSetShiftFlags(uint8_t flags);
// Simulates Ctrl-Break on the keyboard: INT 1Bh is raised through the program's vector.
void SimCtrlBreak();
size_t SimPendingKeys();

// ---- Text screen ----
struct SimCell {
  uint8_t ch;
  uint8_t attr;
};
// A cell of the visible text page (0-based row and column).
SimCell SimScreenCell(int row, int column);
// One row as characters, trailing blanks kept.
std::string SimScreenRow(int row);
int SimCursorRow();
int SimCursorColumn();
// Bytes that the program wrote to standard output through DOS (function 02h, 09h, 40h on
// handles 1 and 2), in order.
std::string SimDosOutput();
// Count of beeps (BEL through the BIOS, or speaker gate turned on).
int SimBeepCount();

// ---- Running a program ----
struct SimRunResult {
  int exit_code;
  bool terminated;  // ended through TerminateProcess (false when the entry returned)
};
// Runs a program entry on the current machine until it terminates; TerminateProcess inside it
// returns here instead of ending the host process.
SimRunResult SimRunProgram(void (*entry)());
