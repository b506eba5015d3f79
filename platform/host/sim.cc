// Core of the simulated PC: memory, the I/O bus, the virtual clock with its timers, the
// interrupt flag, interrupt dispatch through the interrupt table, handler slots and the program
// runner. The BIOS (sim_bios.cc), DOS (sim_dos.cc) and the interrupt controllers (sim_pic.cc)
// sit on top of it.
//
// Dispatch follows the interrupt table exactly as the CPU would: a vector is only ever "the
// BIOS" or "DOS" while it holds that service's entry address, so a program that hooks a vector
// and forgets to chain, or chains to a stale address, shows the same fault it would show on DOS.
#include "platform/host/sim.h"

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "platform/host/sim_bios.h"
#include "platform/host/sim_dos.h"
#include "platform/host/sim_pic.h"

namespace {

constexpr int kMemoryPages = int(kSimMemorySize >> 12);
constexpr uint16_t kSlotStubOffset = 0x0100;
// Slot n's stub is the address 0100h + 10h * n in the simulation's code segment, so slot 3 is at
// offset 0130h. The address only identifies the slot: Dispatch turns it back into a number and
// calls the C++ handler.
constexpr uint16_t kSlotStubSpacing = 0x10;
// Interrupts delivered by one call point at most, so that a device that re-raises its line from
// inside its own handler cannot hold the program forever.
constexpr int kMaxDeliveriesPerPoint = 1000;
constexpr int kMaxChainHops = 64;

struct Timer {
  uint64_t time;
  uint64_t seq;
  SimTimerCallback callback;
  void* context;
};

// Min-heap order: earliest time first, then the order in which the timers were set.
bool TimerLater(const Timer& a, const Timer& b) {
  return a.time != b.time ? a.time > b.time : a.seq > b.seq;
}

struct MemoryRange {
  uint32_t first, last;
  SimMemoryHandler handler;
};

struct ServiceEntry {
  SimService service;
  void* context;
};

// A null handler marks a free slot. previous is the address Dispatch goes on to when the handler
// returns false or is already running.
struct Slot {
  InterruptHandler handler;
  FarPtr previous;
  uint8_t vector;
  bool busy;
};

// Lives on the stack of SimRunProgram and links to the run around it. It keeps the interrupt state
// from before the program, because a longjmp skips the lines in RunSlot and Deliver that would put
// it back.
struct RunFrame {
  jmp_buf jump;
  RunFrame* outer;
  int exit_code;
  int in_handler;
  bool interrupts;
  bool busy[kInterruptSlots];
};

struct ResetHookEntry {
  SimResetHook hook;
  void* context;
};

uint8_t memory[kSimMemorySize];

// Reset hooks are added from static initialisers, so they live in constant-initialised storage.
constexpr int kMaxResetHooks = 32;
ResetHookEntry reset_hooks[kMaxResetHooks];
int reset_hook_count;

struct Core {
  bool ready = false;
  SimConfig config;
  std::vector<SimIoHandler> io_handlers;
  // Zero means nobody claims the port; otherwise the value is the handler's index in io_handlers
  // plus one.
  std::vector<uint16_t> io_map = std::vector<uint16_t>(0x10000, 0);
  std::vector<MemoryRange> memory_ranges;
  uint8_t page_handled[kMemoryPages] = {};
  std::vector<ServiceEntry> services[256];
  std::vector<std::pair<uint32_t, ServiceEntry>> far_entries;
  FarPtr default_entry[256] = {};
  std::vector<Timer> timers;
  uint64_t timer_seq = 0;
  uint64_t now = 0;
  bool interrupts = true;
  int in_handler = 0;
  bool in_callback = false;
  // Makes Deliver ask the interrupt controller even though no line has changed, for when requests
  // may have been held back until now.
  bool recheck = true;
  Slot slots[kInterruptSlots] = {};
  RunFrame* run = nullptr;
};

Core& core() {
  // Built on first use, which makes it usable from static initialisers whatever order they run in.
  static Core* c = new Core;
  return *c;
}

void EnsureReady() {
  if (!core().ready) SimReset(SimConfig());
}

[[noreturn]] void Fatal(const char* what) {
  fprintf(stderr, "sim: %s\n", what);
  abort();
}

FarPtr ReadVector(uint8_t v) {
  return SimPeekFar(v * 4u);
}

void WriteVector(uint8_t v, FarPtr target) {
  uint8_t* p = memory + v * 4;
  p[0] = uint8_t(target.off);
  p[1] = uint8_t(target.off >> 8);
  p[2] = uint8_t(target.seg);
  p[3] = uint8_t(target.seg >> 8);
}

int SlotAt(FarPtr target) {
  if (target.seg != SimCodeSegment() || target.off < kSlotStubOffset) return -1;
  uint16_t d = uint16_t(target.off - kSlotStubOffset);
  // 0130h - 0100h = 30h gives slot 3, while 0135h falls between two stubs and gives -1.
  if (d % kSlotStubSpacing != 0 || d / kSlotStubSpacing >= kInterruptSlots) return -1;
  return d / kSlotStubSpacing;
}

// The other vectors are searched too, since a program may copy one vector's entry into another: if
// INT 60h holds the entry of INT 14h, the INT 14h service answers.
int DefaultVectorAt(uint8_t hint, FarPtr target) {
  Core& c = core();
  if (FarEqual(c.default_entry[hint], target)) return hint;
  for (int v = 0; v < 256; ++v) {
    if (FarEqual(c.default_entry[v], target)) return v;
  }
  return -1;
}

// Registered services come before the BIOS and DOS, the newest first, and one that returns false
// passes the call on.
void RunBuiltin(uint8_t vector, Registers* regs) {
  std::vector<ServiceEntry>& list = core().services[vector];
  for (size_t i = list.size(); i-- > 0;) {
    ServiceEntry e = list[i];
    if (e.service(e.context, vector, regs)) return;
  }
  if (BiosService(vector, regs)) return;
  DosService(vector, regs);
}

// A hooked handler runs as the entry stub runs it: interrupts off and no nested delivery.
bool RunSlot(int slot) {
  Core& c = core();
  Slot& s = c.slots[slot];
  bool saved = c.interrupts;
  c.interrupts = false;
  c.in_handler++;
  s.busy = true;
  bool done = s.handler();
  s.busy = false;
  c.in_handler--;
  c.interrupts = saved;
  // Requests may have come in while the handler held interrupts off, so the next Deliver must
  // look.
  c.recheck = true;
  return done;
}

// The address in the table decides who answers: a C++ slot, then a registered far entry, then a
// default entry. A slot's handler that returns false sends the search on to its previous address,
// so the loop walks the chain as hooked handlers would.
void Dispatch(uint8_t vector, Registers* regs) {
  Core& c = core();
  FarPtr target = ReadVector(vector);
  for (int hop = 0; hop < kMaxChainHops; ++hop) {
    int slot = SlotAt(target);
    if (slot >= 0) {
      Slot& s = c.slots[slot];
      if (s.handler == nullptr) {
        fprintf(stderr, "sim: INT %02Xh reached the free handler slot %d\n", vector, slot);
        abort();
      }
      // A slot re-entered while its handler runs passes the interrupt straight on.
      if (!s.busy && RunSlot(slot)) return;
      target = c.slots[slot].previous;
      continue;
    }
    // A driver entry or a handler of the program's own (not a C++ slot) answers with its
    // service, as the code at that address would.
    for (const auto& e : c.far_entries) {
      // Compared as linear addresses, so another segment and offset pair for the same byte matches
      // too.
      if (e.first == FarLinear(target)) {
        e.second.service(e.second.context, vector, regs);
        return;
      }
    }
    int m = DefaultVectorAt(vector, target);
    if (m >= 0) RunBuiltin(uint8_t(m), regs);
    // Anything else is code the simulation cannot run: it behaves as an IRET.
    return;
  }
  fprintf(stderr, "sim: INT %02Xh chains in a loop\n", vector);
  abort();
}

void Deliver() {
  Core& c = core();
  if (!c.interrupts || c.in_handler > 0) return;
  bool changed = PicTakeChanged();
  if (!changed && !c.recheck) return;
  c.recheck = false;
  for (int n = 0; n < kMaxDeliveriesPerPoint; ++n) {
    if (!c.interrupts || c.in_handler > 0) return;
    int vector = PicAcknowledge();
    if (vector < 0) return;
    Registers r = {};
    // Bit 1 of the flags is always set on the x86; the interrupt flag is clear, as the CPU leaves
    // it on entry to a handler.
    r.flags = 0x0002;
    c.interrupts = false;
    c.in_handler++;
    Dispatch(uint8_t(vector), &r);
    c.in_handler--;
    c.interrupts = true;
  }
  // The limit was reached with requests possibly still waiting; the next call goes on with them.
  c.recheck = true;
}

// Runs the timers due up to the target in order, each at its own time, and gives interrupts a
// chance after each. With the clock at 100, timers at 120 and 150 and a target of 140, the first
// runs at 120, the second stays queued and the clock ends at 140.
void AdvanceTo(uint64_t target) {
  Core& c = core();
  if (c.in_callback) {
    // A timer callback that moves the clock does not start further timers or handlers; the loop
    // that called it does that once it returns.
    if (target > c.now) c.now = target;
    return;
  }
  while (!c.timers.empty() && c.timers.front().time <= target) {
    std::pop_heap(c.timers.begin(), c.timers.end(), TimerLater);
    Timer t = c.timers.back();
    c.timers.pop_back();
    if (t.time > c.now) c.now = t.time;
    c.in_callback = true;
    t.callback(t.context);
    c.in_callback = false;
    Deliver();
  }
  // A handler may have moved the clock past the target already, and time must not go back.
  if (target > c.now) c.now = target;
  Deliver();
}

void SetDefaultEntries() {
  Core& c = core();
  // Each vector gets an address of its own, so that DefaultVectorAt can tell them apart: INT 21h
  // gets 0070:0484 and INT 14h gets F000:F050.
  for (int v = 0; v < 256; ++v) {
    FarPtr e = (v >= 0x20 && v <= 0x2F) ? MakeFar(0x0070, uint16_t(0x0400 + 4 * v))
                                        : MakeFar(0xF000, uint16_t(0xF000 + 4 * v));
    c.default_entry[v] = e;
    memory[FarLinear(e)] = 0xCF;  // IRET, for anyone who looks
    WriteVector(uint8_t(v), e);
  }
}

void CheckFarRange(FarPtr p, uint32_t count, const char* what) {
  // Ending exactly at the segment's end is allowed: 10h bytes at offset FFF0h pass, 11h abort.
  if (uint32_t(p.off) + count > 0x10000) {
    fprintf(stderr, "sim: %s of %u bytes at %04X:%04X runs past the end of the segment\n", what,
            count, p.seg, p.off);
    abort();
  }
}

bool RangeHandled(uint32_t first, uint32_t count) {
  // Without this, first + count - 1 would wrap below zero for an empty range at address 0.
  if (count == 0) return false;
  const Core& c = core();
  for (uint32_t page = first >> 12; page <= (first + count - 1) >> 12; ++page) {
    if (c.page_handled[page]) return true;
  }
  return false;
}

// Rebuilt from the whole list, because two ranges can share a page and removing one must leave the
// flag set for the other.
void RecomputePages() {
  Core& c = core();
  memset(c.page_handled, 0, sizeof c.page_handled);
  for (const MemoryRange& r : c.memory_ranges) {
    for (uint32_t page = r.first >> 12; page <= r.last >> 12; ++page) c.page_handled[page] = 1;
  }
}

}  // namespace

