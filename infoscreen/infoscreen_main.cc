/*
 * Runs the info screen and returns its exit code, 0 after Escape.
 */
#include "infoscreen/infoscreen.h"
#include "rtl/system.h"

int ProgramMain() {
  return InfoscreenMain();
}
