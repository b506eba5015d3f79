#include "runtime/ansi_terminal.h"

#include "rtl/console.h"

namespace {

constexpr uint8_t kBel = 7;
constexpr uint8_t kLf = 10;
constexpr uint8_t kFf = 12;
constexpr uint8_t kEsc = 27;

// The clears work on the screen size of the caller's terminal, not on the local window.
constexpr int kClearColumns = 80;
constexpr int kClearRows = 25;

constexpr uint8_t kBlinkBit = 0x80;
constexpr uint8_t kBrightBit = 0x08;
constexpr uint8_t kForeground = 0x0F;
constexpr uint8_t kBackground = 0x70;

// ANSI colour digit to PC colour number.
const uint8_t kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

struct Terminal {
  AnsiState state;
  uint8_t raw_length;
  uint8_t raw[kAnsiRawMax];  // what came after the ESC, as far as it fits
  AnsiParameters params;
  int slot;  // 1-based slot being filled
  // Kept from one sequence to the next; LocalTerminalReset leaves them and the saved position
  // alone.
  AnsiFlags flags;
  int saved_column;
  int saved_row;
};

Terminal term;

bool IsDigit(uint8_t c) {
  return c >= '0' && c <= '9';
}

// Characters that state 0 hands to the console's character output as they are.
bool IsPlainText(uint8_t c) {
  return c != kEsc && c != kLf && c != kFf && c != kBel;
}

// Exchanges foreground and background: 0x1E becomes 0xE1.
uint8_t SwapHalves(uint8_t attr) {
  return uint8_t((attr << 4) | (attr >> 4));
}

// The characters of the raw sequence as they are, through the console.
void ShowRaw() {
  for (int i = 0; i < term.raw_length; ++i) ConsoleWriteChar(char(term.raw[i]));
}

// A sequence the terminal does not know: its characters as text, except that FF and BEL keep
// their meaning.
void PlayBackRaw() {
  for (int i = 0; i < term.raw_length; ++i) {
    uint8_t c = term.raw[i];
    if (c == kFf) {
      ClearWindow();
    } else if (c == kBel) {
      LocalBeep();
    } else {
      ConsoleWriteChar(char(c));
    }
  }
}

// Cursor moves of the sequences: a column or row below 1 becomes 1, and the cursor position is
// a byte, so larger numbers wrap; the console drops a position outside the window.
void MoveWithin(int column, int row) {
  // Column 0 becomes 1, while 300 becomes 44 (300 - 256).
  if (column < 1) column = 1;
  if (row < 1) row = 1;
  MoveCursor(column & 0xFF, row & 0xFF);
}

// Columns first..last of the row the cursor is on; the cursor is at `first`.
void ClearRowPart(int first, int last) {
  if (last >= kClearColumns) {
    ClearToEndOfLine();
    return;
  }
  for (int c = first; c <= last; ++c) ConsoleWriteChar(' ');
}

// Clears in reading order from the first position to the last, then puts the cursor back. From
// column 10 of row 5 to the screen's end, that is row 5 from column 10 on, rows 6 to 24, and row
// 25.
void ClearRegion(int first_column, int first_row, int last_column, int last_row) {
  int column = CursorColumn();
  int row = CursorRow();
  MoveCursor(first_column, first_row);
  if (last_row > first_row) {
    ClearRowPart(first_column, kClearColumns);
    for (int r = first_row + 1; r < last_row; ++r) {
      MoveCursor(1, r);
      ClearRowPart(1, kClearColumns);
    }
    MoveCursor(1, last_row);
    ClearRowPart(1, last_column);
  } else {
    ClearRowPart(first_column, last_column);
  }
  MoveCursor(column, row);
}

void Execute(uint8_t f) {
  int16_t values[kAnsiSlots];
  bool missing[kAnsiSlots];
  AnsiParameterValues(term.params, f, values, missing);
  int p1 = values[0];
  int p2 = values[1];
  // Only the relative moves, the clears and the save look at where the cursor is.
  int x = 0;
  int y = 0;
  if ((f >= 'A' && f <= 'D') || f == 'J' || f == 'K' || f == 's') {
    x = CursorColumn();
    y = CursorRow();
  }
  switch (f) {
    case 'A':
      MoveWithin(x, y - p1);
      break;
    case 'B':
      MoveWithin(x, y + p1);
      break;
    case 'C':
      MoveWithin(x + p1, y);
      break;
    case 'D':
      MoveWithin(x - p1, y);
      break;
    case 'H':
    case 'f':
      MoveWithin(p2, p1);
      break;
    case 'J':
      if (p1 == 0) {
        ClearRegion(x, y, kClearColumns, kClearRows);
      } else if (p1 == 1) {
        ClearRegion(1, 1, x, y);
      } else if (p1 == 2) {
        ClearWindow();
      }
      break;
    case 'K':
      if (p1 == 0) {
        ClearRegion(x, y, kClearColumns, y);
      } else if (p1 == 1) {
        ClearRegion(1, y, x, y);
      } else if (p1 == 2) {
        ClearRegion(1, y, kClearColumns, y);
      }
      break;
    case 'm':
      for (int i = 0; i < term.slot; ++i)
        text_attr = AnsiApplySgr(text_attr, &term.flags, values[i]);
      break;
    case 's':
      term.saved_column = x;
      term.saved_row = y;
      break;
    case 'u':
      MoveCursor(term.saved_column, term.saved_row);
      break;
    case 'h':
    case 'l':
      break;
    default:
      PlayBackRaw();
  }
}

// A whole control sequence at the start of `bytes` (ESC first, the parser in state 0), when it
// has the plain form of nearly every sequence a BBS sends: ESC, "[", digits and ";" with no two
// ";" in a row, at most five slots of at most five digits, then its final character, all of it
// inside the bytes. It is taken in one scan, with what LocalTerminalPut would do one character
// at a time; the bytes it used, or 0 when the sequence is not of that form (nothing changed).
uint16_t TakeSequence(const char* bytes, uint16_t count) {
  if (count < 3 || bytes[1] != '[') return 0;
  int slot = 0;
  bool after_semicolon = false;
  uint16_t i = 2;
  for (; i < count; ++i) {
    uint8_t c = uint8_t(bytes[i]);
    if (IsDigit(c)) {
      if (term.params.length[slot] == kAnsiDigitsPerSlot) break;
      term.params.digits[slot][term.params.length[slot]++] = char(c);
      after_semicolon = false;
    } else if (c == ';') {
      if (after_semicolon || slot + 1 == kAnsiSlots) break;
      ++slot;
      after_semicolon = true;
    } else {
      if (c == '=' || c == '?') break;
      // The final character.
      term.raw_length = uint8_t(i < kAnsiRawMax ? i : kAnsiRawMax);
      for (int r = 0; r < term.raw_length; ++r) term.raw[r] = uint8_t(bytes[1 + r]);
      term.slot = slot + 1;
      Execute(c);
      LocalTerminalReset();
      return uint16_t(i + 1);
    }
  }
  // Not the plain form, or not complete here: the parameters go back to empty (as they are
  // in state 0) for the character-at-a-time path.
  for (int k = 0; k < kAnsiSlots; ++k) term.params.length[k] = 0;
  return 0;
}

}  // namespace

