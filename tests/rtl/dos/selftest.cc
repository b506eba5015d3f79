// Run-time self-test for real DOS. The command tail chooses what to do:
//   (empty)  the checks below, one PASS/FAIL line each in SELFTEST.TXT, then exit code 0
//   HALT     three exit routines, then Halt(7): they must run in reverse order
//   RUNERR   three exit routines, then a run-time error 201 raised in the second code segment
//   CLEAR    an exit routine that reports and clears a pending run-time error (exit code 0)
//   BREAK    dots on the console, INT 1Bh as the BIOS raises it for Ctrl-Break, more dots
// Exit routines append to EXITS.TXT so that the test sees their order and what they saw.
#include "platform/dos_services.h"
#include "platform/machine.h"
#include "rtl/console.h"
#include "rtl/heap.h"
#include "rtl/numtext.h"
#include "rtl/recordfile.h"
#include "rtl/shortstring.h"
#include "rtl/system.h"
#include "rtl/textfile.h"
#include "tests/rtl/dos/selftest.h"

namespace {

TextFile report;
int failures;

void Check(const char* name, bool ok) {
  WriteText(report, ok ? "PASS " : "FAIL ");
  WriteLine(report, name);
  if (!ok) ++failures;
}

void LogExit(const char* what) {
  TextFile log;
  Assign(log, "EXITS.TXT");
  Append(log);
  if (IoResult() != 0) Rewrite(log);
  ShortString line = StrFrom(what);
  StrAppend(line, " code=");
  StrAppend(line, IntToText(exit_code));
  StrAppend(line, error_address.seg || error_address.off ? " error" : " noerror");
  WriteLine(log, line);
  Close(log);
}

ExitRoutine saved1, saved2, saved3;
void Exit1() {
  exit_routine = saved1;
  LogExit("exit1");
}
void Exit2() {
  exit_routine = saved2;
  LogExit("exit2");
}
void Exit3() {
  exit_routine = saved3;
  LogExit("exit3");
}
void Clearing() {
  exit_routine = saved1;
  LogExit("clearing");
  error_address = MakeFar(0, 0);
  exit_code = 0;
}

void InstallThree() {
  io_checking = false;  // LogExit's Append on a missing file is tried, then Rewrite
  saved1 = exit_routine;
  exit_routine = Exit1;
  saved2 = exit_routine;
  exit_routine = Exit2;
  saved3 = exit_routine;
  exit_routine = Exit3;
}

void CheckHeap() {
  void* blocks[64];
  int n = 0;
  while (n < 64 && (blocks[n] = HeapAlloc(1024)) != nullptr) ++n;
  Check("heap-fills-then-null", n > 4 && n < 64);
  uint32_t after_fill = HeapAvailable();
  for (int i = 0; i < n; ++i) HeapFree(blocks[i]);
  Check("heap-coalesces", HeapLargest() >= uint32_t(n) * 1024 && HeapAvailable() > after_fill);
  void* big = HeapAlloc(size_t(n) * 1024);
  Check("heap-big-after-free", big != nullptr);
  HeapFree(big);
}

void CheckFarMemory() {
  uint16_t seg = 0;
  bool ok = DosAlloc(4096, &seg) == 0;  // 64 KB
  Check("dos-block-alloc", ok);
  if (!ok) return;
  for (uint32_t i = 0; i < 65536; i += 4096) FarWrite32(MakeFar(seg, uint16_t(i)), i * 7 + 1);
  bool same = true;
  for (uint32_t i = 0; i < 65536; i += 4096) same &= FarRead32(MakeFar(seg, uint16_t(i))) == i * 7 + 1;
  Check("far-read-write", same);
  uint8_t pattern[200];
  for (int i = 0; i < 200; ++i) pattern[i] = uint8_t(i * 3);
  FarWriteBlock(MakeFar(seg, 100), pattern, 200);
  FarCopy(MakeFar(seg, 150), MakeFar(seg, 100), 200);  // overlapping, upwards
  uint8_t back[200];
  FarReadBlock(back, MakeFar(seg, 150), 200);
  Check("far-copy-overlap", SelfTestChecksum(back, 200, 1) == SelfTestChecksum(pattern, 200, 1));
  FarFill(MakeFar(seg, 0xFF00), 0xA5, 0x100);
  Check("far-fill-top", FarRead8(MakeFar(seg, 0xFFFF)) == 0xA5 && FarRead8(MakeFar(seg, 0xFF00)) == 0xA5);
  uint16_t largest = 0;
  Check("dos-block-resize", DosResizeBlock(seg, 16, &largest) == 0);
  Check("dos-block-free", DosFreeBlock(seg) == 0);
}

void CheckTextFile() {
  TextFile f;
  Assign(f, "LINES.TXT");
  Rewrite(f);
  WriteLine(f, "first");
  for (int i = 0; i < 300; ++i) WriteChar(f, char('a' + i % 26));
  WriteLine(f);
  WriteLine(f, "after long");
  WriteText(f, "tail\x1Ahidden\r\n");
  Close(f);
  Reset(f);
  ShortString line;
  ReadLine(f, line);
  Check("text-first", StrEqual(line, "first"));
  ReadLine(f, line);
  Check("text-cut-255", line.len == 255 && line.chars[254] == char('a' + 254 % 26));
  ReadLine(f, line);
  Check("text-rest-skipped", StrEqual(line, "after long"));
  ReadLine(f, line);
  Check("text-ctrl-z", StrEqual(line, "tail") && Eof(f));
  Close(f);
  io_checking = false;
  Assign(f, "NOFILE.TXT");
  Reset(f);
  Check("text-missing-ioresult-2", IoResult() == 2);
  io_checking = true;
}

void CheckRecordFile() {
  RecordFile f;
  Assign(f, "RECORDS.DAT");
  Rewrite(f, 7);
  uint8_t rec[7];
  for (uint8_t r = 0; r < 5; ++r) {
    for (int i = 0; i < 7; ++i) rec[i] = uint8_t(r * 10 + i);
    WriteRecord(f, rec);
  }
  Check("record-size", FileSize(f) == 5);
  Seek(f, 3);
  ReadRecord(f, rec);
  Check("record-seek-read", rec[0] == 30 && rec[6] == 36 && FilePos(f) == 4);
  Close(f);
}

void CheckSharingOpens() {
  // DOSBox accepts the sharing modes on mounted directories without enforcing them; what must
  // hold is that every mode opens and reads.
  const uint8_t modes[] = {0x40, 0x20, 0x30, 0x10, 0x42, 0x12};
  bool all = true;
  for (uint8_t m : modes) {
    uint16_t h = 0;
    uint16_t done = 0;
    char c = 0;
    all &= DosOpen("LINES.TXT", m, &h) == 0 && DosRead(h, &c, 1, &done) == 0 && done == 1 &&
           c == 'f' && DosClose(h) == 0;
  }
  Check("sharing-mode-opens", all);
}

void CheckChildProgram() {
  // The start-up code gave back the memory past the data segment: a child program has room.
  uint16_t err = DosExec("Z:\\COMMAND.COM", "/C ECHO child>CHILD.TXT", 0);
  uint16_t attributes = 0;
  Check("exec-child", err == 0 && DosGetAttributes("CHILD.TXT", &attributes) == 0);
}

void CheckXmsFarCall() {
  // The XMS driver is reached by a far call to its entry point, not by an interrupt.
  Registers r = {};
  r.ax = 0x4300;
  Interrupt(0x2F, &r);
  if (LowByte(r.ax) != 0x80) {
    Check("xms-present", false);
    return;
  }
  r = {};
  r.ax = 0x4310;
  Interrupt(0x2F, &r);
  FarPtr entry = MakeFar(r.es, r.bx);
  r = {};
  r.ax = 0x0000;  // get version
  CallFar(entry, &r);
  Check("xms-far-call", r.ax >= 0x0200 && r.ax < 0x1000);
}

void CheckProgramPath() {
  char path[128];
  DosProgramPath(path, sizeof path);
  Check("program-path", StrPos("SELFTEST.EXE", StrFrom(path)) > 0);
}

}  // namespace

