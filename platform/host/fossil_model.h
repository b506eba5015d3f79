// A resident FOSSIL driver for the simulated PC: answers INT 14h for one port number with the
// published FOSSIL functions (signature 1954h) over a line that a test drives from the far end.
//
// The model keeps an input and an output buffer of the configured sizes. Its line is paced by
// the rate and format last set with function 00h: one character takes (start + data + parity +
// stop bits) / rate seconds of virtual time in each direction. Bytes the far end sends arrive
// one character time apart into the input buffer (lost, with the overrun bit in the next
// status, when it is full); bytes in the output buffer go out one character time apart and are
// collected with the time they ended. Flow control as function 0Fh sets it: with CTS/RTS the far
// end stops sending while the input buffer is three quarters full (until it is below a
// quarter) and output stops while CTS is off; with XON/XOFF on transmit a received XOFF holds
// output until XON (neither is stored).
//
// Functions answered: 00h set line, 01h send and wait, 02h receive and wait (gives up after
// receive_wait_us with AX = FFFFh), 03h status (AH: 01h data waiting, 02h overrun since the last
// status, 20h room for output, 40h output empty; AL: 08h always, 10h CTS, 20h DSR, 80h DCD), 04h
// init (AX = 1954h, BL = 1Bh, BH = 5, DTR raised), 05h deinit (DTR left as it is), 06h DTR,
// 08h wait until the output is sent, 09h/0Ah purge output/input, 0Bh send without waiting
// (AX 1 taken, 0 full), 0Ch peek (AX = FFFFh when nothing waits), 0Fh flow control (the low
// nibble of AL), 18h/19h block read/write at ES:DI (AX = bytes moved), 1Bh driver information
// at ES:DI (at most CX bytes; AX = bytes given; CX and DX come back as X00 leaves them). Calls
// for another port number, and other functions, are passed on (to IRET, on a bare machine).
//
// A model lives until the next SimReset or FossilModelDetach, like the UART model.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "platform/machine.h"

struct FossilModelConfig {
  uint8_t port = 0;  // DX it answers
  uint16_t input_size = 1024;
  uint16_t output_size = 1024;
  // Function 00h's format: 19200 8N1 until the program sets another.
  uint8_t line_params = 0x03;
  uint8_t major_version = 5;
  uint8_t minor_version = 20;
  std::string identification = "Simulated FOSSIL driver";
  // Reports one byte less than the output buffer's size as free while the buffer is empty (a
  // quirk of some drivers, which port option 8000h corrects for).
  bool free_one_short_when_empty = false;
  // False: function 00h returns without touching AX, as a driver does that cannot take the
  // settings.
  bool accepts_line_params = true;
  uint32_t receive_wait_us = 2000000;
  // The interrupt table's INT 14h entry moves to a driver entry that carries the FOSSIL
  // signature (1954h at offset 6, the highest function at offset 8), as a resident driver's
  // handler does; false leaves it at the BIOS, as a driver would that hides it.
  bool signature = true;
  // The modem behind the driver hangs up when DTR drops (as with &D2): the carrier goes. False:
  // DTR does nothing (&D0, or a driver whose DTR call does nothing).
  bool dtr_drop_hangs_up = true;
};

// A function call as the model saw it: the registers in and out and the virtual time.
struct FossilModelCall {
  Registers in;
  Registers out;
  uint64_t time_us;
};

struct FossilModelLineByte {
  uint8_t byte;
  uint64_t time_us;  // when its stop bit ended
};

struct FossilModel;

FossilModel* FossilModelAttach(const FossilModelConfig& config = FossilModelConfig());
void FossilModelDetach(FossilModel* model);

// ---- The far end of the line ----
void FossilModelSend(FossilModel* model, const std::string& bytes);
std::string FossilModelTransmittedText(const FossilModel* model);
std::vector<FossilModelLineByte> FossilModelTakeTransmitted(FossilModel* model);
void FossilModelSetCarrier(FossilModel* model, bool on);
void FossilModelSetCts(FossilModel* model, bool on);
// The next `count` receive calls (02h) give up at once, whatever waits.
void FossilModelFailReceives(FossilModel* model, int count);
// Puts bytes straight into the input or output buffer (as far as there is room), for tests of
// the counts. Output put there stays until the program's next byte starts the transmitter.
void FossilModelFillInput(FossilModel* model, const std::string& bytes);
void FossilModelFillOutput(FossilModel* model, const std::string& bytes);

// ---- Inspection ----
struct FossilModelState {
  bool initialised;
  int inits, deinits;
  bool dtr;
  bool rts;             // low while CTS/RTS flow control holds the far end off
  uint8_t flow;         // low nibble of the last function 0Fh
  uint8_t line_params;  // function 00h's format in force
  int input_waiting, output_waiting;
  int lost;  // bytes the far end sent into a full input buffer
};
FossilModelState FossilModelPeek(const FossilModel* model);
// Every call for the model's port, in order.
const std::vector<FossilModelCall>& FossilModelCalls(const FossilModel* model);
void FossilModelClearCalls(FossilModel* model);
// The DTR line's changes (including the raise of function 04h) with their times.
struct FossilModelDtrChange {
  bool on;
  uint64_t time_us;
};
const std::vector<FossilModelDtrChange>& FossilModelDtrChanges(const FossilModel* model);
// Where the identification string lives.
FarPtr FossilModelIdentification(const FossilModel* model);
