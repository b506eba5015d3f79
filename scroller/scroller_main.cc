/*
 * Hands the whole run to ScrollerMain and returns its exit code.
 */
#include "rtl/system.h"
#include "scroller/scroller.h"

int ProgramMain() {
  return ScrollerMain();
}
