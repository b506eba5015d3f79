// Registers of the 8250 family (8250, 16450, 16550, 16550A) as offsets from the chip's I/O base,
// with their bits.
#pragma once

#include <stdint.h>

// ---- Register offsets ----
// With the divisor latch access bit (LCR bit 7) clear:
constexpr uint16_t kUartRbr = 0;  // read: receive buffer
constexpr uint16_t kUartThr = 0;  // write: transmitter holding register
constexpr uint16_t kUartIer = 1;  // interrupt enable
// With the divisor latch access bit set:
constexpr uint16_t kUartDll = 0;  // divisor latch, low byte
constexpr uint16_t kUartDlm = 1;  // divisor latch, high byte
// Always:
constexpr uint16_t kUartIir = 2;  // read: interrupt identification
constexpr uint16_t kUartFcr = 2;  // write: FIFO control (16550 and later)
constexpr uint16_t kUartLcr = 3;  // line control
constexpr uint16_t kUartMcr = 4;  // modem control
constexpr uint16_t kUartLsr = 5;  // line status
constexpr uint16_t kUartMsr = 6;  // modem status
constexpr uint16_t kUartScr = 7;  // scratch (not on the 8250B)
constexpr uint16_t kUartRegisterCount = 8;

// The divisor is 115200 / baud: the chip's 1.8432 MHz clock over 16 samples per bit.
constexpr uint32_t kUartClockBaud = 115200;

// ---- IER ----
constexpr uint8_t kIerReceivedData = 0x01;  // ERBFI
constexpr uint8_t kIerHoldingEmpty = 0x02;  // ETBEI
constexpr uint8_t kIerLineStatus = 0x04;    // ELSI
constexpr uint8_t kIerModemStatus = 0x08;   // EDSSI
constexpr uint8_t kIerImplemented = 0x0F;   // the high nibble always reads 0

// ---- IIR ----
constexpr uint8_t kIirNoInterrupt = 0x01;  // bit 0 set: nothing pending
constexpr uint8_t kIirSourceMask = 0x0E;   // bits 1-3 with bit 3 for the FIFO time-out
constexpr uint8_t kIirIdMask = 0x06;       // bits 1-2
constexpr uint8_t kIirModemStatus = 0x00;
constexpr uint8_t kIirHoldingEmpty = 0x02;
constexpr uint8_t kIirReceivedData = 0x04;
constexpr uint8_t kIirLineStatus = 0x06;
constexpr uint8_t kIirCharTimeout = 0x0C;  // received data below the trigger level, idle line
constexpr uint8_t kIirFifoBits = 0xC0;     // 11b: 16550A FIFOs on; 10b: 16550 (unusable FIFO)
constexpr uint8_t kIirFifoUnusable = 0x80;
constexpr uint8_t kIirZeroBits = 0x30;  // read 0 on every member of the family

// ---- FCR ----
constexpr uint8_t kFcrEnable = 0x01;
constexpr uint8_t kFcrClearReceive = 0x02;
constexpr uint8_t kFcrClearTransmit = 0x04;
constexpr uint8_t kFcrDmaMode = 0x08;
constexpr uint8_t kFcrTriggerMask = 0xC0;
constexpr uint8_t kFcrTrigger1 = 0x00;
constexpr uint8_t kFcrTrigger4 = 0x40;
constexpr uint8_t kFcrTrigger8 = 0x80;
constexpr uint8_t kFcrTrigger14 = 0xC0;
constexpr int kUartFifoDepth = 16;

// ---- LCR ----
constexpr uint8_t kLcrWordLengthMask = 0x03;  // 0-3: 5-8 data bits
constexpr uint8_t kLcrTwoStopBits = 0x04;
constexpr uint8_t kLcrParityEnable = 0x08;
constexpr uint8_t kLcrEvenParity = 0x10;
constexpr uint8_t kLcrStickParity = 0x20;
constexpr uint8_t kLcrParityMask = 0x38;
constexpr uint8_t kLcrBreak = 0x40;
constexpr uint8_t kLcrDlab = 0x80;

// ---- MCR ----
constexpr uint8_t kMcrDtr = 0x01;
constexpr uint8_t kMcrRts = 0x02;
constexpr uint8_t kMcrOut1 = 0x04;
constexpr uint8_t kMcrOut2 = 0x08;  // on a PC: gates the chip's interrupt onto the IRQ line
constexpr uint8_t kMcrLoopback = 0x10;
constexpr uint8_t kMcrImplemented = 0x1F;  // bits 5-7 read 0

// ---- LSR ----
constexpr uint8_t kLsrDataReady = 0x01;
constexpr uint8_t kLsrOverrun = 0x02;
constexpr uint8_t kLsrParityError = 0x04;
constexpr uint8_t kLsrFramingError = 0x08;
constexpr uint8_t kLsrBreak = 0x10;
constexpr uint8_t kLsrHoldingEmpty = 0x20;      // THRE: the holding register (or FIFO) is empty
constexpr uint8_t kLsrTransmitterEmpty = 0x40;  // TEMT: the shift register is empty too
constexpr uint8_t kLsrFifoError = 0x80;         // a byte with an error waits in the FIFO
constexpr uint8_t kLsrErrorBits = 0x1E;         // OE, PE, FE, BI: cleared by reading the LSR

// ---- MSR ----
constexpr uint8_t kMsrDeltaCts = 0x01;
constexpr uint8_t kMsrDeltaDsr = 0x02;
constexpr uint8_t kMsrTrailingRing = 0x04;  // RI went from on to off
constexpr uint8_t kMsrDeltaDcd = 0x08;
constexpr uint8_t kMsrDeltaBits = 0x0F;  // cleared by reading the MSR
constexpr uint8_t kMsrCts = 0x10;
constexpr uint8_t kMsrDsr = 0x20;
constexpr uint8_t kMsrRing = 0x40;
constexpr uint8_t kMsrDcd = 0x80;
