// KEYFEED.EXE: runs a program and types keys for it, as someone at the keyboard would.
//
//   KEYFEED PROGRAM.EXE [its command tail]
//
// The keys come from KEYS.BIN in the current directory: little-endian words as INT 16h returns
// them (scan code high, character low). The word FFFFh followed by a word n pauses n timer
// ticks. One key goes into the BIOS keyboard buffer on a timer tick when the buffer is empty, so
// the program reads them one at a time, at typing speed, through the ordinary BIOS keyboard
// services. The feeder stays in memory as the program's parent while the program runs, so no
// resident program is left behind.
//
// The word FFFEh takes a snapshot of the 80x25 text page (B800h) at that tick, as the program
// shows it then; the snapshots (at most four) are written to SNAP1.BIN, SNAP2.BIN, ... when the
// program has ended, 4000 bytes each (character and attribute per cell).
//
// Ends with the program's exit code, or 254 when it could not be run or KEYS.BIN not read.
// FEED.TXT gets two numbers: keys put into the buffer, and keys still unread in the buffer
// when the program ended.
#include <stdint.h>

#include "platform/bios_data.h"
#include "platform/dos_services.h"
#include "platform/machine.h"
#include "rtl/numtext.h"
#include "rtl/system.h"

namespace {

constexpr uint16_t kPause = 0xFFFF;
constexpr uint16_t kSnapshot = 0xFFFE;
constexpr int kMaxSnapshots = 4;
constexpr uint16_t kPageBytes = 4000;
constexpr FarPtr kTextPage = MakeFar(0xB800, 0);
constexpr int kMaxWords = 1024;
constexpr uint8_t kFailed = 254;

constexpr FarPtr kBufferHead = MakeFar(kBiosDataSegment, kBdaKeyHead);
constexpr FarPtr kBufferTail = MakeFar(kBiosDataSegment, kBdaKeyTail);
constexpr FarPtr kBufferStart = MakeFar(kBiosDataSegment, kBdaKeyBufferStart);
constexpr FarPtr kBufferEnd = MakeFar(kBiosDataSegment, kBdaKeyBufferEnd);

uint16_t words[kMaxWords];
volatile int word_count;
volatile int next_word;
volatile uint16_t pause_ticks;
volatile int keys_fed;
uint16_t snapshot_segment;
volatile int snapshots;

int KeysInBuffer() {
  uint16_t head = FarRead16(kBufferHead);
  uint16_t tail = FarRead16(kBufferTail);
  uint16_t start = FarRead16(kBufferStart);
  uint16_t end = FarRead16(kBufferEnd);
  int bytes = tail >= head ? tail - head : (end - start) - (head - tail);
  return bytes / 2;
}

bool FeedTick() {
  if (pause_ticks > 0) {
    pause_ticks = uint16_t(pause_ticks - 1);
    return false;
  }
  if (next_word >= word_count) return false;
  if (FarRead16(kBufferHead) != FarRead16(kBufferTail)) return false;
  uint16_t w = words[next_word];
  if (w == kSnapshot) {
    if (snapshot_segment != 0 && snapshots < kMaxSnapshots) {
      FarCopy(MakeFar(uint16_t(snapshot_segment + snapshots * (kPageBytes / 16)), 0), kTextPage,
              kPageBytes);
      snapshots = snapshots + 1;
    }
    next_word = next_word + 1;
    return false;
  }
  if (w == kPause) {
    pause_ticks = next_word + 1 < word_count ? words[next_word + 1] : 0;
    next_word = next_word + 2;
    return false;
  }
  uint16_t tail = FarRead16(kBufferTail);
  uint16_t next = uint16_t(tail + 2);
  if (next == FarRead16(kBufferEnd)) next = FarRead16(kBufferStart);
  FarWrite16(MakeFar(kBiosDataSegment, tail), w);
  FarWrite16(kBufferTail, next);
  next_word = next_word + 1;
  keys_fed = keys_fed + 1;
  // Chain on to whatever else wants the user timer tick.
  return false;
}

bool ReadKeys() {
  uint16_t handle;
  if (DosOpen("KEYS.BIN", kOpenRead, &handle) != kDosOk) return false;
  uint16_t got = 0;
  uint16_t err = DosRead(handle, words, sizeof words, &got);
  DosClose(handle);
  word_count = got / 2;
  return err == kDosOk;
}

void WriteReport(int fed, int left) {
  ShortString text = UIntToText(uint32_t(fed));
  StrAppendChar(text, ' ');
  StrAppend(text, UIntToText(uint32_t(left)));
  StrAppend(text, "\r\n");
  uint16_t handle;
  if (DosCreate("FEED.TXT", 0, &handle) != kDosOk) return;
  uint16_t done;
  DosWrite(handle, text.chars, text.len, &done);
  DosClose(handle);
}

void WriteSnapshots() {
  for (int i = 0; i < snapshots; ++i) {
    char name[] = "SNAP1.BIN";
    name[4] = char('1' + i);
    uint16_t handle;
    if (DosCreate(name, 0, &handle) != kDosOk) return;
    uint16_t done;
    DosWriteFar(handle, MakeFar(uint16_t(snapshot_segment + i * (kPageBytes / 16)), 0), kPageBytes,
                &done);
    DosClose(handle);
  }
}

// The command tail at PSP:80h, split into the program and the rest.
void CommandTail(char* program, int program_capacity, char* rest, int rest_capacity) {
  FarPtr tail = MakeFar(ProgramPsp(), 0x80);
  int n = FarRead8(tail);
  int i = 0;
  auto at = [&](int k) { return char(FarRead8(MakeFar(tail.seg, uint16_t(0x81 + k)))); };
  while (i < n && at(i) == ' ') ++i;
  int p = 0;
  while (i < n && at(i) != ' ' && p < program_capacity - 1) program[p++] = at(i++);
  program[p] = 0;
  while (i < n && at(i) == ' ') ++i;
  int r = 0;
  while (i < n && r < rest_capacity - 1) rest[r++] = at(i++);
  rest[r] = 0;
}

}  // namespace

int ProgramMain() {
  char program[80];
  char rest[128];
  CommandTail(program, sizeof program, rest, sizeof rest);
  if (program[0] == 0 || !ReadKeys()) return kFailed;
  if (DosAlloc(kMaxSnapshots * (kPageBytes / 16), &snapshot_segment) != kDosOk) {
    snapshot_segment = 0;
  }
  int slot = HookInterrupt(0x1C, FeedTick);
  if (slot < 0) return kFailed;
  uint16_t err = DosExec(program, rest, 0);
  UnhookInterrupt(slot);
  WriteReport(keys_fed, KeysInBuffer());
  WriteSnapshots();
  if (err != kDosOk) return kFailed;
  return LowByte(DosChildResult());
}
