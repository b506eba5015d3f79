#include "runtime/sysop_chat.h"

#include "runtime/console.h"
#include "runtime/sysop_actions.h"

const char kChatStartFile[] = "CHATSTART";
const char kChatEndFile[] = "CHATEND";

namespace {

// Back one column and blank it; the backspace character that follows moves back again.
constexpr char kRubOut[] = "\x1b[1D ";
constexpr uint8_t kLocalSource = 0;

}  // namespace

bool ChatEcho(uint8_t key, uint8_t source) {
  if (key == kKeyBackspace) DoorWrite(kRubOut);
  if (key == kKeyEnter) DoorNewLine();
  ShortString echo = ThemeColourText(source == kLocalSource ? kSysopChatColour : kCallerChatColour);
  StrAppendChar(echo, char(key));
  DoorWrite(echo);
  return key == kKeyEscape;
}

void SysopChat() {
  ShowDisplayFile(kChatStartFile);
  for (;;) {
    uint8_t key = DoorReadKey();
    if (ChatEcho(key, last_key_source)) break;
  }
  ShowDisplayFile(kChatEndFile);
}