// ---- Set-up ----

void SimReset(const SimConfig& config) {
  Core& c = core();
  if (c.run != nullptr) Fatal("SimReset while a program runs");
  // Set before the rest, since code called below may use functions that run EnsureReady, which
  // would otherwise start another reset.
  c.ready = true;
  c.config = config;
  memset(memory, 0, sizeof memory);
  c.io_handlers.clear();
  std::fill(c.io_map.begin(), c.io_map.end(), 0);
  c.memory_ranges.clear();
  memset(c.page_handled, 0, sizeof c.page_handled);
  for (auto& list : c.services) list.clear();
  c.far_entries.clear();
  c.timers.clear();
  c.timer_seq = 0;
  c.now = 0;
  c.interrupts = true;
  c.in_handler = 0;
  c.in_callback = false;
  c.recheck = true;
  for (Slot& s : c.slots) s = Slot{};
  SetDefaultEntries();
  PicReset();
  BiosReset(c.config);
  DosReset(c.config);
  // The hooks run last, so that what they register or write is not wiped by the clearing above.
  for (int i = 0; i < reset_hook_count; ++i) reset_hooks[i].hook(reset_hooks[i].context);
}

const SimConfig& SimCurrentConfig() {
  EnsureReady();
  return core().config;
}

// Does not call EnsureReady, so a static initialiser can add a hook without setting up a machine.
// The list survives resets.
void SimAddResetHook(SimResetHook hook, void* context) {
  if (reset_hook_count == kMaxResetHooks) Fatal("too many reset hooks");
  reset_hooks[reset_hook_count++] = ResetHookEntry{hook, context};
}

