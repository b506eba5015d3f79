#include "door/password_door.h"
#include "rtl/system.h"
#include "runtime/local_screen.h"

int ProgramMain() {
  LocalScreenStart();
  RunPasswordDoor();
}
