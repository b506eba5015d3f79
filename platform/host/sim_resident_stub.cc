/*
 * Carries out a program swap around a child program on simulated memory. RunResidentStub has the
 * caller swap out, lays the resident image over part of the PSP segment and calls RunStub, which
 * shrinks the program, runs the child and, in swap mode, reads the memory back. The fields in the
 * resident part are the shared state: the handle, the read position and the current block
 * descriptor live there and move on with each read. Once the program's memory has been given up, a
 * failure while getting it back can only end the process.
 */
#include "platform/host/sim_resident_stub.h"

#include <string.h>

#include "platform/host/sim.h"
#include "platform/resident_stub.h"

namespace {

// Sizes the host reports for the code: what the DOS build's stub and routines need, about.
constexpr uint16_t kStubBytes = 532;
constexpr uint16_t kSwapInBytes = 104;

struct StubState {
  bool hooked = false;
  FarPtr code = {0, 0};
  bool code_set = false;
  int runs = 0;
  uint16_t last_size = 0;
};

StubState state;

// The hooked flag stays set, so the hook is registered once only. The old code address also stays,
// but is ignored while code_set is false.
void OnReset(void*) {
  state.code_set = false;
  state.runs = 0;
  state.last_size = 0;
}

void EnsureHook() {
  if (state.hooked) return;
  SimAddResetHook(OnReset, nullptr);
  state.hooked = true;
}

// The resident part's fields.
uint32_t Field(uint16_t psp, uint16_t offset) {
  return (uint32_t(psp) << 4) + offset;
}
uint16_t Get(uint16_t psp, uint16_t offset) {
  return SimPeek16(Field(psp, offset));
}
void Put(uint16_t psp, uint16_t offset, uint16_t value) {
  SimPoke16(Field(psp, offset), value);
}
uint8_t Mcb8(uint16_t mcb, uint16_t offset) {
  return SimMemory()[Field(mcb, offset)];
}

// Runs INT 21h with a fresh register set, so registers not passed are zero and nothing carries
// over from an earlier call. Errors show in the returned flags, see Carry.
Registers Dos(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0, uint16_t ds = 0,
              uint16_t es = 0) {
  Registers r = {};
  r.ax = ax;
  r.bx = bx;
  r.cx = cx;
  r.dx = dx;
  r.ds = ds;
  r.es = es;
  SimInvokeInterrupt(0x21, &r);
  return r;
}

bool Carry(const Registers& r) {
  return (r.flags & kFlagCarry) != 0;
}

// ---- Swap-in, one routine per method ----

bool ReadEms(uint16_t psp, uint16_t seg, uint16_t paragraphs) {
  // The position is a logical page number followed by a byte offset in that page. Each turn maps
  // the page into the first frame page and copies at most up to its end: at offset 16000 only
  // (16384 - 16000) / 16 = 24 paragraphs are left, so a request for 100 copies 24 and goes on with
  // 76 from the next page. The stored position lets the next call continue there.
  while (paragraphs > 0) {
    Registers r = {};
    r.ax = 0x4400;
    r.bx = Get(psp, PD_RES_POS);
    r.dx = Get(psp, PD_RES_HANDLE);
    SimInvokeInterrupt(0x67, &r);
    // EMS reports its status in AH, where zero is success.
    if (HighByte(r.ax) != 0) return false;
    uint16_t offset = Get(psp, PD_RES_POS + 2);
    uint16_t n = uint16_t((16384 - offset) / 16);
    if (n > paragraphs) n = paragraphs;
    uint32_t from = Field(Get(psp, PD_RES_FRAME), offset);
    memmove(SimMemory() + Field(seg, 0), SimMemory() + from, uint32_t(n) * 16);
    seg = uint16_t(seg + n);
    paragraphs = uint16_t(paragraphs - n);
    offset = uint16_t(offset + n * 16);
    if (offset == 16384) {
      offset = 0;
      Put(psp, PD_RES_POS, uint16_t(Get(psp, PD_RES_POS) + 1));
    }
    Put(psp, PD_RES_POS + 2, offset);
  }
  return true;
}

bool ReadXms(uint16_t psp, uint16_t seg, uint16_t paragraphs) {
  uint32_t length = uint32_t(paragraphs) * 16;
  uint32_t move = Field(psp, PD_RES_MOVE);
  uint32_t pos = SimPeek32(Field(psp, PD_RES_POS));
  // Fills the XMS move block in its fixed order: length, source handle, source offset, target
  // handle, target address. The position is moved on before the call, which is harmless because
  // the callers in RunStub treat a failed read as fatal.
  SimPoke32(move, length);
  SimPoke16(move + 4, Get(psp, PD_RES_HANDLE));
  SimPoke32(move + 6, pos);
  // Target handle 0 means conventional memory; the address after it is then a far pointer with the
  // segment in the high word.
  SimPoke16(move + 10, 0);
  SimPoke32(move + 12, uint32_t(seg) << 16);
  SimPoke32(Field(psp, PD_RES_POS), pos + length);
  Registers r = {};
  r.ax = 0x0B00;
  r.ds = psp;
  r.si = PD_RES_MOVE;
  SimInvokeFarCall(SimPeekFar(Field(psp, PD_RES_XMS_ENTRY)), &r);
  return r.ax == 1;
}

bool ReadFile(uint16_t psp, uint16_t seg, uint16_t paragraphs) {
  while (paragraphs > 0) {
    // The byte count must fit 16 bits, so large reads go in chunks of 2048 paragraphs (32768
    // bytes). The limit of 2304 keeps at least 256 paragraphs for the last read: 5000 is read as
    // 2048, 2048 and 904.
    uint16_t n = paragraphs >= 2304 ? 2048 : paragraphs;
    uint16_t bytes = uint16_t(n * 16);
    Registers r = Dos(0x3F00, Get(psp, PD_RES_HANDLE), bytes, 0, seg);
    // The read goes to DS:DX: seg:0.
    if (Carry(r) || r.ax != bytes) return false;
    seg = uint16_t(seg + n);
    paragraphs = uint16_t(paragraphs - n);
  }
  return true;
}

bool Read(uint16_t psp, uint8_t method, uint16_t seg, uint16_t paragraphs) {
  switch (method) {
    case PD_METHOD_EMS:
      return ReadEms(psp, seg, paragraphs);
    case PD_METHOD_XMS:
      return ReadXms(psp, seg, paragraphs);
    case PD_METHOD_FILE:
      return ReadFile(psp, seg, paragraphs);
    default:
      return true;
  }
}

bool Begin(uint16_t psp, uint8_t method) {
  // Only the file has to be opened first; its handle goes into the field that the EMS and XMS
  // reads also take theirs from.
  if (method != PD_METHOD_FILE) return true;
  Registers r = Dos(0x3D00, 0, 0, PD_RES_FILE, psp);
  if (Carry(r)) return false;
  Put(psp, PD_RES_HANDLE, r.ax);
  return true;
}

void Release(uint16_t psp, uint8_t method) {
  if (method == PD_METHOD_EMS) {
    Registers r = {};
    r.ax = 0x4500;
    r.dx = Get(psp, PD_RES_HANDLE);
    SimInvokeInterrupt(0x67, &r);
  } else if (method == PD_METHOD_XMS) {
    Registers r = {};
    r.ax = 0x0A00;
    r.dx = Get(psp, PD_RES_HANDLE);
    SimInvokeFarCall(SimPeekFar(Field(psp, PD_RES_XMS_ENTRY)), &r);
  } else if (method == PD_METHOD_FILE) {
    Dos(0x3E00, Get(psp, PD_RES_HANDLE));
    Dos(0x4100, 0, 0, PD_RES_FILE, psp);
  }
}

// A memory control block has its type in byte 0 ('M' when another follows, 'Z' for the last), its
// owner in the word at 1 (0 when free) and its size in paragraphs, without the header itself, in
// the word at 3.
void WriteMcb(uint16_t mcb, uint8_t type, uint16_t owner, uint16_t size) {
  SimMemory()[Field(mcb, 0)] = type;
  SimPoke16(Field(mcb, 1), owner);
  SimPoke16(Field(mcb, 3), size);
}

// The block of the current descriptor made free at its old place with its old size.
bool Rebuild(uint16_t psp) {
  uint16_t wanted = Get(psp, PD_RES_DESC);
  uint16_t size = Get(psp, PD_RES_DESC + 2);
  uint16_t m = Get(psp, PD_RES_LAST_MCB);
  // Walks up the chain from the block rebuilt last. When the wanted header falls inside a free
  // block, that block is split: a header at 2000h with 0FFFh paragraphs and a wanted one at 2800h
  // become two free blocks of 7FFh each. An occupied block in the way means the old place is gone.
  while (m != wanted) {
    if (m > wanted) return false;
    uint16_t next = uint16_t(m + SimPeek16(Field(m, 3)) + 1);
    if (next > wanted) {
      if (SimPeek16(Field(m, 1)) != 0) return false;
      uint8_t type = Mcb8(m, 0);
      WriteMcb(m, 'M', 0, uint16_t(wanted - m - 1));
      WriteMcb(wanted, type, 0, uint16_t(next - wanted - 1));
      m = wanted;
      break;
    }
    if (Mcb8(m, 0) != 'M') return false;
    m = next;
  }
  if (SimPeek16(Field(m, 1)) != 0) return false;
  // Brings the block to its old size. Too small, it swallows the free block behind it, whose
  // header adds one paragraph: 100h and 200h make 301h. Too large, it is cut: 301h cut to 180h
  // leaves a header and 180h free.
  for (;;) {
    uint16_t have = SimPeek16(Field(m, 3));
    if (have >= size) {
      if (have > size) {
        // The old type goes to the rest, so an end mark stays at the end of the chain.
        uint8_t type = Mcb8(m, 0);
        WriteMcb(m, 'M', 0, size);
        WriteMcb(uint16_t(m + size + 1), type, 0, uint16_t(have - size - 1));
      }
      break;
    }
    if (Mcb8(m, 0) != 'M') return false;
    uint16_t next = uint16_t(m + have + 1);
    if (SimPeek16(Field(next, 1)) != 0) return false;
    WriteMcb(m, Mcb8(next, 0), 0, uint16_t(have + SimPeek16(Field(next, 3)) + 1));
  }
  // The next search starts here, so descriptors must come in rising address order; a lower one
  // fails the walk above.
  Put(psp, PD_RES_LAST_MCB, wanted);
  // Offset 2Ch of the PSP holds the environment's segment, which begins one paragraph behind its
  // header.
  if (wanted == Get(psp, PD_RES_ENV_MCB)) Put(psp, 0x2C, uint16_t(wanted + 1));
  return true;
}

// Every way out of the process puts the divide-error vector back first: the IRET it points at
// is freed with the process.
[[noreturn]] void EndProcess(uint16_t psp, uint8_t code) {
  SimPokeFar(0, SimPeekFar(Field(psp, PD_RES_DIV_VECTOR)));
  SimTerminate(code);
}

[[noreturn]] void Fatal(uint16_t psp, uint8_t method) {
  Release(psp, method);
  EndProcess(psp, 255);
}

// The stub's steps, from its entry to its leaving.
void RunStub(uint16_t psp) {
  state.runs++;
  uint8_t* mem = SimMemory();
  // The environment is copied before blocks are released below, since its source may lie in one of
  // them.
  uint16_t env_words = Get(psp, PD_RES_ENV_WORDS);
  if (env_words != 0) {
    memmove(mem + Field(uint16_t(psp + PD_RES_PARAGRAPHS), 0),
            mem + Field(Get(psp, PD_RES_ENV_SRC), 0), uint32_t(env_words) * 2);
  }
  // A size of 0 is a plain start: nothing is shrunk or freed.
  uint16_t resident = Get(psp, PD_RES_RES_SIZE);
  state.last_size = resident;
  if (resident != 0) {
    Dos(0x4A00, resident, 0, 0, 0, psp);
    uint16_t m = Get(psp, PD_RES_FIRST_MCB);
    for (;;) {
      // Frees the blocks this process owns, except the one with the PSP and the one marked to be
      // kept. DOS wants the segment behind the header, hence m + 1.
      if (SimPeek16(Field(m, 1)) == psp && m != Get(psp, PD_RES_PSP_MCB) &&
          m != Get(psp, PD_RES_KEEP_MCB)) {
        Dos(0x4900, 0, 0, 0, 0, uint16_t(m + 1));
        if (m == Get(psp, PD_RES_ENV_MCB)) Put(psp, 0x2C, 0);
      }
      if (Mcb8(m, 0) != 'M') break;
      m = uint16_t(m + SimPeek16(Field(m, 3)) + 1);
    }
  }
  Registers r = Dos(0x4B00, PD_RES_EXEC_BLOCK, 0, PD_RES_PATH, psp, psp);
  // Kept in the resident part because the DOS calls below return registers of their own;
  // RunResidentStub picks both words up at the end.
  Put(psp, PD_RES_RESULT, r.ax);
  Put(psp, PD_RES_RESULT + 2, r.flags);
  memmove(mem + Field(psp, 0x18 + 5), mem + Field(psp, PD_RES_HANDLES_5_10), 6);
  for (uint16_t h = 0; h < 3; ++h) {
    // FFFFh marks a standard handle that was not redirected. Otherwise the saved duplicate is
    // forced back onto handle 0, 1 or 2 and then closed.
    uint16_t saved = Get(psp, uint16_t(PD_RES_STD_SAVED + 2 * h));
    if (saved == 0xFFFF) continue;
    Dos(0x4600, saved, h);
    Dos(0x3E00, saved);
  }
  uint8_t mode = mem[Field(psp, PD_RES_MODE)];
  uint8_t method = mem[Field(psp, PD_RES_METHOD)];
  if (mode == PD_MODE_CHAIN) {
    uint8_t code = 0xFF;
    // The chained program's exit code becomes that of this process; 255 stands for a failed EXEC.
    if (!Carry(r)) code = LowByte(Dos(0x4D00).ax);
    EndProcess(psp, code);
  }
  if (mode != PD_MODE_SWAP) return;
  if (Carry(Dos(0x4A00, Get(psp, PD_RES_PSP_SIZE), 0, 0, 0, psp))) Fatal(psp, method);
  if (!Begin(psp, method)) Fatal(psp, method);
  // The store holds a block's contents, then one paragraph with the next descriptor, then that
  // block's contents, and so on, until the word at offset 8 of a descriptor is 0. The new
  // descriptor overwrites the current one, so its contents must be read before.
  for (;;) {
    uint16_t seg = uint16_t(Get(psp, PD_RES_DESC) + (Get(psp, PD_RES_DESC + 4) >> 4));
    if (!Read(psp, method, seg, Get(psp, PD_RES_DESC + 6))) Fatal(psp, method);
    if (Get(psp, PD_RES_DESC + 8) == 0) break;
    if (!Read(psp, method, uint16_t(psp + PD_RES_DESC / 16), 1)) Fatal(psp, method);
    if (!Rebuild(psp)) Fatal(psp, method);
  }
  Release(psp, method);
}

}  // namespace

