// The FOSSIL driver: fills the port interface (comm/port.h) by calling a resident FOSSIL
// communications driver through INT 14h (signature 1954h). The resident driver keeps the
// buffers and runs the UART itself, so a FOSSIL port has no rings here (sizes 65535, counts 0,
// both buffered flags 0) and every operation is one or two calls of the resident driver; the
// operations it has no counterpart for report kCommNotSupported.
#pragma once

#include <stdint.h>

#include "comm/port.h"
#include "platform/machine.h"

// ---- INT 14h functions ----
constexpr uint8_t kFossilVector = 0x14;
constexpr uint8_t kFossilSetParams = 0x00;
constexpr uint8_t kFossilSendWait = 0x01;
constexpr uint8_t kFossilReceiveWait = 0x02;
constexpr uint8_t kFossilStatus = 0x03;
constexpr uint8_t kFossilInit = 0x04;
constexpr uint8_t kFossilDeinit = 0x05;
constexpr uint8_t kFossilDtr = 0x06;
constexpr uint8_t kFossilPurgeOutput = 0x09;
constexpr uint8_t kFossilPurgeInput = 0x0A;
constexpr uint8_t kFossilSendNoWait = 0x0B;
constexpr uint8_t kFossilPeek = 0x0C;
constexpr uint8_t kFossilFlowControl = 0x0F;
constexpr uint8_t kFossilDriverInfo = 0x1B;
// What function 04h returns in AX when a FOSSIL answers.
constexpr uint16_t kFossilSignature = 0x1954;

// Bits of function 0Fh's AL.
constexpr uint8_t kFossilFlowXonXoffTransmit = 0x01;  // stop sending on a received XOFF
constexpr uint8_t kFossilFlowCtsRts = 0x02;           // CTS holds sending, RTS drops on receive
constexpr uint8_t kFossilFlowXonXoffReceive = 0x08;   // send XOFF/XON as the input fills
// Set in every function 0Fh request: some drivers read the high nibble as the mask of the
// bits to change, and with it clear they would change nothing.
constexpr uint8_t kFossilFlowChangeMask = 0xF0;

// Every status the resident driver returns is ANDed with these before it goes into the
// record's copies.
constexpr uint8_t kFossilLineStatusMask = 0xFF;
constexpr uint8_t kFossilModemStatusMask = 0xFF;

// Baud rate codes of function 00h (AL bits 5-7).
constexpr int kFossilBaudCodes = 8;
// The rate of each code 0-7.
extern const int32_t kFossilBaudRates[kFossilBaudCodes];
// The code of a rate; -1 for a rate the interface cannot set.
int FossilBaudCode(int32_t baud);

// ---- The register record ----
// One record shared by every FOSSIL call; FossilCall issues INT 14h with it and leaves the
// returned registers in it. The driver is never entered from an interrupt handler, so sharing
// it is safe.
extern Registers fossil_registers;
void FossilCall();

// ---- Driver information (function 1Bh) ----
struct FossilDriverInfo {
  uint16_t structure_size;
  uint8_t major_version;
  uint8_t minor_version;
  FarPtr identification;
  uint16_t input_size;
  uint16_t input_free;
  uint16_t output_size;
  uint16_t output_free;
  uint8_t screen_width;
  uint8_t screen_height;
  uint8_t baud_mask;  // function 00h's format: the code in bits 5-7
};
// Bytes asked for (CX); the buffer is filled with FFh first, so fields a driver does not give
// read as FFh.
constexpr uint16_t kFossilInfoRequest = 21;
// Asks the resident driver for port `name` (0-7); the answer goes through the transfer buffer.
void ReadFossilInfo(uint8_t name, FossilDriverInfo* info);

// ---- Driver ----
// Writes every slot of port_driver with this driver's operations.
void ActivateFossilDriver();
// Whether a FOSSIL driver is resident: its signature at offset 6 of the INT 14h handler. Only
// memory is read; the BIOS's own serial services there would reprogram the port if asked.
bool FossilDriverInstalled();
// Start-up step: activates the driver (the UART driver's step runs later and takes over, so the
// door's port opening activates this driver again when the drop file asks for a FOSSIL).
void FossilDriverInit();
