/*
 * Lets the sysop type a file name in the borrowed bar rows, then shows that file to the caller or
 * sends it by ZMODEM. FileSendStart puts the two prompts into the hot-key slots, and each prompt
 * goes on only with a name that FileExists accepts. SendFile hooks this code into the sender for
 * the length of one send: the status callback draws the window, the step hook gives time away and
 * the abort check watches the carrier and the keyboard. The hooks are not handed the title or the
 * ZMODEM record, so both are kept in variables here that must be set before ZmodemSend runs.
 */
#include "runtime/file_send.h"

#include "comm/comm_utils.h"
#include "comm/port.h"
#include "comm/timers.h"
#include "rtl/console.h"
#include "runtime/console.h"
#include "runtime/door_state.h"
#include "runtime/hot_keys.h"
#include "runtime/local_screen.h"
#include "runtime/remote_port.h"
#include "runtime/status_bar.h"
#include "runtime/text_display.h"
#include "transfer/zmodem.h"

const char kSendFileTitle[] = "[ ^Enter path & filename of the file to send, Esc=Quit ^]";
const char kTypeFileTitle[] = "[ ^Enter path + filename to display or Esc to quit^ ]";
const char kTransferTitle[] = "DownLoading";

TransferWindowState transfer_window;

namespace {

constexpr char kLine = char(196);
constexpr char kShade = char(177);
constexpr char kBlock = char(219);
constexpr char kEntryDot = char(250);
constexpr int kEntryColumn = 3;
constexpr int kEntryRow = 2;
constexpr uint8_t kFirstEntryKey = 32;
constexpr uint8_t kLastEntryKey = 154;
constexpr int kProgressColumn = 4;
constexpr int kProgressRow = 8;
constexpr int kProgressWidth = 74;
// The rate of the PC's timer tick, so 182 ticks are ten seconds.
constexpr double kTicksPerSecond = 18.2;

ShortString transfer_title;
bool window_highlight;
ZmodemRecord* sending;

// The background goes into bits 4 to 6 and is masked to 0-7, so bit 7 stays clear whatever the
// settings hold. Background 1 with colour 15 gives 31.
uint8_t Attribute(uint8_t colour) {
  return uint8_t(((bar_settings.background & 7) << 4) | (colour & 15));
}
void TextColour() {
  text_attr = Attribute(bar_settings.text_colour);
}
void HighlightColour() {
  text_attr = Attribute(bar_settings.highlight_colour);
}

void WriteAt(int column, int row, const ShortString& text) {
  MoveCursor(column, row);
  ConsoleWriteText(text);
}

// The width counts the start text too: every row built with this ends at column 79.
ShortString Filled(const char* start, char fill, int width) {
  return PadText(StrFrom(start), width, fill);
}

// The clear comes after the line break, so it empties the row below, ready for a label row that
// does not fill its line.
void WindowRow(const ShortString& text) {
  ConsoleWriteText(text);
  ConsoleWriteChar('\r');
  ConsoleWriteChar('\n');
  ClearToEndOfLine();
}

// UpdateWindow writes at fixed positions that depend on the rows drawn here: the name in row 2,
// the figures in rows 4 to 6, the bar in row 8. A row added or taken out moves them all. The saved
// screen and the hidden cursor are put back by the ending call of TransferWindowCallback.
void DrawWindow() {
  window_highlight = false;
  SaveScreen();
  HideCursor();
  TextColour();
  MoveCursor(1, 1);
  // With the 11 letters of the title the line is padded to 65, and "[", the title and "]-" bring
  // it to 79.
  ShortString first = Filled(" ", kLine, 76 - transfer_title.len);
  StrAppend(first, "[");
  StrAppend(first, transfer_title);
  StrAppend(first, "]-");
  WindowRow(first);
  WindowRow(StrFrom(" FileName-:"));
  WindowRow(Filled(" ", kLine, 79));
  WindowRow(
      StrFrom(" Estimated-Time\xC4:       FileSize\xC4\xC4--:         Bytes   "
              "TroughPut\xC4\xC4--:      CPS"));
  WindowRow(
      StrFrom(" Elapsed-Time\xC4--:       Transferred-:         Bytes   "
              "Efficiency\xC4--:      %"));
  WindowRow(
      StrFrom(" Remaining-Time-:       Remaining\xC4--:         Bytes   "
              "Total-Errors-:      #"));
  ShortString top = Filled(" \xDA", kLine, 78);
  StrAppendChar(top, char(191));
  WindowRow(top);
  // Three characters of frame and then shade up to column 77: the 74 columns from column 4 that
  // kProgressColumn and kProgressWidth name.
  ShortString bar = Filled(" \xB3 ", kShade, 77);
  StrAppend(bar, " \xB3");
  WindowRow(bar);
  ShortString bottom = Filled(" \xC0", kLine, 78);
  StrAppendChar(bottom, char(217));
  WindowRow(bottom);
  const char* last =
      " \xC4\xC4\xC4\xC4\xC4\xC4\xC4[^Torvan^ V2.66 INTERNAL Z-MODEM TRANSFER WINDOW]"
      "\xC4\xC4\xC4\xC4\xC4\xC4\xC4 ";
  // A ^ is not printed but switches between the two colours. No line break follows this last row.
  for (const char* p = last; *p != 0; ++p) {
    if (*p == '^') {
      window_highlight = !window_highlight;
      if (window_highlight) {
        HighlightColour();
      } else {
        TextColour();
      }
      continue;
    }
    ConsoleWriteChar(*p);
  }
  HighlightColour();
}

// Adding 0.5 before the cut to whole seconds rounds to the nearest: 10000 bytes at 1440 a second
// are 6.94 seconds and read "  0:07".
ShortString EstimateText(uint32_t bytes, double rate) {
  if (rate <= 0) return StrFrom("  -:--");
  return WindowTimeText(int32_t(bytes / rate + 0.5));
}

void UpdateWindow(TransferRecord* t) {
  uint32_t size = TransferFileSize(t);
  // Remaining from the same reading of Transferred (TransferBytesLeft reads the port again, and
  // the two would not add up while the line drains).
  uint32_t done = TransferBytesDone(t);
  // Both counts are unsigned, so a count past the size must give 0 here, not a huge number.
  uint32_t left = done < size ? size - done : 0;
  int32_t ticks = TransferElapsedTicks(t);
  uint32_t start = TransferStartOffset(t);
  int32_t baud = t->port->baud;
  HighlightColour();
  ShortString name = StrFrom(" ");
  StrAppend(name, TransferFileName(t));
  // The field runs from column 12 to the end of the row.
  WriteAt(12, 2, PadText(name, 68, ' '));
  WriteAt(18, 5, WindowTimeText(TicksToSeconds(ticks)));
  WriteAt(38, 4, NumberText(int32_t(size), 8));
  WriteAt(38, 5, NumberText(int32_t(done), 8));
  WriteAt(38, 6, NumberText(int32_t(left), 8));
  // Bytes before the start offset are left out, so a transfer that begins in mid-file does not
  // look too fast. From offset 2000 to 20200 in 364 ticks is 18200 bytes in 20 seconds, 910 a
  // second; at 9600 baud the efficiency is then about 94.8 percent.
  transfer_window.throughput =
      ticks > 0 && done > start ? double(done - start) / (ticks / kTicksPerSecond) : 0;
  WriteAt(69, 4, NumberText(int32_t(transfer_window.throughput), 5));
  // Against the characters the line can carry (baud / 10 with start and stop bits).
  double efficiency = baud > 0 ? transfer_window.throughput * 1000.0 / baud : 0;
  WriteAt(69, 5, RealText(efficiency, 5, 0));
  WriteAt(69, 6, NumberText(TransferErrors(t), 5));
  double rate = transfer_window.throughput > 0 ? transfer_window.throughput
                : baud > 0                     ? baud / 10.0
                                               : 0;
  WriteAt(18, 4, EstimateText(size > start ? size - start : 0, rate));
  WriteAt(18, 6, EstimateText(left, rate));
  // Blocks are only ever painted over the shade, so a count that falls back, in a new send or when
  // data is repeated, needs the whole bar shaded again first.
  if (done == 0 || done < transfer_window.last_transferred) {
    TextColour();
    WriteAt(kProgressColumn, kProgressRow, StrRepeat(kShade, kProgressWidth));
    HighlightColour();
  }
  transfer_window.last_transferred = done;
  // Worked from the bytes left, which cannot fall below 0, so the bar stops at full width. With
  // 500 of 1000 bytes left the fraction is 0.5 and 37 blocks are drawn; a file of size 0 draws
  // none.
  double fraction = size > 0 ? 1.0 - double(left) / size : 0;
  int filled = int(fraction * kProgressWidth);
  if (filled > kProgressWidth) filled = kProgressWidth;
  if (filled > 0) WriteAt(kProgressColumn, kProgressRow, StrRepeat(kBlock, filled));
}

// Between the sender's steps: time back to a multitasker while the sender waits.
void SendStepHook(TransferRecord*) {
  // `sending` is set only around ZmodemSend; at any other time the hook does nothing.
  if (sending != nullptr && sending->last_step_busy) ReleaseTimeSlice();
}

}  // namespace

