#include "comm/uart_chip.h"

#include "platform/pic.h"
#include "platform/uart_regs.h"

const char* const kUartKindLabels[kUartKinds] = {"No UART", "8250B", "8250A/16450", "16550",
                                                 "16550A"};

uint16_t uart_base_table[kPortNames];
uint8_t uart_irq_table[kPortNames];
uint8_t uart_vector_table[kPortNames];
uint8_t com34_selection;

namespace {

// Where each port name's chip is until something says otherwise.
constexpr uint16_t kDefaultBases[kPortNames] = {0x3F8,  0x2F8,  0x3E8,  0x2E8,
                                                0x4220, 0x4228, 0x5220, 0x5228};
constexpr uint8_t kDefaultIrqs[kPortNames] = {4, 3, 4, 3, 3, 3, 3, 3};

// COM3 and COM4 (names 2 and 3) on a PS/2 and on everything else.
constexpr uint16_t kPs2Bases[2] = {0x3220, 0x3228};
constexpr uint8_t kPs2Irqs[2] = {3, 3};
constexpr uint16_t kStandardBases[2] = {0x3E8, 0x2E8};
constexpr uint8_t kStandardIrqs[2] = {4, 3};

// FIFO control values: trigger levels 1, 4, 8, 14, and what the kind test writes.
constexpr uint8_t kFifoEnable = kFcrEnable | kFcrTrigger1;
constexpr uint8_t kFifoOff = 0x00;
constexpr uint8_t kFifoKindTest = kFcrEnable | kFcrTrigger14;
constexpr uint8_t kScratchPattern = 0xF0;
constexpr uint8_t kFifoTriggers[4] = {kFcrEnable | kFcrTrigger1, kFcrEnable | kFcrTrigger4,
                                      kFcrEnable | kFcrTrigger8, kFcrEnable | kFcrTrigger14};
// The level RestoreUartRegs gives FIFOs that were on.
constexpr uint8_t kRestoredTrigger = 8;

}  // namespace

void UartAddressTablesReset() {
  for (uint8_t name = 0; name < kPortNames; ++name) {
    uart_base_table[name] = kDefaultBases[name];
    uart_irq_table[name] = kDefaultIrqs[name];
    uart_vector_table[name] = PicIrqVector(kDefaultIrqs[name]);
  }
  com34_selection = kCom34Detect;
}

void ApplyCom34Selection(uint8_t name) {
  uint8_t set = com34_selection;
  if (set == kCom34Detect) set = IsPS2Machine() ? kCom34Ps2 : kCom34Standard;
  int i = name - 2;
  if (set == kCom34Ps2) {
    uart_base_table[name] = kPs2Bases[i];
    uart_irq_table[name] = kPs2Irqs[i];
    uart_vector_table[name] = PicIrqVector(kPs2Irqs[i]);
  } else if (set == kCom34Standard) {
    uart_base_table[name] = kStandardBases[i];
    uart_irq_table[name] = kStandardIrqs[i];
    uart_vector_table[name] = PicIrqVector(kStandardIrqs[i]);
  }
}

uint8_t UartRead(uint16_t base, uint16_t reg) {
  return PortIn8(uint16_t(base + reg));
}

void UartWrite(uint16_t base, uint16_t reg, uint8_t value) {
  PortOut8(uint16_t(base + reg), value);
}

bool UartLooksPresent(uint16_t base) {
  return (UartRead(base, kUartIer) & ~kIerImplemented) == 0 &&
         (UartRead(base, kUartIir) & kIirZeroBits) == 0 &&
         (UartRead(base, kUartMcr) & ~kMcrImplemented) == 0;
}

bool UartAnswers(uint16_t base) {
  uint8_t saved = UartRead(base, kUartIer);
  UartWrite(base, kUartIer, 0);
  bool answered = UartRead(base, kUartIer) == 0;
  UartWrite(base, kUartIer, saved);
  return answered;
}

