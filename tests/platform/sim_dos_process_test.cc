// The process side of the simulated DOS: the memory chain and its services, the PSP, the
// environment and program path, program execution requests, and ending a program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/bios_data.h"
#include "platform/host/sim.h"
#include "platform/machine.h"
#include "tests/platform/sim_test_support.h"

namespace {

// These tests issue DOS interrupts and then read the bytes left in simulated memory, so results
// are judged by the layout a program sees. Chain starts at FirstMcb and turns each memory control
// block into a Block, whose size counts 16-byte paragraphs without the header; BlockAt finds one
// by its data segment, one above the header. Allocate, Free and Resize return the registers, where
// carry marks a failure and AX gives the error. The process tests read the PSP and environment,
// start fake children through Exec, and end programs inside SimRunProgram.
struct Block {
  uint16_t mcb;
  char type;
  uint16_t owner;
  uint16_t size;
};

// Function 52h returns a pointer in ES:BX, and the word just before it holds the segment of the
// first memory control block.
uint16_t FirstMcb() {
  Registers r = Call(0x21, 0x5200);
  return FarRead16(MakeFar(r.es, uint16_t(r.bx - 2)));
}

// The chain from the first block; fails the test when it is broken.
std::vector<Block> Chain() {
  std::vector<Block> blocks;
  uint16_t mcb = FirstMcb();
  // The limit turns a chain that loops back on itself into a test failure instead of a hang.
  for (int i = 0; i < 1000; ++i) {
    char type = char(FarRead8(MakeFar(mcb, 0)));
    EXPECT_TRUE(type == 'M' || type == 'Z') << std::hex << mcb;
    if (type != 'M' && type != 'Z') return blocks;
    Block b{mcb, type, FarRead16(MakeFar(mcb, 1)), FarRead16(MakeFar(mcb, 3))};
    blocks.push_back(b);
    if (type == 'Z') {
      EXPECT_EQ(mcb + b.size + 1, 0xA000) << "the chain ends below 640 KB";
      return blocks;
    }
    // The next header follows this block's own header paragraph and its data, hence the extra 1.
    mcb = uint16_t(mcb + b.size + 1);
  }
  ADD_FAILURE() << "endless chain";
  return blocks;
}

// The result points into the caller's vector, so that vector must outlive it; it is null when no
// block has this data segment.
const Block* BlockAt(const std::vector<Block>& chain, uint16_t segment) {
  for (const Block& b : chain) {
    if (b.mcb + 1 == segment) return &b;
  }
  return nullptr;
}

// Asking for FFFFh paragraphs cannot succeed, and the failed call reports the largest free block
// in BX. The tests use this as a probe that changes nothing.
Registers Allocate(uint16_t paragraphs) {
  return Call(0x21, 0x4800, paragraphs);
}
Registers Free(uint16_t segment) {
  Registers r = {};
  r.ax = 0x4900;
  r.es = segment;
  Interrupt(0x21, &r);
  return r;
}
// Both shrinks and grows a block; when growing fails, BX holds the largest size it could have.
Registers Resize(uint16_t segment, uint16_t paragraphs) {
  Registers r = {};
  r.ax = 0x4A00;
  r.es = segment;
  r.bx = paragraphs;
  Interrupt(0x21, &r);
  return r;
}

TEST(DosMemoryTest, InitialChainHoldsEnvironmentProgramAndFreeMemory) {
  SimConfig c;
  c.program_paragraphs = 0x2000;
  SimReset(c);
  std::vector<Block> chain = Chain();
  uint16_t psp = ProgramPsp();
  EXPECT_EQ(Call(0x21, 0x6200).bx, psp);
  const Block* program = BlockAt(chain, psp);
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(program->owner, psp);
  EXPECT_EQ(program->size, 0x2000);
  EXPECT_EQ(SimReadString(MakeFar(program->mcb, 8), 8), "PROGRAM");
  const Block* env = BlockAt(chain, FarRead16(MakeFar(psp, 0x2C)));
  ASSERT_NE(env, nullptr);
  EXPECT_EQ(env->owner, psp);
  EXPECT_EQ(chain.back().owner, 0);
  EXPECT_EQ(chain.back().mcb, psp + 0x2000);
  // PSP:02h is the paragraph after the program's memory.
  EXPECT_EQ(FarRead16(MakeFar(psp, 2)), psp + 0x2000);
  EXPECT_EQ(ImageBaseSegment(), psp + 0x10);
  // The transfer buffer lies inside the program's block.
  FarPtr tb = TransferBuffer();
  EXPECT_GE(FarLinear(tb), uint32_t(psp) << 4);
  // The buffer ends within the program's first 100h paragraphs (4 KB), so shrinking the block to
  // 200h or 400h, as other tests do, does not give it away.
  EXPECT_LE(FarLinear(tb) + kTransferBufferSize, uint32_t(psp + 0x100) << 4);
  FarPtr dummy;
  int local = 0;
  // A local variable of the test lives in host memory, which has no segment and offset.
  EXPECT_FALSE(NearToFar(&local, &dummy));
}

TEST(DosMemoryTest, AllocateResizeAndFreeKeepTheChainValid) {
  SimReset(SimConfig());
  uint16_t largest = Allocate(0xFFFF).bx;
  EXPECT_TRUE(Carry(Allocate(0xFFFF)));
  EXPECT_EQ(Allocate(0xFFFF).ax, 8);
  Registers a = Allocate(0x100);
  Registers b = Allocate(0x200);
  Registers c = Allocate(0x300);
  ASSERT_FALSE(Carry(a) || Carry(b) || Carry(c));
  EXPECT_EQ(b.ax, a.ax + 0x101);
  EXPECT_EQ(c.ax, b.ax + 0x201);
  std::vector<Block> chain = Chain();
  EXPECT_EQ(BlockAt(chain, a.ax)->owner, ProgramPsp());
  EXPECT_EQ(BlockAt(chain, b.ax)->size, 0x200);
  // The three blocks take 100h + 200h + 300h paragraphs plus one header each, 603h in all.
  EXPECT_EQ(Allocate(0xFFFF).bx, largest - 0x603);
  // Freeing the middle block makes a hole that fits a smaller request first.
  EXPECT_FALSE(Carry(Free(b.ax)));
  Registers d = Allocate(0x80);
  EXPECT_EQ(d.ax, b.ax);
  Chain();
  // Growing into the free rest of the hole, and failing beyond it with the possible size.
  EXPECT_FALSE(Carry(Resize(d.ax, 0x200)));
  Registers grow = Resize(d.ax, 0x201);
  EXPECT_TRUE(Carry(grow));
  EXPECT_EQ(grow.ax, 8);
  EXPECT_EQ(grow.bx, 0x200);
  // Shrinking gives the rest back; a following free block joins it.
  EXPECT_FALSE(Carry(Resize(c.ax, 0x10)));
  EXPECT_EQ(Allocate(0xFFFF).bx, largest - 0x100 - 1 - 0x200 - 1 - 0x10 - 1);
  EXPECT_FALSE(Carry(Free(a.ax)));
  EXPECT_FALSE(Carry(Free(d.ax)));
  EXPECT_FALSE(Carry(Free(c.ax)));
  // Everything free again: the allocator joins the pieces.
  EXPECT_EQ(Allocate(0xFFFF).bx, largest);
  chain = Chain();
  EXPECT_EQ(Allocate(largest).ax, a.ax);
}

TEST(DosMemoryTest, ProgramBlockShrinksAndGrowsBack) {
  SimReset(SimConfig());
  uint16_t psp = ProgramPsp();
  uint16_t size = BlockAt(Chain(), psp)->size;
  uint16_t largest = Allocate(0xFFFF).bx;
  EXPECT_FALSE(Carry(Resize(psp, 0x200)));
  // The free block after the program just starts lower, so it gains the whole difference and no
  // paragraph goes to a new header.
  EXPECT_EQ(Allocate(0xFFFF).bx, largest + size - 0x200);
  EXPECT_FALSE(Carry(Resize(psp, size)));
  EXPECT_EQ(Allocate(0xFFFF).bx, largest);
  Chain();
}

TEST(DosMemoryTest, BadBlocksAndABrokenChain) {
  SimReset(SimConfig());
  EXPECT_EQ(Free(0x9000).ax, 9);
  EXPECT_EQ(Resize(0x9000, 1).ax, 9);
  Registers a = Allocate(0x10);
  // The header lies one paragraph below the data segment. Overwriting its type byte makes the
  // chain unreadable, which DOS reports as error 7; error 9 above means that no block starts at
  // that segment.
  FarWrite8(MakeFar(uint16_t(a.ax - 1), 0), 'X');
  Registers r = Allocate(0x10);
  EXPECT_TRUE(Carry(r));
  EXPECT_EQ(r.ax, 7);
}

TEST(DosMemoryTest, AllocationStrategies) {
  SimReset(SimConfig());
  EXPECT_EQ(Call(0x21, 0x5800).ax, 0);
  uint16_t top_free = Chain().back().mcb;
  EXPECT_FALSE(Carry(Call(0x21, 0x5801, 2)));
  Registers last = Allocate(0x10);
  // Strategy 2 is last fit: the data fills the top 10h paragraphs below A000h. Strategy 0, first
  // fit, takes the bottom of the same free block.
  EXPECT_EQ(last.ax, 0xA000 - 0x10);
  EXPECT_FALSE(Carry(Call(0x21, 0x5801, 0)));
  Registers first = Allocate(0x10);
  EXPECT_EQ(first.ax, top_free + 1);
  Chain();
}

TEST(DosProcessTest, EnvironmentAndProgramPathFollowTheStrings) {
  SimConfig c;
  c.environment = {"PCEXPRESS=C:\\PCE", "PATH=C:\\BIN"};
  c.program_path = "C:\\DOORS\\PASSDOOR.EXE";
  c.command_tail = " -N1 /L";
  SimReset(c);
  uint16_t psp = ProgramPsp();
  uint16_t env = FarRead16(MakeFar(psp, 0x2C));
  std::vector<std::string> strings;
  uint16_t off = 0;
  for (;;) {
    std::string s = SimReadString(MakeFar(env, off));
    // Moved past the terminator before the test for an empty string, so after the loop it points
    // at the count word that precedes the program path.
    off = uint16_t(off + s.size() + 1);
    if (s.empty()) break;
    strings.push_back(s);
  }
  // COMSPEC is not in the configuration; the simulated DOS adds it after the given strings.
  EXPECT_EQ(strings, (std::vector<std::string>{"PCEXPRESS=C:\\PCE", "PATH=C:\\BIN",
                                               "COMSPEC=C:\\COMMAND.COM"}));
  EXPECT_EQ(FarRead16(MakeFar(env, off)), 1);
  EXPECT_EQ(SimReadString(MakeFar(env, uint16_t(off + 2))), "C:\\DOORS\\PASSDOOR.EXE");
  // Command tail: count, text, CR.
  EXPECT_EQ(FarRead8(MakeFar(psp, 0x80)), 7);
  char tail[8];
  SimReadBytes(MakeFar(psp, 0x81), tail, 8);
  EXPECT_EQ(std::string(tail, 8), " -N1 /L\r");
  // The PSP's handle table: five standard handles, 20 entries, pointer to PSP:18h.
  EXPECT_EQ(FarRead16(MakeFar(psp, 0x32)), 20);
  EXPECT_EQ(FarRead32(MakeFar(psp, 0x34)), (uint32_t(psp) << 16) | 0x18);
  EXPECT_EQ(FarRead8(MakeFar(psp, 0x18 + 4)), 2);
  EXPECT_EQ(FarRead8(MakeFar(psp, 0x18 + 5)), 0xFF);
  // In memory this word is the bytes CDh 20h, the instruction INT 20h, so a jump to PSP:0 ends the
  // program.
  EXPECT_EQ(FarRead16(MakeFar(psp, 0)), 0x20CD);
  // The first FCB holds the first item of the tail.
  char fcb[12];
  SimReadBytes(MakeFar(psp, 0x5C), fcb, 12);
  EXPECT_EQ(std::string(fcb + 1, 11), "-N1        ");
  EXPECT_EQ(SimReadString(MakeFar(BlockAt(Chain(), psp)->mcb, 8), 8), "PASSDOOR");
}

TEST(DosProcessTest, ParsesFileNamesIntoFcbs) {
  SimReset(SimConfig());
  struct Case {
    const char* text;
    uint8_t al;
    uint8_t drive;
    const char* name;
    size_t consumed;
  };
  // AL is 1 for wildcards and FFh for an invalid drive, though the FCB is filled in even then. In
  // the first case two blanks and the 12 characters of c:readme.txt make 14 consumed; the last
  // name is cut to 8 and 3 characters but consumed whole.
  for (Case c : {Case{"  c:readme.txt rest", 0, 3, "README  TXT", 14},
                 Case{"*.BAT", 1, 0, "????????BAT", 5}, Case{"d:x", 0xFF, 4, "X          ", 3},
                 Case{"longfilename.text", 0, 0, "LONGFILETEX", 17}}) {
    FarPtr s = PutString(c.text, 0);
    FarPtr fcb = TransferBuffer();
    fcb.off = uint16_t(fcb.off + 512);
    Registers r = {};
    r.ax = 0x2901;
    r.ds = s.seg;
    r.si = s.off;
    r.es = fcb.seg;
    r.di = fcb.off;
    Interrupt(0x21, &r);
    char out[12];
    SimReadBytes(fcb, out, 12);
    EXPECT_EQ(LowByte(r.ax), c.al) << c.text;
    EXPECT_EQ(out[0], c.drive) << c.text;
    EXPECT_EQ(std::string(out + 1, 11), c.name) << c.text;
    EXPECT_EQ(r.si - s.off, c.consumed) << c.text;
  }
}

struct ChildLog {
  std::vector<std::string> paths;
  int result = 0;
};

// A result of zero or more becomes the child's exit code; a negative one makes the exec call fail
// with that DOS error, so -8 gives error 8.
int FakeChild(void* context, const SimExecRequest& req) {
  auto* log = static_cast<ChildLog*>(context);
  log->paths.push_back(req.path);
  return log->result;
}

Registers Exec(const std::string& path, const std::string& tail) {
  FarPtr p = PutString(path, 0);
  FarPtr t = TransferBuffer();
  t.off = uint16_t(t.off + 256);
  // The count byte covers the text but not the closing CR.
  std::string counted = std::string(1, char(tail.size())) + tail + "\r";
  SimWriteBytes(t, counted.data(), uint32_t(counted.size()));
  FarPtr block = TransferBuffer();
  block.off = uint16_t(block.off + 512);
  // The zero in the first word tells DOS to give the child a copy of the parent's environment. The
  // tail's far pointer follows at offset 2, offset before segment.
  uint8_t params[14] = {};
  params[2] = uint8_t(t.off);
  params[3] = uint8_t(t.off >> 8);
  params[4] = uint8_t(t.seg);
  params[5] = uint8_t(t.seg >> 8);
  SimWriteBytes(block, params, sizeof params);
  Registers r = {};
  r.ax = 0x4B00;
  r.ds = p.seg;
  r.dx = p.off;
  r.es = block.seg;
  r.bx = block.off;
  Interrupt(0x21, &r);
  return r;
}

TEST(DosProcessTest, ExecIsRecordedAndRunsAFakeChild) {
  SimReset(SimConfig());
  Registers r = Exec("C:\\COMMAND.COM", " /C DIR");
  EXPECT_TRUE(Carry(r));
  // With no child program set, the call fails with error 2, file not found, but the request is
  // recorded all the same.
  EXPECT_EQ(r.ax, 2);
  ASSERT_EQ(SimExecRequests().size(), 1u);
  EXPECT_EQ(SimExecRequests()[0].path, "C:\\COMMAND.COM");
  EXPECT_EQ(SimExecRequests()[0].command_tail, " /C DIR");
  EXPECT_EQ(SimExecRequests()[0].environment_segment, 0);
  // The program has all memory: the child would find little.
  uint16_t before = SimExecRequests()[0].largest_free_paragraphs;
  Resize(ProgramPsp(), 0x400);
  ChildLog log;
  log.result = 42;
  SimSetChildProgram(FakeChild, &log);
  r = Exec("C:\\TOOLS\\RZ.EXE", "");
  EXPECT_FALSE(Carry(r));
  EXPECT_EQ(log.paths, std::vector<std::string>{"C:\\TOOLS\\RZ.EXE"});
  EXPECT_GT(SimExecRequests()[1].largest_free_paragraphs, before);
  EXPECT_EQ(Call(0x21, 0x4D00).ax, 42);
  // The exit code can be fetched once; a second function 4Dh returns 0.
  EXPECT_EQ(Call(0x21, 0x4D00).ax, 0);
  log.result = -8;
  r = Exec("C:\\BIG.EXE", "");
  EXPECT_TRUE(Carry(r));
  EXPECT_EQ(r.ax, 8);
}

// ---- Ending a program ----

int handler_runs;
// No return statement is needed because TerminateProcess does not come back; control goes to
// SimRunProgram.
bool TerminatingHandler() {
  ++handler_runs;
  TerminateProcess(77);
}

struct EndCase {
  const char* what;
  void (*entry)();
  int exit_code;
  bool terminated;
};

void Returns() {}
void Terminates() {
  TerminateProcess(3);
  ADD_FAILURE() << "TerminateProcess came back";
}
void ViaDos() {
  Call(0x21, 0x4C09);
  ADD_FAILURE() << "function 4Ch came back";
}
void ViaInt20() {
  Call(0x20, 0);
}
// The loop has no exit of its own. Each read spends virtual time until a timer tick calls the
// handler, which ends the program from inside the interrupt.
void FromHandler() {
  HookInterrupt(0x1C, TerminatingHandler);
  for (;;) FarRead8(MakeFar(kBiosDataSegment, kBdaTickCount));
}

TEST(DosProcessTest, EndingsComeBackToTheRunner) {
  const EndCase cases[] = {{"entry returns", Returns, 0, false},
                           {"TerminateProcess", Terminates, 3, true},
                           {"INT 21h 4Ch", ViaDos, 9, true},
                           {"INT 20h", ViaInt20, 0, true},
                           {"from inside a timer handler", FromHandler, 77, true}};
  for (const EndCase& c : cases) {
    SimReset(SimConfig());
    handler_runs = 0;
    SimRunResult r = SimRunProgram(c.entry);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.what;
    EXPECT_EQ(r.terminated, c.terminated) << c.what;
    // The machine goes on normally: interrupts on, handlers deliverable.
    EXPECT_TRUE(SimInterruptsEnabled()) << c.what;
  }
  // The count is zeroed for each case and only the last one hooks the handler, so 1 means it ran
  // once there and was not entered again.
  EXPECT_EQ(handler_runs, 1);
}

void LeavesAFileOpen() {
  Registers r = DosName(0x3C00, "LEFT.TXT");
  DosWrite(r.ax, "data");
  TerminateProcess(0);
}

TEST(DosProcessTest, FilesLeftOpenAreClosedAtTheEnd) {
  ScratchDir dir;
  SimConfig c;
  c.dos_root = dir.path();
  SimReset(c);
  SimRunProgram(LeavesAFileOpen);
  // The program never closed the file, so its data shows that ending the process did.
  EXPECT_EQ(dir.Read("LEFT.TXT"), "data");
  // The handle is free again and the standard handles still work.
  EXPECT_EQ(FarRead8(MakeFar(ProgramPsp(), 0x18 + 5)), 0xFF);
  SimClearDosOutput();
  DosWrite(1, "ok");
  EXPECT_EQ(SimDosOutput(), "ok");
}

TEST(DosProcessDeathTest, TerminateOutsideARunAborts) {
  SimReset(SimConfig());
  // The aborting call runs in a child process, and the text is matched against what that process
  // writes to standard error.
  EXPECT_DEATH(TerminateProcess(1), "outside SimRunProgram");
}

}  // namespace
