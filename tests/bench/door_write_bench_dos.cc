// DOORBNCH.EXE, benchmark (not a test): characters per second through DoorWrite (BBS lines with
// colour codes) to the local screen, in local mode, for at least five seconds of the BIOS
// clock. BENCH.TXT gets: texts, characters in, characters out, timer ticks. With a file
// SCREEN.ANS in the current directory the load is that file instead, line by line as the door
// shows its prompt screen (each line and then CR LF through DoorWrite), over and over.
#include <stdint.h>

#include "platform/bios.h"
#include "platform/dos_services.h"
#include "rtl/numtext.h"
#include "rtl/system.h"
#include "rtl/textfile.h"
#include "runtime/console.h"
#include "runtime/door_state.h"
#include "runtime/local_screen.h"
#include "tests/bench/door_write_load.h"

namespace {

constexpr uint32_t kMinimumTicks = 91;  // five seconds

void Put(ShortString& s, uint32_t n) {
  StrAppend(s, UIntToText(n));
  StrAppendChar(s, ' ');
}

TextFile screen;

// One pass over SCREEN.ANS; false when it does not open.
bool WriteScreenRound(DoorWriteCount* count) {
  io_checking = false;
  Assign(screen, "SCREEN.ANS");
  Reset(screen);
  if (IoResult() != 0) return false;
  ShortString line;
  ShortString empty;
  StrClear(empty);
  while (!Eof(screen)) {
    ReadLine(screen, line);
    DoorWrite(line);
    DoorWriteLn(empty);
    count->texts += 2;
    count->chars_in += line.len;
    count->chars_out += uint32_t(line.len) + 2;
  }
  Close(screen);
  return true;
}

}  // namespace

int ProgramMain() {
  LocalScreenStart();
  door.ansi = true;
  PrepareDoorWriteLoad();
  DoorWriteCount count = {};
  bool screen_file = WriteScreenRound(&count);
  count = {};
  // Starts on a tick edge, so that the count of ticks is the time to within one tick.
  uint32_t edge = BiosTicks();
  while (BiosTicks() == edge) {
  }
  uint32_t start = BiosTicks();
  uint32_t ticks = 0;
  while (ticks < kMinimumTicks) {
    if (screen_file) {
      WriteScreenRound(&count);
    } else {
      WriteDoorWriteRound(&count);
    }
    ticks = (BiosTicks() + kTicksPerDay - start) % kTicksPerDay;
  }
  ShortString report;
  StrClear(report);
  Put(report, count.texts);
  Put(report, count.chars_in);
  Put(report, count.chars_out);
  Put(report, ticks);
  StrAppend(report, "\r\n");
  uint16_t handle;
  if (DosCreate("BENCH.TXT", 0, &handle) != kDosOk) return 1;
  uint16_t done;
  DosWrite(handle, report.chars, report.len, &done);
  DosClose(handle);
  return 0;
}
