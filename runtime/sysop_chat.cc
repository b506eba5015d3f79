#include "runtime/sysop_chat.h"

#include "runtime/ansi_terminal.h"
#include "runtime/console.h"
#include "runtime/door_state.h"
#include "runtime/sysop_actions.h"

const char kChatStartFile[] = "CHATSTART";
const char kChatEndFile[] = "CHATEND";

namespace {

// Back one column and blank it; the backspace character that follows moves back again.
constexpr char kRubOut[] = "\x1b[1D ";
constexpr uint8_t kLocalSource = 0;

}  // namespace

bool ChatEcho(uint8_t key, uint8_t source) {
  // The Escape that ends the chat is not echoed: sent alone it would begin an escape sequence on
  // both terminals, and the door's next sequence would then be shown as text.
  if (key == kKeyEscape) return true;
  if (key == kKeyBackspace) DoorWrite(kRubOut);
  if (key == kKeyEnter) DoorNewLine();
  ShortString echo = ThemeColourText(source == kLocalSource ? kSysopChatColour : kCallerChatColour);
  StrAppendChar(echo, char(key));
  DoorWrite(echo);
  return false;
}

void SysopChat() {
  // The colours the door had set before the chat (the password entry's, say) come back after
  // it, so that what the door writes next looks as it would have without the chat.
  const ShortString door_colours = LocalTerminalColourText();
  ShowDisplayFile(kChatStartFile);
  for (;;) {
    uint8_t key = DoorReadKey();
    if (ChatEcho(key, last_key_source)) break;
  }
  ShowDisplayFile(kChatEndFile);
  if (door.ansi) DoorWrite(door_colours);
}