AnsiStep AnsiTransition(AnsiState state, uint8_t c) {
  switch (state) {
    case kAnsiText:
      if (c == kEsc) return {kAnsiEscape, kAnsiBegin};
      if (c == kLf) return {kAnsiText, kAnsiLineFeed};
      if (c == kFf) return {kAnsiText, kAnsiFormFeed};
      if (c == kBel) return {kAnsiText, kAnsiBell};
      return {kAnsiText, kAnsiDraw};
    case kAnsiEscape:
      if (c == '[') return {kAnsiBracket, kAnsiOpen};
      return {kAnsiText, kAnsiAbort};
    case kAnsiBracket:
    case kAnsiSemicolon:
    case kAnsiNumber:
      if (IsDigit(c)) return {kAnsiNumber, kAnsiDigit};
      // The state stays as it was, so these characters neither start a number nor end the
      // sequence.
      if (c == '=' || c == '?') return {state, kAnsiIgnore};
      if (c == ';') {
        // Two semicolons in a row abort the sequence, but one right after the bracket is accepted
        // and leaves the first slot empty.
        if (state == kAnsiSemicolon) return {kAnsiText, kAnsiAbort};
        return {kAnsiSemicolon, kAnsiNextSlot};
      }
      // Any other byte counts as the final one, even a control character; this is how FF or BEL
      // can reach PlayBackRaw.
      return {kAnsiText, kAnsiExecute};
  }
  return {kAnsiText, kAnsiDraw};
}

