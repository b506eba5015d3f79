// SHELLTST.EXE: the launcher and the memory swap on real DOS, without the door. Its command line
// is the swap method flags in hexadecimal, optionally followed by CHAIN. It fills memory of its
// own with patterns (a near array and two DOS blocks), then runs PROBE.EXE (tests/shell/dos/
// probe.cc) three times and writes SHELL.TXT, one line per run:
//   target result=<hex>
//   swap result=<hex> ticks=<BIOS ticks> intact=<1 when every pattern is as before>
//   plain result=<hex> ticks=<n> intact=<0/1>
//   tail result=<hex>              (a command tail over 126 characters)
//   refused result=<hex> ticks=<n> intact=<0/1>   (BIG.EXE, which DOS cannot load)
// The probes write PROBE1.TXT (swapped, standard output to OUT1.TXT) and PROBE2.TXT (plain
// start). With CHAIN it finally starts PROBE.EXE in its place with exit code 3: the process
// ends with that code. (LOOP: the benchmark below.) The first line names the target that the
// flags give: target=0001 (EMS), 0002 (XMS), 0004 (file) or FFFF (none), and the swap file
// that was made (file=<name>, empty for none). The swap and plain lines end in vectors=1 when
// the run time's Ctrl-Break, Ctrl-C and critical-error vectors are its own again afterwards.
//
// Two ends that cannot come back, for the exit code and the divide-error vector they leave:
// GONE runs the command interpreter swapped out with /C DEL TORVAN.$$$ (the swap file in the
// current directory, the methods given as 4), TSR runs TSR.COM, which stays resident where the
// program's memory has to come back. Both end the process with 255.
#include "platform/bios_data.h"
#include "platform/dos_services.h"
#include "platform/machine.h"
#include "rtl/numtext.h"
#include "rtl/shortstring.h"
#include "rtl/system.h"
#include "shell/child_env.h"
#include "shell/launcher.h"
#include "shell/swap.h"

namespace {

uint8_t near_pattern[4096];
uint16_t blocks[2];
const uint16_t kBlockParagraphs[2] = {0x100, 0x345};

uint8_t Pattern(uint32_t i, int which) {
  return uint8_t(i * (3 + 2 * which) + which);
}

void Fill() {
  for (uint32_t i = 0; i < sizeof near_pattern; ++i) near_pattern[i] = Pattern(i, 2);
  for (int b = 0; b < 2; ++b) {
    DosAlloc(kBlockParagraphs[b], &blocks[b]);
    for (uint32_t i = 0; i < uint32_t(kBlockParagraphs[b]) * 16; ++i) {
      FarWrite8(FarAdvance(MakeFar(blocks[b], 0), i), Pattern(i, b));
    }
  }
}

bool Intact() {
  for (uint32_t i = 0; i < sizeof near_pattern; ++i) {
    if (near_pattern[i] != Pattern(i, 2)) return false;
  }
  for (int b = 0; b < 2; ++b) {
    for (uint32_t i = 0; i < uint32_t(kBlockParagraphs[b]) * 16; ++i) {
      if (FarRead8(FarAdvance(MakeFar(blocks[b], 0), i)) != Pattern(i, b)) return false;
    }
  }
  return true;
}

uint32_t Ticks() {
  return FarRead32(MakeFar(kBiosDataSegment, kBdaTickCount));
}

uint16_t handle;

const uint8_t kRunTimeVectors[3] = {0x1B, 0x23, 0x24};
FarPtr run_time_vectors[3];

void NoteRunTimeVectors() {
  for (int i = 0; i < 3; ++i) run_time_vectors[i] = GetVector(kRunTimeVectors[i]);
}

bool RunTimeVectorsBack() {
  for (int i = 0; i < 3; ++i) {
    if (!FarEqual(run_time_vectors[i], GetVector(kRunTimeVectors[i]))) return false;
  }
  return RunTimeVectorsTaken();
}

void Line(const char* what, uint16_t result, uint32_t ticks, bool with_intact,
          const char* more = "") {
  ShortString s = StrFrom(what);
  StrAppend(s, " result=");
  StrAppend(s, HexToText(result, 4));
  if (with_intact) {
    StrAppend(s, " ticks=");
    StrAppend(s, UIntToText(ticks));
    StrAppend(s, " intact=");
    StrAppend(s, Intact() ? "1" : "0");
  }
  StrAppend(s, more);
  StrAppend(s, "\r\n");
  uint16_t done;
  DosWrite(handle, s.chars, s.len, &done);
}

uint16_t Number(const ShortString& s, int* i) {
  uint16_t n = 0;
  while (*i <= s.len && s.chars[*i - 1] == ' ') ++*i;
  for (; *i <= s.len && s.chars[*i - 1] >= '0' && s.chars[*i - 1] <= '9'; ++*i) {
    n = uint16_t(n * 10 + (s.chars[*i - 1] - '0'));
  }
  return n;
}

// The benchmark: "LOOP n p" runs PROBE.EXE n times swapped and n times plainly, with p more
// paragraphs of memory taken first (so that the program is as big as the one measured), and
// writes LOOP.TXT: "swap=<ticks> plain=<ticks> runs=<n> paragraphs=<swapped>".
int Loop(uint16_t methods, const ShortString& args) {
  int i = 1;
  uint16_t runs = Number(args, &i);
  uint16_t extra = Number(args, &i);
  uint16_t block = 0;
  if (extra != 0) DosAlloc(extra, &block);
  ShellStart();
  ShortString probe = StrFrom("PROBE.EXE");
  ShortString none = StrFrom("");
  uint32_t t0 = Ticks();
  for (uint16_t k = 0; k < runs; ++k) RunProgram(probe, none, methods, 0xFFFF, false);
  uint32_t swap = Ticks() - t0;
  t0 = Ticks();
  for (uint16_t k = 0; k < runs; ++k) RunProgram(probe, none, methods, 0x10, false);
  uint32_t plain = Ticks() - t0;
  uint16_t size = FarRead16(MakeFar(uint16_t(ProgramPsp() - 1), 3));
  ShortString s = StrFrom("swap=");
  StrAppend(s, UIntToText(swap));
  StrAppend(s, " plain=");
  StrAppend(s, UIntToText(plain));
  StrAppend(s, " runs=");
  StrAppend(s, UIntToText(runs));
  StrAppend(s, " paragraphs=");
  StrAppend(s, UIntToText(uint32_t(size) - 88 + extra + 2));
  StrAppend(s, "\r\n");
  DosCreate("LOOP.TXT", 0, &handle);
  uint16_t done;
  DosWrite(handle, s.chars, s.len, &done);
  DosClose(handle);
  return 0;
}

}  // namespace

