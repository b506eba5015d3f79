// The UART driver: fills the port interface (comm/port.h) for 8250-family chips programmed
// through their I/O ports, with interrupt-driven rings, DTR/RTS against CTS/DSR and XON/XOFF
// flow control, and both 8259 interrupt controllers of an AT.
//
// It is three units: the chip (comm/uart_chip.h: probing, kind, FIFOs, save and restore, the
// address tables), the interrupt side (comm/uart_isr.h: handler entries, receive, transmit, flow
// control) and the driver operations here.
#pragma once

#include <stdint.h>

#include "comm/port.h"
#include "comm/uart_chip.h"

// ---- Driver ----
// Writes every slot of port_driver with this driver's operations.
void ActivateUartDriver();
// Start-up step: activates the driver, frees every handler slot and puts the address tables to
// their defaults.
void UartDriverInit();

// Opens the caller's port the way a door finds it: port `name` keeping the line the BBS left
// (OpenPortKeep), at the address the BBS configuration gives when that address holds (an IRQ of
// 2-15, 2 meaning 9 as on an AT's bus, and a base where a UART answers; otherwise the port's own
// address), with the FIFOs on at trigger `fifo_level` unless they were on already (they keep
// level 14 then). Outcome as OpenPortKeep.
void OpenUartCallerPort(PortRecord** port, uint8_t name, uint16_t config_base, uint8_t config_irq,
                        uint16_t input_size, uint16_t output_size, uint8_t fifo_level);
