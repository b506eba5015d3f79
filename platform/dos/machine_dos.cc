// The machine layer on real-mode DOS: real instructions and interrupts.
//
// Far accesses go through FS, which compiled code never uses, so no segment register that the
// compiler relies on (DS = ES = SS = the data segment) changes outside these few instructions.
// Block moves use the 32-bit string instructions, so the high words of ECX, ESI and EDI are set
// explicitly by the zero-extended operands.
#include "platform/machine.h"

extern "C" {
uint16_t pd_psp_segment;
extern uint16_t __pd_seg_table[];
extern uint32_t pd_isr_handler[kInterruptSlots];
extern FarPtr pd_isr_previous[kInterruptSlots];
extern const uint32_t pd_isr_entries[kInterruptSlots];
extern uint32_t __init_array_start[];
extern uint32_t __init_array_end[];
void PdInterrupt(uint32_t vector, Registers* regs);
void PdCallFar(uint32_t entry, Registers* regs);
void PdProgramEntry();
void PdDosStart();
}

static uint8_t transfer_buffer[kTransferBufferSize];
// The vector each hook slot took over, so that UnhookInterrupt can undo a hook from the slot
// number alone.
static uint8_t slot_vector[kInterruptSlots];

static uint16_t DataSeg() {
  uint16_t s;
  asm volatile("movw %%ds, %0" : "=r"(s));
  return s;
}

uint8_t PortIn8(uint16_t port) {
  uint8_t v;
  asm volatile("inb %w1, %0" : "=a"(v) : "Nd"(port));
  return v;
}

void PortOut8(uint16_t port, uint8_t value) {
  asm volatile("outb %0, %w1" : : "a"(value), "Nd"(port));
}

uint16_t PortIn16(uint16_t port) {
  uint16_t v;
  asm volatile("inw %w1, %0" : "=a"(v) : "Nd"(port));
  return v;
}

void PortOut16(uint16_t port, uint16_t value) {
  asm volatile("outw %0, %w1" : : "a"(value), "Nd"(port));
}

uint16_t DisableInterrupts() {
  uint16_t flags;
  // The flags are saved before CLI, so the result tells whether interrupts were on at entry. Pairs
  // may nest: an inner one saves a clear flag, and only the outer RestoreInterrupts turns them on
  // again.
  asm volatile("pushfw\n\tpopw %0\n\tcli" : "=r"(flags) : : "memory");
  return flags;
}

void RestoreInterrupts(uint16_t saved_flags) {
  if (saved_flags & kFlagInterrupt) asm volatile("sti" : : : "memory");
}

void EnableInterrupts() {
  asm volatile("sti" : : : "memory");
}

uint8_t FarRead8(FarPtr p) {
  uint8_t v;
  // The segment load and the access share one asm statement because FS holds nothing lasting: the
  // next far access loads its own segment. The offset is zero-extended, since the address is
  // formed from a full 32-bit register.
  asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%2), %0"
               : "=q"(v)
               : "r"(p.seg), "r"(uint32_t(p.off))
               : "memory");
  return v;
}

uint16_t FarRead16(FarPtr p) {
  uint16_t v;
  asm volatile("movw %w1, %%fs\n\tmovw %%fs:(%2), %0"
               : "=r"(v)
               : "r"(p.seg), "r"(uint32_t(p.off))
               : "memory");
  return v;
}

uint32_t FarRead32(FarPtr p) {
  uint32_t v;
  asm volatile("movw %w1, %%fs\n\tmovl %%fs:(%2), %0"
               : "=r"(v)
               : "r"(p.seg), "r"(uint32_t(p.off))
               : "memory");
  return v;
}

void FarWrite8(FarPtr p, uint8_t value) {
  asm volatile("movw %w0, %%fs\n\tmovb %2, %%fs:(%1)"
               :
               : "r"(p.seg), "r"(uint32_t(p.off)), "q"(value)
               : "memory");
}

void FarWrite16(FarPtr p, uint16_t value) {
  asm volatile("movw %w0, %%fs\n\tmovw %2, %%fs:(%1)"
               :
               : "r"(p.seg), "r"(uint32_t(p.off)), "r"(value)
               : "memory");
}

