// PROBE.EXE: the program that the DOSBox tests of the shell run with the door (or SHELLTST.EXE)
// swapped out. It looks at what it was given and writes one line to the file named first on
// its command line:
//   free=<largest block DOS can give, paragraphs> parent=<the parent's PSP block, paragraphs>
//   grandparent=<the parent's parent's PSP block, paragraphs>
//   bad_vectors=<vectors into the parent's given-away memory> prompt=<PROMPT>
// then "probe output" to standard output, and ends with the exit code given second (default
// 42). A vector counts as bad when it points between the end of the parent's PSP block and
// A000h, outside this program's own blocks.
#include "platform/dos_services.h"
#include "platform/machine.h"
#include "rtl/numtext.h"
#include "rtl/shortstring.h"
#include "rtl/system.h"

namespace {

ShortString Word(const ShortString& tail, int index) {
  int i = 1;
  for (int w = 0;; ++w) {
    while (i <= tail.len && tail.chars[i - 1] == ' ') ++i;
    int start = i;
    while (i <= tail.len && tail.chars[i - 1] != ' ') ++i;
    if (w == index || i > tail.len)
      return w == index ? StrCopy(tail, start, i - start) : StrFrom("");
  }
}

uint16_t ToNumber(const ShortString& s, uint16_t fallback) {
  if (s.len == 0) return fallback;
  uint16_t n = 0;
  for (int i = 0; i < s.len; ++i) n = uint16_t(n * 10 + (s.chars[i] - '0'));
  return n;
}

}  // namespace

int ProgramMain() {
  uint16_t psp = ProgramPsp();
  ShortString tail;
  tail.len = FarRead8(MakeFar(psp, 0x80));
  FarReadBlock(tail.chars, MakeFar(psp, 0x81), tail.len);
  uint16_t code = ToNumber(Word(tail, 1), 42);

  uint16_t segment = 0, largest = 0;
  if (DosAlloc(0xFFFF, &segment, &largest) == kDosOk) DosFreeBlock(segment);
  uint16_t parent = FarRead16(MakeFar(psp, 0x16));
  uint16_t parent_size = FarRead16(MakeFar(uint16_t(parent - 1), 3));
  uint16_t grandparent = FarRead16(MakeFar(parent, 0x16));
  uint16_t grandparent_size = FarRead16(MakeFar(uint16_t(grandparent - 1), 3));
  uint32_t low = (uint32_t(parent) + parent_size) * 16;
  uint32_t own_low = (uint32_t(psp) - 1) * 16;
  uint32_t own_high = (uint32_t(psp) + FarRead16(MakeFar(uint16_t(psp - 1), 3))) * 16;
  uint16_t env = FarRead16(MakeFar(psp, 0x2C));
  uint32_t env_low = (uint32_t(env) - 1) * 16;
  uint32_t env_high = (uint32_t(env) + FarRead16(MakeFar(uint16_t(env - 1), 3))) * 16;
  int bad = 0;
  for (int v = 0; v < 256; ++v) {
    uint32_t at = FarLinear(GetVector(uint8_t(v)));
    if (at < low || at >= 0xA0000) continue;
    if (at >= own_low && at < own_high) continue;
    if (env != 0 && at >= env_low && at < env_high) continue;
    bad++;
  }
  char prompt[200];
  if (!DosGetEnv("PROMPT", prompt, sizeof prompt)) prompt[0] = 0;

  ShortString line = StrFrom("free=");
  StrAppend(line, UIntToText(largest));
  StrAppend(line, " parent=");
  StrAppend(line, UIntToText(parent_size));
  StrAppend(line, " grandparent=");
  StrAppend(line, UIntToText(grandparent_size));
  StrAppend(line, " bad_vectors=");
  StrAppend(line, UIntToText(uint32_t(bad)));
  StrAppend(line, " prompt=");
  StrAppend(line, prompt);
  StrAppend(line, "\r\n");
  char name[80];
  StrToC(Word(tail, 0), name, sizeof name);
  uint16_t handle, done;
  if (name[0] != 0 && DosCreate(name, 0, &handle) == kDosOk) {
    DosWrite(handle, line.chars, line.len, &done);
    DosClose(handle);
  }
  DosWrite(kStdOutput, "probe output\r\n", 14, &done);
  return code;
}
