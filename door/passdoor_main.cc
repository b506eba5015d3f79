#include "comm/serial_start.h"
#include "door/password_door.h"
#include "rtl/system.h"
#include "runtime/door_init.h"
#include "runtime/file_send.h"
#include "runtime/local_screen.h"
#include "runtime/remote_port.h"
#include "runtime/sysop_shell.h"
#include "transfer/transfer.h"

int ProgramMain() {
  LocalScreenStart();
  SerialStart();
  TransferStart();
  DoorRuntimeStart();
  SysopShellStart();
  FileSendStart();
  RemotePortStart();
  DoorInit();
  RunPasswordDoor();
}