void FarWrite32(FarPtr p, uint32_t value) {
  asm volatile("movw %w0, %%fs\n\tmovl %2, %%fs:(%1)"
               :
               : "r"(p.seg), "r"(uint32_t(p.off)), "r"(value)
               : "memory");
}

// The block moves go four bytes at a time and then the last one to three: a REP MOVSD
// iteration costs what a REP MOVSB one does, on a 386 and in DOSBox alike. Front to back, so
// an overlapping copy is right whenever the destination lies below the source.
#define PD_MOVE_FORWARD(source)             \
  "movl %%ecx, %%edx\n\tshrl $2, %%ecx\n\t" \
  "rep movsl " source                       \
  ", %%es:(%%edi)\n\t"                      \
  "movl %%edx, %%ecx\n\tandl $3, %%ecx\n\t" \
  "rep movsb " source ", %%es:(%%edi)"

void FarReadBlock(void* dst, FarPtr src, uint16_t count) {
  uint32_t d = uint32_t(reinterpret_cast<uintptr_t>(dst)) & 0xFFFF;
  uint32_t s = src.off;
  uint32_t c = count;
  asm volatile("movw %w3, %%fs\n\t" PD_MOVE_FORWARD("%%fs:(%%esi)")
               : "+D"(d), "+S"(s), "+c"(c)
               : "r"(src.seg)
               : "edx", "memory");
}

void FarWriteBlock(FarPtr dst, const void* src, uint16_t count) {
  uint32_t d = dst.off;
  uint32_t s = uint32_t(reinterpret_cast<uintptr_t>(src)) & 0xFFFF;
  uint32_t c = count;
  asm volatile("pushw %%es\n\tmovw %w3, %%es\n\t" PD_MOVE_FORWARD("(%%esi)") "\n\tpopw %%es"
               : "+D"(d), "+S"(s), "+c"(c)
               : "r"(dst.seg)
               : "edx", "memory");
}

void FarCopy(FarPtr dst, FarPtr src, uint16_t count) {
  if (count == 0) return;
  uint32_t d = dst.off;
  uint32_t s = src.off;
  uint32_t c = count;
  if (FarLinear(dst) > FarLinear(src) && FarLinear(dst) < FarLinear(src) + count) {
    // Overlap with the destination above: copy from the top down.
    d += count - 1;
    s += count - 1;
    asm volatile(
        "pushw %%es\n\tmovw %w3, %%fs\n\tmovw %w4, %%es\n\tstd\n\t"
        "rep movsb %%fs:(%%esi), %%es:(%%edi)\n\tcld\n\tpopw %%es"
        : "+D"(d), "+S"(s), "+c"(c)
        : "r"(src.seg), "r"(dst.seg)
        : "memory");
    return;
  }
  asm volatile("pushw %%es\n\tmovw %w3, %%fs\n\tmovw %w4, %%es\n\t" PD_MOVE_FORWARD(
                   "%%fs:(%%esi)") "\n\tpopw %%es"
               : "+D"(d), "+S"(s), "+c"(c)
               : "r"(src.seg), "r"(dst.seg)
               : "edx", "memory");
}

void FarFill(FarPtr dst, uint8_t value, uint16_t count) {
  uint32_t d = dst.off;
  uint32_t c = count;
  asm volatile(
      "pushw %%es\n\tmovw %w2, %%es\n\t"
      "movl %%ecx, %%edx\n\tshrl $2, %%ecx\n\trep stosl %%eax, %%es:(%%edi)\n\t"
      "movl %%edx, %%ecx\n\tandl $3, %%ecx\n\trep stosb %%al, %%es:(%%edi)\n\tpopw %%es"
      : "+D"(d), "+c"(c)
      : "r"(dst.seg), "a"(value * 0x01010101u)
      : "edx", "memory");
}

bool NearToFar(const void* p, FarPtr* out) {
  *out = MakeFar(DataSeg(), uint16_t(reinterpret_cast<uintptr_t>(p)));
  // A near pointer is an offset in the data segment, so pairing it with DS cannot fail.
  return true;
}