// ---- Memory ----

uint8_t* SimMemory() {
  EnsureReady();
  return memory;
}

// The Peek and Poke functions go straight to the memory array, low byte first, and do not call the
// handlers of registered ranges; SimMemoryRead and SimMemoryWrite do.
uint16_t SimPeek16(uint32_t linear) {
  const uint8_t* m = SimMemory();
  return uint16_t(m[linear] | (m[linear + 1] << 8));
}

void SimPoke16(uint32_t linear, uint16_t value) {
  uint8_t* m = SimMemory();
  m[linear] = uint8_t(value);
  m[linear + 1] = uint8_t(value >> 8);
}

uint32_t SimPeek32(uint32_t linear) {
  return SimPeek16(linear) | (uint32_t(SimPeek16(linear + 2)) << 16);
}

void SimPoke32(uint32_t linear, uint32_t value) {
  SimPoke16(linear, uint16_t(value));
  SimPoke16(linear + 2, uint16_t(value >> 16));
}

FarPtr SimPeekFar(uint32_t linear) {
  return MakeFar(SimPeek16(linear + 2), SimPeek16(linear));
}

void SimPokeFar(uint32_t linear, FarPtr value) {
  SimPoke16(linear, value.off);
  SimPoke16(linear + 2, value.seg);
}

