// The 8259A model. Only what PC software uses is modelled: the ICW1-ICW4 initialisation, the
// mask register, non-specific, specific and rotating end-of-interrupt, priority rotation,
// automatic end-of-interrupt, the special mask mode, IRR/ISR reads and the poll command. Both
// controllers decide edge or level triggering from ICW1; in edge mode a request that is
// withdrawn before the acknowledge disappears instead of turning into a spurious IRQ 7.
#include "platform/host/sim_pic.h"

#include <stdio.h>
#include <stdlib.h>

#include "platform/host/sim.h"

namespace {

struct Pic {
  uint8_t irr;  // latched requests (edge mode) or nothing (level mode: the lines are the IRR)
  uint8_t isr;
  uint8_t imr;
  uint8_t lines;
  uint8_t base;  // ICW2 with the low three bits clear
  uint8_t icw3;
  uint8_t lowest;     // the IR with the lowest priority
  uint8_t init_step;  // 0 ready, 2/3/4 waiting for that ICW
  bool single;
  bool need_icw4;
  bool level;
  bool aeoi;
  bool rotate_in_aeoi;
  bool special_mask;
  bool read_isr;
  bool poll;
};

Pic pics[2];
bool changed;

// The cascade input of the master follows the slave's interrupt output.
bool SlaveOutput();

uint8_t Requests(int n) {
  const Pic& p = pics[n];
  uint8_t r = p.level ? p.lines : p.irr;
  if (n == 0 && SlaveOutput()) r |= 0x04;
  return r;
}

// The IR that would be granted, or -1: the first request in priority order that is unmasked and
// not behind an in-service level of higher priority.
int Highest(int n) {
  const Pic& p = pics[n];
  if (p.init_step != 0) return -1;
  uint8_t req = uint8_t(Requests(n) & ~p.imr);
  for (int k = 0; k < 8; ++k) {
    int ir = (p.lowest + 1 + k) & 7;
    uint8_t bit = uint8_t(1 << ir);
    if (p.special_mask) {
      if ((req & bit) && !(p.isr & bit)) return ir;
      continue;
    }
    if (p.isr & bit) return -1;
    if (req & bit) return ir;
  }
  return -1;
}

bool SlaveOutput() {
  return Highest(1) >= 0;
}

void Acknowledge(int n, int ir) {
  Pic& p = pics[n];
  uint8_t bit = uint8_t(1 << ir);
  if (!p.level) p.irr = uint8_t(p.irr & ~bit);
  if (p.aeoi) {
    if (p.rotate_in_aeoi) p.lowest = uint8_t(ir);
  } else {
    p.isr |= bit;
  }
}

int HighestInService(const Pic& p) {
  for (int k = 0; k < 8; ++k) {
    int ir = (p.lowest + 1 + k) & 7;
    if (p.isr & (1 << ir)) return ir;
  }
  return -1;
}

void WriteCommand(int n, uint8_t v) {
  Pic& p = pics[n];
  changed = true;
  if (v & 0x10) {
    // ICW1 restarts the controller.
    p.init_step = 2;
    p.need_icw4 = v & 0x01;
    p.single = v & 0x02;
    p.level = v & 0x08;
    p.imr = 0;
    p.isr = 0;
    p.irr = 0;
    p.lowest = 7;
    p.special_mask = false;
    p.read_isr = false;
    p.poll = false;
    if (!p.need_icw4) p.aeoi = false;
    return;
  }
  if (v & 0x08) {
    // OCW3.
    if (v & 0x02) p.read_isr = v & 0x01;
    p.poll = v & 0x04;
    if (v & 0x40) p.special_mask = v & 0x20;
    return;
  }
  // OCW2.
  int level = v & 7;
  switch (v >> 5) {
    case 1: {  // non-specific EOI
      int ir = HighestInService(p);
      if (ir >= 0) p.isr = uint8_t(p.isr & ~(1 << ir));
      break;
    }
    case 3:  // specific EOI
      p.isr = uint8_t(p.isr & ~(1 << level));
      break;
    case 5: {  // rotate on non-specific EOI
      int ir = HighestInService(p);
      if (ir >= 0) {
        p.isr = uint8_t(p.isr & ~(1 << ir));
        p.lowest = uint8_t(ir);
      }
      break;
    }
    case 4:
      p.rotate_in_aeoi = true;
      break;
    case 0:
      p.rotate_in_aeoi = false;
      break;
    case 7:  // rotate on specific EOI
      p.isr = uint8_t(p.isr & ~(1 << level));
      p.lowest = uint8_t(level);
      break;
    case 6:  // set priority
      p.lowest = uint8_t(level);
      break;
    default:
      break;
  }
}

void WriteData(int n, uint8_t v) {
  Pic& p = pics[n];
  changed = true;
  switch (p.init_step) {
    case 2:
      p.base = uint8_t(v & 0xF8);
      p.init_step = p.single ? (p.need_icw4 ? 4 : 0) : 3;
      return;
    case 3:
      p.icw3 = v;
      p.init_step = p.need_icw4 ? 4 : 0;
      return;
    case 4:
      p.aeoi = v & 0x02;
      p.init_step = 0;
      return;
    default:
      p.imr = v;
      return;
  }
}

uint8_t ReadCommand(int n) {
  Pic& p = pics[n];
  if (p.poll) {
    p.poll = false;
    int ir = Highest(n);
    if (ir < 0) return 0;
    Acknowledge(n, ir);
    changed = true;
    return uint8_t(0x80 | ir);
  }
  return p.read_isr ? p.isr : Requests(n);
}

uint8_t PortRead(void*, uint16_t port) {
  int n = port >= 0xA0 ? 1 : 0;
  return (port & 1) ? pics[n].imr : ReadCommand(n);
}

void PortWrite(void*, uint16_t port, uint8_t value) {
  int n = port >= 0xA0 ? 1 : 0;
  if (port & 1) {
    WriteData(n, value);
  } else {
    WriteCommand(n, value);
  }
}

void CheckIrq(int irq) {
  if (irq < 0 || irq > 15) {
    fprintf(stderr, "sim: IRQ %d does not exist\n", irq);
    abort();
  }
}

}  // namespace

