// The ZMODEM sender's decisions as a pure transition function: the machine's state and one event
// in, the next state and a list of actions out. The actions are carried out by the thin I/O of
// transfer/zmodem.cc, which also turns what the port and the file give into events; some actions
// (the next file, a block read, a file CRC) answer with an event of their own, which goes back
// into the machine before the step ends.
#pragma once

#include <stdint.h>

// Sender states.
enum ZmState : uint8_t {
  kZmStart = 0,
  kZmWaitInit = 1,
  kZmNextFile = 2,
  kZmSendFile = 3,
  kZmWaitFileAnswer = 4,
  kZmStartData = 5,
  kZmReadBlock = 6,
  kZmSendBlock = 7,
  kZmWaitAck = 8,
  kZmEndOfFile = 9,
  kZmDrain = 10,
  kZmWaitEofAnswer = 11,
  kZmFinish = 12,
  kZmWaitFin = 13,
  kZmFailed = 14,
  kZmEnd = 15,
  kZmSettle = 16,
  kZmDone = 17,
};
constexpr int kZmStates = 18;

enum ZmEventKind : uint8_t {
  kZmEvStep,           // nothing arrived (flags below say what the port and timer look like)
  kZmEvHeader,         // a good header: type and bytes
  kZmEvBadHeader,      // a header failed its CRC
  kZmEvTimeout,        // the reply timer ran out with nothing complete
  kZmEvCancel,         // the receiver sent the CAN sequence
  kZmEvLocalAbort,     // the port's abort check answered yes
  kZmEvNoFile,         // the next-file routine found nothing (code: its status)
  kZmEvFileOpened,     // the next file is open
  kZmEvFileFailed,     // opening it failed (code)
  kZmEvBlockRead,      // a block was read (length, end_of_file)
  kZmEvReadFailed,     // reading failed (code)
  kZmEvCrcDone,        // the file CRC was computed (bytes: the CRC, low byte first)
  kZmEvCrcFailed,      // it could not be (code)
  kZmEvOutputBlocked,  // a write found no room for a whole transfer wait and gave up
};
constexpr int kZmEventKinds = 14;

struct ZmEvent {
  ZmEventKind kind;
  uint8_t type;      // header type
  uint8_t bytes[4];  // header bytes ZP0-ZP3 (or the CRC)
  uint16_t code;
  uint16_t length;
  bool end_of_file;
  // The port and the timer when the step began.
  bool output_room;    // the output buffer has room for the escaped subpacket and the margin
  bool output_empty;   // the output buffer is empty
  bool timer_done;     // the reply timer has run out
  bool pace_done;      // the pace timer has run out (ZRQINIT repeat, or the settling's bound)
  bool echo_over;      // the echo time since the last reposition has run out
  bool input_waiting;  // received characters are waiting
};

// Which wait a timer restart uses: the reply timer's (handshake, transfer, final, quiet) or the
// pace timer's (ZRQINIT repeat, settling bound).
enum ZmWait : uint8_t {
  kZmWaitHandshake,
  kZmWaitTransfer,
  kZmWaitFinal,
  kZmWaitQuiet,
  kZmWaitRepeat,
  kZmWaitSettle,
};

