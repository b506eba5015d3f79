// The file-transfer framework: what a transfer is independent of its protocol. The port it runs
// on, the file being sent and its buffered reading, the counters and timers that the sysop sees,
// the status callback through which the transfer window keeps up, and the hooks a protocol calls
// at fixed points. A protocol (transfer/zmodem.h) builds its own record on top of this one.
//
// The door only ever sends, one file at a time; the file search, the reading and the CRC of
// this unit are what a sender needs.
//
// Failures are reported through ReportError on the transfer's port and left in CommStatus.
// The serial layer reports errors of an open port with kCommReported added; the framework and the
// protocols take every status they read modulo kCommReported (TransferStatus), so a transfer only
// ever deals with the base codes.
#pragma once

#include <stdint.h>

#include "comm/port.h"
#include "comm/timers.h"
#include "platform/dos_services.h"
#include "platform/machine.h"
#include "rtl/shortstring.h"

// ---- Status codes of a transfer (in CommStatus) ----
// 2, 3, ... are DOS errors of a file operation as DOS gives them; 2921, 2923 and 2926 come from
// the serial layer (output blocked, time-out, local abort check).
constexpr uint16_t kXferCancelled = 9902;        // local abort, or the receiver cancelled
constexpr uint16_t kXferNoDirectory = 9905;      // the file mask's directory does not exist
constexpr uint16_t kXferNoFile = 9906;           // nothing to send
constexpr uint16_t kXferBadHeaderCrc = 9915;     // a received header failed its CRC
constexpr uint16_t kXferNoMask = 9916;           // no file mask set
constexpr uint16_t kXferSkipped = 9930;          // the receiver skipped the file (callback only)
constexpr uint16_t kXferNoAnswer = 9934;         // the receiver never answered the start
constexpr uint16_t kXferHeaderReceived = 9937;   // internal: a header came in
constexpr uint16_t kXferWaiting = 9938;          // internal: nothing complete yet
constexpr uint16_t kXferOutputTooSmall = 19936;  // the port's output buffer is too small

// Log hook events.
constexpr uint8_t kLogFileStart = 4;
constexpr uint8_t kLogFileDone = 5;
constexpr uint8_t kLogFileFailed = 6;
constexpr uint8_t kLogFileSkipped = 7;

// Options: the file information carries the file's path, not only its name.
constexpr uint16_t kXferSendPath = 0x0001;

constexpr uint16_t kXferBufferSize = 8192;
constexpr uint8_t kXferNameMax = 79;

struct TransferRecord;
typedef void (*TransferStatusCallback)(TransferRecord* transfer, bool starting, bool ending);
typedef bool (*TransferNextFile)(TransferRecord* transfer, ShortString* name);
typedef void (*TransferLogHook)(TransferRecord* transfer, uint8_t event);
typedef void (*TransferStepHook)(TransferRecord* transfer);

// The file routines a protocol reads through (the framework's own by default).
struct TransferFileRoutines {
  void (*open_input)(TransferRecord* transfer);
  bool (*read_block)(TransferRecord* transfer, uint8_t* buffer, uint16_t* length);
  uint16_t (*close_input)(TransferRecord* transfer);
};

// Tunable values (initialised data).
struct TransferSettings {
  // Hours added to the DOS file time to make the UTC seconds of the file information.
  int8_t time_zone_hours;
  uint16_t handshake_wait;  // ticks
  uint16_t retry_limit;
  uint16_t block_length;
  uint16_t transfer_wait;    // ticks
  uint16_t status_interval;  // ticks
};
extern TransferSettings transfer_settings;

