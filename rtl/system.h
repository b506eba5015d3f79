// The language run time: program start and end, exit code, exit-routine chain, run-time errors,
// and the interrupt vectors the run time takes over while the program runs.
//
// Start: PdProgramEntry runs the start-up steps of the run time's units (this one, the heap, the
// files, the console), then ProgramMain, and ends with Halt(its result).
//
// End: every way out goes through Halt or RunError. The exit routines then run in the reverse
// order of their installation. A unit installs its routine like this:
//
//   static ExitRoutine saved_exit;
//   static void MyExit() {
//     exit_routine = saved_exit;  // first: the chain continues after this routine
//     ...                         // may read exit_code / error_address, may even Halt again
//   }
//   void MyStart() { saved_exit = exit_routine; exit_routine = MyExit; }
//
// The run time takes the head of the chain, clears it and calls it, as long as there is one.
// A routine that ends the program itself (Halt inside an exit routine) skips its own rest but
// not the routines installed before it. After the chain: when the error address is still set,
// "Runtime error N at SSSS:OOOO." (N = exit code, the address relative to the program's image)
// goes to standard output; the run time's vectors are put back and the process ends with the
// low byte of the exit code.
#pragma once

#include <stdint.h>

#include "platform/machine.h"
#include "platform/program_hooks.h"

// Each program defines its main flow; its result becomes the exit code.
int ProgramMain();

typedef void (*ExitRoutine)();

// Head of the exit-routine chain (null: no routine left).
extern ExitRoutine exit_routine;
// The code the process ends with (its low byte goes to DOS).
extern uint16_t exit_code;
// Where the pending run-time error happened (absolute segment:offset), 0:0 when none is
// pending. An exit routine that reports the error itself clears it (and usually sets exit_code
// to 0), so that the run time prints nothing.
extern FarPtr error_address;
// Set by the run time's Ctrl-Break and Ctrl-C handlers; the console acts on it (console.h).
extern volatile uint8_t break_pending;

// Run-time error numbers that the run time itself raises (I/O errors are DOS error codes, the
// 100-105 range of textfile.h or the critical errors from 150 on).
constexpr uint16_t kErrorDivisionByZero = 200;
constexpr uint16_t kErrorRangeCheck = 201;
constexpr uint16_t kErrorStackOverflow = 202;
constexpr uint16_t kErrorHeapOverflow = 203;
constexpr uint16_t kErrorInvalidPointer = 204;
constexpr uint16_t kErrorAbstractCall = 211;

// Ends the program with the exit code; no run-time error is pending afterwards.
[[noreturn]] void Halt(uint16_t code);
// Ends the program with a run-time error at the caller's address.
[[noreturn]] void RunError(uint16_t code);
// The same with the address given, for operations that report an error on their caller's
// behalf (address from CodeAddressOf, platform/rtl_support.h).
[[noreturn]] void RunErrorAt(uint16_t code, FarPtr where);

// Puts back the interrupt vectors that the run time took over (Ctrl-Break INT 1Bh, Ctrl-C
// INT 23h, critical error INT 24h) when they are taken, and takes them again when they are not:
// called around running another program, so that no vector points into this one meanwhile.
void SwapVectors();
// Whether the run time's vectors are currently taken.
bool RunTimeVectorsTaken();

// The run time's start-up step (PdProgramEntry calls it; tests do not need to).
void SystemStart();

// PdProgramEntry, PdCallDepthOverflow and PdAbstractCall, which the machine layer calls, are
// declared in platform/program_hooks.h.
