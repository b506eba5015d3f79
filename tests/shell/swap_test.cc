// The memory swap on the simulated PC: the door's memory written out to EMS, XMS or a swap file,
// a host-side child that looks at and scribbles over the memory it was given, and everything
// back byte for byte; the faults of each target; chain mode and the plain start.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/dos_services.h"
#include "platform/host/ems_model.h"
#include "platform/host/sim.h"
#include "platform/host/sim_resident_stub.h"
#include "platform/host/xms_model.h"
#include "platform/resident_stub.h"
#include "rtl/system.h"
#include "shell/child_env.h"
#include "shell/launcher.h"
#include "shell/swap.h"
#include "tests/rtl/program_runner.h"

namespace {

// Runs the shell's swap and exec code inside a simulated DOS process and checks what the child
// saw, which result word came back and whether the door's memory is restored. A typical test
// attaches drivers, installs Child, calls ShellStart, fills the memory with patterns, takes a
// Snapshot and then starts a program; ExpectSame compares after the run. Child reports through a
// ChildLog and deliberately spoils the memory that was freed for it. The tests share the
// simulator's global memory, so cases that loop start a new simulated process each time and reset
// the log.
XmsModel* xms_for_child;

// One memory control block: mcb is the segment of the 16-byte header, and size counts the
// paragraphs behind it without the header. An owner equal to the door's PSP marks a block of the
// door.
struct Block {
  uint16_t mcb;
  uint8_t type;
  uint16_t owner;
  uint16_t size;
};

// Walks DOS's memory chain from its first block. The segment of that block is the word just before
// the list of lists at 0070:0026, thus at linear 0x724. The next header lies at mcb + size + 1: a
// block at 0x1000 with size 0x20 is followed by one at 0x1021.
std::vector<Block> Chain() {
  std::vector<Block> out;
  uint16_t mcb = SimPeek16(((0x0070u << 4) + 0x26) - 2);
  // The bound ends the walk when a damaged chain runs in a circle.
  for (int guard = 0; guard < 100; ++guard) {
    Block b{mcb, SimMemory()[mcb * 16u], SimPeek16(mcb * 16u + 1), SimPeek16(mcb * 16u + 3)};
    out.push_back(b);
    // The block is stored before this test, so the last one ('Z'), or one with a broken type byte,
    // is in the result too.
    if (b.type != 'M') break;
    mcb = uint16_t(mcb + b.size + 1);
  }
  return out;
}

// What the child saw and did.
struct ChildLog {
  int runs = 0;
  uint16_t largest_free = 0;
  // Size in paragraphs of the door's PSP block while the child runs. It shows how much of the door
  // stayed in memory.
  uint16_t psp_block = 0;
  std::string environment;
  std::string tail;
  // Entry 5 of the door's handle table, the first behind the five standard handles; 0xFF means
  // closed.
  uint8_t handle5 = 0;
  // The default 7 comes back as result 0x0007. A negative value makes the start itself fail, as -2
  // does with 0x0302.
  int exit_code = 7;
  std::string delete_file;  // host path deleted while the child runs
  std::string write_stdout;
  std::string fcb1, fcb2;
  bool read_input = false;
  std::string read_stdin;         // what handle 0 gave (with read_input)
  std::string environment_block;  // the block's bytes up to and including its double zero
  FarPtr vectors[3] = {};         // 1Bh, 23h, 24h while the child runs
};

// The order matches ChildLog::vectors and the arrays that the vector test fills, all of which are
// compared index by index.
const uint8_t kRunTimeVectors[3] = {0x1B, 0x23, 0x24};

// Plays the program that the shell starts. It records its surroundings first, then does the
// requested input and output through INT 21h, and spoils the free memory last, because the
// environment it reads and its buffer at 9000:0000 may lie in that memory.
int Child(void* context, const SimExecRequest& request) {
  ChildLog* log = static_cast<ChildLog*>(context);
  log->runs++;
  log->tail = request.command_tail;
  log->largest_free = request.largest_free_paragraphs;
  uint16_t psp = SimProgramPsp();
  // The block header sits one paragraph below the PSP, with the size in paragraphs at offset 3.
  log->psp_block = SimPeek16((psp - 1u) * 16 + 3);
  log->handle5 = SimMemory()[psp * 16u + 0x18 + 5];
  // Twelve bytes are the drive number, eight characters of name and three of extension.
  log->fcb1.assign(reinterpret_cast<const char*>(SimMemory() + psp * 16u + PD_RES_FCB1), 12);
  log->fcb2.assign(reinterpret_cast<const char*>(SimMemory() + psp * 16u + PD_RES_FCB2), 12);
  for (int i = 0; i < 3; ++i) log->vectors[i] = SimPeekFar(kRunTimeVectors[i] * 4u);
  if (request.environment_segment != 0) {
    const char* env =
        reinterpret_cast<const char*>(SimMemory() + request.environment_segment * 16u);
    // Stops with n on the second of two zeros in a row, so n + 1 bytes include both. The limit of
    // 0x8000 keeps a block without an end from running through all of memory.
    size_t n = 0;
    while (n < 0x8000 && !(n > 0 && env[n - 1] == 0 && env[n] == 0)) ++n;
    log->environment_block.assign(env, n + 1);
    while (*env) {
      log->environment += env;
      log->environment += ';';
      env += strlen(env) + 1;
    }
  }
  // Writes go through DOS handles 1 and 2, so they land wherever the shell's redirection has
  // pointed these handles.
  if (!log->write_stdout.empty()) {
    Registers r = {};
    r.ax = 0x4000;
    r.bx = 1;
    r.cx = uint16_t(log->write_stdout.size());
    FarPtr buf = MakeFar(0x9000, 0);
    SimWriteBytes(buf, log->write_stdout.data(), r.cx);
    r.ds = buf.seg;
    r.dx = buf.off;
    SimInvokeInterrupt(0x21, &r);
    r = Registers{};
    r.ax = 0x4000;
    r.bx = 2;
    r.cx = 4;
    r.ds = buf.seg;
    r.dx = buf.off;
    SimWriteBytes(buf, "err\n", 4);
    SimInvokeInterrupt(0x21, &r);
  }
  if (log->read_input) {
    FarPtr buf = MakeFar(0x9000, 0);
    Registers r = {};
    r.ax = 0x3F00;
    r.bx = 0;
    r.cx = 5;
    r.ds = buf.seg;
    r.dx = buf.off;
    SimInvokeInterrupt(0x21, &r);
    // A short read leaves read_stdin empty, so a test that expects the text fails instead of
    // matching a part of it.
    if (!(r.flags & kFlagCarry) && r.ax == 5) {
      log->read_stdin.assign(reinterpret_cast<const char*>(SimMemory() + buf.seg * 16u), 5);
    }
  }
  // Take all the memory there is, scribble over it and give it back: the free blocks that the
  // door left behind are merged into one, so that the rebuild has to split it again.
  Registers a = {};
  a.ax = 0x4800;
  // No block can have 0xFFFF paragraphs, so this call fails and DOS returns the largest free size
  // in BX. The second call reuses that BX and gets the whole block.
  a.bx = 0xFFFF;
  SimInvokeInterrupt(0x21, &a);
  a.ax = 0x4800;
  SimInvokeInterrupt(0x21, &a);
  if (!(a.flags & kFlagCarry)) {
    uint16_t seg = a.ax;
    // The size is read from the new block's own header. The fill starts behind the header, so the
    // chain stays intact and DOS can still free the block.
    memset(SimMemory() + seg * 16u, 0xEE, uint32_t(SimPeek16((seg - 1u) * 16 + 3)) * 16);
    Registers f = {};
    f.ax = 0x4900;
    f.es = seg;
    SimInvokeInterrupt(0x21, &f);
  }
  // Removed on the host, behind the back of the simulated DOS, at a time when the door's memory
  // exists nowhere but in that file.
  if (!log->delete_file.empty()) remove(log->delete_file.c_str());
  return log->exit_code;
}

// The door's memory as the round trip must bring it back: the PSP block behind the resident
// part, the other blocks, and the saved area of the PSP (the simulated transfer buffer, which
// the swap itself uses for scratch, left out).
struct Snapshot {
  // The first 640 KB from linear address 0, so a linear address is also the index into this
  // vector.
  std::vector<uint8_t> memory;
  std::vector<Block> chain;
};

// Tells whether the byte at a linear address counts in the comparison. FillDoorMemory asks it too,
// so the pattern does not overwrite the transfer buffer.
bool Compared(uint32_t linear) {
  uint32_t tb = FarLinear(SimTransferBuffer());
  return !(linear >= tb && linear < tb + kTransferBufferSize);
}

// Gives each test its own DOS root with COMMAND.COM and a SWAP directory. TMP points there, which
// is why the tests look for the swap file under SWAP. Tests may change config_ and log_ before
// they start the simulated process.
class SwapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_ = root_.Config();
    config_.environment = {"COMSPEC=C:\\COMMAND.COM", "PATH=C:\\", "TMP=C:\\SWAP"};
    root_.WriteFile("COMMAND.COM", "shell");
    mkdir((root_.path() + "/SWAP").c_str(), 0755);
  }

  // Fills the door's memory with patterns: two blocks of its own besides the PSP block.
  void FillDoorMemory() {
    // With the PSP block this makes three blocks for the rebuild. Their multipliers 3 and 5 make a
    // copy that is one paragraph off visible: every byte would differ by 16 * 3 = 48 or 16 * 5 =
    // 80.
    uint16_t a, b;
    ASSERT_EQ(kDosOk, DosAlloc(0x123, &a));
    ASSERT_EQ(kDosOk, DosAlloc(0x456, &b));
    uint16_t psp = SimProgramPsp();
    uint16_t size = SimPeek16((psp - 1u) * 16 + 3);
    // Starts at PSP offset 0x5C, the first default FCB. The fields below it, among them the handle
    // table at 0x18, are in use by DOS and must keep their values.
    for (uint32_t i = psp * 16u + 0x5C; i < (psp + size) * 16u; ++i) {
      if (Compared(i)) SimMemory()[i] = uint8_t(i * 13 + 5);
    }
    for (uint32_t i = 0; i < 0x123 * 16u; ++i) SimMemory()[a * 16u + i] = uint8_t(i * 3);
    for (uint32_t i = 0; i < 0x456 * 16u; ++i) SimMemory()[b * 16u + i] = uint8_t(i * 5 + 1);
  }

  // Has to come after everything that changes the door's memory on purpose, such as FillDoorMemory
  // and SetChildEnv; a later change would count as damage.
  Snapshot Take() {
    Snapshot s;
    s.chain = Chain();
    s.memory.assign(SimMemory(), SimMemory() + 0xA0000);
    return s;
  }

  // Every byte of the door's blocks, the saved PSP area and the door's blocks in the chain are
  // as before.
  void ExpectSame(const Snapshot& before) {
    // The chain may hold other free blocks than before, so blocks are matched by address and those
    // of other owners are passed over.
    std::vector<Block> now = Chain();
    uint16_t psp = SimProgramPsp();
    int door_blocks = 0;
    for (const Block& b : before.chain) {
      if (b.owner != psp) continue;
      door_blocks++;
      bool found = false;
      for (const Block& n : now) {
        if (n.mcb == b.mcb) {
          found = true;
          EXPECT_EQ(b.owner, n.owner) << std::hex << b.mcb;
          EXPECT_EQ(b.size, n.size) << std::hex << b.mcb;
        }
      }
      EXPECT_TRUE(found) << "block " << std::hex << b.mcb << " not in the chain again";
      // The PSP block is compared from the saved area on. The other blocks start at their header,
      // so its type byte is checked as well as the owner and size.
      uint32_t from = b.mcb == psp - 1 ? psp * 16u + 0x5C : b.mcb * 16u;
      uint32_t to = (b.mcb + 1u + b.size) * 16u;
      int differing = 0;
      for (uint32_t i = from; i < to; ++i) {
        // Differences are counted and reported once per block; an expectation for each byte could
        // print thousands of lines.
        if (Compared(i) && SimMemory()[i] != before.memory[i]) differing++;
      }
      EXPECT_EQ(0, differing) << "bytes differ in block " << std::hex << b.mcb;
    }
    // The PSP block and the two from FillDoorMemory. Without this check a snapshot with no door
    // blocks would pass with nothing compared.
    EXPECT_GE(door_blocks, 3);
  }

  TempDosRoot root_;
  SimConfig config_;
  ChildLog log_;
};