void SimRegisterMemory(uint32_t first_linear, uint32_t last_linear, SimMemoryHandler handler) {
  EnsureReady();
  if (first_linear > last_linear || last_linear >= kSimMemorySize) Fatal("bad memory range");
  core().memory_ranges.push_back(MemoryRange{first_linear, last_linear, handler});
  RecomputePages();
}

void SimUnregisterMemory(uint32_t first_linear, uint32_t last_linear) {
  EnsureReady();
  auto& ranges = core().memory_ranges;
  ranges.erase(std::remove_if(ranges.begin(), ranges.end(),
                              [&](const MemoryRange& r) {
                                // Only ranges wholly inside the given bounds go; one that merely
                                // overlaps them stays.
                                return r.first >= first_linear && r.last <= last_linear;
                              }),
               ranges.end());
  RecomputePages();
}

uint8_t SimMemoryRead(uint32_t linear) {
  EnsureReady();
  const Core& c = core();
  if (c.page_handled[linear >> 12]) {
    // Searched from the newest, so where ranges overlap the last one registered answers.
    for (size_t i = c.memory_ranges.size(); i-- > 0;) {
      const MemoryRange& r = c.memory_ranges[i];
      if (linear >= r.first && linear <= r.last) return r.handler.read(r.handler.context, linear);
    }
  }
  return memory[linear];
}