// One transfer. Allocated by InitTransfer, released by DoneTransfer.
struct TransferRecord {
  PortRecord* port;
  uint32_t file_size;
  uint32_t file_date;  // DOS packed: date in the high word, time in the low word
  TransferStatusCallback status_callback;
  uint32_t crc;
  uint8_t block_check;  // 3 for CRC-16, 4 for CRC-32
  uint16_t handshake_wait;
  uint16_t retry_limit;
  uint16_t block_length;
  uint16_t options;
  uint16_t transfer_wait;
  uint32_t starting_offset;
  ShortString file_name;
  TransferNextFile next_file;
  DosSearch search;
  ShortString file_mask;
  bool first_search;
  TransferLogHook log_hook;
  TransferStepHook step_hook;
  uint32_t bytes_remaining;
  uint32_t bytes_sent;
  uint16_t retry_count;
  uint16_t total_errors;
  EventTimer elapsed_timer;
  int32_t elapsed_ticks;
  uint8_t status_nesting;
  uint16_t estimated_cps;
  uint16_t block_overhead;
  EventTimer status_timer;
  bool status_due;
  uint16_t status_interval;
  TransferFileRoutines files;
  uint16_t file;  // DOS handle
  FarPtr buffer;  // kXferBufferSize bytes in a DOS block
  uint32_t buffer_base, buffer_top;
  uint32_t last_position;
  uint32_t position;
  uint32_t end_of_data;
  bool end_seen;
  bool file_open;
};

// CommStatus as a transfer reads it: modulo kCommReported.
uint16_t TransferStatus();

void InitTransfer(TransferRecord** transfer, PortRecord* port, uint16_t options);
void DoneTransfer(TransferRecord** transfer);
void SetStatusCallback(TransferRecord* transfer, TransferStatusCallback callback);
void SetFileMask(TransferRecord* transfer, const ShortString& name);

// ---- Status values for the transfer window ----
// The file name without its directory, at most 64 characters.
ShortString TransferFileName(TransferRecord* transfer);
uint32_t TransferFileSize(TransferRecord* transfer);
// Bytes sent, less what still waits in the port's output buffer (and its protocol overhead).
uint32_t TransferBytesDone(TransferRecord* transfer);
uint32_t TransferBytesLeft(TransferRecord* transfer);
int32_t TransferElapsedTicks(TransferRecord* transfer);
uint16_t TransferErrors(TransferRecord* transfer);
uint32_t TransferStartOffset(TransferRecord* transfer);
// Bytes sent corrected by `waiting` bytes still queued (TransferBytesDone with a given count).
uint32_t BytesSentLessWaiting(const TransferRecord* transfer, uint16_t waiting);

// ---- Status calls ----
void StatusBegin(TransferRecord* transfer);
void StatusEnd(TransferRecord* transfer);
// Calls the callback; the internal codes 9937 and 9938 read as 0 while it runs, and CommStatus
// is put back afterwards.
void CallStatus(TransferRecord* transfer, bool starting, bool ending);
// Before each protocol step: a status call when one is due (flag set or the status timer ran
// out); the timer then restarts with `interval` ticks.
void StatusIfDue(TransferRecord* transfer, uint16_t interval);
void ResetTransferCounters(TransferRecord* transfer);

// ---- Files ----
bool NextFile(TransferRecord* transfer, ShortString* name);
void OpenInputFile(TransferRecord* transfer);
// Reads `*length` bytes at the record's position through the read-ahead buffer; true at the end
// of the file, with *length cut to what the file still has.
bool ReadBlock(TransferRecord* transfer, uint8_t* buffer, uint16_t* length);
uint16_t CloseInputFile(TransferRecord* transfer);
// CRC-32 register (no final inversion) of the first `length` bytes of a file (0: all of it);
// on a DOS error it is reported with kCommReported added and 0 is returned.
uint32_t FileCrc32(TransferRecord* transfer, const ShortString& name, uint32_t length);

// ---- Texts and times ----
// Seconds since 1 January 1970 of a DOS packed date and time (shifted by the time-zone setting).
uint32_t UnixFileTime(uint32_t dos_date);
// Exactly 12 octal digits, leading zeros.
ShortString OctalText(uint32_t value);

// Start-up step.
void TransferStart();