void AnsiParameterValues(const AnsiParameters& params, uint8_t final_char,
                         int16_t values[kAnsiSlots], bool missing[kAnsiSlots]) {
  for (int i = 0; i < kAnsiSlots; ++i) {
    missing[i] = params.length[i] == 0;
    if (missing[i]) {
      values[i] = 1;
      continue;
    }
    uint32_t v = 0;
    for (int d = 0; d < params.length[i]; ++d) v = v * 10 + uint32_t(params.digits[i][d] - '0');
    // Five digits can exceed 16 bits: 65537 becomes 1, and 40000 becomes -25536.
    values[i] = int16_t(uint16_t(v));
  }
  // Only a missing value is changed here; an explicit 0 keeps its own meaning of clearing from the
  // cursor on.
  if (missing[0] && (final_char == 'J' || final_char == 'K')) values[0] = 2;
  if (values[0] == 0 && final_char >= 'A' && final_char <= 'D') values[0] = 1;
}

uint8_t AnsiApplySgr(uint8_t attr, AnsiFlags* flags, int16_t p) {
  // Colours are set on the unreversed attribute. With reverse on, 0x70 turns back into 0x07,
  // parameter 31 makes it 0x04, and the second swap gives 0x40.
  if (flags->reverse) attr = SwapHalves(attr);
  if (p == 0) {
    attr = 0x07;
    flags->bold = flags->blink = flags->reverse = false;
  } else if (p == 1 || p == 4) {
    flags->bold = true;
  } else if (p == 5 || p == 6) {
    flags->blink = true;
  } else if (p == 7) {
    flags->reverse = true;
  } else if (p == 8) {
    attr = 0;
  } else if (p == 27) {
    flags->reverse = false;
  } else if (p >= 30 && p <= 37) {
    // This drops the bright bit, as the background case drops the blink bit; the flags put them
    // back below, so bold and blink outlast a colour change.
    attr = uint8_t((attr & (kBlinkBit | kBackground)) | kPcColour[p - 30]);
  } else if (p >= 40 && p <= 47) {
    attr = uint8_t((attr & kForeground) | (kPcColour[p - 40] << 4));
  }
  if (flags->reverse) attr = SwapHalves(attr);
  if (flags->bold) attr |= kBrightBit;
  if (flags->blink) attr |= kBlinkBit;
  return attr;
}

void LocalTerminalPut(uint8_t c) {
  // Stored before the action runs, so the raw copy includes the current byte when it is shown.
  // Beyond kAnsiRawMax bytes the rest is not kept.
  if (term.raw_length < kAnsiRawMax) term.raw[term.raw_length++] = c;
  AnsiStep step = AnsiTransition(term.state, c);
  term.state = step.next;
  switch (step.action) {
    case kAnsiDraw:
      ConsoleWriteChar(char(c));
      term.raw_length = 0;
      break;
    case kAnsiLineFeed: {
      uint8_t attr = text_attr;
      // Attribute 0x1F becomes 0x0F for the line feed alone and is restored right after.
      text_attr = uint8_t(attr & kForeground);
      ConsoleWriteChar(char(c));
      text_attr = attr;
      term.raw_length = 0;
      break;
    }
    case kAnsiFormFeed:
      ClearWindow();
      term.raw_length = 0;
      break;
    case kAnsiBell:
      LocalBeep();
      term.raw_length = 0;
      break;
    case kAnsiBegin:
      // Drops the ESC just stored, so a sequence shown as text starts with the character after it.
      term.raw_length = 0;
      break;
    case kAnsiOpen:
    case kAnsiIgnore:
      break;
    case kAnsiDigit: {
      int i = term.slot - 1;
      // A sixth digit is left out of the value without ending the sequence.
      if (term.params.length[i] < kAnsiDigitsPerSlot) {
        term.params.digits[i][term.params.length[i]++] = char(c);
      }
      break;
    }
    case kAnsiNextSlot:
      // The reset is needed here: the state is already kAnsiSemicolon, and slot 6 would lie
      // outside the arrays.
      if (++term.slot > kAnsiSlots) {
        ShowRaw();
        LocalTerminalReset();
      }
      break;
    case kAnsiAbort:
      ShowRaw();
      LocalTerminalReset();
      break;
    case kAnsiExecute:
      Execute(c);
      LocalTerminalReset();
      break;
  }
}

