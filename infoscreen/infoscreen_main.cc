#include "rtl/system.h"

int ProgramMain() { return 0; }