uint8_t UartKind(uint16_t base, bool probe) {
  if (probe && !(UartLooksPresent(base) && UartAnswers(base))) return kUartNone;
  uint8_t scratch = UartRead(base, kUartScr);
  UartWrite(base, kUartScr, kScratchPattern);
  if (UartRead(base, kUartScr) != kScratchPattern) return kUart8250B;
  UartWrite(base, kUartScr, scratch);
  uint8_t before = UartRead(base, kUartIir);
  UartWrite(base, kUartFcr, kFifoKindTest);
  uint8_t after = UartRead(base, kUartIir);
  if ((before & kIirFifoBits) != kIirFifoBits) {
    UartWrite(base, kUartFcr, kFifoEnable);
    UartWrite(base, kUartFcr, kFifoOff);
  }
  switch (after & kIirFifoBits) {
    case kIirFifoUnusable:
      return kUart16550;
    case kIirFifoBits:
      return kUart16550A;
    default:
      // 01 only comes from a faulty chip: treat it as one without a usable FIFO.
      return kUart16450;
  }
}

void SetUartFifo(uint16_t base, bool on, uint8_t level) {
  UartWrite(base, kUartFcr, kFifoEnable);
  if (!on) {
    UartWrite(base, kUartFcr, kFifoOff);
    return;
  }
  uint8_t trigger = level >= 14  ? kFifoTriggers[3]
                    : level >= 8 ? kFifoTriggers[2]
                    : level >= 4 ? kFifoTriggers[1]
                                 : kFifoTriggers[0];
  UartWrite(base, kUartFcr, trigger);
}

bool UartFifoOn(uint16_t base) {
  return (UartRead(base, kUartIir) & kIirFifoBits) == kIirFifoBits;
}

void SaveUartRegs(uint16_t base, SavedUartState* block) {
  block->interrupt_enable = UartRead(base, kUartIer);
  block->modem_control = UartRead(base, kUartMcr);
  block->line_control = UartRead(base, kUartLcr);
  uint16_t flags = DisableInterrupts();
  UartWrite(base, kUartLcr, uint8_t(block->line_control | kLcrDlab));
  block->divisor_low = UartRead(base, kUartDll);
  block->divisor_high = UartRead(base, kUartDlm);
  UartWrite(base, kUartLcr, block->line_control);
  RestoreInterrupts(flags);
  block->interrupt_id = UartKind(base, false) == kUart16550A ? UartRead(base, kUartIir) : 0;
  block->vector = MakeFar(0, 0);
  for (uint8_t name = 0; name < kPortNames; ++name) {
    if (uart_base_table[name] == base) {
      block->vector = GetVector(uart_vector_table[name]);
      break;
    }
  }
}

void RestoreUartRegs(uint16_t base, const SavedUartState* block) {
  UartWrite(base, kUartIer, block->interrupt_enable);
  UartWrite(base, kUartMcr, block->modem_control);
  uint16_t flags = DisableInterrupts();
  UartWrite(base, kUartLcr, uint8_t(block->line_control | kLcrDlab));
  UartWrite(base, kUartDll, block->divisor_low);
  UartWrite(base, kUartDlm, block->divisor_high);
  UartWrite(base, kUartLcr, block->line_control);
  RestoreInterrupts(flags);
  if (UartKind(base, false) == kUart16550A) {
    if ((block->interrupt_id & kIirFifoBits) == kIirFifoBits) {
      SetUartFifo(base, true, kRestoredTrigger);
    } else {
      SetUartFifo(base, false, 0);
    }
  }
  for (uint8_t name = 0; name < kPortNames; ++name) {
    if (uart_base_table[name] == base) SetVector(uart_vector_table[name], block->vector);
  }
}

bool IsPS2Machine() {
  if (FarRead8(MakeFar(0xF000, 0xFFFE)) > 0xFC) return false;
  Registers r = {};
  r.ax = 0xC000;
  Interrupt(0x15, &r);
  if ((r.flags & kFlagCarry) || (r.es == 0 && r.bx == 0)) return false;
  FarPtr table = MakeFar(r.es, r.bx);
  uint8_t model = FarRead8(FarAdvance(table, 2));
  uint8_t submodel = FarRead8(FarAdvance(table, 3));
  if (submodel & 0x80) return false;
  return model < 0xFC || (model == 0xFC && submodel > 3);
}