int ProgramMain() {
  char tail[128];
  uint8_t n = FarRead8(MakeFar(ProgramPsp(), 0x80));
  for (uint8_t i = 0; i < n && i < 127; ++i) tail[i] = char(FarRead8(MakeFar(ProgramPsp(), uint16_t(0x81 + i))));
  tail[n < 127 ? n : 127] = 0;
  char* start = tail;
  while (*start == ' ') ++start;
  ShortString mode = StrUpperCase(StrFrom(start));
  if (StrEqual(mode, "HALT")) {
    InstallThree();
    Halt(7);
  }
  if (StrEqual(mode, "RUNERR")) {
    InstallThree();
    SelfTestFailDeep(201);
  }
  if (StrEqual(mode, "CLEAR")) {
    io_checking = false;
    saved1 = exit_routine;
    exit_routine = Clearing;
    SelfTestFailDeep(150);
  }
  if (StrEqual(mode, "BREAK")) {
    io_checking = false;
    saved1 = exit_routine;
    exit_routine = Exit1;
    // DOSBox 0.74 has no key that makes its keyboard handler raise INT 1Bh, so the test
    // raises it the way the BIOS does, between two console writes.
    ConsoleWrite("...", 3);
    Registers r = {};
    Interrupt(0x1B, &r);
    for (;;) ConsoleWriteChar('.');
  }
  Assign(report, "SELFTEST.TXT");
  Rewrite(report);
  CheckHeap();
  CheckFarMemory();
  CheckTextFile();
  CheckRecordFile();
  CheckSharingOpens();
  CheckChildProgram();
  CheckProgramPath();
  CheckXmsFarCall();
  WriteLine(report, failures ? "FAILED" : "ALL PASSED");
  Close(report);
  return 0;
}
