/*
 * Answers INT 67h from a single static model that keeps page contents in host vectors, grouped by
 * handle. Attaching clears the model, writes a driver header into simulated memory, points the
 * vector at it and registers Service, which dispatches on AH and returns the status there. While a
 * page is mapped its current contents are in the frame and its store is stale, so WriteBack has to
 * run before the frame area is reused.
 */
#include "platform/host/ems_model.h"

#include <string.h>

#include <map>

#include "platform/host/sim.h"

namespace {

constexpr uint8_t kVector = 0x67;
// The driver's segment: free conventional memory below the simulated DOS's first block.
constexpr uint16_t kDriverSegment = 0x0200;
constexpr uint16_t kEntryOffset = 0x0012;
constexpr uint32_t kPageBytes = 16384;
constexpr int kPhysicalPages = 4;

constexpr uint8_t kOk = 0x00;
constexpr uint8_t kInternalError = 0x80;
constexpr uint8_t kBadHandle = 0x83;
constexpr uint8_t kBadFunction = 0x84;
constexpr uint8_t kNotEnoughPages = 0x87;
constexpr uint8_t kNotEnoughFree = 0x88;
constexpr uint8_t kBadLogicalPage = 0x8A;
constexpr uint8_t kBadPhysicalPage = 0x8B;

// What one physical page shows; handle and page count only while mapped is true.
struct Mapping {
  bool mapped = false;
  uint16_t handle = 0;
  uint16_t page = 0;
};

}  // namespace

struct EmsModel {
  EmsModelConfig config;
  bool attached = false;
  // Handle to logical pages to 16 KB of bytes. A handle may own no pages, because function 43h
  // accepts BX = 0.
  std::map<uint16_t, std::vector<std::vector<uint8_t>>> handles;
  uint16_t next_handle = 1;
  uint16_t free_pages = 0;
  Mapping frame[kPhysicalPages];
  uint32_t map_calls = 0;
  uint32_t fail_map_call = 0;
};

