#include "comm/uart_isr.h"

#include "comm/uart_chip.h"
#include "platform/pic.h"
#include "platform/uart_regs.h"

namespace {

// The delta bits of the modem status copy that accumulate until someone masks them.
constexpr uint8_t kMsrKeptDeltas = kMsrDeltaCts | kMsrDeltaDsr | kMsrDeltaDcd;
// Passes of the handler's dispatch loop before it returns anyway (a chip that never stops
// reporting must not hang the machine).
constexpr int kHandlerPasses = 256;
// At most this many characters are taken per received-data pass: more than any FIFO holds (64 on
// a 16750), so a working chip is always drained, while a dead card or a device that is not a
// UART, whose status reads "data ready" for ever, cannot keep the handler here with interrupts
// off. The dispatch loop comes back for anything that is still there.
constexpr int kReceiveDrainMax = 64;

// The handler slots: which serve a port, the machine layer's hook slot behind each (-1 while
// not hooked), the entry the hook put into the interrupt table, and the IRQ it serves.
uint8_t handler_in_use[kUartTableSlots];
int hook_slot[kUartTableSlots];
FarPtr hook_entry[kUartTableSlots];
uint8_t hook_irq[kUartTableSlots];

uint8_t FifoDepth(uint8_t iir) {
  return (iir & kIirFifoBits) == kIirFifoBits ? uint8_t(kUartFifoDepth) : uint8_t(1);
}

void SetInterruptEnable(PortRecord* port, uint8_t ier) {
  if (port->interrupt_enable_copy == ier) return;
  port->interrupt_enable_copy = ier;
  UartWrite(port->base_address, kUartIer, ier);
}

// The transmit step with the line status already read (`lsr`), or read here (-1). True when it
// sent something or a holding-register-empty interrupt is still to come for what waits.
bool Transmit(PortRecord* port, int lsr) {
  if (port->transmit_paused) return false;
  bool held;
  if ((port->modem_status_copy ^ port->cts_dsr_expected) & port->cts_dsr_mask) {
    port->transmit_blocked = kBlockedByLines;
    held = true;
  } else if ((port->xonxoff_options & kXonXoffObey) && port->xoff_received) {
    port->transmit_blocked = kBlockedByXoff;
    held = true;
  } else {
    port->transmit_blocked = kNotBlocked;
    held = false;
  }
  const bool data = !held && port->output_count != 0;
  // Flow characters go out even while this side is held: they tell the other side to stop.
  if (!data && !port->flow_char_waiting) return false;
  const uint16_t base = port->base_address;
  // With the transmit interrupt on, the chip reports the moment its holding register is empty
  // (at once, when it is empty already).
  SetInterruptEnable(port, kUartIerSending);
  port->transmit_interrupt_on = 1;
  port->transmitter_idle = 0;
  if (lsr < 0) lsr = UartPollLineStatus(port);
  if (!(lsr & kLsrHoldingEmpty)) return true;
  int room = port->transmit_fifo_depth != 0 ? port->transmit_fifo_depth : 1;
  if (port->flow_char_waiting) {
    UartWrite(base, kUartThr, port->flow_char);
    port->flow_char_waiting = 0;
    --room;
  }
  for (; data && room > 0 && port->output_count != 0; --room) {
    UartWrite(base, kUartThr, FarRead8(port->output_tail));
    --port->output_count;
    RingAdvance(&port->output_tail, port->output_start, port->output_end);
  }
  return true;
}

// Queues XON or XOFF ahead of the output. The two alternate, so one that still waits when the
// other is asked for was never sent, and both are dropped: the other side never heard it.
void SendFlowChar(PortRecord* port, uint8_t c) {
  if (port->flow_char_waiting) {
    port->flow_char_waiting = 0;
    return;
  }
  port->flow_char = c;
  port->flow_char_waiting = 1;
  Transmit(port, -1);
}

void ReceiveCharacters(PortRecord* port, uint8_t iir) {
  const uint16_t base = port->base_address;
  for (int taken = 0; taken < kReceiveDrainMax; ++taken) {
    uint8_t c = UartRead(base, kUartRbr);
    port->last_received = c;
    bool flow_char = false;
    if (port->xonxoff_options & kXonXoffObey) {
      if (c == port->xoff_char) {
        port->xoff_received = 1;
        flow_char = true;
      } else if (c == port->xon_char) {
        port->xoff_received = 0;
        if (port->output_count != 0) Transmit(port, -1);
        flow_char = true;
      }
    }
    if (!flow_char) {
      if (port->input_count < port->input_size) {
        FarWrite8(port->input_head, c);
        ++port->input_count;
        RingAdvance(&port->input_head, port->input_start, port->input_end);
      } else {
        ++port->lost_count;
      }
      // The levels count the characters waiting with this one: the line drops when the
      // off-level-th character is in.
      UartReceiveFlow(port);
    }
    // With the FIFOs on, one interrupt empties the receive FIFO.
    if (!(iir & kIirFifoBits)) return;
    uint8_t lsr = UartRead(base, kUartLsr);
    port->line_status_copy = uint8_t(port->line_status_copy | lsr);
    if (!(lsr & kLsrDataReady)) return;
  }
}

void EndOfInterrupt(bool slave) {
  if (slave) PortOut8(kPicSlaveCommand, kPicEndOfInterrupt);
  PortOut8(kPicMasterCommand, kPicEndOfInterrupt);
}

void ServiceHandler(uint8_t k) {
  PortRecord* port = port_table[k - 1];
  if (port == nullptr) {
    EndOfInterrupt(PicIrqOnSlave(hook_irq[k - 1]));
    return;
  }
  const uint16_t base = port->base_address;
  uint8_t iir = UartRead(base, kUartIir);
  for (int pass = 0; !(iir & kIirNoInterrupt) && pass < kHandlerPasses; ++pass) {
    port->transmit_fifo_depth = FifoDepth(iir);
    switch (iir & kIirIdMask) {
      case kIirLineStatus: {
        uint8_t lsr = UartRead(base, kUartLsr);
        port->line_status_copy = uint8_t(port->line_status_copy | lsr);
        if (lsr & kLsrBreak) port->break_received = 1;
        break;
      }
      case kIirReceivedData:
        ReceiveCharacters(port, iir);
        break;
      case kIirHoldingEmpty: {
        port->transmitter_idle = 1;
        uint8_t lsr = UartRead(base, kUartLsr);
        port->line_status_copy = uint8_t(port->line_status_copy | lsr);
        if (!Transmit(port, lsr)) {
          SetInterruptEnable(port, kUartIerIdle);
          port->transmit_interrupt_on = 0;
        }
        break;
      }
      default: {
        uint8_t msr = UartRead(base, kUartMsr);
        port->modem_status_copy = uint8_t(msr | (port->modem_status_copy & kMsrKeptDeltas));
        // A CTS change can release held output.
        if (port->output_count != 0) Transmit(port, -1);
        break;
      }
    }
    iir = UartRead(base, kUartIir);
  }
  EndOfInterrupt((port->options & kOptionSlaveIrq) != 0);
  // The controllers see edges: a condition that came up while the handler ran would leave the
  // line high without a new edge. Dropping the enables and putting them back makes one.
  if (!port->no_scratch) {
    uint8_t ier = UartRead(base, kUartIer);
    UartWrite(base, kUartIer, 0);
    UartWrite(base, kUartIer, ier);
  }
}

// One entry per handler slot, all the same code.
template <uint8_t k>
bool UartHandlerEntry() {
  ServiceHandler(k);
  return true;
}
constexpr InterruptHandler kHandlerEntries[kUartTableSlots] = {
    UartHandlerEntry<1>, UartHandlerEntry<2>, UartHandlerEntry<3>, UartHandlerEntry<4>,
    UartHandlerEntry<5>, UartHandlerEntry<6>, UartHandlerEntry<7>, UartHandlerEntry<8>,
};

}  // namespace

