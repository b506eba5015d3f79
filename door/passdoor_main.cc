#include "door/password_door.h"
#include "rtl/system.h"
#include "runtime/door_init.h"
#include "runtime/local_screen.h"

int ProgramMain() {
  LocalScreenStart();
  DoorRuntimeStart();
  DoorInit();
  RunPasswordDoor();
}
