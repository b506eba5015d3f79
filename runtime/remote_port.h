// The caller's line in remote mode: the port that the drop file names, opened through the driver
// it names, and everything the rest of the door does with it (the console's caller link, the
// hang-up, the close at the end).
//
// The BBS hands the door a call in progress: the modem has answered, the line is up and the
// port runs at the rate the BBS locked it to. The door therefore opens the port keeping the line
// as it is, raises DTR and RTS (they may have been left as they were by a BBS that closed its
// own port), turns RTS/CTS flow control on, and makes sure that its own close at the end will
// not drop DTR: the BBS takes a caller who is still on the line when the door ends back.
//
// The unit's start-up step puts OpenDoorPort and CloseDoorPort into the door's port steps
// (runtime/door_port.h); OpenDoorPort fills the console's caller link once the port is open,
// CloseDoorPort empties it again.
#pragma once

#include <stdint.h>

#include "comm/modem.h"
#include "comm/port.h"

// Tunable values (initialised data; a build may change them).
struct RemotePortSettings {
  uint16_t input_size;
  uint16_t output_size;
  // RTS drops when this many characters wait and rises again below the on level; sending holds
  // while CTS is off.
  uint16_t flow_off_level;
  uint16_t flow_on_level;
  uint8_t flow_options;
  // The end's wait for the output still queued, while the caller is on the line.
  int32_t exit_drain_ticks;
  // After the last character has left the chip: time for a modem (or an emulator's) own queue
  // to pass it on before the program ends.
  uint16_t exit_settle_ms;
};
extern RemotePortSettings remote_port_settings;

// The communication type in the drop file that names a FOSSIL driver (anything else: UART).
constexpr uint8_t kFossilCommType = 3;
// Port options the door sets on a FOSSIL port: waiting sends, exact output counts with the
// one-byte correction. A FOSSIL port starts with 2000h and 8000h already set; 4000h is the bit
// that makes the output free count exact, so that the door's block writes get the room the
// resident driver really has instead of "all" or "none".
constexpr uint16_t kDoorFossilOptions =
    kOptionFossilWaitWrite | kOptionFossilExactFree | kOptionFossilFreeBias;
// The FIFO trigger level the door sets on a chip whose FIFOs are off.
constexpr uint8_t kDoorFifoTrigger = 8;

// Texts and exit code of the start-up failures.
extern const char kPortOpenFailedText[];
extern const char kNoCarrierAtStartText[];
constexpr uint8_t kNoCarrierExitCode = 99;

// The open port and its modem record; null while none is open (and when the modem record found
// no memory).
extern PortRecord* door_port;
extern ModemRecord* door_modem;

// Opens the caller's port (remote mode only); ends the program through FatalStartError when it
// does not open ("Failed to open port...", the low byte of the status as exit code) or, while
// the carrier is watched, has no carrier ("No carrier...", 99).
void OpenDoorPort();
// The port's part of the end: waits for the output to reach the caller while the carrier is
// there, discards the input, closes the port leaving DTR as it is, stops the carrier watch and
// lets the modem record go. Nothing when no port is open.
void CloseDoorPort();
// Drops the caller's line: the modem record's hang-up (DTR low for a moment), after the output
// already queued has gone out. With the carrier watch on, when the carrier has not gone within
// two seconds, the modem's hang-up command (escape, ATH) and two seconds more.
void HangUpDoorPort();

// The unit's start-up step: the two port steps of the door.
void RemotePortStart();