void UartHandlersReset() {
  for (int k = 0; k < kUartTableSlots; ++k) {
    handler_in_use[k] = 0;
    hook_slot[k] = -1;
  }
}

bool UartHandlerInUse(uint8_t k) {
  return k >= 1 && k <= kUartTableSlots && handler_in_use[k - 1] != 0;
}

void UartClaimHandler(uint8_t k) {
  handler_in_use[k - 1] = 1;
}

void UartReleaseHandler(PortRecord* port) {
  const int k = port->handler_slot - 1;
  if (k < 0 || k >= kUartTableSlots) return;
  if (hook_slot[k] >= 0) {
    UnhookInterrupt(hook_slot[k]);
    hook_slot[k] = -1;
  }
  handler_in_use[k] = 0;
}

bool UartInstallVector(PortRecord* port) {
  const int k = port->handler_slot - 1;
  if (hook_slot[k] < 0) {
    hook_slot[k] = HookInterrupt(port->vector, kHandlerEntries[k]);
    if (hook_slot[k] < 0) return false;
    hook_entry[k] = GetVector(port->vector);
  } else {
    SetVector(port->vector, hook_entry[k]);
  }
  hook_irq[k] = port->irq;
  return true;
}

void UartMaskIrq(uint8_t irq) {
  const uint16_t port = PicMaskPort(irq);
  PortOut8(port, uint8_t(PortIn8(port) | PicIrqBit(irq)));
}

