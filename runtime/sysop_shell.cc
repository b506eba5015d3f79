#include "runtime/sysop_shell.h"

#include "comm/timers.h"
#include "runtime/console.h"
#include "runtime/door_state.h"
#include "runtime/hot_keys.h"
#include "runtime/remote_port.h"
#include "shell/child_env.h"
#include "shell/launcher.h"

namespace {

constexpr uint16_t kShellFlushSettleMs = 150;

const char kShellPrompt[] = "PROMPT=Type \"EXIT\" to return to Torvan Version 2.66$_$p$g";

}  // namespace

void SysopShell() {
  DoorWrite("SysOp has left the building...");
  SetChildEnv(StrFrom(kShellPrompt));
  ShortString command;
  StrClear(command);
  RunShell(command, door.local_mode ? nullptr : door_port);
  // What the caller typed meanwhile may still be on its way from the modem, which held it
  // while the port was suspended and passes it on once the port is read again: give it time
  // to arrive before it is thrown away.
  if (!door.local_mode) DelayMs(kShellFlushSettleMs);
  DoorFlushInput();
  DoorWrite("Thnx for waiting.");
}

void SysopShellStart() {
  ShellStart();
  sysop_key_slots.jump_to_dos = SysopShell;
}
