/*
 * Simulates an extended-memory driver whose blocks live in host vectors, outside the simulated
 * memory. Attaching registers an INT 2Fh service, through which a program finds the entry point,
 * and a far entry that dispatches on AH. Block moves resolve both sides to host pointers before
 * copying. There is a single static model: attaching again replaces it, and a machine reset marks
 * it detached.
 */
#include "platform/host/xms_model.h"

#include <string.h>

#include <map>
#include <vector>

#include "platform/host/sim.h"

namespace {

constexpr uint8_t kMultiplex = 0x2F;
// The driver's entry: free conventional memory below the simulated DOS's first block.
constexpr FarPtr kEntry = MakeFar(0x0210, 0x0000);

constexpr uint8_t kBadFunction = 0x80;
constexpr uint8_t kMoveFault = 0x82;
constexpr uint8_t kNoMemory = 0xA0;
constexpr uint8_t kBadHandle = 0xA2;
constexpr uint8_t kBadSourceHandle = 0xA3;
constexpr uint8_t kBadSourceOffset = 0xA4;
constexpr uint8_t kBadDestHandle = 0xA5;
constexpr uint8_t kBadDestOffset = 0xA6;
constexpr uint8_t kBadLength = 0xA7;

}  // namespace

// used_kb is the sum of the block sizes and does not exceed the configured total. Handles start at
// 1 because 0 stands for conventional memory in a move.
struct XmsModel {
  XmsModelConfig config;
  bool attached = false;
  std::map<uint16_t, std::vector<uint8_t>> blocks;
  uint16_t next_handle = 1;
  uint32_t used_kb = 0;
  uint32_t moves = 0;
  uint32_t fail_move = 0;
};

