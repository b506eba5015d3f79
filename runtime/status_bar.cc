#include "runtime/status_bar.h"

#include "platform/bios.h"
#include "rtl/console.h"
#include "runtime/call_watch.h"
#include "runtime/door_state.h"
#include "runtime/host_records.h"
#include "runtime/local_screen.h"

namespace {

constexpr BarSettings kBarSettingsAtStart = {
    /*text_colour=*/0,
    /*highlight_colour=*/4,
    /*background=*/15,
    /*about_text=*/{},
};

constexpr int kBarColumns = 80;
constexpr int kFirstWindowRow = 3;
constexpr char kToggle = '^';
constexpr char kRule = char(196);
constexpr uint8_t kColourTextMode = 3;
constexpr uint8_t kMonochromeTextMode = 7;

// The door's cursor (window-relative) and text attribute, kept while the bar is written.
struct SavedCursor {
  int column, row;
  uint8_t attr;
};

SavedCursor SaveCursor() {
  return SavedCursor{CursorColumn(), CursorRow(), text_attr};
}

void RestoreCursor(const SavedCursor& saved) {
  MoveCursor(saved.column, saved.row);
  text_attr = saved.attr;
  RestoreCursorShape();
}

struct Window {
  int left, top, right, bottom;
};

Window CurrentWindow() {
  return Window{WindowLeft(), WindowTop(), WindowRight(), WindowBottom()};
}

int BarWidth() {
  return ScreenColumns() < kBarColumns ? ScreenColumns() : kBarColumns;
}

// The console acts on these instead of drawing them; in a caller's text (a damaged record) they
// show as blanks, so that nothing a record holds can move the bar's output or beep.
char Shown(char c) {
  return (c == 7 || c == 8 || c == 10 || c == 13) ? ' ' : c;
}

void SetBarColours(uint8_t colour) {
  SetTextColor(colour);
  SetTextBackground(bar_settings.background);
}

// Writes `text` at a screen position of the bar's rows in the current attribute, cut at the
// bar's last column; with `toggles` a "^" flips the colours instead of being written, and the
// rest of the row is cleared after the text. The text window is widened to the screen's top for
// the write and put back afterwards; the caller keeps and restores the cursor.
void WriteBarText(int column, int row, const ShortString& text, bool toggles) {
  const Window window = CurrentWindow();
  SetWindow(1, 1, ScreenColumns(), window.bottom);
  MoveCursor(column, row);
  const int width = BarWidth();
  // Written in runs of one colour: one console write (one cursor read and placement) per run
  // rather than per character.
  char run[kBarColumns];
  int run_length = 0;
  auto flush = [&] {
    if (run_length > 0) ConsoleWrite(run, uint16_t(run_length));
    run_length = 0;
  };
  for (int i = 0; i < text.len; ++i) {
    char c = text.chars[i];
    if (toggles && c == kToggle) {
      flush();
      bar_state.highlight = !bar_state.highlight;
      SetTextColor(bar_state.highlight ? bar_settings.highlight_colour : bar_settings.text_colour);
      continue;
    }
    if (column > width) continue;  // past the row's end: only the toggles still count
    run[run_length++] = Shown(c);
    ++column;
  }
  flush();
  if (toggles && column <= width) {
    MoveCursor(column, row);
    ClearToEndOfLine();
  }
  SetWindow(window.left, window.top, window.right, window.bottom);
}

ShortString Padded(TextField field, int width) {
  return PadText(ReadText(field), width, ' ');
}

// Appends pieces in order: a plain literal, or a value between "^" marks.
void Add(ShortString& line, const char* literal) {
  StrAppend(line, literal);
}
void Add(ShortString& line, const ShortString& value) {
  StrAppend(line, value);
}

void Page1(ShortString& l1, ShortString& l2) {
  Add(l1, " User [^");
  Add(l1, Padded(caller::kUserName, 30));
  Add(l1, "^][^");
  Add(l1, Padded(caller::kLocation, 30));
  Add(l1, "^]  Vip [ ]");
  Add(l2, " Comment [^");
  Add(l2, Padded(caller::kSysopComment, 45));
  Add(l2, "^]  Help F5-F8   Chat [ ]");
}

int32_t Megabytes(LongField field) {
  return ReadLong(field) / 1000000;
}

void Page2(ShortString& l1, ShortString& l2) {
  Add(l1, " LvL [^");
  Add(l1, NumberText(ReadWord(caller::kSecurityLevel), 3));
  Add(l1, "^] UL(#/Mb) [^");
  Add(l1, NumberText(ReadWord(caller::kUploads), 5));
  Add(l1, "^/^");
  Add(l1, NumberText(Megabytes(caller::kBytesUploaded), 5));
  Add(l1, "^] Posted  [^");
  Add(l1, NumberText(ReadWord(caller::kMessagesPosted), 5));
  Add(l1, "^] Calls [^");
  Add(l1, NumberText(ReadWord(caller::kCalls), 5));
  Add(l1, "^]");
  Add(l2, " Min [^");
  Add(l2, NumberText(MinutesLeft(), 3));
  Add(l2, "^] DL(#/Mb) [^");
  Add(l2, NumberText(ReadWord(caller::kDownloads), 5));
  Add(l2, "^/^");
  Add(l2, NumberText(Megabytes(caller::kBytesDownloaded), 5));
  Add(l2, "^] Recived [^");
  Add(l2, NumberText(ReadWord(caller::kMessagesReceived), 5));
  Add(l2, "^] Kill User [ ]");
}

void Page3(ShortString& l1, ShortString& l2) {
  Add(l1, " UL Week [^");
  Add(l1, NumberText(ReadLong(caller::kUploadsThisWeek), 11));
  Add(l1, "^]      UL Month [^");
  Add(l1, NumberText(ReadLong(caller::kUploadsThisMonth), 11));
  Add(l1, "^]      Byte Cred [^");
  Add(l1, NumberText(ReadLong(caller::kByteCredit), 11));
  Add(l1, "^]");
  Add(l2, " DL Week [^");
  Add(l2, NumberText(ReadLong(caller::kDownloadsThisWeek), 11));
  Add(l2, "^]      DL Month [^");
  Add(l2, NumberText(ReadLong(caller::kDownloadsThisMonth), 11));
  Add(l2, "^]      File Cred [^");
  Add(l2, NumberText(ReadInt(caller::kFileCredit), 11));
  Add(l2, "^]");
}

void Page4(ShortString& l1, ShortString& l2) {
  Add(l1, " Baud rate  [^");
  Add(l1, NumberText(ReadLong(caller::kConnectRate), 5));
  Add(l1, "^] Top UL CPS [^");
  Add(l1, NumberText(ReadWord(caller::kBestUploadCps), 4));
  Add(l1, "^] Lastdate [^");
  Add(l1, ReadText(caller::kLastCallDate));
  Add(l1, "^] First date [^");
  Add(l1, ReadText(caller::kFirstCallDate));
  Add(l1, "^]");
  Add(l2, " Lock rate [^");
  Add(l2, NumberText(ReadLong(caller::kPortRate), 6));
  Add(l2, "^] Top DL CPS [^");
  Add(l2, NumberText(ReadWord(caller::kBestDownloadCps), 4));
  Add(l2, "^] Lasttime [^");
  Add(l2, ReadText(caller::kLastCallTime));
  Add(l2, "^] Birthdate  [^");
  Add(l2, ReadText(caller::kBirthDate));
  Add(l2, "^]");
}

// The help pages and the about page's second line, as written (the arrows are code page 437
// characters 24-27, the rules character 196).
const char* const kHelpLines[4][2] = {
    {" Alt: [^C^]hat    Send [^G^]arbage    [^H^]ang Up    [^Q^]uit Door    Clean [^S^]creen",
     "      [^T^]ype File    [^Z^]end File  [^J^]ump 2 Dos [^L^]ockout"},
    {" Shift: [^\x18^] Inc Time 1 Min    [^\x1a^] Inc Time 5 Min    To Inc Acx 5 [^Page Up^]",
     "        [^\x19^] Dec Time 1 Min    [^\x1b^] Dec Time 5 Min    To Dec Acx 5 [^Page Down^]"},
    {" Shift: [^Insert^] Toggle Vip  User    [^Home^] Will Send Bell To Wpke User Up ;)",
     "        [^Delete^] Toggle Kill User    [^End^]  Toggle 25/43/50 Screen Lines Mode"},
    {" [^F1^]..[^F4^] Information  [^F5^] Help: Alt Keys  [^F6^] Help: Arrow/PgUp/PgDn Keys",
     " [^F7^] Help: Ins/Home/Del/End Keys  [^F9^] About Door  [^F10^] Removes The Bar"},
};

void Page9(ShortString& l1, ShortString& l2) {
  l1 = bar_settings.about_text;
  StrTruncate(l1, kAboutTextMax);
  Add(l2, " ");
  StrAppend(l2, StrRepeat(kRule, 2));
  Add(l2, "^[^ Using ^Torvan^ Version 2.66 - Your Ticket To Ride! ^]^");
  StrAppend(l2, StrRepeat(kRule, 2));
}

void WriteMarks(uint8_t page) {
  const uint8_t bg = bar_settings.background;
  ShortString mark;
  StrAssignChar(mark, kBarMark);
  if (page == 1) {
    if (ReadFlag(caller::kVipFlag)) WriteBarField(kVipMarkColour, bg, kVipMarkColumn, 1, mark);
    if (ReadFlag(caller::kChatFlag)) WriteBarField(kFlagMarkColour, bg, kChatMarkColumn, 2, mark);
  } else if (page == 2) {
    if (ReadFlag(caller::kKillFlag)) WriteBarField(kFlagMarkColour, bg, kKillMarkColumn, 2, mark);
  }
}

// What a monochrome screen can show of a field's colours.
void MonochromeColours(uint8_t* colour, uint8_t* background) {
  if (*background == 7) {
    *colour = *colour > 128 ? 128 : 0;
    return;
  }
  *background = 0;
  uint8_t c = *colour;
  if (c <= 6) {
    *colour = 7;
  } else if (c >= 8 && c <= 14) {
    *colour = 15;
  } else if (c >= 128 && c <= 134) {
    *colour = 135;
  } else if (c >= 136 && c <= 142) {
    *colour = 143;
  }
}

}  // namespace

