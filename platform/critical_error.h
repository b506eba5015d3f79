// DOS critical errors (INT 24h): the run time's handler, and a watch around calls that may hit a
// drive that is not ready.
#pragma once

#include <stdint.h>

#include "platform/machine.h"

// ---- The run time's handler ----
// While the program runs, INT 24h points at this handler, so that DOS never asks the sysop
// "Abort, Retry, Fail?" with nobody at the console: it records the error code (DI's low byte)
// and answers "fail", so that the DOS call that met the error returns error 83 and the program
// goes on. Where DOS allows no "fail" for an error (DOS would turn it into "abort", which ends
// the program past its exit routines), it answers "ignore" when that is allowed. It makes no
// DOS call. The vector is the far address of code in the program's own image.
FarPtr RunTimeCriticalHandler();
// The code of the last critical error that handler answered (0 write-protect, 2 drive not
// ready ... 12 general failure), and forgets it; -1 when there was none since the last call.
int TakeCriticalErrorCode();

// ---- The watch ----
// While it is on, the run time's handler (or whatever was in place) is replaced by one that
// records the error and tells DOS to ignore it; the previous vector comes back at its end.
// Puts the recording handler in place (the previous vector is kept).
void BeginCriticalErrorWatch();
// Puts the previous handler back; true when a critical error happened since the Begin.
bool EndCriticalErrorWatch();