FarPtr TransferBuffer() {
  FarPtr p;
  NearToFar(transfer_buffer, &p);
  return p;
}

void Interrupt(uint8_t vector, Registers* regs) {
  PdInterrupt(vector, regs);
}

void CallFar(FarPtr entry, Registers* regs) {
  // The segment goes in the high word: 1234h:0056h is passed as 12340056h.
  PdCallFar((uint32_t(entry.seg) << 16) | entry.off, regs);
}

FarPtr GetVector(uint8_t vector) {
  // The entry for vector n lies at 0000:n*4, offset word first: for 21h the offset is at 0084h and
  // the segment at 0086h.
  return MakeFar(FarRead16(MakeFar(0, uint16_t(vector * 4 + 2))),
                 FarRead16(MakeFar(0, uint16_t(vector * 4))));
}

void SetVector(uint8_t vector, FarPtr handler) {
  // Both words change under CLI: a hardware interrupt must never see half a vector.
  uint16_t flags = DisableInterrupts();
  FarWrite16(MakeFar(0, uint16_t(vector * 4)), handler.off);
  FarWrite16(MakeFar(0, uint16_t(vector * 4 + 2)), handler.seg);
  RestoreInterrupts(flags);
}

int HookInterrupt(uint8_t vector, InterruptHandler handler) {
  for (int slot = 0; slot < kInterruptSlots; ++slot) {
    // A nonzero handler marks a slot as taken. The old vector and the handler are stored before
    // SetVector installs the stub, because an interrupt may arrive the moment the vector changes.
    // With no free slot the vector is left alone and the result is -1.
    if (pd_isr_handler[slot] != 0) continue;
    pd_isr_previous[slot] = GetVector(vector);
    pd_isr_handler[slot] = uint32_t(reinterpret_cast<uintptr_t>(handler));
    slot_vector[slot] = vector;
    // The stubs live in code segment 1 with the start-up code.
    SetVector(vector, MakeFar(__pd_seg_table[1], uint16_t(pd_isr_entries[slot])));
    return slot;
  }
  return -1;
}

void UnhookInterrupt(int slot) {
  if (slot < 0 || slot >= kInterruptSlots || pd_isr_handler[slot] == 0) return;
  // The vector goes back before the slot is freed, so a freed slot is no longer the vector's
  // target. The saved value is written back as it is, so two hooks on one vector must be removed
  // in reverse order; otherwise the later hook is dropped with the earlier one.
  SetVector(slot_vector[slot], pd_isr_previous[slot]);
  pd_isr_handler[slot] = 0;
}

FarPtr PreviousVector(int slot) {
  // A failed hook's -1 gives 0000:0000. A valid slot still gives its saved vector after unhooking,
  // as only the handler is cleared.
  if (slot < 0 || slot >= kInterruptSlots) return MakeFar(0, 0);
  return pd_isr_previous[slot];
}

uint16_t ProgramPsp() {
  return pd_psp_segment;
}
uint16_t ImageBaseSegment() {
  return uint16_t(pd_psp_segment + 0x10);
}

uint16_t CurrentCodeSegment() {
  uint16_t s;
  asm volatile("movw %%cs, %0" : "=r"(s));
  return s;
}

void TerminateProcess(uint8_t exit_code) {
  Registers r = {};
  r.ax = MakeWord(0x4C, exit_code);
  r.ds = r.es = DataSeg();
  Interrupt(0x21, &r);
  // Function 4Ch does not return; the loop keeps control from running past the end.
  for (;;) {
  }
}

// Entered from the start-up code with the segments, the stack and BSS set up. The global
// constructors are encoded far function pointers: calling them through a pointer goes through
// the indirect-call thunks, wherever they live.
void PdDosStart() {
  // Constructors run in table order and before PdProgramEntry, so the program finds its globals
  // built. An empty table has equal ends and runs none.
  for (uint32_t* p = __init_array_start; p != __init_array_end; ++p) {
    reinterpret_cast<void (*)()>(uintptr_t(*p))();
  }
  PdProgramEntry();
  TerminateProcess(0);
}