BarSettings bar_settings = kBarSettingsAtStart;
BarState bar_state = {};

namespace {

// What the rows that a prompt borrows showed: a page of the bar, or the bar's rows at all.
struct BorrowedRows {
  bool page_shown;
  bool bar_shown;
};
BorrowedRows borrowed = {};

}  // namespace

void BarSettingsReset() {
  bar_settings = kBarSettingsAtStart;
}

void BarPageLines(uint8_t page, ShortString& line1, ShortString& line2) {
  StrClear(line1);
  StrClear(line2);
  switch (page) {
    case 1:
      Page1(line1, line2);
      break;
    case 2:
      Page2(line1, line2);
      break;
    case 3:
      Page3(line1, line2);
      break;
    case 4:
      Page4(line1, line2);
      break;
    case 5:
    case 6:
    case 7:
    case 8:
      StrAssign(line1, kHelpLines[page - 5][0]);
      StrAssign(line2, kHelpLines[page - 5][1]);
      break;
    case 9:
      Page9(line1, line2);
      break;
    default:
      break;
  }
}

void DrawBarLines(const ShortString& line1, const ShortString& line2) {
  SavedCursor saved = SaveCursor();
  HideCursor();
  SetBarColours(bar_settings.text_colour);
  WriteBarText(1, 1, line1, true);
  WriteBarText(1, 2, line2, true);
  if (!bar_state.shown) {
    SetWindow(1, kFirstWindowRow, BarWidth(), WindowBottom());
    // The cursor keeps its place on the screen; one that stood in the rows the bar now takes
    // goes to the window's first row, in its column.
    saved.row -= 2;
    if (saved.row < 1) saved.row = 1;
  }
  bar_state.shown = true;
  RestoreCursor(saved);
}

