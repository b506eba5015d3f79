// The UART driver's interrupt side: eight handler entries (entry k serves the port in port-table
// slot k) behind the machine layer's interrupt hooks, the 8259 masks and end of interrupt, and the
// three things the handler does for a port: receive, transmit, and the receive side's flow
// control.
//
// Nothing here waits for the chip. The transmitter is loaded only when its holding register (the
// whole transmit FIFO on a 16550A) is empty; otherwise the transmit interrupt stays on and the
// next holding-register-empty interrupt goes on where this one stopped. XOFF and XON go out the
// same way, ahead of the queued output.
#pragma once

#include <stdint.h>

#include "comm/port.h"
#include "platform/uart_regs.h"

// Interrupt enable while nothing is being sent (received data, line status, modem status) and
// while the output ring is being emptied (holding register empty as well).
constexpr uint8_t kUartIerIdle = kIerReceivedData | kIerLineStatus | kIerModemStatus;
constexpr uint8_t kUartIerSending = kUartIerIdle | kIerHoldingEmpty;

// Start-up: every handler slot free, no interrupt hooked.
void UartHandlersReset();
// Whether handler k (1-8) serves a port.
bool UartHandlerInUse(uint8_t k);
void UartClaimHandler(uint8_t k);
// Unhooks the port's handler entry and frees its slot.
void UartReleaseHandler(PortRecord* port);
// Points the port's vector at its handler entry. The machine layer's hook is taken once and kept
// until the port closes, so that a vector put back and installed again (around a DOS shell)
// always finds a live entry. False when the machine layer had no entry stub free.
bool UartInstallVector(PortRecord* port);

// The port's request line at its controller (the cascade too, for IRQ 8-15).
void UartMaskIrq(uint8_t irq);
void UartUnmaskIrq(uint8_t irq);

// The transmit step: sends what may go (a waiting XON/XOFF first, then the output ring as far as
// the chip has room) unless CTS/DSR or a received XOFF holds it. Runs with interrupts disabled.
void UartTransmitStep(PortRecord* port);
// The receive side's flow control, decided from the input count wherever it changes (a
// character stored, a character taken, the input purged): the flow lines drop and XOFF is sent
// when the count reaches the off levels; the lines rise and XON is sent when it falls below the
// on levels. Runs with interrupts disabled.
void UartReceiveFlow(PortRecord* port);
// Holds the transmitter (nothing more goes to the chip, so that the main program may use it
// alone) or lets it go on, where it goes idle when nothing waits.
void UartPauseTransmitter(PortRecord* port, bool pause);
// Puts the flow lines at their asserted values (raise) or drops them.
void UartSetFlowLines(PortRecord* port, bool raise);
// Sends XON when this side has sent XOFF.
void UartReleaseXoff(PortRecord* port);

// Reads the line status register now. Reading it clears its error bits, so they are kept in the
// copy for the next ReadChar. Call with interrupts disabled (the handler ORs into the copy too).
uint8_t UartPollLineStatus(PortRecord* port);

// Reads the status registers into the copies and the identification and receive registers to
// clear what is pending; notes whether the transmit FIFO is on.
void UartReadStatusCopies(PortRecord* port);
