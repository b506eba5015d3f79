// The ZMODEM sender: sends the files that the framework's file mask names to a receiver on the
// transfer's port. The decisions are the pure machine of transfer/zmodem_machine.h; this unit
// turns the port, the timers and the file into its events and carries out its actions.
//
// Cooperative: each ZmodemStep handles one event and returns, so the step hook and the port's
// abort check run between steps; a subpacket is written only when the output buffer has room
// for it, so a step waits on the port only where the driver's whole buffer is smaller than what
// it writes (then at most a transfer wait, asking the abort check meanwhile).
#pragma once

#include <stdint.h>

#include "comm/port.h"
#include "transfer/transfer.h"
#include "transfer/zmodem_frames.h"
#include "transfer/zmodem_machine.h"

constexpr uint16_t kZmDataBufferSize = 1024;
// The escaped form of a full block: every byte escaped, the end, an escaped CRC-32 and XON.
constexpr uint16_t kZmWorkBufferSize = 2 * kZmDataBufferSize + kSubpacketExtra;
// A UART port's output buffer must take a whole escaped subpacket and the margin.
constexpr uint16_t kZmOutputMargin = 30;
constexpr uint16_t kZmMinOutputSize = 2 * kZmDataBufferSize + kZmOutputMargin;

// Tunable values (initialised data).
struct ZmodemSettings {
  uint16_t handshake_wait;  // ticks: start and file header
  uint16_t transfer_wait;   // ticks: data phase
  uint16_t final_wait;      // ticks: answers to ZEOF and ZFIN
  uint16_t drain_status_interval;
  uint16_t block_overhead;
  uint16_t repeat_interval;  // ticks: ZRQINIT again while no ZRINIT has come
  uint16_t quiet_time;       // ticks: the line quiet after the end before the door goes on
  uint16_t settle_limit;     // ticks: the most that waiting for quiet may take
};
extern ZmodemSettings zmodem_settings;

struct ZmodemRecord {
  TransferRecord* transfer;
  bool crc32_now;
  uint8_t attention[32];
  uint16_t final_wait;
  uint8_t last_header;
  ZmMachine machine;
  ZHeaderReader reader;
  ZEscaper escaper;
  EventTimer reply_timer;
  EventTimer pace_timer;
  EventTimer echo_timer;  // from the last reposition: how long echoes of it may still come
  uint16_t escaped_length;
  bool timing;
  uint8_t* data;  // kZmDataBufferSize bytes: the block (or the file information)
  uint8_t* work;  // kZmWorkBufferSize bytes: the escaped subpacket
  uint16_t data_length;
  // The last step waited for something outside (the receiver, the line): a caller's step hook
  // may give time away then.
  bool last_step_busy;
  // The abort check said yes while a write was waiting for room: the next step acts on it.
  bool abort_seen;
  // A write of this step did not finish (no room for a transfer wait, or the abort check):
  // the step's other writes are left out.
  bool write_stopped;
  // Bytes of a write cut short that wait in the output buffer, counted nowhere.
  uint16_t uncounted_queued;
};

// The sender with its buffers on `port`: CommStatus 0, or kXferOutputTooSmall when a UART
// port's output buffer cannot take a whole subpacket, or kCommNoMemory; no record then.
void InitZmodem(ZmodemRecord** zmodem, PortRecord* port);
void DoneZmodem(ZmodemRecord** zmodem);

// Management option (ZF1 of the file header) and resume (ZF0 = 3), before the send.
void SetZmodemFileOptions(ZmodemRecord* zmodem, uint8_t management, bool resume);

enum class ZmStepResult : uint8_t { kReady, kBusy, kDone };
// Sends every file of the mask; CommStatus is 0 afterwards when all were sent, otherwise the
// code that ended the transfer.
void ZmodemSend(ZmodemRecord* zmodem);
// One step (ZmodemSend's loop, for callers that interleave work of their own): call
// ZmodemBegin first.
void ZmodemBegin(ZmodemRecord* zmodem);
ZmStepResult ZmodemStep(ZmodemRecord* zmodem);
