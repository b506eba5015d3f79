#include "rtl/system.h"

#include "platform/critical_error.h"
#include "platform/dos_services.h"
#include "platform/rtl_support.h"
#include "rtl/console.h"
#include "rtl/heap.h"
#include "rtl/numtext.h"
#include "rtl/shortstring.h"
#include "rtl/textfile.h"

ExitRoutine exit_routine;
uint16_t exit_code;
FarPtr error_address;
volatile uint8_t break_pending;

namespace {

// The vectors the run time takes over. Both Ctrl-Break (from the BIOS keyboard handler) and
// Ctrl-C (from DOS, during its character I/O) only raise the flag: ending the program from
// inside an interrupt would run the exit routines on the handler's small stack, in the middle
// of DOS or the BIOS. The console ends the program at its next read or write instead.
constexpr uint8_t kTakenVectors[] = {0x1B, 0x23};
constexpr int kTakenCount = sizeof kTakenVectors;

int vector_slot[kTakenCount];
bool vectors_taken;
// INT 24h, whose handler (in the machine layer) answers DOS in registers: instead of "Abort,
// Retry, Fail?" on the sysop's screen, with nobody there to answer and the caller on the line,
// the call fails and the run time's I/O checking reports the error.
constexpr uint8_t kCriticalErrorVector = 0x24;
FarPtr previous_critical;

bool OnBreak() {
  break_pending = 1;
  // Finished here: for INT 23h an IRET tells DOS to carry on with the interrupted call.
  return true;
}

void TakeVectors() {
  for (int i = 0; i < kTakenCount; ++i) vector_slot[i] = HookInterrupt(kTakenVectors[i], OnBreak);
  previous_critical = GetVector(kCriticalErrorVector);
  SetVector(kCriticalErrorVector, RunTimeCriticalHandler());
  vectors_taken = true;
}

void PutBackVectors() {
  SetVector(kCriticalErrorVector, previous_critical);
  for (int i = kTakenCount - 1; i >= 0; --i) {
    UnhookInterrupt(vector_slot[i]);
    vector_slot[i] = -1;
  }
  vectors_taken = false;
}

void WriteStandardOutput(const ShortString& s) {
  uint16_t done;
  DosWrite(kStdOutput, s.chars, s.len, &done);
}

[[noreturn]] void EndProgram() {
  while (exit_routine) {
    ExitRoutine routine = exit_routine;
    exit_routine = nullptr;
    routine();
  }
  // Whatever the program left in standard output's buffer still goes out.
  FlushQuietly(standard_output);
  if (!FarIsNull(error_address)) {
    ShortString line;
    StrAssign(line, "Runtime error ");
    StrAppend(line, UIntToText(exit_code));
    StrAppend(line, " at ");
    StrAppend(line, HexToText(uint16_t(error_address.seg - ImageBaseSegment()), 4));
    StrAppendChar(line, ':');
    StrAppend(line, HexToText(error_address.off, 4));
    StrAppend(line, ".\r\n");
    WriteStandardOutput(line);
  }
  if (vectors_taken) PutBackVectors();
  TerminateProcess(uint8_t(exit_code));
}

}  // namespace

void SystemStart() {
  exit_routine = nullptr;
  exit_code = 0;
  error_address = MakeFar(0, 0);
  break_pending = 0;
  TakeVectors();
}

void Halt(uint16_t code) {
  exit_code = code;
  error_address = MakeFar(0, 0);
  EndProgram();
}

void RunErrorAt(uint16_t code, FarPtr where) {
  exit_code = code;
  error_address = where;
  // An address that would read as "no error" still has to count as one.
  if (FarIsNull(error_address)) error_address = MakeFar(0, 1);
  EndProgram();
}

__attribute__((noinline)) void RunError(uint16_t code) {
  RunErrorAt(code, CodeAddressOf(__builtin_return_address(0)));
}

void SwapVectors() {
  if (vectors_taken) {
    PutBackVectors();
  } else {
    TakeVectors();
  }
}

bool RunTimeVectorsTaken() {
  return vectors_taken;
}

void PdProgramEntry() {
  SystemStart();
  HeapStart();
  TextFileStart();
  ConsoleStart();
  Halt(uint16_t(ProgramMain()));
}

__attribute__((noinline)) void PdCallDepthOverflow() {
  RunErrorAt(kErrorStackOverflow, CodeAddressOf(__builtin_return_address(0)));
}

void PdAbstractCall() {
  RunError(kErrorAbstractCall);
}
