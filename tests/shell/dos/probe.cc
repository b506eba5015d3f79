// PROBE.EXE: the program that the DOSBox tests of the shell run with the door (or SHELLTST.EXE)
// swapped out. It looks at what it was given and writes one line to the file named first on
// its command line:
//   free=<largest block DOS can give, paragraphs> parent=<the parent's PSP block, paragraphs>
//   grandparent=<the parent's parent's PSP block, paragraphs>
//   bad_vectors=<vectors into the parent's given-away memory> int0=<the divide-error vector,
//   SSSS:OOOO> prompt=<PROMPT>
// then "probe output" to standard output, and ends with the exit code given second (default
// 42). A vector counts as bad when it points between the end of the swapped-out program's
// resident block and A000h (the parent's; with a third word G the grandparent's, for a probe
// started from the door's shell), outside the blocks DOS has given out since.
//
// PROBE WAITCOM instead creates SHELL.RDY and then reads COM1's receiver (polling the line
// status register, as nothing else reads the port while the door is swapped out) until a "g"
// arrives; the caller's keep-alive NULs pass. The test sees that the shell runs, checks what
// the caller has got by then, and lets the shell go on.
#include "platform/dos_services.h"
#include "platform/machine.h"
#include "platform/uart_regs.h"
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

constexpr uint16_t kCom1 = 0x3F8;

int WaitForCaller() {
  uint16_t handle;
  if (DosCreate("SHELL.RDY", 0, &handle) == kDosOk) DosClose(handle);
  for (;;) {
    if ((PortIn8(kCom1 + kUartLsr) & kLsrDataReady) && PortIn8(kCom1 + kUartRbr) == 'g') return 0;
  }
}

}  // namespace

int ProgramMain() {
  uint16_t psp = ProgramPsp();
  ShortString tail;
  tail.len = FarRead8(MakeFar(psp, 0x80));
  FarReadBlock(tail.chars, MakeFar(psp, 0x81), tail.len);
  if (StrEqual(StrUpperCase(Word(tail, 0)), "WAITCOM")) return WaitForCaller();
  uint16_t code = ToNumber(Word(tail, 1), 42);

  uint16_t segment = 0, largest = 0;
  if (DosAlloc(0xFFFF, &segment, &largest) == kDosOk) DosFreeBlock(segment);
  uint16_t parent = FarRead16(MakeFar(psp, 0x16));
  uint16_t parent_size = FarRead16(MakeFar(uint16_t(parent - 1), 3));
  uint16_t grandparent = FarRead16(MakeFar(parent, 0x16));
  uint16_t grandparent_size = FarRead16(MakeFar(uint16_t(grandparent - 1), 3));
  // The swapped-out program is the parent, or with a third word G the grandparent (the door,
  // when the probe runs inside its command interpreter): everything between the end of its
  // resident block and A000h was its memory, apart from what DOS has given out since (this
  // program's blocks and, with G, the command interpreter's).
  ShortString third = Word(tail, 2);
  bool through_shell = third.len == 1 && UpCase(third.chars[0]) == 'G';
  uint16_t swapped = through_shell ? grandparent : parent;
  uint16_t swapped_size = through_shell ? grandparent_size : parent_size;
  uint32_t low = (uint32_t(swapped) + swapped_size) * 16;
  uint16_t skip_psp[2] = {psp, through_shell ? parent : psp};
  int bad = 0;
  for (int v = 0; v < 256; ++v) {
    uint32_t at = FarLinear(GetVector(uint8_t(v)));
    if (at < low || at >= 0xA0000) continue;
    bool given_out = false;
    for (uint16_t p : skip_psp) {
      uint16_t env = FarRead16(MakeFar(p, 0x2C));
      uint16_t blocks[2] = {p, env};
      for (uint16_t b : blocks) {
        if (b == 0) continue;
        uint32_t from = (uint32_t(b) - 1) * 16;
        uint32_t to = (uint32_t(b) + FarRead16(MakeFar(uint16_t(b - 1), 3))) * 16;
        if (at >= from && at < to) given_out = true;
      }
    }
    if (!given_out) bad++;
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
  FarPtr divide = GetVector(0);
  StrAppend(line, " int0=");
  StrAppend(line, HexToText(divide.seg, 4));
  StrAppendChar(line, ':');
  StrAppend(line, HexToText(divide.off, 4));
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