int ProgramMain() {
  uint16_t psp = ProgramPsp();
  ShortString tail;
  tail.len = FarRead8(MakeFar(psp, 0x80));
  FarReadBlock(tail.chars, MakeFar(psp, 0x81), tail.len);
  uint16_t methods = 0;
  int i = 1;
  while (i <= tail.len && tail.chars[i - 1] == ' ') ++i;
  for (; i <= tail.len && tail.chars[i - 1] != ' '; ++i) {
    char c = UpCase(tail.chars[i - 1]);
    methods = uint16_t(methods * 16 + (c >= 'A' ? c - 'A' + 10 : c - '0'));
  }
  bool chain = StrPos("CHAIN", StrUpperCase(tail)) > 0;
  int loop_at = StrPos("LOOP ", StrUpperCase(tail));
  if (loop_at > 0) return Loop(methods, StrCopy(tail, loop_at + 5, 255));

  bool gone = StrPos("GONE", StrUpperCase(tail)) > 0;
  bool tsr = StrPos("TSR", StrUpperCase(tail)) > 0;
  if (gone || tsr) {
    ShellStart();
    Fill();
    RunProgram(StrFrom(tsr ? "TSR.COM" : ""), StrFrom(tsr ? "" : "/C DEL TORVAN.$$$"), methods,
               0xFFFF, false);
    return 1;  // not reached: the memory does not come back
  }

  ShellStart();
  Fill();
  DosCreate("SHELL.TXT", 0, &handle);
  SetChildEnv(StrFrom("PROMPT=probe$g"));
  ShortString probe = StrFrom("PROBE.EXE");

  SwapDirectories dirs;
  FindSwapDirectories(&dirs);
  int target = PrepareSwapFrom(methods, dirs, 0);
  ShortString file = StrFrom(" file=");
  StrAppend(file, SwapFileName());
  char file_text[100];
  StrToC(file, file_text, sizeof file_text);
  ReleaseSwapTarget();
  Line("target", uint16_t(target), 0, false, file_text);

  uint32_t t0 = Ticks();
  NoteRunTimeVectors();
  uint16_t r = RunProgram(probe, StrFrom("PROBE1.TXT 42 >OUT1.TXT"), methods, 0xFFFF, true);
  Line("swap", r, Ticks() - t0, true, RunTimeVectorsBack() ? " vectors=1" : " vectors=0");
  t0 = Ticks();
  r = RunProgram(probe, StrFrom("PROBE2.TXT 43"), methods, 0x10, false);
  Line("plain", r, Ticks() - t0, true, RunTimeVectorsBack() ? " vectors=1" : " vectors=0");
  ShortString long_tail = StrRepeat('x', 127);
  r = RunProgram(probe, long_tail, methods, 0xFFFF, false);
  Line("tail", r, 0, false);
  // A program that DOS refuses to load (the test's BIG.EXE claims more memory than there is):
  // the memory still comes back.
  r = RunProgram(StrFrom("BIG.EXE"), StrFrom(""), methods, 0xFFFF, false);
  Line("refused", r, 0, true);
  DosClose(handle);
  if (chain) RunProgram(probe, StrFrom("PROBE3.TXT 3"), 0, 0xFFFF, false);
  return 0;
}