void SimMemoryWrite(uint32_t linear, uint8_t value) {
  EnsureReady();
  const Core& c = core();
  if (c.page_handled[linear >> 12]) {
    for (size_t i = c.memory_ranges.size(); i-- > 0;) {
      const MemoryRange& r = c.memory_ranges[i];
      if (linear >= r.first && linear <= r.last) {
        r.handler.write(r.handler.context, linear, value);
        return;
      }
    }
  }
  memory[linear] = value;
}

void SimReadBytes(FarPtr src, void* dst, uint32_t count) {
  EnsureReady();
  CheckFarRange(src, count, "read");
  uint32_t linear = FarLinear(src);
  uint8_t* d = static_cast<uint8_t*>(dst);
  if (!RangeHandled(linear, count)) {
    // memcpy must not be given null pointers, even for zero bytes.
    if (count) memcpy(d, memory + linear, count);
    return;
  }
  for (uint32_t i = 0; i < count; ++i) d[i] = SimMemoryRead(linear + i);
}

void SimWriteBytes(FarPtr dst, const void* src, uint32_t count) {
  EnsureReady();
  CheckFarRange(dst, count, "write");
  uint32_t linear = FarLinear(dst);
  const uint8_t* s = static_cast<const uint8_t*>(src);
  if (!RangeHandled(linear, count)) {
    if (count) memcpy(memory + linear, s, count);
    return;
  }
  for (uint32_t i = 0; i < count; ++i) SimMemoryWrite(linear + i, s[i]);
}

std::string SimReadString(FarPtr src, uint32_t max_length) {
  EnsureReady();
  std::string s;
  for (uint32_t i = 0; i < max_length && src.off + i <= 0xFFFF; ++i) {
    uint8_t ch = SimMemoryRead(FarLinear(src) + i);
    if (ch == 0) break;
    s.push_back(char(ch));
  }
  return s;
}

// ---- I/O bus ----

void SimRegisterIo(uint16_t first_port, uint16_t last_port, SimIoHandler handler) {
  EnsureReady();
  Core& c = core();
  if (c.io_handlers.size() >= 0xFFFF) Fatal("too many I/O registrations");
  c.io_handlers.push_back(handler);
  uint16_t index = uint16_t(c.io_handlers.size());
  // The counter is 32 bits wide because a 16-bit one would wrap at port FFFFh and never end the
  // loop. A newer registration takes the port over.
  for (uint32_t p = first_port; p <= last_port; ++p) c.io_map[p] = index;
}

void SimUnregisterIo(uint16_t first_port, uint16_t last_port) {
  EnsureReady();
  for (uint32_t p = first_port; p <= last_port; ++p) core().io_map[p] = 0;
}

uint8_t SimBusRead(uint16_t port) {
  EnsureReady();
  Core& c = core();
  uint16_t index = c.io_map[port];
  if (index == 0) return 0xFF;
  const SimIoHandler& h = c.io_handlers[index - 1];
  return h.read ? h.read(h.context, port) : 0xFF;
}

void SimBusWrite(uint16_t port, uint8_t value) {
  EnsureReady();
  Core& c = core();
  uint16_t index = c.io_map[port];
  if (index == 0) return;
  const SimIoHandler& h = c.io_handlers[index - 1];
  if (h.write) h.write(h.context, port, value);
}

// ---- Services ----

