// DOORBNCH.EXE, benchmark (not a test): characters per second through DoorWrite (BBS lines with
// colour codes) to the local screen, in local mode, for at least five seconds of the BIOS
// clock. BENCH.TXT gets: texts, characters in, characters out, timer ticks. With a file
// SCREEN.ANS in the current directory the load is that file instead, shown over and over by
// the door's own prompt-screen routine (its size counts; its lines must end in CR LF).
#include <stdint.h>

#include "door/password_door.h"
#include "platform/bios.h"
#include "platform/dos_services.h"
#include "rtl/numtext.h"
#include "rtl/system.h"
#include "runtime/console.h"
#include "runtime/door_state.h"
#include "runtime/local_screen.h"
#include "tests/bench/door_write_load.h"

namespace {

bool ScreenFileSize(const char* name, uint32_t* size) {
  uint16_t handle;
  if (DosOpen(name, 0, &handle) != kDosOk) return false;
  uint32_t end = 0;
  bool ok = DosSeek(handle, 0, 2, &end) == kDosOk;
  DosClose(handle);
  *size = end;
  return ok;
}

constexpr uint32_t kMinimumTicks = 91;  // five seconds

void Put(ShortString& s, uint32_t n) {
  StrAppend(s, UIntToText(n));
  StrAppendChar(s, ' ');
}

// One pass over SCREEN.ANS, shown as the door shows its prompt screen; false when there is no
// such file.
bool WriteScreenRound(DoorWriteCount* count) {
  static const char kName[] = "SCREEN.ANS";
  uint32_t size = 0;
  if (!ScreenFileSize(kName, &size)) return false;
  ShowScreenFile(StrFrom(kName));
  count->texts += 1;
  count->chars_in += size;
  count->chars_out += size;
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
