// A serial port of the simulated PC: an 8250-family UART (8250B, 16450, 16550 or 16550A) on the
// I/O bus, its interrupt output on a request line of the 8259 pair (gated by OUT2, as on a PC's
// serial card), and the line behind it, which a test drives from the far end.
//
// The line is paced by the chip's divisor and line format: one character takes
// (start + data + parity + stop bits) x divisor / 115200 s of virtual time, in both directions.
// Bytes the far end sends arrive one character time after each other (and not before the
// previous one has arrived); bytes the chip sends are collected with the time their stop bit
// ended. In loopback mode (MCR bit 4) the transmitter feeds the receiver, the modem inputs follow
// the modem control outputs, the line is left alone and the interrupt line stays low.
//
// What the chip does, as far as the port drivers can tell:
// - IIR priorities: line status, then received data (trigger level reached, or the FIFO's
//   character time-out: data below the trigger level and four character times without a byte
//   in or out), then holding register empty, then modem status.
// - The THRE interrupt is pending when the holding register (the transmit FIFO) has become empty
//   and when IER is written with bit 1 set while it is empty; reading IIR while it reports THRE,
//   or writing THR, clears it.
// - FCR (16550 and 16550A only): bit 0 enables the FIFOs (a change of it empties both), bits 1
//   and 2 empty them, bits 6-7 set the receive trigger level (1, 4, 8, 14). IIR bits 6-7 read 11
//   with the FIFOs on (10 on a 16550).
// - Overrun: without FIFO the new byte replaces the unread one; with FIFO a byte that finds the
//   FIFO full is lost. LSR error bits (OE, PE, FE, BI) are cleared by reading LSR; with FIFO the
//   parity, framing and break bits belong to the byte at the top of the FIFO and show when it
//   gets there; LSR bit 7 is set while any byte with an error waits.
// - MSR delta bits (DCTS, DDSR, TERI, DDCD) are set by input changes and cleared by reading MSR.
// - IER reads back its low four bits, MCR its low five; the 8250B has no scratch register.
//
// A model lives until the next SimReset (which takes every device model off the bus) or
// UartModelDetach; the pointer stays valid, so a test may keep it across a reset and attach it
// again.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

enum class UartModelKind { k8250B, k16450, k16550, k16550A };

struct UartModelConfig {
  uint16_t base = 0x3F8;
  int irq = 4;
  UartModelKind kind = UartModelKind::k16550A;
  // The far end stops sending while RTS is off (it starts no new character; the one on the line
  // is completed), as a modem with hardware flow control does.
  bool peer_honours_rts = false;
};

// A byte that went out on the line.
struct UartLineByte {
  uint8_t byte;
  uint64_t time_us;   // when its stop bit ended
  bool during_break;  // LCR bit 6 was set while it went out
};

struct UartModel;

// Puts a UART on the bus at config.base..base+7 in its power-on state.
UartModel* UartModelAttach(const UartModelConfig& config);
void UartModelDetach(UartModel* model);

// ---- The far end of the line ----
void UartModelSend(UartModel* model, const std::string& bytes);
// One byte that arrives with a parity error, a framing error or as a break (0x04, 0x08, 0x10 as
// in LSR; a break arrives as a 00h byte).
void UartModelSendWithError(UartModel* model, uint8_t byte, uint8_t lsr_error_bits);
// Bytes sent by the far end that have not arrived yet.
size_t UartModelPendingToChip(const UartModel* model);
// Everything the chip sent, in order; Take also forgets it.
const std::vector<UartLineByte>& UartModelTransmitted(const UartModel* model);
std::string UartModelTransmittedText(const UartModel* model);
std::vector<UartLineByte> UartModelTakeTransmitted(UartModel* model);
// How often the chip turned break on (LCR bit 6 from 0 to 1).
int UartModelBreakCount(const UartModel* model);
// Modem inputs from the far end (outside loopback).
void UartModelSetCts(UartModel* model, bool on);
void UartModelSetDsr(UartModel* model, bool on);
void UartModelSetDcd(UartModel* model, bool on);
void UartModelSetRing(UartModel* model, bool on);

// A device at the far end that hears the chip as it happens (a modem model): each byte when its
// stop bit has ended, and each write of the modem control register (outside loopback). Both run
// inside the machine layer; they may send bytes and change the modem inputs.
struct UartModelObserver {
  void* context = nullptr;
  void (*transmitted)(void* context, uint8_t byte) = nullptr;
  void (*modem_control)(void* context, uint8_t mcr) = nullptr;
};
void UartModelSetObserver(UartModel* model, const UartModelObserver& observer);

// ---- Inspection (no side effects on the chip) ----
struct UartModelState {
  uint8_t ier, lcr, mcr, scr;
  uint16_t divisor;
  uint8_t lsr;  // as a read would return it now
  uint8_t msr;  // as a read would return it now
  uint8_t iir;  // as a read would return it now
  bool fifo_enabled;
  int trigger_level;
  int receive_waiting;   // bytes in the receive FIFO (or RBR)
  int transmit_waiting;  // bytes in the transmit FIFO (or THR), not counting the shift register
  bool irq_line;         // the request line as the interrupt controller sees it
  int overruns;          // bytes lost to overrun since attach
  int fcr_writes;
  uint8_t last_fcr;
};
UartModelState UartModelPeek(const UartModel* model);
// One character time with the current divisor and format, in nanoseconds.
uint64_t UartModelCharTimeNs(const UartModel* model);