void SimRegisterService(uint8_t vector, SimService service, void* context) {
  EnsureReady();
  core().services[vector].push_back(ServiceEntry{service, context});
}

void SimUnregisterService(uint8_t vector, SimService service, void* context) {
  EnsureReady();
  auto& list = core().services[vector];
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const ServiceEntry& e) {
                              return e.service == service && e.context == context;
                            }),
             list.end());
}

void SimRegisterFarEntry(FarPtr entry, SimService service, void* context) {
  EnsureReady();
  SimUnregisterFarEntry(entry);
  core().far_entries.push_back({FarLinear(entry), ServiceEntry{service, context}});
}

void SimUnregisterFarEntry(FarPtr entry) {
  EnsureReady();
  auto& list = core().far_entries;
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const std::pair<uint32_t, ServiceEntry>& e) {
                              return e.first == FarLinear(entry);
                            }),
             list.end());
}

void SimInvokeFarCall(FarPtr entry, Registers* regs) {
  EnsureReady();
  for (const auto& e : core().far_entries) {
    if (e.first == FarLinear(entry)) {
      e.second.service(e.second.context, 0, regs);
      return;
    }
  }
  fprintf(stderr, "sim: far call to %04X:%04X, where no model answers\n", entry.seg, entry.off);
  abort();
}

FarPtr SimDefaultVector(uint8_t vector) {
  EnsureReady();
  return core().default_entry[vector];
}

void SimSetDefaultVector(uint8_t vector, FarPtr entry) {
  EnsureReady();
  core().default_entry[vector] = entry;
  // The table and the default entry change together. DefaultVectorAt no longer recognises the old
  // address, so a vector still holding it does not reach this service.
  WriteVector(vector, entry);
}

// ---- Hardware interrupts ----

void SimRaiseIrq(int irq) {
  EnsureReady();
  PicSetLine(irq, true);
}

void SimLowerIrq(int irq) {
  EnsureReady();
  PicSetLine(irq, false);
}

void SimPulseIrq(int irq) {
  EnsureReady();
  PicPulse(irq);
}

// ---- Clock ----

uint64_t SimNowMicros() {
  EnsureReady();
  return core().now;
}

void SimAdvance(uint64_t micros) {
  EnsureReady();
  AdvanceTo(core().now + micros);
}

// The time is absolute, and the timer fires once. A time already past runs when the clock is next
// advanced, at the clock's current time.
void SimScheduleAt(uint64_t micros, SimTimerCallback callback, void* context) {
  EnsureReady();
  Core& c = core();
  c.timers.push_back(Timer{micros, c.timer_seq++, callback, context});
  std::push_heap(c.timers.begin(), c.timers.end(), TimerLater);
}

void SimCancelTimer(SimTimerCallback callback, void* context) {
  EnsureReady();
  auto& t = core().timers;
  t.erase(std::remove_if(
              t.begin(), t.end(),
              [&](const Timer& x) { return x.callback == callback && x.context == context; }),
          t.end());
  // Erasing from the middle breaks the heap order that AdvanceTo relies on.
  std::make_heap(t.begin(), t.end(), TimerLater);
}

bool SimNextTimerTime(SimTimerCallback except, uint64_t* when) {
  EnsureReady();
  bool found = false;
  // The front of the heap may belong to the excepted callback, so the whole list is scanned; *when
  // is left alone if nothing qualifies.
  for (const Timer& t : core().timers) {
    if (t.callback == except) continue;
    if (!found || t.time < *when) *when = t.time;
    found = true;
  }
  return found;
}

// ---- Machine-layer core ----

void SimCallPoint() {
  EnsureReady();
  // Charging each call a configured cost is what lets time pass, timers run and interrupts arrive
  // while the program works.
  AdvanceTo(core().now + core().config.call_cost_us);
}

void SimIdlePoint() {
  EnsureReady();
  AdvanceTo(core().now + core().config.idle_cost_us);
}

bool SimInterruptsEnabled() {
  EnsureReady();
  return core().interrupts;
}

