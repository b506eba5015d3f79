// The two 8259 interrupt controllers of an AT: their ports, the commands this system sends, and
// where the BIOS puts the vectors of the sixteen request lines. The serial drivers and the door's
// port opening build every controller access and every IRQ-to-vector step from these.
#pragma once

#include <stdint.h>

// ---- Ports ----
constexpr uint16_t kPicMasterCommand = 0x20;
constexpr uint16_t kPicMasterMask = 0x21;  // the interrupt mask register (OCW1), IRQ 0-7
constexpr uint16_t kPicSlaveCommand = 0xA0;
constexpr uint16_t kPicSlaveMask = 0xA1;  // IRQ 8-15

// Non-specific end of interrupt (OCW2).
constexpr uint8_t kPicEndOfInterrupt = 0x20;

// ---- Request lines ----
constexpr uint8_t kPicLinesPerController = 8;
constexpr uint8_t kPicIrqCount = 16;
// The slave's output enters the master on IRQ 2; a device wired to IRQ 2 on an XT's bus comes
// in on IRQ 9 of an AT.
constexpr uint8_t kPicCascadeIrq = 2;
constexpr uint8_t kPicRedirectedIrq = 9;
constexpr uint8_t kPicCascadeBit = uint8_t(1 << kPicCascadeIrq);

// The BIOS's vector bases: IRQ 0-7 at 08h-0Fh, IRQ 8-15 at 70h-77h.
constexpr uint8_t kPicMasterVectorBase = 0x08;
constexpr uint8_t kPicSlaveVectorBase = 0x70;

constexpr bool PicIrqOnSlave(uint8_t irq) {
  return irq >= kPicLinesPerController;
}
// The controller's mask port and the line's bit in it.
constexpr uint16_t PicMaskPort(uint8_t irq) {
  return PicIrqOnSlave(irq) ? kPicSlaveMask : kPicMasterMask;
}
constexpr uint8_t PicIrqBit(uint8_t irq) {
  return uint8_t(1 << (irq % kPicLinesPerController));
}
// The vector of IRQ 0-15; 0 (none) for anything else.
constexpr uint8_t PicIrqVector(uint8_t irq) {
  return irq < kPicLinesPerController ? uint8_t(kPicMasterVectorBase + irq)
         : irq < kPicIrqCount         ? uint8_t(kPicSlaveVectorBase + irq - kPicLinesPerController)
                                      : 0;
}
// The IRQ a vector serves: 08h-0Fh and 70h-77h give 0-15; any other vector gives kPicIrqCount.
constexpr uint8_t PicVectorIrq(uint8_t vector) {
  return vector >= kPicMasterVectorBase && vector < kPicMasterVectorBase + kPicLinesPerController
             ? uint8_t(vector - kPicMasterVectorBase)
         : vector >= kPicSlaveVectorBase && vector < kPicSlaveVectorBase + kPicLinesPerController
             ? uint8_t(vector - kPicSlaveVectorBase + kPicLinesPerController)
             : kPicIrqCount;
}
static_assert(PicIrqVector(4) == 0x0C && PicIrqVector(10) == 0x72 && PicIrqVector(16) == 0, "");
static_assert(PicVectorIrq(0x0B) == 3 && PicVectorIrq(0x77) == 15, "");
