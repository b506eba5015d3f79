#include "runtime/sysop_shell.h"

#include "comm/timers.h"
#include "platform/bios.h"
#include "platform/dos_services.h"
#include "rtl/console.h"
#include "runtime/console.h"
#include "runtime/door_state.h"
#include "runtime/hot_keys.h"
#include "runtime/remote_port.h"
#include "runtime/status_bar.h"
#include "shell/child_env.h"
#include "shell/launcher.h"

namespace {

constexpr uint16_t kShellFlushSettleMs = 150;
constexpr uint8_t kDosScreenAttr = 0x07;  // grey on black

const char kShellPrompt[] = "PROMPT=Type \"EXIT\" to return to Torvan Version 2.66$_$p$g";

// The sysop's screen as the door had it: the shell and whatever runs from it scroll it, and may
// leave another text mode behind.
struct DoorScreen {
  uint16_t mode;
  uint16_t copy;  // DOS block with the text page, 0 when there was no memory for it
  uint16_t bytes;
  int column, row;
  uint8_t attr;
  bool bar;
  uint8_t page;
};

DoorScreen KeepScreen() {
  DoorScreen s;
  s.mode = CurrentTextMode();
  s.bytes = uint16_t(ScreenRows() * ScreenColumns() * 2);
  s.copy = 0;
  if (DosAlloc(uint16_t((s.bytes + 15) / 16), &s.copy) == kDosOk) {
    FarCopy(MakeFar(s.copy, 0), MakeFar(BiosTextSegment(), 0), s.bytes);
  } else {
    s.copy = 0;
  }
  s.column = CursorColumn();
  s.row = CursorRow();
  s.attr = text_attr;
  s.bar = bar_state.shown;
  s.page = bar_state.current_page;
  return s;
}

void PutScreenBack(const DoorScreen& s) {
  if (CurrentTextMode() != s.mode) {
    SetTextMode(s.mode);
    // The new mode's window is the whole screen: the bar takes its rows again below.
    if (s.bar) RemoveBar();
  }
  if (s.copy != 0) {
    FarCopy(MakeFar(BiosTextSegment(), 0), MakeFar(s.copy, 0), s.bytes);
    DosFreeBlock(s.copy);
  }
  if (s.bar) ShowBarPage(s.page);
  MoveCursor(s.column, s.row);
  text_attr = s.attr;
}

// The command interpreter starts on a clear screen in DOS's own colours, its banner and prompt
// at the top, not over the door's prompt box where the cursor stood.
void ClearForShell() {
  const uint8_t rows = uint8_t(ScreenRows());
  const uint8_t columns = uint8_t(ScreenColumns());
  BiosScrollUp(0, kDosScreenAttr, 0, 0, uint8_t(rows - 1), uint8_t(columns - 1));
  BiosSetCursor(0, 0);
}

}  // namespace

void SysopShell() {
  DoorWrite("SysOp has left the building...");
  SetChildEnv(StrFrom(kShellPrompt));
  DoorScreen screen = KeepScreen();
  ShortString command;
  StrClear(command);
  RunShell(command, door.local_mode ? nullptr : door_port, ClearForShell,
           caller_link.carrier_detect);
  PutScreenBack(screen);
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
