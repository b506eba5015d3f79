#include "runtime/console.h"

#include "comm/timers.h"
#include "platform/machine.h"
#include "rtl/console.h"
#include "rtl/numtext.h"
#include "rtl/system.h"
#include "runtime/ansi_terminal.h"
#include "runtime/door_state.h"

CallerLink caller_link = {};
ConsoleHooks console_hooks = {};
ConsoleSwitches console_switches = {
    /*pipe_codes=*/true,
    /*macro_words=*/true,
    /*colour_codes=*/true,
    /*hot_key_lock=*/false,
};
uint8_t last_key_source = 1;

namespace {

constexpr char kEsc = 27;
constexpr char kBel = 7;
constexpr char kCarrierLostText[] = "No carrier..., Exiting with error level 99.";
constexpr char kClearScreenSequence[] = "\x1b[2J";
constexpr uint8_t kCarrierLostExitCode = 99;
// How many times DoorReadKey looks for the rest of an escape sequence before it takes the ESC
// as a key of its own. The polls do not give time away: a caller's terminal sends the three
// bytes of a cursor key back to back.
constexpr int kEscapePolls = 2000;

// PC colour number 0-7 to the ANSI colour digit (the two orders differ in red and blue).
constexpr char kColourDigits[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};

// The attributes whose foreground sequences make up the built-in theme colours.
constexpr uint8_t kThemeAttributes[kThemeColours] = {7, 9, 15, 1, 14, 11};

ShortString Esc() {
  ShortString s;
  StrAssignChar(s, kEsc);
  StrAppendChar(s, '[');
  return s;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// What one pipe code |NN stands for with ANSI on (nothing for the numbers without a meaning).
ShortString PipeSequence(int n) {
  ShortString s;
  StrClear(s);
  if (n <= 15) {
    s = SgrForeground(uint8_t(n));
    StrAppendChar(s, 'm');
  } else if (n >= 20 && n <= 35) {
    s = SgrForeground(uint8_t(n - 20 + 128));
    StrAppendChar(s, 'm');
  } else if (n >= 40 && n <= 47) {
    s = SgrBackground(uint8_t(n - 40), false);
    StrAppendChar(s, 'm');
  } else if (n >= 51 && n <= 54) {
    s = ThemeColourText(n - 51);
  }
  return s;
}

// What one @X code stands for with ANSI on: g picks the background (0 black with a reset
// first, 8 black and blinking), h the foreground. Keys outside the table give nothing; the
// table only knows upper-case hexadecimal letters.
ShortString ColourCodeSequence(char g, char h) {
  ShortString s;
  StrClear(s);
  if (h >= 'a' && h <= 'f') return s;
  int fg = IsDigit(h) ? h - '0' : h - 'A' + 10;
  int bg = g - '0';
  char d = kColourDigits[fg % 8];
  char b = fg >= 8 ? '1' : '0';
  if (bg == 0) {
    s = Esc();
    StrAppend(s, "0m");
    StrAppend(s, Esc());
    StrAppendChar(s, b);
    StrAppend(s, ";3");
    StrAppendChar(s, d);
    StrAppendChar(s, 'm');
  } else if (bg <= 7) {
    s = Esc();
    if (fg == 15) {
      StrAppend(s, "0;1;4");
    } else {
      StrAppendChar(s, b);
      StrAppend(s, ";3");
      StrAppendChar(s, d);
      StrAppend(s, ";4");
    }
    StrAppendChar(s, kColourDigits[bg]);
    StrAppendChar(s, 'm');
  } else if (bg == 8) {
    s = Esc();
    if (fg >= 9) {
      // 89-8F repeat 81-87 without the bright bit.
      StrAppend(s, "0;3");
      StrAppendChar(s, kColourDigits[fg - 8]);
    } else {
      StrAppendChar(s, b);
      StrAppend(s, ";3");
      StrAppendChar(s, d);
    }
    StrAppendChar(s, 'm');
    StrAppend(s, Esc());
    StrAppend(s, "5m");
  } else {  // g == 9
    if (fg == 0) {
      s = Esc();
      StrAppend(s, "00m");
    } else if (fg <= 4) {
      s = ThemeColourText(fg - 1);
    }
  }
  return s;
}

// The scan shared by both code families: `marker` starts a code of `length` characters when
// `is_code` accepts them; a code is replaced by `sequence` with ANSI on and removed with it off.
// What a replacement puts in is never scanned again.
template <typename IsCode, typename Sequence>
void TranslateCodes(ShortString& text, char marker, int length, IsCode is_code, Sequence sequence) {
  ShortString result;
  StrClear(result);
  int i = 0;
  const int n = text.len;
  while (i < n) {
    int at = i;
    while (at < n && text.chars[at] != marker) ++at;
    StrAppendBytes(result, text.chars + i, at - i);
    if (at >= n) break;
    if (at + length <= n && is_code(text.chars + at)) {
      if (door.ansi) StrAppend(result, sequence(text.chars + at));
      i = at + length;
    } else {
      StrAppendChar(result, marker);
      i = at + 1;
    }
  }
  text = result;
}

// Writes the working text to the caller, byte by byte, unless in local mode.
// One pass of a wait for room to send: gives the time away, after a carrier test (a line that
// goes while the door waits for room, a modem that holds CTS off once its caller has gone,
// would otherwise keep the door here for ever).
void WaitForRoom() {
  if (door.carrier_watch && caller_link.carrier_detect != nullptr &&
      !caller_link.carrier_detect()) {
    CarrierLost();
  }
  ReleaseTimeSlice();
}

// Writes the working text to the caller, unless in local mode. With a block entry in the link
// the text goes to the port in as few pieces as the room there allows: the same bytes in the
// same order as byte by byte, but without a driver call (and, while the line keeps up with
// the door, a transmit interrupt) for every one of them.
void SendToCaller(const ShortString& text) {
  if (door.local_mode) return;
  if (caller_link.write_block == nullptr) {
    for (int i = 0; i < text.len; ++i) SendCallerByte(uint8_t(text.chars[i]));
    return;
  }
  int sent = 0;
  while (sent < text.len) {
    sent += caller_link.write_block(reinterpret_cast<const uint8_t*>(text.chars) + sent,
                                    uint16_t(text.len - sent));
    if (sent < text.len) WaitForRoom();
  }
}

void RemoveBells(ShortString& text) {
  int out = 0;
  for (int i = 0; i < text.len; ++i) {
    if (text.chars[i] != kBel) text.chars[out++] = text.chars[i];
  }
  text.len = uint8_t(out);
}

void WriteTranslated(const ShortString& text, bool line_end) {
  ShortString work = text;
  if (door.carrier_watch && caller_link.carrier_detect != nullptr &&
      !caller_link.carrier_detect()) {
    CarrierLost();
  }
  if (console_switches.pipe_codes && StrPosChar('|', work) != 0) TranslatePipeCodes(work);
  if (console_switches.macro_words && console_hooks.expand_macro_words != nullptr &&
      StrPosChar('@', work) != 0) {
    console_hooks.expand_macro_words(work);
  }
  if (console_switches.colour_codes && StrPosChar('@', work) != 0) TranslateColourCodes(work);
  if (line_end) StrAppend(work, "\r\n");
  SendToCaller(work);
  if (door.quiet) RemoveBells(work);
  LocalTerminalWrite(work);
}

bool LocalKeyWaiting() {
  return KeyPressed();
}

bool CallerKeyWaiting() {
  return !door.local_mode && caller_link.input_ready != nullptr && caller_link.input_ready();
}

}  // namespace

ThemeColour theme_colours[kThemeColours] = {
    {7, {kEsc, '[', '0', ';', '3', '7', 'm'}},
    {9, {kEsc, '[', '0', ';', '1', ';', '3', '4', 'm'}},
    {9, {kEsc, '[', '0', ';', '1', ';', '3', '7', 'm'}},
    {7, {kEsc, '[', '0', ';', '3', '4', 'm'}},
    {9, {kEsc, '[', '0', ';', '1', ';', '3', '3', 'm'}},
    {9, {kEsc, '[', '0', ';', '1', ';', '3', '6', 'm'}},
};

void BuildThemeColours() {
  for (int i = 0; i < kThemeColours; ++i) {
    ShortString s = SgrForeground(kThemeAttributes[i]);
    StrAppendChar(s, 'm');
    SetThemeColour(i, s);
  }
}

ShortString ThemeColourText(int index) {
  ShortString s;
  StrAssignBytes(s, theme_colours[index].chars, theme_colours[index].len);
  return s;
}

void SetThemeColour(int index, const ShortString& text) {
  int n = text.len < kThemeColourMax ? text.len : kThemeColourMax;
  theme_colours[index].len = uint8_t(n);
  for (int i = 0; i < n; ++i) theme_colours[index].chars[i] = text.chars[i];
}

char AnsiColourDigit(uint8_t pc_colour) {
  return kColourDigits[pc_colour & 7];
}

ShortString SgrForeground(uint8_t attribute) {
  ShortString s = Esc();
  int left = attribute;
  if (left >= 128) {
    StrAppend(s, "5;");
    left -= 128;
  } else {
    StrAppend(s, "0;");
  }
  if (left >= 8) {
    StrAppend(s, "1;");
    left -= 8;
  }
  StrAppendChar(s, '3');
  StrAppendChar(s, AnsiColourDigit(uint8_t(left)));
  return s;
}

ShortString SgrBackground(uint8_t colour, bool continued) {
  ShortString s;
  if (continued) {
    StrAssign(s, ";4");
  } else {
    s = Esc();
    StrAppendChar(s, '4');
  }
  StrAppendChar(s, AnsiColourDigit(colour));
  return s;
}

void TranslatePipeCodes(ShortString& text) {
  TranslateCodes(
      text, '|', 3, [](const char* p) { return p[1] >= '0' && p[1] <= '5' && IsDigit(p[2]); },
      [](const char* p) { return PipeSequence((p[1] - '0') * 10 + (p[2] - '0')); });
}

void TranslateColourCodes(ShortString& text) {
  TranslateCodes(
      text, '@', 4,
      [](const char* p) {
        return (p[1] == 'X' || p[1] == 'x') && IsDigit(p[2]) && IsHexDigit(p[3]);
      },
      [](const char* p) { return ColourCodeSequence(p[2], p[3]); });
}

void DoorWrite(const ShortString& text) {
  WriteTranslated(text, false);
}
void DoorWrite(const char* text) {
  WriteTranslated(StrFrom(text), false);
}
void DoorWriteLn(const ShortString& text) {
  WriteTranslated(text, true);
}
void DoorWriteLn(const char* text) {
  WriteTranslated(StrFrom(text), true);
}
void DoorNewLine() {
  DoorWrite("\r\n");
}

void DoorGotoXY(uint8_t column, uint8_t row) {
  ShortString s = Esc();
  StrAppend(s, UIntToText(row));
  StrAppendChar(s, ';');
  StrAppend(s, UIntToText(column));
  StrAppendChar(s, 'H');
  DoorWrite(s);
}

void DoorSetColor(uint8_t foreground, uint8_t background) {
  if (!door.ansi) return;
  ShortString s = SgrForeground(foreground);
  StrAppend(s, SgrBackground(background, true));
  StrAppendChar(s, 'm');
  DoorWrite(s);
}

void DoorSetForeground(uint8_t foreground) {
  if (!door.ansi) return;
  ShortString s = SgrForeground(foreground);
  StrAppendChar(s, 'm');
  DoorWrite(s);
}

void DoorSaveCursor() {
  DoorWrite("\x1b[s");
}
void DoorRestoreCursor() {
  DoorWrite("\x1b[u");
}

void DoorClearScreen() {
  if (!door.local_mode) {
    for (const char* p = kClearScreenSequence; *p != 0; ++p) SendCallerByte(uint8_t(*p));
  }
  ClearWindow();
}

void SendCallerByte(uint8_t c) {
  if (caller_link.write_char == nullptr) return;
  if (caller_link.output_ready != nullptr) {
    while (!caller_link.output_ready()) WaitForRoom();
  }
  caller_link.write_char(c);
}

void SendCallerText(const ShortString& text) {
  SendToCaller(text);
}

void ReleaseTimeSlice() {
  ReleaseIdleTime();
}

void CarrierLost() {
  ConsoleWrite(kCarrierLostText, sizeof kCarrierLostText - 1);
  ConsoleWrite("\r\n", 2);
  Halt(kCarrierLostExitCode);
}

uint8_t LocalKeyCode(uint8_t scan) {
  if (scan == 15) return 143;
  if ((scan >= 16 && scan <= 25) || (scan >= 30 && scan <= 38) || (scan >= 44 && scan <= 50) ||
      (scan >= 59 && scan <= 68) || (scan >= 71 && scan <= 73) || scan == 75 || scan == 77 ||
      (scan >= 79 && scan <= 127)) {
    return uint8_t(scan + 128);
  }
  if (scan >= 128 && scan <= 140) return uint8_t(scan + 6);
  return scan;
}

bool KeyWaiting() {
  return LocalKeyWaiting() || CallerKeyWaiting();
}

uint8_t ReadLocalKey() {
  char c = ReadKey();
  if (c != 0) return uint8_t(c);
  return LocalKeyCode(uint8_t(ReadKey()));
}

uint8_t ReadCallerKey() {
  uint8_t c = caller_link.read_char();
  if (caller_link.comm_status != nullptr && caller_link.comm_status() != 0 &&
      caller_link.purge_input != nullptr) {
    caller_link.purge_input();
  }
  return c;
}

void DoorFlushInput() {
  while (LocalKeyWaiting()) ReadLocalKey();
  if (!door.local_mode && caller_link.purge_input != nullptr) caller_link.purge_input();
}

uint8_t WaitKey() {
  for (;;) {
    uint8_t key = 0;
    last_key_source = 1;
    if (console_hooks.watch_start != nullptr) console_hooks.watch_start();
    bool consumed = false;
    while (!consumed) {
      if (console_hooks.watch_carrier != nullptr) console_hooks.watch_carrier();
      if (LocalKeyWaiting()) {
        key = ReadLocalKey();
        last_key_source = 0;
        if (!console_switches.hot_key_lock && console_hooks.handle_sysop_key != nullptr &&
            console_hooks.handle_sysop_key(key)) {
          // A consumed hot key starts the wait over, inactivity timer included.
          consumed = true;
          continue;
        }
      } else if (CallerKeyWaiting()) {
        key = ReadCallerKey();
      }
      ReleaseTimeSlice();
      if (console_hooks.watch_limits != nullptr) console_hooks.watch_limits();
      // A character 0 from the caller counts as no key.
      if (key != 0) return key;
    }
  }
}

uint8_t DoorReadKey() {
  uint8_t k = WaitKey();
  if (k != kKeyEscape) return k;
  int counter = kEscapePolls;
  for (;;) {
    if (--counter == 0) break;
    if (KeyWaiting()) break;
  }
  if (!KeyWaiting()) return kKeyEscape;
  uint8_t k2 = WaitKey();
  if (k2 != '[') return k2;
  uint8_t k3 = WaitKey();
  switch (UpCase(char(k3))) {
    case 'A':
      return kKeyUp;
    case 'B':
      return kKeyDown;
    case 'C':
      return kKeyRight;
    case 'D':
      return kKeyLeft;
    case 'H':
      return kKeyHome;
    case 'K':
      return kKeyEnd;
    default:
      return k3;
  }
}
