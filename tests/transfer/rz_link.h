// A real ZMODEM receiver (lrzsz rz) on the far end of the simulated UART's line, with a fault
// proxy between them.
//
// rz runs as a child process in a directory of its own; what the chip sends goes to its stdin and
// what it writes comes back as the far end's bytes. rz keeps real time and the simulated PC
// virtual time, so while rz is listening the virtual clock may run at most `speedup` times
// faster than the real one: a 60 s wait of the sender then lasts at least 60 / speedup real
// seconds, long enough for rz to answer, and rz's own time-outs (10 s) stay longer than any pause
// the simulated line makes. Once the receiver is stalled or gone the clock runs free.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/host/uart_model.h"

// What the proxy does to the bytes on their way to the receiver, at byte offsets of that
// direction.
enum class LineFault {
  kNone,
  kFlipBit,        // XOR 08h into the byte at each offset
  kDropByte,       // the byte at each offset is lost
  kDuplicateByte,  // the byte at each offset arrives twice
  kNoiseBurst,     // `burst` random bytes are inserted before the byte at each offset
  kStallWithCts,   // from the first offset on the receiver reads nothing and holds CTS off
  kSilence,        // from the first offset on the receiver hears and says nothing (stopped)
  kCancel,         // at the first offset the receiver is interrupted (SIGINT): it cancels
  kVanish,         // at the first offset the receiver is killed and the line goes dead
};

struct RzLinkConfig {
  std::vector<std::string> rz_args = {"-b", "-y"};
  LineFault fault = LineFault::kNone;
  std::vector<uint64_t> offsets;
  int burst = 200;
  double speedup = 40.0;
};

struct RzLink {
  RzLinkConfig config;
  UartModel* model = nullptr;
  pid_t pid = -1;
  int to_rz = -1, from_rz = -1;
  std::string dir;
  std::string stderr_path;
  std::string pending_out;  // bytes waiting for rz's stdin
  uint64_t sent = 0;        // bytes of the sender→receiver direction seen by the proxy
  uint64_t line_bytes = 0;  // bytes the chip put on the line
  uint64_t received = 0;    // bytes rz wrote
  size_t next_offset = 0;
  bool stalled = false;  // the receiver no longer listens
  bool exited = false;
  int exit_status = -1;
  uint64_t start_virtual_us = 0;
  double start_real_s = 0;
  uint32_t noise_seed = 7;
};

// Starts rz in `dir` (which must exist) and hooks it to the chip's line.
void RzLinkStart(RzLink* link, UartModel* model, const std::string& dir);
// The same line with the far end on two open descriptors instead of an rz process (a program
// that speaks for the simulated PC's serial port on its stdin and stdout).
void RzLinkAttachFds(RzLink* link, UartModel* model, int from_peer, int to_peer);
// Lets virtual time pass until rz has ended (or `limit_us` is over), then reaps it; the exit
// status (-1 if it had to be killed).
int RzLinkFinish(RzLink* link, uint64_t limit_us);
// rz's messages on stderr.
std::string RzLinkMessages(const RzLink* link);