void ShowBarPage(uint8_t page) {
  if (page >= 1 && page <= kBarPages) {
    ShortString line1, line2;
    BarPageLines(page, line1, line2);
    DrawBarLines(line1, line2);
    bar_state.current_page = page;
    WriteMarks(page);
  } else if (page == kRemoveBarPage) {
    RemoveBar();
  }
}

void WriteBarField(uint8_t colour, uint8_t background, int column, int row,
                   const ShortString& text) {
  if (row < 1 || row > 2 || column < 1 || column > kBarColumns) return;
  if (door.monochrome) MonochromeColours(&colour, &background);
  const SavedCursor saved = SaveCursor();
  HideCursor();
  SetTextColor(colour);
  SetTextBackground(background);
  WriteBarText(column, row, text, false);
  RestoreCursor(saved);
}

void RemoveBar() {
  if (!bar_state.shown) return;
  SavedCursor saved = SaveCursor();
  HideCursor();
  SetWindow(1, 1, BarWidth(), WindowBottom());
  for (int row = 1; row <= 2; ++row) {
    MoveCursor(1, row);
    ClearToEndOfLine();
  }
  saved.row += 2;
  bar_state.shown = false;
  MoveCursor(saved.column, saved.row);
  RestoreCursorShape();
}

void ToggleScreenLines() {
  const uint8_t attr = text_attr;
  if (BiosEgaPresent() && !bar_state.tall) {
    SetTextMode(kColourTextMode | kFont8x8);
    bar_state.tall = true;
  } else {
    SetTextMode(door.monochrome ? kMonochromeTextMode : kColourTextMode);
    bar_state.tall = false;
  }
  text_attr = attr;
  // The mode change gave the window the whole new screen.
  if (bar_state.shown) {
    SetWindow(1, kFirstWindowRow, BarWidth(), ScreenRows());
    ShowBarPage(bar_state.current_page);
  }
}