void SimSetInterruptsEnabled(bool enabled) {
  EnsureReady();
  Core& c = core();
  // Nothing is delivered here; the flag makes the next Deliver look for requests that waited while
  // interrupts were off.
  if (enabled && !c.interrupts) c.recheck = true;
  c.interrupts = enabled;
}

void SimInvokeInterrupt(uint8_t vector, Registers* regs) {
  EnsureReady();
  regs->flags =
      uint16_t((regs->flags & ~kFlagInterrupt) | 0x0002 | (core().interrupts ? kFlagInterrupt : 0));
  Dispatch(vector, regs);
  // Only the interrupt flag is replaced, so a carry or zero flag set by the service reaches the
  // caller.
  regs->flags =
      uint16_t((regs->flags & ~kFlagInterrupt) | (core().interrupts ? kFlagInterrupt : 0));
}

FarPtr SimSlotStub(int slot) {
  return MakeFar(SimCodeSegment(), uint16_t(kSlotStubOffset + slot * kSlotStubSpacing));
}

bool SimSlotInUse(int slot) {
  EnsureReady();
  return slot >= 0 && slot < kInterruptSlots && core().slots[slot].handler != nullptr;
}

void SimSetSlot(int slot, uint8_t vector, InterruptHandler handler, FarPtr previous) {
  EnsureReady();
  if (slot < 0 || slot >= kInterruptSlots || handler == nullptr) Fatal("bad handler slot");
  // The vector is not written here; it must be pointed at SimSlotStub(slot) for the handler to be
  // reached.
  core().slots[slot] = Slot{handler, previous, vector, false};
}

void SimClearSlot(int slot) {
  EnsureReady();
  if (slot < 0 || slot >= kInterruptSlots) return;
  // Unhook first: a vector or chain that still leads to a cleared slot makes Dispatch abort.
  core().slots[slot] = Slot{};
}

uint8_t SimSlotVector(int slot) {
  EnsureReady();
  return (slot >= 0 && slot < kInterruptSlots) ? core().slots[slot].vector : 0;
}

FarPtr SimSlotPrevious(int slot) {
  EnsureReady();
  return (slot >= 0 && slot < kInterruptSlots) ? core().slots[slot].previous : MakeFar(0, 0);
}

// ---- Running a program ----

SimRunResult SimRunProgram(void (*entry)()) {
  EnsureReady();
  Core& c = core();
  RunFrame frame;
  frame.outer = c.run;
  frame.exit_code = 0;
  frame.in_handler = c.in_handler;
  frame.interrupts = c.interrupts;
  for (int i = 0; i < kInterruptSlots; ++i) frame.busy[i] = c.slots[i].busy;
  c.run = &frame;
  SimRunResult result = {0, false};
  // setjmp returns 0 when the run starts and 1 when SimTerminate jumps back, so a program that
  // simply returns ends with exit code 0 and terminated false.
  if (setjmp(frame.jump) == 0) {
    entry();
  } else {
    // Back from TerminateProcess, possibly out of the middle of a handler.
    result.exit_code = static_cast<volatile RunFrame&>(frame).exit_code;
    result.terminated = true;
    c.in_handler = frame.in_handler;
    c.interrupts = frame.interrupts;
    c.in_callback = false;
    for (int i = 0; i < kInterruptSlots; ++i) c.slots[i].busy = frame.busy[i];
  }
  c.run = frame.outer;
  DosProgramEnded();
  return result;
}

void SimTerminate(uint8_t exit_code) {
  EnsureReady();
  Core& c = core();
  if (c.run == nullptr) {
    fprintf(stderr, "sim: TerminateProcess(%d) outside SimRunProgram\n", exit_code);
    abort();
  }
  // c.run is the innermost run, so a nested program ends without ending the one around it.
  c.run->exit_code = exit_code;
  longjmp(c.run->jump, 1);
}
