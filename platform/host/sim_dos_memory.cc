/*
 * Allocates, frees and resizes blocks of simulated DOS memory by editing a chain of 16-byte
 * headers stored in that memory itself. Each header sits one paragraph below its block, and its
 * size leaves the header out. FreeBlock only clears the owner; free neighbours are joined later,
 * by Allocate and Resize. SetUpMemory has to write the chain before these calls can work.
 */
#include "platform/host/sim_dos_memory.h"

#include <string.h>

#include <algorithm>

namespace sim_dos {

// ---- Memory control blocks ----

static uint8_t McbType(uint16_t mcb) {
  return Mem()[Lin(mcb, 0)];
}
static uint16_t McbOwner(uint16_t mcb) {
  return Get16(Lin(mcb, 1));
}
static uint16_t McbSize(uint16_t mcb) {
  return Get16(Lin(mcb, 3));
}
static bool McbValid(uint16_t mcb) {
  return McbType(mcb) == 'M' || McbType(mcb) == 'Z';
}

// Clears the name along with the reserved bytes, so SetMcbName has to come after it.
void WriteMcb(uint16_t mcb, uint8_t type, uint16_t owner, uint16_t size) {
  Mem()[Lin(mcb, 0)] = type;
  Put16(Lin(mcb, 1), owner);
  Put16(Lin(mcb, 3), size);
  memset(Mem() + Lin(mcb, 5), 0, 11);
}

void SetMcbName(uint16_t mcb, const std::string& name) {
  uint8_t* p = Mem() + Lin(mcb, 8);
  memset(p, 0, 8);
  memcpy(p, name.data(), std::min<size_t>(8, name.size()));
}

static uint16_t FirstMcb() {
  return Get16(Lin(kDosSegment, kListOfLists - 2));
}

static uint16_t NextMcb(uint16_t mcb) {
  return uint16_t(mcb + McbSize(mcb) + 1);
}

// Joins the free blocks that follow a free block into it.
static void MergeFree(uint16_t mcb) {
  // The joined block takes over the type of the one it absorbs, so absorbing a 'Z' block makes it
  // the chain's end and stops the loop. The extra 1 is the absorbed header's paragraph.
  while (McbType(mcb) == 'M' && McbOwner(mcb) == 0) {
    uint16_t next = NextMcb(mcb);
    if (!McbValid(next) || McbOwner(next) != 0) return;
    uint8_t type = McbType(next);
    uint16_t size = uint16_t(McbSize(mcb) + McbSize(next) + 1);
    WriteMcb(mcb, type, 0, size);
  }
}

// Walks the chain; false when it is broken.
static bool WalkChain(std::vector<uint16_t>* blocks) {
  uint16_t mcb = FirstMcb();
  for (int n = 0; n < 0x10000; ++n) {
    if (!McbValid(mcb)) return false;
    blocks->push_back(mcb);
    if (McbType(mcb) == 'Z') return true;
    // Computed in 32 bits so that a corrupt size cannot wrap round to a low segment and pass the
    // test.
    uint32_t next = uint32_t(mcb) + McbSize(mcb) + 1;
    if (next >= kMemoryTop) return false;
    mcb = uint16_t(next);
  }
  return false;
}

// Splits a block after `size` paragraphs; the rest becomes a free block.
static void Split(uint16_t mcb, uint16_t size) {
  // With 100h paragraphs at header 2000h and size 40h, the rest gets header 2041h and BFh
  // paragraphs, one having gone to its header. The rest inherits the old type, so a 'Z' moves up
  // with it.
  uint16_t old = McbSize(mcb);
  if (old <= size) return;
  uint8_t type = McbType(mcb);
  uint16_t rest = uint16_t(mcb + size + 1);
  WriteMcb(rest, type, 0, uint16_t(old - size - 1));
  Mem()[Lin(mcb, 0)] = 'M';
  Put16(Lin(mcb, 3), size);
}

void Allocate(Registers* r) {
  uint16_t want = r->bx;
  std::vector<uint16_t> blocks;
  if (!WalkChain(&blocks)) return Fail(r, kErrMcbDestroyed);
  for (uint16_t b : blocks) MergeFree(b);
  blocks.clear();
  // The first list still names headers that were absorbed, so the chain is walked again.
  if (!WalkChain(&blocks)) return Fail(r, kErrMcbDestroyed);
  int strategy = dos().strategy & 3;
  int chosen = -1;
  uint16_t largest = 0;
  for (size_t i = 0; i < blocks.size(); ++i) {
    uint16_t b = blocks[i];
    if (McbOwner(b) != 0) continue;
    uint16_t size = McbSize(b);
    largest = std::max(largest, size);
    if (size < want) continue;
    // Strategy 1 keeps the smallest fit, the lower block on a tie; 2 keeps replacing, so the
    // highest fit wins.
    if (chosen < 0 || strategy == 2 || (strategy == 1 && size < McbSize(blocks[size_t(chosen)]))) {
      chosen = int(i);
    }
    if (strategy == 0) break;
  }
  if (chosen < 0) {
    for (uint16_t b : blocks) {
      if (McbOwner(b) == 0) largest = std::max(largest, McbSize(b));
    }
    r->bx = largest;
    return Fail(r, kErrNoMemory);
  }
  uint16_t b = blocks[size_t(chosen)];
  if (strategy == 2 && McbSize(b) > want) {
    // Last fit takes the top of the block.
    uint16_t low = uint16_t(McbSize(b) - want - 1);
    // A 100h block and a request for 40h give low = BFh; the allocated part then has its header
    // C0h above the old one and holds exactly 40h.
    Split(b, low);
    b = uint16_t(b + low + 1);
  } else {
    Split(b, want);
  }
  Put16(Lin(b, 1), dos().current_psp);
  memset(Mem() + Lin(b, 8), 0, 8);
  r->ax = uint16_t(b + 1);
  Ok(r);
}

void FreeBlock(Registers* r) {
  uint16_t mcb = uint16_t(r->es - 1);
  if (!McbValid(mcb)) return Fail(r, kErrBadBlock);
  Put16(Lin(mcb, 1), 0);
  Ok(r);
}

void Resize(Registers* r) {
  uint16_t mcb = uint16_t(r->es - 1);
  uint16_t want = r->bx;
  if (!McbValid(mcb)) return Fail(r, kErrBadBlock);
  if (want <= McbSize(mcb)) {
    Split(mcb, want);
    uint16_t next = NextMcb(mcb);
    if (McbValid(next) && McbOwner(next) == 0) MergeFree(next);
    return Ok(r);
  }
  // Growing: the free blocks right after it are joined first.
  uint16_t next = NextMcb(mcb);
  if (McbType(mcb) == 'M' && McbValid(next) && McbOwner(next) == 0) {
    MergeFree(next);
    uint32_t total = uint32_t(McbSize(mcb)) + McbSize(next) + 1;
    if (total >= want) {
      uint8_t type = McbType(next);
      Put16(Lin(mcb, 3), uint16_t(total));
      Mem()[Lin(mcb, 0)] = type;
      Split(mcb, want);
      return Ok(r);
    }
    // The block itself is unchanged here; BX reports the size it could grow to.
    r->bx = uint16_t(total);
  } else {
    r->bx = McbSize(mcb);
  }
  Fail(r, kErrNoMemory);
}

uint16_t LargestFree() {
  std::vector<uint16_t> blocks;
  // A broken chain is not reported; the blocks gathered before the break still count.
  WalkChain(&blocks);
  uint16_t largest = 0;
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (McbOwner(blocks[i]) != 0) continue;
    // Adjacent free blocks count as one, as the allocator would join them.
    uint32_t size = McbSize(blocks[i]);
    size_t j = i + 1;
    while (j < blocks.size() && McbOwner(blocks[j]) == 0) size += McbSize(blocks[j++]) + 1;
    largest = uint16_t(std::max<uint32_t>(largest, std::min<uint32_t>(size, 0xFFFF)));
    i = j - 1;
  }
  return largest;
}

}  // namespace sim_dos
