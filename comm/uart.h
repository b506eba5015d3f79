// The UART driver: fills the port interface (comm/port.h) for 8250-family chips programmed
// through their I/O ports, with interrupt-driven rings, DTR/RTS against CTS/DSR and XON/XOFF
// flow control, and both 8259 interrupt controllers of an AT.
//
// Besides the driver table it offers the chip routines that the door's port opening calls
// directly (UartKind, SetUartFifo, UartFifoOn) and the address tables that SetPortAddress and
// the COM3/COM4 selection change.
#pragma once

#include <stdint.h>

#include "comm/port.h"

// ---- Chip kinds (UartKind) ----
constexpr uint8_t kUartNone = 0;
constexpr uint8_t kUart8250B = 1;   // no scratch register
constexpr uint8_t kUart16450 = 2;   // scratch register, no FIFO (also the 8250A)
constexpr uint8_t kUart16550 = 3;   // FIFO bits read 10
constexpr uint8_t kUart16550A = 4;  // FIFO bits read 11
constexpr int kUartKinds = 5;
// "No UART", "8250B", "8250A/16450", "16550", "16550A".
extern const char* const kUartKindLabels[kUartKinds];

// ---- Address tables, indexed by port name 0-7 ----
extern uint16_t uart_base_table[kPortNames];
extern uint8_t uart_irq_table[kPortNames];
extern uint8_t uart_vector_table[kPortNames];
// Which address set names 2 and 3 (COM3, COM4) get each time they are opened: 0 the PS/2 set,
// 1 the standard set, 2 the PS/2 set on a PS/2 and the standard set otherwise, any other value
// neither (SetPortAddress for those names sets 3, so that its address stays).
constexpr uint8_t kCom34Ps2 = 0;
constexpr uint8_t kCom34Standard = 1;
constexpr uint8_t kCom34Detect = 2;
constexpr uint8_t kCom34Keep = 3;
extern uint8_t com34_selection;

// ---- Register access ----
// Every register of every UART is read and written through these two.
uint8_t UartRead(uint16_t base, uint16_t reg);
void UartWrite(uint16_t base, uint16_t reg, uint8_t value);

// ---- Chip routines ----
bool UartLooksPresent(uint16_t base);
bool UartAnswers(uint16_t base);
// With `probe`, kUartNone unless both tests above pass. Leaves the FIFOs off unless they were on
// (then on with trigger level 14).
uint8_t UartKind(uint16_t base, bool probe);
// Trigger level 1, 4, 8 or 14 (levels in between round down).
void SetUartFifo(uint16_t base, bool on, uint8_t level);
bool UartFifoOn(uint16_t base);
void SaveUartRegs(uint16_t base, SavedUartState* block);
void RestoreUartRegs(uint16_t base, const SavedUartState* block);
bool IsPS2Machine();

// ---- Driver ----
// Writes every slot of port_driver with this driver's operations.
void ActivateUartDriver();
// Start-up step: activates the driver and frees every handler slot.
void UartDriverInit();
// Whether interrupt handler k (1-8) serves a port.
bool UartHandlerInUse(uint8_t k);
