#include "comm/serial_start.h"
#include "door/password_door.h"
#include "rtl/system.h"
#include "runtime/door_init.h"
#include "runtime/local_screen.h"
#include "runtime/remote_port.h"
#include "runtime/sysop_shell.h"

int ProgramMain() {
  LocalScreenStart();
  SerialStart();
  DoorRuntimeStart();
  SysopShellStart();
  RemotePortStart();
  DoorInit();
  RunPasswordDoor();
}
