// EXITCODE.EXE: the test subject of the DOSBox harness's own checks.
//
// Command line: a decimal exit code (default 0), optionally followed by HANG or KEYS. The program
// writes RESULT.TXT with the command tail ("TAIL=[...]") and every environment string
// ("ENV=..."), puts "EXITCODE:" and the tail on the screen's first line through DOS, three 'Z'
// cells with attribute 4Eh at row 5, column 10 through the BIOS (leaving the cursor there), and
// exits with the code. With HANG it spins forever after all of that, so that the harness must end
// it by its timeout; with KEYS it first reads keys through the BIOS until Esc and writes each
// key word and the BIOS shift flags at that moment as "KEY=xxxx SHIFT=xx" (hexadecimal) to
// KEYS.TXT.
#include <stdint.h>

#include "platform/bios_data.h"
#include "platform/machine.h"
#include "rtl/system.h"

namespace {

uint16_t Length(const char* text) {
  uint16_t n = 0;
  while (text[n]) ++n;
  return n;
}

bool DosWrite(uint16_t handle, const void* data, uint16_t count) {
  FarPtr buf = TransferBuffer();
  FarWriteBlock(buf, data, count);
  Registers r = {};
  r.ax = 0x4000;
  r.bx = handle;
  r.cx = count;
  r.ds = buf.seg;
  r.dx = buf.off;
  Interrupt(0x21, &r);
  return !(r.flags & kFlagCarry) && r.ax == count;
}

bool DosWriteText(uint16_t handle, const char* text) {
  return DosWrite(handle, text, Length(text));
}

// The length of the NUL-terminated far string at p; up to size - 1 of its bytes go to out.
uint16_t FarString(FarPtr p, char* out, uint16_t size) {
  uint16_t n = 0;
  for (char c; (c = char(FarRead8(FarAdvance(p, n)))) != 0; ++n)
    if (n + 1 < size) out[n] = c;
  out[n + 1 < size ? n : size - 1] = 0;
  return n;
}

void BiosSetCursor(uint8_t row, uint8_t column) {
  Registers r = {};
  r.ax = 0x0200;
  r.dx = MakeWord(row, column);
  Interrupt(0x10, &r);
}

bool DosCreate(const char* file_name, uint16_t* handle) {
  FarPtr name = TransferBuffer();
  FarWriteBlock(name, file_name, Length(file_name) + 1u);
  Registers r = {};
  r.ax = 0x3C00;
  r.ds = name.seg;
  r.dx = name.off;
  Interrupt(0x21, &r);
  *handle = r.ax;
  return !(r.flags & kFlagCarry);
}

bool DosClose(uint16_t handle) {
  Registers r = {};
  r.ax = 0x3E00;
  r.bx = handle;
  Interrupt(0x21, &r);
  return !(r.flags & kFlagCarry);
}

bool IsWord(const char* p, const char* word) {
  while (*word)
    if (*p++ != *word++) return false;
  return *p == 0 || *p == ' ';
}

// Records keys until Esc; false when KEYS.TXT could not be written.
bool RecordKeys() {
  uint16_t file;
  if (!DosCreate("KEYS.TXT", &file)) return false;
  bool ok = true;
  for (;;) {
    Registers r = {};
    r.ax = 0x0000;
    Interrupt(0x16, &r);
    // The shift flags as the BIOS keeps them at 0040:0017 when the key was taken.
    const uint8_t flags = FarRead8(MakeFar(kBiosDataSegment, kBdaShiftFlags));
    char line[] = "KEY=0000 SHIFT=00\r\n";
    for (int d = 0; d < 4; ++d) line[4 + d] = "0123456789ABCDEF"[(r.ax >> (12 - 4 * d)) & 15];
    for (int d = 0; d < 2; ++d) line[15 + d] = "0123456789ABCDEF"[(flags >> (4 - 4 * d)) & 15];
    ok = ok && DosWriteText(file, line);
    if (r.ax == 0x011B) break;
  }
  return DosClose(file) && ok;
}

void BiosWriteCells(char c, uint8_t attribute, uint16_t count) {
  Registers r = {};
  r.ax = MakeWord(0x09, uint8_t(c));
  r.bx = attribute;
  r.cx = count;
  Interrupt(0x10, &r);
}

}  // namespace

int ProgramMain() {
  const uint16_t psp = ProgramPsp();
  char tail[128];
  uint16_t tail_length = FarRead8(MakeFar(psp, 0x80));
  if (tail_length > 127) tail_length = 127;
  FarReadBlock(tail, MakeFar(psp, 0x81), tail_length);
  tail[tail_length] = 0;

  uint16_t i = 0;
  while (tail[i] == ' ') ++i;
  uint32_t code = 0;
  while (tail[i] >= '0' && tail[i] <= '9') code = code * 10 + uint32_t(tail[i++] - '0');
  while (tail[i] == ' ') ++i;
  bool hang = IsWord(tail + i, "HANG");
  bool keys = IsWord(tail + i, "KEYS");

  uint16_t file;
  if (!DosCreate("RESULT.TXT", &file)) return 250;

  bool ok = DosWriteText(file, "TAIL=[") && DosWrite(file, tail, tail_length) &&
            DosWriteText(file, "]\r\n");
  FarPtr env = MakeFar(FarRead16(MakeFar(psp, 0x2C)), 0);
  char entry[256];
  for (uint16_t n; ok && (n = FarString(env, entry, sizeof entry)) != 0;
       env = FarAdvance(env, n + 1u))
    ok = DosWriteText(file, "ENV=") && DosWriteText(file, entry) && DosWriteText(file, "\r\n");
  if (!DosClose(file) || !ok) return 251;

  DosWriteText(1, "EXITCODE:");
  DosWrite(1, tail, tail_length);
  DosWriteText(1, "\r\n");
  BiosSetCursor(5, 10);
  BiosWriteCells('Z', 0x4E, 3);

  if (keys && !RecordKeys()) return 252;
  if (hang) {
    // A side effect in the loop keeps the compiler from treating it as one that ends.
    for (volatile uint32_t spins = 0;; spins = spins + 1) {
    }
  }
  return int(code & 0xFF);
}