void SimSetResidentCodeAddress(FarPtr code) {
  EnsureHook();
  state.code = code;
  state.code_set = true;
}

int SimResidentStubRuns() {
  return state.runs;
}

uint16_t SimResidentLastSize() {
  return state.last_size;
}

bool ResidentCode(uint8_t method, FarPtr* stub, uint16_t* stub_bytes, FarPtr* swap_in,
                  uint16_t* swap_in_bytes) {
  EnsureHook();
  // Checked before the method number is used as a factor in the address below; a value of 2 would
  // give 532 + 2 * 104 = 740 bytes behind the stub's start.
  if (method != PD_METHOD_NONE && method != PD_METHOD_EMS && method != PD_METHOD_XMS &&
      method != PD_METHOD_FILE) {
    return false;
  }
  FarPtr code = state.code_set ? state.code : MakeFar(uint16_t(SimCodeSegment() + 0x100), 0);
  *stub = code;
  *stub_bytes = kStubBytes;
  *swap_in = FarAdvance(code, kStubBytes + uint32_t(method) * kSwapInBytes);
  *swap_in_bytes = method == PD_METHOD_NONE ? 2 : kSwapInBytes;
  return true;
}

uint32_t RunResidentStub(uint8_t* image, const uint8_t* saved, SwapOutRoutine swap_out,
                         void* context) {
  EnsureHook();
  // Swapping out comes first, while the program's memory is untouched, so a failure can simply be
  // returned to the caller.
  uint16_t failed = swap_out(context);
  if (failed != 0) return kResidentSwapOutFailed | failed;
  uint16_t psp = SimProgramPsp();
  SimWriteBytes(MakeFar(psp, PD_RES_FIRST), image, kResidentBytes);
  // The old divide-error vector is saved after the image is written, so the image cannot overwrite
  // it.
  SimPokeFar(Field(psp, PD_RES_DIV_VECTOR), SimPeekFar(0));
  SimPokeFar(0, MakeFar(psp, PD_RES_CODE + PD_STUB_DIVIDE_IRET));
  RunStub(psp);
  SimPokeFar(0, SimPeekFar(Field(psp, PD_RES_DIV_VECTOR)));
  // The result is read before the saved bytes go back over the resident area.
  uint32_t result = Get(psp, PD_RES_RESULT);
  if (Get(psp, PD_RES_RESULT + 2) & kFlagCarry) result |= kResidentExecCarry;
  SimWriteBytes(MakeFar(psp, PD_RES_FIRST), saved, kResidentBytes);
  SimCallPoint();
  return result;
}