// A negative time counts as 0. 125 seconds give "  2:05".
ShortString WindowTimeText(int32_t seconds) {
  if (seconds < 0) seconds = 0;
  ShortString s = NumberText(seconds / 60, 3);
  StrAppendChar(s, ':');
  StrAppend(s, TwoDigits(int(seconds % 60)));
  return s;
}

// Edits the name in place: each accepted key changes `entry` and redraws just one column. The
// cursor and the colour are noted after the rows are borrowed and put back before they are
// returned, so the two steps stay nested.
ShortString ReadFileEntry(const char* title) {
  ShortString line1 = StrFrom(" ");
  StrAppend(line1, CenterText(StrFrom(title), 80, kLine));
  ShortString line2 = StrFrom(" [^");
  StrAppend(line2, StrRepeat(kEntryDot, kFileEntryMax));
  StrAppend(line2, "^]");
  BorrowBarRows(line1, line2);
  int column = CursorColumn();
  int row = CursorRow();
  uint8_t attribute = text_attr;
  HighlightColour();
  PlaceCursor(kEntryColumn, kEntryRow);
  ShortString entry;
  StrClear(entry);
  for (;;) {
    // The sysop may take his time over the name: the wait gives it away meanwhile.
    while (!KeyPressed()) ReleaseTimeSlice();
    uint8_t key = uint8_t(ReadKey());
    // An extended key (an arrow, a function key) is a 0 and then its scan code: both are
    // dropped, or Up would add an "H" to the name.
    if (key == 0) {
      ReadKey();
      continue;
    }
    if (key == 13) break;
    if (key == 27) {
      StrClear(entry);
      break;
    }
    if (key == 8) {
      // Backspace on an empty name does nothing; without this the length would wrap below 0.
      if (entry.len == 0) continue;
      --entry.len;
      // The length is already one less, so the dot lands on the character just removed: for "AB"
      // that is column 4.
      WriteInBarColour(bar_settings.highlight_colour, kEntryColumn + entry.len, kEntryRow,
                       StrRepeat(kEntryDot, 1));
    } else if (key >= kFirstEntryKey && key <= kLastEntryKey && entry.len < kFileEntryMax) {
      StrAppendChar(entry, char(key));
      WriteInBarColour(bar_settings.highlight_colour, kEntryColumn + entry.len - 1, kEntryRow,
                       StrRepeat(char(key), 1));
    } else {
      // Other control codes, codes above 154 and anything typed after 76 characters are ignored,
      // and the cursor stays where it is.
      continue;
    }
    PlaceCursor(kEntryColumn + entry.len, kEntryRow);
  }
  MoveCursor(column, row);
  text_attr = attribute;
  ReturnBarRows();
  return entry;
}