void UartUnmaskIrq(uint8_t irq) {
  const uint16_t port = PicMaskPort(irq);
  PortOut8(port, uint8_t(PortIn8(port) & ~PicIrqBit(irq)));
  if (PicIrqOnSlave(irq)) {
    PortOut8(kPicMasterMask, uint8_t(PortIn8(kPicMasterMask) & ~kPicCascadeBit));
  }
}

void UartTransmitStep(PortRecord* port) {
  Transmit(port, -1);
}

void UartPauseTransmitter(PortRecord* port, bool pause) {
  const uint16_t flags = DisableInterrupts();
  port->transmit_paused = pause ? 1 : 0;
  if (!pause && !Transmit(port, -1)) {
    SetInterruptEnable(port, kUartIerIdle);
    port->transmit_interrupt_on = 0;
    port->transmitter_idle = 1;
  }
  RestoreInterrupts(flags);
}

void UartSetFlowLines(PortRecord* port, bool raise) {
  const uint8_t mask = port->flow_lines_mask;
  const uint8_t lines = raise ? port->flow_lines_asserted : uint8_t(~port->flow_lines_asserted);
  port->modem_control_copy = uint8_t((port->modem_control_copy & ~mask) | (lines & mask));
  UartWrite(port->base_address, kUartMcr, port->modem_control_copy);
  port->flow_lines_dropped = raise ? 0 : 1;
}

void UartReleaseXoff(PortRecord* port) {
  if (!port->xoff_sent) return;
  port->xoff_sent = 0;
  SendFlowChar(port, port->xon_char);
}

void UartReceiveFlow(PortRecord* port) {
  const uint16_t waiting = port->input_count;
  if (port->flow_lines_mask != 0) {
    if (!port->flow_lines_dropped && waiting >= port->flow_off_level) {
      UartSetFlowLines(port, false);
    } else if (port->flow_lines_dropped && waiting < port->flow_on_level) {
      UartSetFlowLines(port, true);
    }
  }
  if (port->xoff_sent) {
    if (port->xonxoff_options != 0 && waiting < port->xon_level) UartReleaseXoff(port);
  } else if ((port->xonxoff_options & kXonXoffSend) && waiting >= port->xoff_level) {
    port->xoff_sent = 1;
    SendFlowChar(port, port->xoff_char);
  }
}

uint8_t UartPollLineStatus(PortRecord* port) {
  const uint8_t lsr = UartRead(port->base_address, kUartLsr);
  port->line_status_copy = uint8_t(port->line_status_copy | (lsr & kLsrErrorBits));
  return lsr;
}

void UartReadStatusCopies(PortRecord* port) {
  const uint16_t base = port->base_address;
  port->line_status_copy = UartRead(base, kUartLsr);
  port->modem_status_copy = UartRead(base, kUartMsr);
  UartRead(base, kUartRbr);
  port->transmit_fifo_depth = FifoDepth(UartRead(base, kUartIir));
}
