// A watch for DOS critical errors (INT 24h) around calls that may hit a drive that is not
// ready: while it is on, DOS's critical-error handler is replaced by one that records the error
// and tells DOS to ignore it, so that nothing asks the sysop "Abort, Retry, Ignore".
#pragma once

// Puts the recording handler in place (the previous vector is kept).
void BeginCriticalErrorWatch();
// Puts the previous handler back; true when a critical error happened since the Begin.
bool EndCriticalErrorWatch();