void PicReset() {
  for (int n = 0; n < 2; ++n) {
    Pic& p = pics[n];
    p = Pic{};
    p.lowest = 7;
  }
  pics[0].base = 0x08;
  pics[0].icw3 = 0x04;
  pics[0].imr = 0xB8;
  pics[1].base = 0x70;
  pics[1].icw3 = 0x02;
  pics[1].imr = 0xFF;
  changed = true;
  SimIoHandler h = {nullptr, PortRead, PortWrite};
  SimRegisterIo(0x20, 0x21, h);
  SimRegisterIo(0xA0, 0xA1, h);
}

void PicSetLine(int irq, bool high) {
  CheckIrq(irq);
  if (irq == 2) irq = 9;
  Pic& p = pics[irq >> 3];
  uint8_t bit = uint8_t(1 << (irq & 7));
  bool was = p.lines & bit;
  if (high) {
    p.lines |= bit;
    if (!was) p.irr |= bit;
  } else {
    p.lines = uint8_t(p.lines & ~bit);
    p.irr = uint8_t(p.irr & ~bit);
  }
  changed = true;
}

void PicPulse(int irq) {
  CheckIrq(irq);
  if (irq == 2) irq = 9;
  Pic& p = pics[irq >> 3];
  uint8_t bit = uint8_t(1 << (irq & 7));
  p.lines = uint8_t(p.lines & ~bit);
  p.irr |= bit;
  changed = true;
}

bool PicHasRequest() {
  return Highest(0) >= 0;
}

int PicAcknowledge() {
  int m = Highest(0);
  if (m < 0) return -1;
  changed = true;
  if (m == 2 && (pics[0].icw3 & 0x04) && !pics[0].single) {
    int s = Highest(1);
    Acknowledge(0, 2);
    if (s < 0) return pics[1].base + 7;
    Acknowledge(1, s);
    return pics[1].base + s;
  }
  Acknowledge(0, m);
  return pics[0].base + m;
}

void PicEndOfInterrupt(int irq) {
  if (irq >= 8) WriteCommand(1, 0x20);
  WriteCommand(0, 0x20);
}

bool PicTakeChanged() {
  bool c = changed;
  changed = false;
  return c;
}