enum ZmActionKind : uint8_t {
  kZmActSendAttention,     // the attention text, then it is cleared
  kZmActSendHex,           // hex header `frame` with `bytes`
  kZmActSendHexAtPos,      // hex header `frame` with the current position
  kZmActSendBinary,        // binary header `frame` with `bytes`
  kZmActSendBinaryAtPos,   // binary header `frame` with the current position
  kZmActSendFileInfo,      // the file information as one subpacket ending ZCRCW
  kZmActClearSent,         // bytes sent and bytes remaining := 0
  kZmActRestartTimer,      // the reply timer with wait `value`
  kZmActStartPace,         // the pace timer with wait `value`
  kZmActTakeCapabilities,  // the framework's block check from the receiver's flags
  kZmActOpenNextFile,      // next file, open it: answers kZmEvNoFile/FileOpened/FileFailed
  kZmActStartFile,         // elapsed timer, timing on, file information built, status due
  kZmActFileCrc,           // CRC of the whole file: answers kZmEvCrcDone/CrcFailed
  kZmActShowSkipped,       // status 9930 through the status callback
  kZmActCloseFile,         // close the input file
  kZmActLog,               // log hook with event `value`
  kZmActStartAt,           // position, bytes sent, starting offset := `bytes` (clamped to size)
  kZmActReposition,        // ZRPOS: position and bytes sent := `bytes`, purge the output, and
                           // the echo time starts
  kZmActReadBlock,         // read `value` bytes: answers kZmEvBlockRead/ReadFailed
  kZmActEscapeBlock,       // build the subpacket with end `frame` into the work buffer
  kZmActSendSubpacket,     // write the work buffer, advance the position, status due
  kZmActCountError,        // one more total error
  kZmActCancel,            // the cancel sequence (output purged, CANs and backspaces)
  kZmActPurgeOutput,
  kZmActPurgeInput,
  kZmActResetReader,  // header reader back to hunting
  kZmActSendOO,       // "OO"
  kZmActStatusEnd,    // the window closes
  kZmActTimingOff,
};

struct ZmAction {
  ZmActionKind kind;
  uint8_t frame;
  uint8_t bytes[4];
  uint16_t value;
};

// Everything the sender decides by.
struct ZmMachine {
  uint8_t state;
  uint16_t status;  // the transfer's outcome so far (0, or the code that ends it)
  uint16_t retry_count;
  uint16_t retry_limit;
  uint16_t end_retry_limit;
  uint16_t block_length;
  uint16_t full_block_length;
  uint16_t min_block_length;
  bool block_reduced;
  uint16_t good_blocks;
  uint16_t receiver_buffer;
  uint32_t bytes_since_zcrcw;
  bool crc32_allowed;
  bool escape_controls;
  bool file_started;
  bool file_open;
  bool resume;
  uint8_t management;
  uint8_t subpacket_end;
  bool end_of_file;
  // Bounds on waits that the receiver may leave unanswered for ever: consecutive ZCRCW
  // subpackets whose ZACK never came, and ZRPOS answers that get no further than before.
  uint16_t ack_failures;
  uint16_t ack_failure_limit;
  uint16_t stuck_repositions;
  uint16_t stuck_reposition_limit;
  uint32_t reposition_mark;
  // A receiver answers every stretch of data it cannot use with another ZRPOS for the same
  // position, so after a reposition the data still on its way brings more of them. A ZRPOS for
  // the position of the last reposition is taken for one of those, and ignored, until more than
  // `reposition_window` bytes (what the output buffer and the line hold) were sent since.
  bool repositioned;
  uint32_t last_reposition;
  uint32_t sent_since_reposition;
  uint16_t reposition_window;
  // A ZRPOS taken for an echo while the sender had stopped to wait (for ZACK or the answer to
  // ZEOF): if no answer comes before the echo time is over, it was the receiver asking again
  // (the data sent again was damaged again), and it is acted on then.
  bool reposition_pending;
  // The receiver has been told that the session is over (the cancel sequence), or it said so
  // itself: a failure needs no cancel sequence of its own.
  bool receiver_told;
};

// The machine as a send starts.
ZmMachine ZmInitialMachine();

constexpr int kZmMaxActions = 8;
struct ZmResult {
  ZmMachine next;
  uint8_t count;
  ZmAction actions[kZmMaxActions];
};

ZmResult ZmTransition(const ZmMachine& machine, const ZmEvent& event);

// States that wait for a header from the receiver.
bool ZmWaitsForHeader(uint8_t state);
// States after which the step reports "busy" (it waits for something outside).
bool ZmStepIsBusy(uint8_t state);
