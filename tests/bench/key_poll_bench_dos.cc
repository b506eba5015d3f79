// KEYPOLL.EXE, benchmark (not a test): the key poll's cost and the lone Escape's wait in
// DOSBox (tests/bench/key_poll_load.h). POLL.TXT gets: polls, their ticks, Escapes, their ticks.
#include <stdint.h>

#include "platform/dos_services.h"
#include "rtl/numtext.h"
#include "rtl/system.h"
#include "runtime/local_screen.h"
#include "tests/bench/key_poll_load.h"

namespace {

void Put(ShortString& s, uint32_t n) {
  StrAppend(s, UIntToText(n));
  StrAppendChar(s, ' ');
}

}  // namespace

int ProgramMain() {
  LocalScreenStart();
  KeyPollFigures f;
  MeasureKeyPolls(&f);
  ShortString report;
  StrClear(report);
  Put(report, f.polls);
  Put(report, f.poll_ticks);
  Put(report, f.escapes);
  Put(report, f.escape_ticks);
  StrAppend(report, "\r\n");
  uint16_t handle;
  if (DosCreate("POLL.TXT", 0, &handle) != kDosOk) return 1;
  uint16_t done;
  DosWrite(handle, report.chars, report.len, &done);
  DosClose(handle);
  return 0;
}