void LocalTerminalWriteBytes(const char* bytes, uint16_t count) {
  // What the characters one by one would draw, but a run of plain text goes to the console as
  // one write, a plain control sequence is parsed in one scan, and the hardware cursor is
  // placed once, at the end.
  ConsoleHoldCursor();
  uint16_t i = 0;
  while (i < count) {
    if (term.state == kAnsiText && IsPlainText(uint8_t(bytes[i]))) {
      uint16_t start = i;
      while (i < count && IsPlainText(uint8_t(bytes[i]))) ++i;
      ConsoleWrite(bytes + start, uint16_t(i - start));
      term.raw_length = 0;
      continue;
    }
    if (term.state == kAnsiText && uint8_t(bytes[i]) == kEsc) {
      uint16_t used = TakeSequence(bytes + i, uint16_t(count - i));
      if (used != 0) {
        i = uint16_t(i + used);
        continue;
      }
    }
    LocalTerminalPut(uint8_t(bytes[i++]));
  }
  ConsoleReleaseCursor();
}

void LocalTerminalWrite(const ShortString& text) {
  LocalTerminalWriteBytes(text.chars, text.len);
}

void LocalTerminalReset() {
  term.state = kAnsiText;
  term.raw_length = 0;
  for (int i = 0; i < kAnsiSlots; ++i) term.params.length[i] = 0;
  term.slot = 1;
}

// Returns only after both delays, so bytes behind a BEL are drawn a quarter of a second later.
void LocalBeep() {
  Sound(400);
  Delay(150);
  Sound(300);
  Delay(100);
  NoSound();
}

void LocalTerminalStart() {
  term.flags = AnsiFlags{false, false, false};
  term.saved_column = 1;
  term.saved_row = 1;
  LocalTerminalReset();
}

AnsiState LocalTerminalState() {
  return term.state;
}

AnsiFlags LocalTerminalFlags() {
  return term.flags;
}

ShortString LocalTerminalColourText() {
  const AnsiFlags f = term.flags;
  // The colours as the sequences set them: a reversed attribute holds them swapped, and the
  // bright and blink bits come from the flags.
  const uint8_t set = f.reverse ? SwapHalves(text_attr) : text_attr;
  ShortString s;
  StrAssignChar(s, char(kEsc));
  StrAppend(s, "[0;3");
  StrAppendChar(s, char('0' + kPcColour[set & 7]));
  StrAppend(s, ";4");
  StrAppendChar(s, char('0' + kPcColour[(set >> 4) & 7]));
  StrAppendChar(s, 'm');
  if (!f.bold && !f.blink && !f.reverse) return s;
  // A second sequence, as the first holds the most parameters one may have. Reverse comes
  // first, so that the bright and blink bits land where the flags put them.
  StrAppendChar(s, char(kEsc));
  StrAppendChar(s, '[');
  bool first = true;
  auto add = [&](bool on, char p) {
    if (!on) return;
    if (!first) StrAppendChar(s, ';');
    StrAppendChar(s, p);
    first = false;
  };
  add(f.reverse, '7');
  add(f.bold, '1');
  add(f.blink, '5');
  StrAppendChar(s, 'm');
  return s;
}