void WriteInBarColour(uint8_t colour, int column, int row, const ShortString& text) {
  if (row < 1 || row > 2 || column < 1 || column > kBarColumns) return;
  const SavedCursor saved = SaveCursor();
  HideCursor();
  SetBarColours(colour);
  WriteBarText(column, row, text, false);
  RestoreCursor(saved);
}

void BorrowBarRows(const ShortString& line1, const ShortString& line2) {
  borrowed.page_shown = bar_state.shown && bar_state.current_page != 0;
  borrowed.bar_shown = bar_state.shown;
  // Rows that show no page of the bar (the caller's screen while the bar is hidden, or a note
  // of the door's own) are kept, with the cursor and the colour, to be put back as they were.
  if (!borrowed.page_shown) SaveScreen();
  DrawBarLines(line1, line2);
}

void ReturnBarRows() {
  if (borrowed.page_shown) {
    ShowBarPage(bar_state.current_page);
    return;
  }
  // Rows that were the text window's go back to it, whether or not a page was ever shown, so
  // that the local screen keeps mirroring the caller's row for row.
  if (!borrowed.bar_shown) {
    SetWindow(1, 1, BarWidth(), WindowBottom());
    bar_state.shown = false;
  }
  RestoreScreen();
  RestoreCursorShape();
}

void UseMonochromeBarColours() {
  bar_settings.background = 15;
  bar_settings.text_colour = 0;
  bar_settings.highlight_colour = 0;
}

void StatusBarStart() {
  bar_state = BarState{};
  borrowed = BorrowedRows{};
  // A sysop who works in 43/50 lines starts the door in them: the first switch goes to 25.
  bar_state.tall = (CurrentTextMode() & kFont8x8) != 0;
}