// A name that is not found ends the prompt without a message.
void SendFilePrompt() {
  ShortString entry = ReadFileEntry(kSendFileTitle);
  if (FileExists(entry)) SendFile(entry);
}

void TypeFilePrompt() {
  ShortString entry = ReadFileEntry(kTypeFileTitle);
  if (!FileExists(entry)) return;
  DoorNewLine();
  ShowTextFile(entry, true);
}

// Asks KeyPressed before each read, so the check never waits for a key and hold up the transfer.
// Keys typed before an Escape are used up; those after it stay in the queue.
bool SendAbortCheck() {
  if (door.carrier_watch && door_port != nullptr && !CarrierDetect(door_port)) return true;
  while (KeyPressed()) {
    char c = ReadKey();
    if (c == 27) return true;
    // An extended key's scan code comes next: it is dropped with it, so that no scan code is
    // ever taken for Escape.
    if (c == 0 && KeyPressed()) ReadKey();
  }
  return false;
}

// A starting call must be matched by one ending call, since the first saves the screen and the
// second restores it. Calls between them only refresh the figures.
void TransferWindowCallback(TransferRecord* transfer, bool starting, bool ending) {
  if (starting) {
    DrawWindow();
  } else if (ending) {
    RestoreScreen();
    RestoreCursorShape();
  } else {
    UpdateWindow(transfer);
  }
}

bool SendFile(const ShortString& name) {
  if (door.local_mode || door_port == nullptr) return false;
  ZmodemRecord* z = nullptr;
  InitZmodem(&z, door_port);
  if (z == nullptr || CommStatus() != 0) return false;
  StrAssign(transfer_title, kTransferTitle);
  // The port outlives the send, so its own abort check is kept here and put back at the end.
  PortAbortCheck saved_check = door_port->abort_check;
  SetAbortCheck(door_port, SendAbortCheck);
  SetStatusCallback(z->transfer, TransferWindowCallback);
  z->transfer->step_hook = SendStepHook;
  ShortString file = name;
  // The cut is made on a copy, as the caller's name must stay whole.
  StrTruncate(file, kXferNameMax);
  SetFileMask(z->transfer, file);
  sending = z;
  ZmodemSend(z);
  // Read before the clean-up calls below, so that the result is that of the send itself.
  uint16_t status = CommStatus();
  // Cleared before DoneZmodem disposes of the record, so the step hook cannot reach it afterwards.
  sending = nullptr;
  DoneZmodem(&z);
  SetAbortCheck(door_port, saved_check);
  return status == 0;
}

// Must run before the hot keys are used, as the two slots are filled only here.
void FileSendStart() {
  transfer_window = TransferWindowState{};
  window_highlight = false;
  StrAssign(transfer_title, kTransferTitle);
  sysop_key_slots.type_file = TypeFilePrompt;
  sysop_key_slots.send_file = SendFilePrompt;
}
