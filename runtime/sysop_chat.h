// Chat between the sysop and the caller (Alt+C): every key of either side is echoed to both
// screens in that side's colour (the BBS's two chat colours, or yellow for the sysop and cyan for
// the caller when its configuration was not read), until either side types Escape. That Escape
// is not echoed (alone, it would start an escape sequence on both screens), and a caller with
// ANSI gets the colours back that the door had set before the chat.
//
// Keys come through the console's key wait, so the call watch keeps running and the sysop's hot
// keys act at once during chat: F2 redraws the bar, Alt+H ends the door, and Alt+C starts an
// inner chat that ends with its own Escape.
#pragma once

#include <stdint.h>

// The BBS's display files shown before and after a chat.
extern const char kChatStartFile[];
extern const char kChatEndFile[];

void SysopChat();

// What the chat writes for one key and its source (0 the local keyboard, 1 the caller), through
// DoorWrite: for Backspace first ESC[1D and a blank, for Enter first a line end, then the side's
// colour and the key's character. True, with nothing written, when the key ends the chat
// (Escape).
bool ChatEcho(uint8_t key, uint8_t source);