namespace {

EmsModel model_storage;
bool reset_hook_added = false;

// Segment times 16 plus 16384 per page: with frame E000h, physical page 2 starts at E8000h.
uint32_t FrameLinear(const EmsModel* m, int physical) {
  return (uint32_t(m->config.frame_segment) << 4) + uint32_t(physical) * kPageBytes;
}

// Writes the frame's copy of a mapped page back into its store.
void WriteBack(EmsModel* m, int physical) {
  Mapping& slot = m->frame[physical];
  if (!slot.mapped) return;
  auto it = m->handles.find(slot.handle);
  if (it != m->handles.end() && slot.page < it->second.size()) {
    memcpy(it->second[slot.page].data(), SimMemory() + FrameLinear(m, physical), kPageBytes);
  }
  // The slot is given up, but the bytes in the frame stay until another page is copied over them.
  slot.mapped = false;
}

void SetAh(Registers* r, uint8_t ah) {
  r->ax = MakeWord(ah, LowByte(r->ax));
}

uint8_t Map(EmsModel* m, Registers* r) {
  int physical = LowByte(r->ax);
  if (physical >= kPhysicalPages) return kBadPhysicalPage;
  auto it = m->handles.find(r->dx);
  if (it == m->handles.end()) return kBadHandle;
  // Calls with a bad physical page or handle have returned already and are not counted; a bad
  // logical page is. Counting starts at 1, so a fail_map_call of 0 injects nothing.
  if (++m->map_calls == m->fail_map_call) return kInternalError;
  if (r->bx == 0xFFFF) {
    WriteBack(m, physical);
    return kOk;
  }
  if (r->bx >= it->second.size()) return kBadLogicalPage;
  // A page is in the frame at most once: take it from another physical page first.
  for (int p = 0; p < kPhysicalPages; ++p) {
    if (m->frame[p].mapped && m->frame[p].handle == r->dx && m->frame[p].page == r->bx) {
      WriteBack(m, p);
    }
  }
  // Must precede the copy below: the latest contents of the page shown here exist only in the
  // frame.
  WriteBack(m, physical);
  memcpy(SimMemory() + FrameLinear(m, physical), it->second[r->bx].data(), kPageBytes);
  m->frame[physical] = Mapping{true, r->dx, r->bx};
  return kOk;
}

bool Service(void* context, uint8_t vector, Registers* r) {
  EmsModel* m = static_cast<EmsModel*>(context);
  uint8_t status = kOk;
  switch (HighByte(r->ax)) {
    case 0x40:
      status = m->config.status;
      break;
    case 0x41:
      r->bx = m->config.frame_segment;
      break;
    case 0x42:
      r->bx = m->free_pages;
      r->dx = m->config.total_pages;
      break;
    case 0x43:
      // With 64 pages in total and 10 free, a request for 65 gives 87h and one for 11 gives 88h.
      if (r->bx > m->config.total_pages) {
        status = kNotEnoughPages;
      } else if (r->bx > m->free_pages) {
        status = kNotEnoughFree;
      } else {
        m->handles[m->next_handle] =
            std::vector<std::vector<uint8_t>>(r->bx, std::vector<uint8_t>(kPageBytes, 0));
        m->free_pages = uint16_t(m->free_pages - r->bx);
        r->dx = m->next_handle++;
      }
      break;
    case 0x44:
      status = Map(m, r);
      break;
    case 0x45: {
      auto it = m->handles.find(r->dx);
      if (it == m->handles.end()) {
        status = kBadHandle;
        break;
      }
      for (Mapping& slot : m->frame) {
        // The contents go away with the handle, so nothing is written back.
        if (slot.mapped && slot.handle == r->dx) slot.mapped = false;
      }
      // The page count has to be read before erase invalidates the iterator.
      m->free_pages = uint16_t(m->free_pages + it->second.size());
      m->handles.erase(it);
      break;
    }
    case 0x46:
      // SetAh below keeps AL, so the version survives there.
      r->ax = MakeWord(0, m->config.version);
      break;
    case 0x4B:
      r->bx = uint16_t(m->handles.size());
      break;
    default:
      status = kBadFunction;
      break;
  }
  SetAh(r, status);
  return true;
}

void OnSimReset(void*) {
  model_storage.attached = false;
}

}  // namespace

EmsModel* EmsModelAttach(const EmsModelConfig& config) {
  if (!reset_hook_added) {
    SimAddResetHook(OnSimReset, nullptr);
    reset_hook_added = true;
  }
  EmsModel* m = &model_storage;
  // Has to come before the reset, which clears attached; a later detach would then return early
  // and leave the service registered.
  if (m->attached) EmsModelDetach(m);
  *m = EmsModel{};
  m->config = config;
  m->free_pages = config.total_pages;
  m->fail_map_call = config.fail_map_call;
  m->attached = true;
  // A driver header: the device name at offset 0Ah, the entry a few bytes behind it.
  uint8_t* header = SimMemory() + (uint32_t(kDriverSegment) << 4);
  memset(header, 0, 0x20);
  memcpy(header + 0x0A, config.device_name ? "EMMXXXX0" : "EMMQXXX0", 8);
  header[kEntryOffset] = 0xCF;  // IRET, for a reader that looks
  SimSetDefaultVector(kVector, MakeFar(kDriverSegment, kEntryOffset));
  SimRegisterService(kVector, Service, m);
  return m;
}

void EmsModelDetach(EmsModel* m) {
  // A second detach, or one after SimReset, does nothing.
  if (!m->attached) return;
  SimUnregisterService(kVector, Service, m);
  m->attached = false;
}

int EmsModelOpenHandles(const EmsModel* m) {
  return int(m->handles.size());
}

uint16_t EmsModelFreePages(const EmsModel* m) {
  return m->free_pages;
}

void EmsModelFailMapCall(EmsModel* m, uint32_t call) {
  // After 5 counted map calls, call = 1 stores 6, so the next counted one fails.
  m->fail_map_call = call == 0 ? 0 : m->map_calls + call;
}