namespace {

XmsModel model_storage;
bool reset_hook_added = false;

// BH is preserved; the error goes into BL alone.
void Fail(Registers* r, uint8_t error) {
  r->ax = 0;
  r->bx = MakeWord(HighByte(r->bx), error);
}

// One side of a move: a pointer into the host copy of a block or into conventional memory,
// checked against the length.
uint8_t* Side(XmsModel* m, uint16_t handle, uint32_t offset, uint32_t length, bool source,
              uint8_t* error) {
  if (handle == 0) {
    // The high word is the segment: 0x12340010 gives 0x12340 + 0x10 = 0x12350.
    uint32_t linear = ((offset >> 16) << 4) + (offset & 0xFFFF);
    if (linear + length > kSimMemorySize) {
      *error = source ? kBadSourceOffset : kBadDestOffset;
      return nullptr;
    }
    return SimMemory() + linear;
  }
  auto it = m->blocks.find(handle);
  if (it == m->blocks.end()) {
    *error = source ? kBadSourceHandle : kBadDestHandle;
    return nullptr;
  }
  // The sum is taken in 64 bits so that a large offset cannot wrap round and pass. A range ending
  // exactly at the end of the block is accepted.
  if (uint64_t(offset) + length > it->second.size()) {
    *error = source ? kBadSourceOffset : kBadDestOffset;
    return nullptr;
  }
  return it->second.data() + offset;
}

void Move(XmsModel* m, Registers* r) {
  uint32_t block = (uint32_t(r->ds) << 4) + r->si;
  uint32_t length = SimPeek32(block);
  uint16_t src_handle = SimPeek16(block + 4);
  uint32_t src_offset = SimPeek32(block + 6);
  uint16_t dst_handle = SimPeek16(block + 10);
  uint32_t dst_offset = SimPeek32(block + 12);
  if (length & 1) return Fail(r, kBadLength);
  uint8_t error = 0;
  // The source is checked first, so its error is reported when both sides are bad.
  uint8_t* src = Side(m, src_handle, src_offset, length, true, &error);
  if (src == nullptr) return Fail(r, error);
  uint8_t* dst = Side(m, dst_handle, dst_offset, length, false, &error);
  if (dst == nullptr) return Fail(r, error);
  // Moves rejected by the checks above are not counted. The count is raised before comparing, so
  // the first valid move is number 1, and an injected failure copies nothing.
  if (++m->moves == m->fail_move) return Fail(r, kMoveFault);
  // Both sides may lie in the same block and overlap.
  memmove(dst, src, length);
  r->ax = 1;
}

bool Entry(void* context, uint8_t, Registers* r) {
  XmsModel* m = static_cast<XmsModel*>(context);
  // Allocation refuses more than this, so the subtraction does not go below zero.
  uint32_t free_kb = m->config.total_kb - m->used_kb;
  switch (HighByte(r->ax)) {
    case 0x00:
      r->ax = 0x0300;
      r->bx = 0x0100;
      r->dx = 0;
      return true;
    case 0x08:
      // Blocks are separate vectors, so free memory is not fragmented and the largest block equals
      // the total.
      r->ax = uint16_t(free_kb);
      r->dx = uint16_t(free_kb);
      r->bx = MakeWord(HighByte(r->bx), 0);
      return true;
    case 0x09:
      if (r->dx > free_kb) {
        Fail(r, kNoMemory);
        return true;
      }
      // New blocks are zeroed. A request for 0 KB succeeds and uses up a handle with an empty
      // block.
      m->blocks[m->next_handle] = std::vector<uint8_t>(uint32_t(r->dx) * 1024, 0);
      m->used_kb += r->dx;
      r->ax = 1;
      r->dx = m->next_handle++;
      return true;
    case 0x0A: {
      auto it = m->blocks.find(r->dx);
      if (it == m->blocks.end()) {
        Fail(r, kBadHandle);
        return true;
      }
      m->used_kb -= uint32_t(it->second.size() / 1024);
      m->blocks.erase(it);
      r->ax = 1;
      return true;
    }
    case 0x0B:
      Move(m, r);
      return true;
    case 0x0E: {
      auto it = m->blocks.find(r->dx);
      if (it == m->blocks.end()) {
        Fail(r, kBadHandle);
        return true;
      }
      r->ax = 1;
      r->bx = MakeWord(0, 32);
      r->dx = uint16_t(it->second.size() / 1024);
      return true;
    }
    default:
      Fail(r, kBadFunction);
      return true;
  }
}

// Other multiplex calls return false and are left unanswered here.
bool Multiplex(void* context, uint8_t, Registers* r) {
  if (r->ax == 0x4300) {
    r->ax = 0x4380;
    return true;
  }
  if (r->ax == 0x4310) {
    r->es = kEntry.seg;
    r->bx = kEntry.off;
    return true;
  }
  return false;
}

// Clears the flag without unregistering, so the next attach skips the detach step. The blocks and
// counters stay readable until then.
void OnSimReset(void*) {
  model_storage.attached = false;
}

}  // namespace

XmsModel* XmsModelAttach(const XmsModelConfig& config) {
  if (!reset_hook_added) {
    SimAddResetHook(OnSimReset, nullptr);
    reset_hook_added = true;
  }
  XmsModel* m = &model_storage;
  if (m->attached) XmsModelDetach(m);
  *m = XmsModel{};
  m->config = config;
  m->fail_move = config.fail_move;
  m->attached = true;
  SimRegisterService(kMultiplex, Multiplex, m);
  SimRegisterFarEntry(kEntry, Entry, m);
  return m;
}

void XmsModelDetach(XmsModel* m) {
  if (!m->attached) return;
  // Blocks and counters are kept, so open handles and moves can still be checked after detaching.
  SimUnregisterService(kMultiplex, Multiplex, m);
  SimUnregisterFarEntry(kEntry);
  m->attached = false;
}

int XmsModelOpenHandles(const XmsModel* m) {
  return int(m->blocks.size());
}

uint32_t XmsModelMoves(const XmsModel* m) {
  return m->moves;
}

void XmsModelFailMove(XmsModel* m, uint32_t move) {
  // Turns a count from now into an absolute move number: after 3 moves, 2 gives 5, so the second
  // move from now fails. Zero turns injection off.
  m->fail_move = move == 0 ? 0 : m->moves + move;
}

FarPtr XmsModelEntry() {
  return kEntry;
}
