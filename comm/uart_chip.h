// The 8250-family chip as the UART driver sees it: the one register-access seam, the probes that
// tell whether a chip answers and which kind it is, its FIFOs, the save and restore of what the
// chip held before the driver took it, and the address tables that say where each port name's
// chip and interrupt are.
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
// Filled with the defaults by UartAddressTablesReset (the driver's start-up step); SetPortAddress
// and the COM3/COM4 selection change them at run time.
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
void UartAddressTablesReset();
// Copies the address set that the selection names into the tables for name 2 or 3.
void ApplyCom34Selection(uint8_t name);

// ---- Register access ----
// Every register of every UART is read and written through these two.
uint8_t UartRead(uint16_t base, uint16_t reg);
void UartWrite(uint16_t base, uint16_t reg, uint8_t value);

// ---- Chip routines ----
// Reads only: the bits that read 0 on every member of the family do.
bool UartLooksPresent(uint16_t base);
// Writes 0 to the interrupt enable register, reads it back and puts the old value back.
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
