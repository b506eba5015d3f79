#include "rtl/system.h"

#include "platform/machine.h"

void PdProgramEntry() { TerminateProcess(uint8_t(ProgramMain())); }

void PdCallDepthOverflow() { TerminateProcess(202); }