// Two functions named RunProgram are at work here and below: the one that takes a lambda and a
// SimConfig runs the lambda as the simulated process, and the one that takes ShortStrings is the
// shell call under test.
TEST_F(SwapTest, RoundTripThroughEachTarget) {
  struct Case {
    const char* name;
    bool ems, xms;
    uint16_t methods;
    int method;
  };
  // The first case allows all targets with both drivers present and expects EMS. The second has no
  // EMS driver. The third has both drivers, but the flags leave only the file.
  const Case cases[] = {
      {"EMS", true, true, kSwapEms | kSwapXms | kSwapFile, PD_METHOD_EMS},
      {"XMS", false, true, kSwapEms | kSwapXms | kSwapFile, PD_METHOD_XMS},
      {"file", true, true, kSwapFile, PD_METHOD_FILE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_ = ChildLog{};
    EmsModel* ems = nullptr;
    XmsModel* xms = nullptr;
    Snapshot before;
    uint16_t free_without_door = 0;
    uint16_t result = 0;
    SimRunResult run = RunProgram(
        [&]() {
          if (c.ems) ems = EmsModelAttach();
          if (c.xms) xms = XmsModelAttach();
          SimSetChildProgram(Child, &log_);
          ShellStart();
          FillDoorMemory();
          SetChildEnv(StrFrom("prompt=$p$g"));
          before = Take();
          // The paragraphs between the door's PSP with its 0x10 paragraphs and the 640 KB limit at
          // segment 0xA000: the most that a child could find free.
          free_without_door = uint16_t(0xA000 - SimProgramPsp() - 0x10);
          ShortString program = StrFrom("C:\\COMMAND.COM");
          result = RunProgram(program, StrFrom("A:FILE1.TXT FILE2.DOC"), c.methods, 0xFFFF, true);
          return 0;
        },
        config_);
    EXPECT_EQ(0, run.exit_code);
    // The low byte is the child's exit code 7; the high byte is 0 because no step failed.
    EXPECT_EQ(0x0007, result);
    ASSERT_EQ(1, log_.runs);
    EXPECT_EQ("A:FILE1.TXT FILE2.DOC", log_.tail);
    // The literal is split because a hex escape takes all hex digits that follow: "\x01FILE1"
    // would begin with 0x1F. The first byte 1 stands for drive A.
    EXPECT_EQ(std::string("\x01"
                          "FILE1   TXT",
                          12),
              log_.fcb1);
    // A zero drive byte means the default drive. It also needs the explicit length of 12, or the
    // string would end at once.
    EXPECT_EQ(std::string("\x00"
                          "FILE2   DOC",
                          12),
              log_.fcb2);
    // The PSP block kept the resident part and the environment copy; the child saw nearly
    // everything free.
    EXPECT_LT(log_.psp_block, PD_RES_PARAGRAPHS + 0x20);
    // Allows for one percent and another 0x40 paragraphs that the resident part and the
    // environment copy take.
    EXPECT_GT(log_.largest_free, free_without_door * 99u / 100 - 0x40);
    // SetChildEnv was given the name in lower case, and the child finds it in upper case.
    EXPECT_NE(std::string::npos, log_.environment.find("PROMPT=$p$g;")) << log_.environment;
    // The swap file is open in the door while the child runs, but must not show up as a handle
    // there.
    EXPECT_EQ(0xFF, log_.handle5);
    ExpectSame(before);
    // The handle table is as before: no handle of the swap file is left in it.
    uint32_t jft = SimProgramPsp() * 16u + 0x18;
    EXPECT_EQ(0, memcmp(SimMemory() + jft, before.memory.data() + jft, 20));
    if (ems) EXPECT_EQ(0, EmsModelOpenHandles(ems));
    if (xms) EXPECT_EQ(0, XmsModelOpenHandles(xms));
    // The result word does not name the target that was used, so the count of moves has to show
    // that XMS did the work.
    if (c.method == PD_METHOD_XMS) EXPECT_GT(XmsModelMoves(xms), 0u);
    EXPECT_FALSE(root_.Exists("SWAP/TORVAN.$$$"));
  }
}

// Calls PrepareSwap without starting a program and compares the target it picks. EMS needs its
// flag, the device name, a version that is recent enough and room for the door; otherwise the next
// allowed target is tried.
TEST_F(SwapTest, TargetChoiceFallsThroughByFlagsAndDrivers) {
  struct Case {
    const char* name;
    EmsModelConfig ems;
    bool attach_ems, attach_xms;
    uint16_t methods;
    int expected;
  };
  EmsModelConfig v32;
  v32.version = 0x32;
  EmsModelConfig old;
  old.version = 0x20;
  EmsModelConfig unnamed;
  unnamed.device_name = false;
  EmsModelConfig tiny;
  // Two pages of 16 KB make 32 KB.
  tiny.total_pages = 2;  // full for a door of 64 KB and more
  const Case cases[] = {
      {"EMS 3.2", v32, true, true, kSwapEms | kSwapXms, PD_METHOD_EMS},
      {"EMS 2.0", old, true, true, kSwapEms | kSwapXms, PD_METHOD_XMS},
      {"no EMMXXXX0", unnamed, true, false, kSwapEms | kSwapFile, PD_METHOD_FILE},
      {"EMS full", tiny, true, true, kSwapEms | kSwapXms, PD_METHOD_XMS},
      {"EMS not allowed", v32, true, true, kSwapXms, PD_METHOD_XMS},
      {"nothing", v32, false, false, kSwapEms | kSwapXms, kNoSwapTarget},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int chosen = 0;
    RunProgram(
        [&]() {
          if (c.attach_ems) EmsModelAttach(c.ems);
          if (c.attach_xms) XmsModelAttach();
          ShellStart();
          ShortString dir = StrFrom("C:\\SWAP\\");
          chosen = PrepareSwap(c.methods, dir);
          ReleaseSwapTarget();
          return 0;
        },
        config_);
    EXPECT_EQ(c.expected, chosen);
  }
}

// The file is preallocated unless the drive is remote and kSwapNoNetworkPrealloc is set. The last
// case shows that the flag by itself changes nothing on a local drive.
TEST_F(SwapTest, SwapFileOnANetworkDriveIsNotPreallocated) {
  struct Case {
    bool remote;
    uint16_t methods;
    bool preallocated;
  };
  for (const Case& c : {Case{false, kSwapFile, true}, Case{true, kSwapFile, true},
                        Case{true, kSwapFile | kSwapNoNetworkPrealloc, false},
                        Case{false, kSwapFile | kSwapNoNetworkPrealloc, true}}) {
    config_.drive_c_remote = c.remote;
    // Stays -1 when there is no file, which counts as not preallocated just like a file that is
    // still short.
    long size = -1;
    RunProgram(
        [&]() {
          ShellStart();
          EXPECT_EQ(PD_METHOD_FILE, PrepareSwap(c.methods, StrFrom("C:\\SWAP\\")));
          struct stat st;
          // The size is read on the host between PrepareSwap and ReleaseSwapTarget, before any
          // memory has been written out, so the bytes counted come from the preallocation.
          if (stat((root_.path() + "/SWAP/TORVAN.$$$").c_str(), &st) == 0) size = st.st_size;
          ReleaseSwapTarget();
          return 0;
        },
        config_);
    EXPECT_EQ(c.preallocated, size > 60000) << c.remote << " " << size;
  }
}

// The last character of the extension counts up in ASCII order from '$' (0x24). The six names up
// to ')' (0x29) are taken, 0x2A to 0x2C are passed over, and '-' (0x2D) is the first that can be
// used.
TEST_F(SwapTest, SwapFileNamesPassOverCharactersDosRefuses) {
  // Files left behind by earlier shells; after TORVAN.$$) come "*", "+" and ",", which are no
  // name characters.
  for (const char* taken : {"$$$", "$$%", "$$&", "$$'", "$$(", "$$)"}) {
    root_.WriteFile(std::string("SWAP/TORVAN.") + taken, "old");
  }
  std::string name;
  RunProgram(
      [&]() {
        ShellStart();
        EXPECT_EQ(PD_METHOD_FILE, PrepareSwap(kSwapFile, StrFrom("C:\\SWAP\\")));
        name = SwapFileName();
        ReleaseSwapTarget();
        return 0;
      },
      config_);
  EXPECT_EQ("C:\\SWAP\\TORVAN.$$-", name);
  // A file that is already there may belong to another shell, so it keeps its contents.
  EXPECT_EQ("old", root_.ReadFile("SWAP/TORVAN.$$$"));
}

// Each refusal has its own code: 0x0500 without a prepared target, 0x0503 for a vector into memory
// about to be freed, 0x0501 for a broken chain. The test calls no ReleaseSwapTarget, so the handle
// count of 0 at the end shows that the refusals release the target.
TEST_F(SwapTest, SwapAndExecRefusesBadTargetLiveVectorsAndDamagedChain) {
  uint16_t no_target = 0, vector_inside = 0, damaged = 0;
  XmsModel* xms = nullptr;
  RunProgram(
      [&]() {
        xms = XmsModelAttach();
        SimSetChildProgram(Child, &log_);
        ShellStart();
        ShortString program = StrFrom("C:\\COMMAND.COM");
        ShortString tail = StrFrom("");
        no_target = SwapAndExec(kExecSwap, program, tail, 0, MakeFar(0, 0), nullptr);
        uint16_t a;
        DosAlloc(0x20, &a);
        EXPECT_EQ(PD_METHOD_XMS, PrepareSwap(kSwapXms | kSwapKeepEnvironment, StrFrom("")));
        // The run time's Ctrl-Break vectors still point into the door.
        vector_inside = SwapAndExec(kExecSwap, program, tail, 0, MakeFar(0, 0), nullptr);
        // The refusal before this has used up the target, so the next attempt needs a new one.
        EXPECT_EQ(PD_METHOD_XMS, PrepareSwap(kSwapXms | kSwapKeepEnvironment, StrFrom("")));
        SimMemory()[(a - 1u) * 16] = 'X';  // the door's block is no block any more
        // Puts DOS's vectors back, so that the attempt gets past the vector check and reaches the
        // damaged chain. The second call takes them again for the run time.
        SwapVectors();
        damaged = SwapAndExec(kExecSwap, program, tail, 0, MakeFar(0, 0), nullptr);
        SwapVectors();
        // The chain has to be whole again before the simulated process ends and DOS walks it.
        SimMemory()[(a - 1u) * 16] = 'M';
        return 0;
      },
      config_);
  EXPECT_EQ(0x0500, no_target);
  EXPECT_EQ(0x0503, vector_inside);
  EXPECT_EQ(0x0501, damaged);
  EXPECT_EQ(0, XmsModelOpenHandles(xms));
  EXPECT_EQ(0, log_.runs);
}

// Neither driver is attached and the file is not allowed, so the call fails with 0x0101 before a
// program is started.
TEST_F(SwapTest, NoTargetAtAllGives101AndNothingRuns) {
  uint16_t result = 0;
  RunProgram(
      [&]() {
        SimSetChildProgram(Child, &log_);
        ShellStart();
        result = RunProgram(StrFrom(""), StrFrom(""), kSwapEms | kSwapXms, 0xFFFF, true);
        return 0;
      },
      config_);
  EXPECT_EQ(0x0101, result);
  EXPECT_EQ(0, log_.runs);
}

// The order is TMP, TEMP, then the current directory, here \WORK. The expected path is in upper
// case with one backslash at its end, whether or not the variable had one: "c:\swap\" becomes
// "C:\SWAP\".
TEST_F(SwapTest, SwapDirectorySkipsReadOnlyAndMissingCandidates) {
  mkdir((root_.path() + "/RO").c_str(), 0755);
  mkdir((root_.path() + "/WORK").c_str(), 0755);
  chmod((root_.path() + "/RO").c_str(), 0555);
  struct Case {
    std::vector<std::string> env;
    const char* expected;
  };
  const Case cases[] = {
      {{"TMP=C:\\RO", "TEMP=C:\\SWAP"}, "C:\\SWAP\\"},
      {{"TMP=C:\\RO"}, "C:\\WORK\\"},
      {{"TMP=C:\\MISSING", "TEMP=c:\\swap\\"}, "C:\\SWAP\\"},
      {{"TMP=C:\\WORK\\"}, "C:\\WORK\\"},
  };
  for (const Case& c : cases) {
    SimConfig config = config_;
    config.environment = c.env;
    std::string found;
    RunProgram(
        [&]() {
          ShellStart();
          DosChangeDirectory("\\WORK");
          ShortString p;
          // A ShortString carries its length, so the copy is made by count and not up to a zero.
          if (FindSwapDirectory(p)) found = std::string(p.chars, p.len);
          return 0;
        },
        config);
    EXPECT_EQ(c.expected, found);
  }
  chmod((root_.path() + "/RO").c_str(), 0755);
}

// The second transfer fails, when one part of the memory has already been copied. The door must
// still own all of it, so the call can return 0x0502 to a caller that is unharmed. In each case
// just one driver is attached, and no other target can take over.
TEST_F(SwapTest, SwapOutFaultsReleaseTheTargetAndLeaveMemoryAlone) {
  struct Case {
    const char* name;
    bool ems;
  };
  for (const Case& c : {Case{"EMS map error", true}, Case{"XMS move error", false}}) {
    SCOPED_TRACE(c.name);
    log_ = ChildLog{};
    EmsModel* ems = nullptr;
    XmsModel* xms = nullptr;
    Snapshot before;
    uint16_t result = 0;
    RunProgram(
        [&]() {
          if (c.ems) {
            ems = EmsModelAttach();
            EmsModelFailMapCall(ems, 2);
          } else {
            xms = XmsModelAttach();
            XmsModelFailMove(xms, 2);
          }
          SimSetChildProgram(Child, &log_);
          ShellStart();
          FillDoorMemory();
          before = Take();
          result = RunProgram(StrFrom("C:\\COMMAND.COM"), StrFrom(""), kSwapEms | kSwapXms, 0xFFFF,
                              false);
          return 0;
        },
        config_);
    EXPECT_EQ(0x0502, result);
    EXPECT_EQ(0, log_.runs);
    ExpectSame(before);
    if (ems) EXPECT_EQ(0, EmsModelOpenHandles(ems));
    if (xms) EXPECT_EQ(0, XmsModelOpenHandles(xms));
  }
}

TEST_F(SwapTest, FullDiskDeletesTheSwapFile) {
  // Less than the door needs: the preallocation test finds more than 60000 bytes in the file.
  config_.disk_write_limit = 50000;
  Snapshot before;
  uint16_t result = 0;
  RunProgram(
      [&]() {
        SimSetChildProgram(Child, &log_);
        ShellStart();
        FillDoorMemory();
        before = Take();
        result = RunProgram(StrFrom("C:\\COMMAND.COM"), StrFrom(""), kSwapFile, 0xFFFF, false);
        return 0;
      },
      config_);
  EXPECT_EQ(0x0502, result);
  EXPECT_EQ(0, log_.runs);
  EXPECT_FALSE(root_.Exists("SWAP/TORVAN.$$$"));
  ExpectSame(before);
}

// Once the child has run, the door's code and data exist only in the target. If they cannot be
// read back there is nothing to return to, so the process has to end with 255 from the resident
// part.
TEST_F(SwapTest, MemoryThatCannotBeReadBackEndsTheProcessWith255) {
  struct Case {
    const char* name;
    bool xms;
  };
  for (const Case& c :
       {Case{"XMS move error on the way back", true}, Case{"swap file deleted while out", false}}) {
    SCOPED_TRACE(c.name);
    log_ = ChildLog{};
    XmsModel* xms = nullptr;
    FarPtr divide_before = {0, 0};
    SimRunResult run = RunProgram(
        [&]() {
          if (c.xms) xms = XmsModelAttach();
          SimSetChildProgram(
              [](void* context, const SimExecRequest& request) {
                ChildLog* log = static_cast<ChildLog*>(context);
                // Set from within the child, so the swap-out has already gone through and the next
                // move is the first on the way back. The lambda captures nothing, which is why the
                // model comes from xms_for_child.
                if (log->delete_file.empty()) XmsModelFailMove(xms_for_child, 1);
                return Child(context, request);
              },
              &log_);
          // Has to be set before the program starts. In the file case it is null, and the child
          // leaves it alone because delete_file is not empty.
          xms_for_child = xms;
          if (!c.xms) log_.delete_file = root_.path() + "/SWAP/TORVAN.$$$";
          ShellStart();
          FillDoorMemory();
          divide_before = GetVector(0);
          // Both targets are allowed in both cases; without an XMS driver the choice falls to the
          // file.
          RunProgram(StrFrom("C:\\COMMAND.COM"), StrFrom(""), kSwapXms | kSwapFile, 0xFFFF, false);
          return 0;
        },
        config_);
    EXPECT_TRUE(run.terminated);
    EXPECT_EQ(255, run.exit_code);
    EXPECT_EQ(1, log_.runs);
    if (xms) EXPECT_EQ(0, XmsModelOpenHandles(xms));
    // The stub's IRET is freed with the process: the vector is what it was.
    EXPECT_TRUE(FarEqual(divide_before, SimPeekFar(0)));
  }
}

TEST_F(SwapTest, ProgramThatCannotStartStillGetsTheMemoryBack) {
  // The simulator reports a failed start with error 2, and the result 0x0302 carries this 2 in its
  // low byte. The memory was already swapped out by then, so it has to come back as after a normal
  // run.
  log_.exit_code = -2;
  Snapshot before;
  uint16_t result = 0;
  RunProgram(
      [&]() {
        XmsModelAttach();
        SimSetChildProgram(Child, &log_);
        ShellStart();
        FillDoorMemory();
        before = Take();
        result = RunProgram(StrFrom("C:\\COMMAND.COM"), StrFrom(""), kSwapXms, 0xFFFF, false);
        return 0;
      },
      config_);
  EXPECT_EQ(0x0302, result);
  ExpectSame(before);
}

// With no method flags the door gives up its memory for good and the shell call does not return.
// The process ends with the program's code, 3 here, or with 255 when the program cannot start. No
// snapshot is taken, since nothing is restored.
TEST_F(SwapTest, ChainModeEndsTheProcessWithTheProgramsCode) {
  for (int code : {3, -2}) {
    log_ = ChildLog{};
    log_.exit_code = code;
    FarPtr divide_before = {0, 0};
    SimRunResult run = RunProgram(
        [&]() {
          SimSetChildProgram(Child, &log_);
          ShellStart();
          divide_before = GetVector(0);
          RunProgram(StrFrom("C:\\COMMAND.COM"), StrFrom(""), 0, 0xFFFF, false);
          return 0;
        },
        config_);
    EXPECT_TRUE(run.terminated);
    EXPECT_EQ(code < 0 ? 255 : code, run.exit_code);
    // Exactly the resident part: unlike in the swapped round trip, no environment copy lies behind
    // it.
    EXPECT_EQ(PD_RES_PARAGRAPHS, log_.psp_block);
    // The stub's IRET is freed with the process: the vector is what it was.
    EXPECT_TRUE(FarEqual(divide_before, SimPeekFar(0)));
  }
}

// A program that needs 0x100 paragraphs, 4 KB, fits into the memory that is free anyway, so no
// swap takes place although the flags would allow one.
TEST_F(SwapTest, PlainStartFreesNothing) {
  Snapshot before;
  uint16_t result = 0;
  RunProgram(
      [&]() {
        SimSetChildProgram(Child, &log_);
        ShellStart();
        FillDoorMemory();
        before = Take();
        result = RunProgram(StrFrom("C:\\COMMAND.COM"), StrFrom(""), 7, 0x100, false);
        return 0;
      },
      config_);
  EXPECT_EQ(0x0007, result);
  // The resident stub was not used at all.
  EXPECT_EQ(0, SimResidentLastSize());
  // Entry 2 of the chain is the door's PSP block. The child saw it at its full size, so nothing
  // had been cut off.
  EXPECT_EQ(before.chain[2].size, log_.psp_block);
  ExpectSame(before);
}

// The stub's code is placed 0x40 paragraphs, 1 KB, behind the PSP, among the paragraphs that the
// resident part would occupy. PrepareSwap reports this before it writes anything, and the shell
// call turns it into 0x0102.
TEST_F(SwapTest, StubInsideTheResidentPartIsRefused) {
  uint16_t result = 0;
  int prepared = 0;
  RunProgram(
      [&]() {
        XmsModelAttach();
        SimSetChildProgram(Child, &log_);
        ShellStart();
        SimSetResidentCodeAddress(MakeFar(uint16_t(SimProgramPsp() + 0x40), 0));
        prepared = PrepareSwap(kSwapXms, StrFrom(""));
        result = RunProgram(StrFrom("C:\\COMMAND.COM"), StrFrom(""), kSwapXms, 0xFFFF, false);
        return 0;
      },
      config_);
  EXPECT_EQ(kStubInsideResident, prepared);
  EXPECT_EQ(0x0102, result);
  EXPECT_EQ(0, log_.runs);
}

// Four runs in one process: output to a new file, error output to one file with standard output
// appended to another, input from a file, and input from a file that does not exist. A handle left
// redirected by one run would spoil the next.
TEST_F(SwapTest, RedirectedOutputAndHandlesBack) {
  log_.write_stdout = "from the child\r\n";
  root_.WriteFile("IN.TXT", "input and more");
  uint16_t result = 0;
  uint16_t bad = 0;
  std::string console_after;
  RunProgram(
      [&]() {
        XmsModelAttach();
        SimSetChildProgram(Child, &log_);
        ShellStart();
        result = RunProgram(StrFrom("C:\\COMMAND.COM"), StrFrom("/C X >OUT.TXT"), kSwapXms, 0xFFFF,
                            false);
        RunProgram(StrFrom("C:\\COMMAND.COM"), StrFrom("/C X >&ERR.TXT >>OUT.TXT"), kSwapXms,
                   0xFFFF, false);
        log_.read_input = true;
        RunProgram(StrFrom("C:\\COMMAND.COM"), StrFrom("/C X <IN.TXT"), kSwapXms, 0xFFFF, false);
        log_.read_input = false;
        // The missing input file gives 0x0602, with DOS error 2 in the low byte. The program is
        // not started, so the log keeps what the third run wrote.
        bad = RunProgram(StrFrom("C:\\COMMAND.COM"), StrFrom("/C X <NONE.TXT"), kSwapXms, 0xFFFF,
                         false);
        // Clears what the children wrote to the console, so that the four bytes written next are
        // all that can be found there.
        SimClearDosOutput();
        uint16_t done;
        DosWrite(kStdOutput, "back", 4, &done);
        console_after = SimDosOutput();
        return 0;
      },
      config_);
  EXPECT_EQ(0x0007, result);
  // The redirection is cut out of the tail and the blank before it stays.
  EXPECT_EQ("/C X ", log_.tail);
  EXPECT_EQ("from the child\r\nfrom the child\r\n", root_.ReadFile("OUT.TXT"));
  EXPECT_EQ("err\n", root_.ReadFile("ERR.TXT"));
  EXPECT_EQ("input", log_.read_stdin);
  EXPECT_EQ(0x0602, bad);
  EXPECT_EQ("back", console_after);
}

// The copy of the environment behind the resident part is the block, byte for byte, whatever
// its length: the memory it goes to is the door's and holds anything but zeros.
TEST_F(SwapTest, ChildGetsTheEnvironmentBlockWhole) {
  struct Case {
    const char* name;
    size_t long_value;  // a variable of this many characters besides the others (0: none)
    bool odd;           // the block's length
  };
  const Case cases[] = {
      {"even", 0, false},
      {"odd", 0, true},
      {"a variable of 300 characters, even", 300, false},
      {"a variable of 300 characters, odd", 300, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_ = ChildLog{};
    SimConfig config = config_;
    if (c.long_value != 0) config.environment.push_back("LONG=" + std::string(c.long_value, 'x'));
    // The 11 characters of the PROMPT variable, its zero and the zero that ends the block.
    size_t size = std::string("PROMPT=$p$g").size() + 2;
    for (const std::string& e : config.environment) size += e.size() + 1;
    // PAD=x takes 6 bytes with its zero and PAD=xx takes 7, so one of them gives the length
    // wanted. In the first two cases size is 57: 57 + 6 = 63 serves the odd case, and 57 + 7 = 64
    // the even one.
    config.environment.push_back((size + 6) % 2 == (c.odd ? 1u : 0u) ? "PAD=x" : "PAD=xx");
    uint16_t result = 0;
    RunProgram(
        [&]() {
          XmsModelAttach();
          SimSetChildProgram(Child, &log_);
          ShellStart();
          SetChildEnv(StrFrom("prompt=$p$g"));
          uint16_t psp = SimProgramPsp();
          // Fills the place where the copy goes with 0xA5. A copy that is a byte short would then
          // lack its closing zero, which zeroed memory would hide.
          memset(SimMemory() + (psp + PD_RES_PARAGRAPHS) * 16u, 0xA5, 0x1000);
          result = RunProgram(StrFrom("C:\\COMMAND.COM"), StrFrom(""), kSwapXms, 0xFFFF, true);
          return 0;
        },
        config);
    EXPECT_EQ(0x0007, result);
    std::string expected;
    // The zero is added by count, because a literal with a zero in it would be cut short there.
    // PROMPT comes last: SetChildEnv puts its variable behind the existing ones.
    for (const std::string& e : config.environment) expected += e + std::string(1, '\0');
    expected += "PROMPT=$p$g" + std::string(2, '\0');
    // These two lines check the test's own setup: that the padding gave the parity wanted, and
    // that the long variable is there just in the cases that ask for it.
    ASSERT_EQ(c.odd, expected.size() % 2 == 1);
    ASSERT_EQ(c.long_value != 0, expected.find(std::string(300, 'x')) != std::string::npos);
    EXPECT_EQ(expected, log_.environment_block);
  }
}

// The run time's Ctrl-Break, Ctrl-C and critical-error vectors are DOS's while the program
// runs and the run time's again afterwards, swapped or not.
TEST_F(SwapTest, RunTimeVectorsAreTakenBackAfterTheProgram) {
  struct Case {
    const char* name;
    uint16_t needed;
  };
  for (const Case& c : {Case{"swapped", 0xFFFF}, Case{"plain start", 0x100}}) {
    SCOPED_TRACE(c.name);
    log_ = ChildLog{};
    FarPtr before[3], dos_vectors[3], after[3];
    bool taken_after = false;
    RunProgram(
        [&]() {
          // The run time took them at start: DOS's are those it put back.
          EXPECT_TRUE(RunTimeVectorsTaken());
          // SwapVectors exchanges the two sets, so a second call undoes the first. DOS's vectors
          // are read in between.
          SwapVectors();
          for (int i = 0; i < 3; ++i) dos_vectors[i] = GetVector(kRunTimeVectors[i]);
          SwapVectors();
          XmsModelAttach();
          SimSetChildProgram(Child, &log_);
          ShellStart();
          for (int i = 0; i < 3; ++i) before[i] = GetVector(kRunTimeVectors[i]);
          RunProgram(StrFrom("C:\\COMMAND.COM"), StrFrom(""), kSwapXms, c.needed, false);
          for (int i = 0; i < 3; ++i) after[i] = GetVector(kRunTimeVectors[i]);
          taken_after = RunTimeVectorsTaken();
          return 0;
        },
        config_);
    ASSERT_EQ(1, log_.runs);
    EXPECT_TRUE(taken_after);
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      // If both sets were equal, the two checks after this could not tell them apart.
      EXPECT_FALSE(FarEqual(before[i], dos_vectors[i]));
      EXPECT_TRUE(FarEqual(dos_vectors[i], log_.vectors[i]));
      EXPECT_TRUE(FarEqual(before[i], after[i]));
    }
  }
}

// A child that left a program resident where the door's memory has to come back: the grow-back
// of the PSP block, or the rebuild of a block behind it, finds memory that is not free. The
// process ends with 255 (nothing can be put back), the resident program's memory untouched,
// the target released and the divide-error vector what it was.
TEST_F(SwapTest, MemoryTakenByAResidentProgramEndsTheProcessWith255) {
  struct Case {
    const char* name;
    bool behind_the_block;  // at the door's second block, not right behind the resident part
  };
  struct Resident {
    uint16_t door_block_mcb = 0;  // where the door's block that is rebuilt lies
    bool behind = false;
    uint16_t mcb = 0;
  };
  // The child is a lambda without captures and gets a null context, so the two sides exchange
  // their data through this static. It outlives a case and is therefore reset in each one.
  static Resident resident;
  for (const Case& c : {Case{"grow-back refused", false}, Case{"rebuild refused", true}}) {
    SCOPED_TRACE(c.name);
    resident = Resident{};
    resident.behind = c.behind_the_block;
    XmsModel* xms = nullptr;
    FarPtr divide_before = {0, 0};
    SimRunResult run = RunProgram(
        [&]() {
          xms = XmsModelAttach();
          SimSetChildProgram(
              [](void*, const SimExecRequest&) {
                // The first free block lies right behind the resident part.
                uint16_t psp = SimProgramPsp();
                // The PSP block's header is at psp - 1, so the next header is at psp - 1 + size +
                // 1 = psp + size.
                uint16_t free_mcb = uint16_t(psp + SimPeek16((psp - 1u) * 16 + 3));
                Registers r = {};
                uint16_t filler = 0;
                if (resident.behind) {
                  r.ax = 0x4800;
                  // Sized so that the next header falls exactly on the door's old block. With
                  // free_mcb 0x1100 and the block at 0x1800 the filler has 0x6FF paragraphs, and
                  // 0x1100 + 0x6FF + 1 = 0x1800.
                  r.bx = uint16_t(resident.door_block_mcb - free_mcb - 1);
                  SimInvokeInterrupt(0x21, &r);
                  filler = r.ax;
                }
                r = Registers{};
                r.ax = 0x4800;
                r.bx = 0x20;
                SimInvokeInterrupt(0x21, &r);
                resident.mcb = uint16_t(r.ax - 1);
                // A foreign owner keeps DOS from freeing the block together with the child or the
                // door.
                SimPoke16(resident.mcb * 16u + 1, 0x7777);  // owned by the resident program
                memset(SimMemory() + r.ax * 16u, 0x77, 0x20 * 16);
                // With the filler free again the PSP block can grow back, and the failure comes at
                // the rebuild of the second block. Without the filler the resident block lies
                // right behind the PSP block and stops the growth itself.
                if (filler != 0) {
                  r = Registers{};
                  r.ax = 0x4900;
                  r.es = filler;
                  SimInvokeInterrupt(0x21, &r);
                }
                return 0;
              },
              nullptr);
          ShellStart();
          uint16_t a = 0;
          DosAlloc(0x123, &a);
          // Recorded before the start, because the child needs the address when the door's blocks
          // are already gone from the chain.
          resident.door_block_mcb = uint16_t(a - 1);
          divide_before = GetVector(0);
          RunProgram(StrFrom("C:\\COMMAND.COM"), StrFrom(""), kSwapXms, 0xFFFF, false);
          return 0;
        },
        config_);
    EXPECT_TRUE(run.terminated);
    EXPECT_EQ(255, run.exit_code);
    // Still 0 if the child did not run; the checks after it would then look at the wrong memory.
    ASSERT_NE(0, resident.mcb);
    if (c.behind_the_block) EXPECT_EQ(resident.door_block_mcb, resident.mcb);
    EXPECT_EQ(0x7777, SimPeek16(resident.mcb * 16u + 1));
    int changed = 0;
    for (uint32_t i = 0; i < 0x20 * 16; ++i)
      changed += SimMemory()[(resident.mcb + 1u) * 16 + i] != 0x77;
    EXPECT_EQ(0, changed);
    EXPECT_EQ(0, XmsModelOpenHandles(xms));
    EXPECT_TRUE(FarEqual(divide_before, SimPeekFar(0)));
  }
}

// A swap file that cannot be made or written in one directory is made in the next: TMP on a
// CD-ROM (no read-only attribute, but no file can be created) or on a full disk, with TEMP or
// the current directory to go to. The program runs, everything comes back, no swap file stays.
TEST_F(SwapTest, SwapFileGoesToTheNextDirectoryThatTakesIt) {
  mkdir((root_.path() + "/CD").c_str(), 0755);
  mkdir((root_.path() + "/FULL").c_str(), 0755);
  mkdir((root_.path() + "/WORK").c_str(), 0755);
  struct Case {
    const char* name;
    std::vector<std::string> env;
    bool remote;  // a network drive: the file is not preallocated, the swap-out fills it
    const char* used;
  };
  const Case cases[] = {
      {"TMP on a CD-ROM", {"TMP=C:\\CD", "TEMP=C:\\SWAP"}, false, "SWAP"},
      {"TMP full", {"TMP=C:\\FULL", "TEMP=C:\\SWAP"}, false, "SWAP"},
      {"TMP full, TEMP on a CD-ROM", {"TMP=C:\\FULL", "TEMP=C:\\CD"}, false, "WORK"},
      {"TMP full, not preallocated", {"TMP=C:\\FULL", "TEMP=C:\\SWAP"}, true, "SWAP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_ = ChildLog{};
    SimConfig config = config_;
    config.environment = c.env;
    config.cdrom_directory = "CD";
    config.full_directory = "FULL";
    config.drive_c_remote = c.remote;
    Snapshot before;
    uint16_t result = 0;
    std::string used;
    RunProgram(
        [&]() {
          SimSetChildProgram(
              [](void* context, const SimExecRequest& request) {
                ChildLog* log = static_cast<ChildLog*>(context);
                log->delete_file.clear();
                return Child(context, request);
              },
              &log_);
          ShellStart();
          DosChangeDirectory("\\WORK");
          FillDoorMemory();
          before = Take();
          result =
              RunProgram(StrFrom("C:\\COMMAND.COM"), StrFrom(""),
                         kSwapEms | kSwapXms | kSwapFile | kSwapNoNetworkPrealloc, 0xFFFF, false);
          // The name is still available after the file has been deleted, and shows which directory
          // was used in the end.
          used = SwapFileName();
          return 0;
        },
        config);
    EXPECT_EQ(0x0007, result);
    EXPECT_EQ(1, log_.runs);
    EXPECT_EQ(std::string("C:\\") + c.used + "\\TORVAN.$$$", used);
    ExpectSame(before);
    // Looks in all four directories, since an attempt that failed halfway may have created a file
    // too.
    for (const char* dir : {"CD", "FULL", "WORK", "SWAP"}) {
      EXPECT_FALSE(root_.Exists(std::string(dir) + "/TORVAN.$$$")) << dir;
    }
  }
}

}  // namespace
