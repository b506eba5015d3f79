#include "transfer/zmodem_machine.h"

#include "transfer/transfer.h"
#include "transfer/zmodem_frames.h"

namespace {

// Good blocks after a reduction before the full length comes back.
constexpr uint16_t kGoodBlocksToRestore = 4;

struct Builder {
  ZmResult r;
  void Add(ZmActionKind kind, uint8_t frame = 0, uint16_t value = 0) {
    ZmAction& a = r.actions[r.count++];
    a = ZmAction();
    a.kind = kind;
    a.frame = frame;
    a.value = value;
  }
  void AddBytes(ZmActionKind kind, uint8_t frame, const uint8_t bytes[4]) {
    Add(kind, frame);
    for (int i = 0; i < 4; ++i) r.actions[r.count - 1].bytes[i] = bytes[i];
  }
  void Hex(uint8_t frame) {
    const uint8_t zero[4] = {0, 0, 0, 0};
    AddBytes(kZmActSendHex, frame, zero);
  }
  void Timer(ZmWait wait) { Add(kZmActRestartTimer, 0, wait); }
  void Pace(ZmWait wait) { Add(kZmActStartPace, 0, wait); }
  void Cancel() {
    Add(kZmActCancel);
    r.next.receiver_told = true;
  }
  ZmMachine& m() { return r.next; }
  void Go(uint8_t state) { r.next.state = state; }
  void Fail(uint16_t code) {
    r.next.status = code;
    Go(kZmFailed);
  }
  // A retry of a handshake step: true while within `limit`.
  bool Retry(uint16_t limit) {
    ++r.next.retry_count;
    Add(kZmActCountError);
    return r.next.retry_count <= limit;
  }
};

void SendFileFrame(Builder& b) {
  uint8_t flags[4] = {0, 0, b.m().management, uint8_t(b.m().resume ? kZcresum : 0)};
  b.AddBytes(kZmActSendBinary, kZfile, flags);
  b.Add(kZmActSendFileInfo);
}

// ZRPOS in the data phase: back to the asked position with a shorter block, unless the receiver
// has asked for the same stretch too often without getting any further.
// `waiting`: the sender has stopped to wait for the receiver (for ZACK or the answer to ZEOF).
void Reposition(Builder& b, const uint8_t bytes[4], bool echo_over, bool waiting) {
  ZmMachine& m = b.m();
  uint32_t position = BytesPosition(bytes);
  // The echo guard holds while both the data sent since the last reposition and the time since
  // it are within what the line may still have held of the data before it; near the end of a
  // file the data runs out before the window is full, and then the time decides. While the data
  // flows, a receiver that really asks again does so by itself after the next stretch; one that
  // waits may say nothing more, so its ZRPOS is kept for when the echo time is over.
  if (m.repositioned && position == m.last_reposition &&
      m.sent_since_reposition <= m.reposition_window && !echo_over) {
    if (waiting) m.reposition_pending = true;
    return;
  }
  m.reposition_pending = false;
  m.repositioned = true;
  m.last_reposition = position;
  m.sent_since_reposition = 0;
  if (position > m.reposition_mark) {
    m.reposition_mark = position;
    m.stuck_repositions = 0;
  } else if (++m.stuck_repositions > m.stuck_reposition_limit) {
    b.Add(kZmActCountError);
    b.Cancel();
    b.Fail(kCommTimeout);
    return;
  }
  b.Add(kZmActCountError);
  b.AddBytes(kZmActReposition, 0, bytes);
  if (m.block_length > m.min_block_length) {
    m.block_length = uint16_t(m.block_length / 2);
    if (m.block_length < m.min_block_length) m.block_length = m.min_block_length;
  }
  m.block_reduced = true;
  m.good_blocks = 0;
  b.Go(kZmStartData);
}

// While the sender waits for the receiver: an echo-guarded ZRPOS that is still unanswered when
// the echo time is over is acted on.
bool PendingReposition(Builder& b, const ZmEvent& e) {
  ZmMachine& m = b.m();
  if (e.kind != kZmEvStep || !m.reposition_pending || !e.echo_over) return false;
  uint8_t bytes[4];
  PositionBytes(m.last_reposition, bytes);
  Reposition(b, bytes, true, true);
  return true;
}

void TakeCapabilities(Builder& b, const uint8_t bytes[4]) {
  ZmMachine& m = b.m();
  m.receiver_buffer = uint16_t(bytes[0] | (bytes[1] << 8));
  m.crc32_allowed = (bytes[3] & kCanFc32) != 0;
  m.escape_controls = (bytes[3] & kEscCtl) != 0;
  b.Add(kZmActTakeCapabilities);
}

void OnWaitInit(Builder& b, const ZmEvent& e) {
  switch (e.kind) {
    case kZmEvHeader:
      switch (e.type) {
        case kZrinit:
          TakeCapabilities(b, e.bytes);
          b.Go(kZmNextFile);
          return;
        case kZchallenge:
          b.AddBytes(kZmActSendHex, kZack, e.bytes);
          return;
        case kZrqinit:
          return;
        default:  // ZCOMMAND and anything else: refused
          b.Hex(kZnak);
          return;
      }
    case kZmEvBadHeader:
    case kZmEvTimeout:
      if (!b.Retry(b.m().retry_limit)) {
        b.Fail(kXferNoAnswer);
        return;
      }
      b.Hex(kZrqinit);
      b.Timer(kZmWaitHandshake);
      b.Pace(kZmWaitRepeat);
      return;
    case kZmEvStep:
      // A receiver that missed the start (a terminal's detector that saw the header split
      // across two reads) gets it again every few seconds; only the handshake wait counts as
      // a retry.
      if (e.pace_done) {
        b.Hex(kZrqinit);
        b.Pace(kZmWaitRepeat);
      }
      return;
    default:
      return;
  }
}

void OnNextFile(Builder& b, const ZmEvent& e) {
  switch (e.kind) {
    case kZmEvStep:
      b.Add(kZmActOpenNextFile);
      return;
    case kZmEvNoFile:
      // A file mask that matched nothing (or a search error) is the outcome unless a file was
      // sent; the end of a batch is not.
      if (e.code != 0 && !b.m().file_started) b.m().status = e.code;
      b.Go(kZmFinish);
      return;
    case kZmEvFileFailed:
      b.m().file_started = true;
      b.Add(kZmActLog, 0, kLogFileFailed);
      b.Cancel();
      b.Fail(e.code);
      return;
    case kZmEvFileOpened:
      b.m().file_started = true;
      b.m().file_open = true;
      b.m().reposition_mark = 0;
      b.m().stuck_repositions = 0;
      b.m().repositioned = false;
      b.m().reposition_pending = false;
      b.Add(kZmActStartFile);
      b.Go(kZmSendFile);
      return;
    default:
      return;
  }
}

void OnWaitFileAnswer(Builder& b, const ZmEvent& e) {
  switch (e.kind) {
    case kZmEvHeader:
      switch (e.type) {
        case kZcrc:
          b.Add(kZmActFileCrc);
          return;
        case kZskip:
          b.Add(kZmActShowSkipped);
          b.Add(kZmActCloseFile);
          b.m().file_open = false;
          b.Add(kZmActLog, 0, kLogFileSkipped);
          b.m().status = 0;
          b.Go(kZmNextFile);
          return;
        case kZrpos:
          b.AddBytes(kZmActStartAt, 0, e.bytes);
          b.m().reposition_mark = BytesPosition(e.bytes);
          b.Go(kZmStartData);
          return;
        default:  // ZRINIT again and anything else: still waiting
          return;
      }
    case kZmEvCrcDone:
      b.AddBytes(kZmActSendHex, kZcrc, e.bytes);
      return;
    case kZmEvCrcFailed:
      b.Fail(e.code);
      return;
    case kZmEvBadHeader:
    case kZmEvTimeout:
      if (!b.Retry(b.m().retry_limit)) {
        b.Fail(kCommTimeout);
        return;
      }
      SendFileFrame(b);
      b.Timer(kZmWaitHandshake);
      return;
    default:
      return;
  }
}

void OnReadBlock(Builder& b, const ZmEvent& e) {
  ZmMachine& m = b.m();
  switch (e.kind) {
    case kZmEvStep:
      if (m.block_reduced && ++m.good_blocks > kGoodBlocksToRestore) {
        m.block_length = m.full_block_length;
        m.block_reduced = false;
      }
      b.Add(kZmActReadBlock, 0, m.block_length);
      return;
    case kZmEvReadFailed:
      b.Cancel();
      b.Fail(e.code);
      return;
    case kZmEvBlockRead: {
      if (m.receiver_buffer != 0) m.bytes_since_zcrcw += e.length;
      m.sent_since_reposition += e.length;
      uint8_t end = kZcrcg;
      if (e.end_of_file) {
        end = kZcrce;
      } else if (m.receiver_buffer != 0 && m.bytes_since_zcrcw >= m.receiver_buffer) {
        end = kZcrcw;
      }
      m.subpacket_end = end;
      m.end_of_file = e.end_of_file;
      b.Add(kZmActEscapeBlock, end);
      m.retry_count = 0;
      b.Timer(kZmWaitTransfer);
      b.Go(kZmSendBlock);
      return;
    }
    default:
      return;
  }
}

void OnSendBlock(Builder& b, const ZmEvent& e) {
  ZmMachine& m = b.m();
  switch (e.kind) {
    case kZmEvStep:
    case kZmEvTimeout:
      // No room for the subpacket for a whole transfer wait: the output is blocked.
      if (!e.output_room) {
        if (e.kind == kZmEvTimeout || e.timer_done) b.Fail(kCommBufferFull);
        return;
      }
      b.Add(kZmActSendSubpacket);
      if (m.end_of_file) {
        m.retry_count = 0;
        b.Go(kZmEndOfFile);
      } else if (m.subpacket_end == kZcrcw) {
        b.Timer(kZmWaitTransfer);
        b.Go(kZmWaitAck);
      } else {
        b.Go(kZmReadBlock);
      }
      return;
    case kZmEvHeader:
      switch (e.type) {
        case kZcan:
        case kZabort:
          b.m().receiver_told = true;
          b.Fail(kXferCancelled);
          return;
        case kZrpos:
          Reposition(b, e.bytes, e.echo_over, false);
          return;
        case kZack:
        case kZskip:
        case kZrinit:
          return;
        default:
          b.Hex(kZnak);
          return;
      }
    case kZmEvBadHeader:
      b.Hex(kZnak);
      return;
    default:
      return;
  }
}

void OnWaitAck(Builder& b, const ZmEvent& e) {
  ZmMachine& m = b.m();
  if (PendingReposition(b, e)) return;
  switch (e.kind) {
    case kZmEvHeader:
      switch (e.type) {
        case kZcan:
        case kZabort:
          m.receiver_told = true;
          b.Fail(kXferCancelled);
          return;
        case kZack:
          m.ack_failures = 0;
          m.bytes_since_zcrcw = 0;
          m.reposition_pending = false;
          b.Go(kZmStartData);
          return;
        case kZrpos:
          m.ack_failures = 0;
          Reposition(b, e.bytes, e.echo_over, true);
          return;
        default:
          b.Hex(kZnak);
          return;
      }
    case kZmEvBadHeader:
    case kZmEvTimeout:
      b.Add(kZmActCountError);
      if (++m.ack_failures > m.ack_failure_limit) {
        b.Cancel();
        b.Fail(kCommTimeout);
        return;
      }
      m.reposition_pending = false;
      b.Go(kZmStartData);
      return;
    default:
      return;
  }
}

void OnDrain(Builder& b, const ZmEvent& e) {
  if (e.kind != kZmEvStep) return;
  if (e.output_empty) {
    b.Add(kZmActResetReader);
    b.Timer(kZmWaitFinal);
    b.Go(kZmWaitEofAnswer);
  } else if (e.timer_done) {
    b.Fail(kCommTimeout);
  }
}

void OnWaitEofAnswer(Builder& b, const ZmEvent& e) {
  if (PendingReposition(b, e)) return;
  switch (e.kind) {
    case kZmEvHeader:
      switch (e.type) {
        case kZcan:
        case kZabort:
          b.m().receiver_told = true;
          b.Fail(kXferCancelled);
          return;
        case kZrpos:
          Reposition(b, e.bytes, e.echo_over, true);
          return;
        case kZack:
          return;
        case kZskip:
        case kZrinit:
          b.Add(kZmActCloseFile);
          b.m().file_open = false;
          b.m().reposition_pending = false;
          b.Add(kZmActLog, 0, kLogFileDone);
          b.m().status = 0;
          b.Go(kZmNextFile);
          return;
        default:
          b.Hex(kZnak);
          return;
      }
    case kZmEvBadHeader:
    case kZmEvTimeout:
      if (!b.Retry(b.m().end_retry_limit)) {
        b.Fail(e.kind == kZmEvTimeout ? kCommTimeout : kXferBadHeaderCrc);
        return;
      }
      b.Go(kZmEndOfFile);
      return;
    default:
      return;
  }
}

// The session ends as the receiver ends it: its ZFIN, then "OO". Every file is settled by now,
// so nothing here changes the outcome.
void OnWaitFin(Builder& b, const ZmEvent& e) {
  switch (e.kind) {
    case kZmEvHeader:
      switch (e.type) {
        case kZfin:
          b.Add(kZmActSendOO);
          b.Go(kZmEnd);
          return;
        case kZcan:
        case kZabort:
          b.Go(kZmEnd);
          return;
        default:
          // A header sent before ours arrived (rz's second ZRINIT of the start, a repeated
          // answer to ZEOF) is no answer to it.
          return;
      }
    case kZmEvBadHeader:
      if (++b.m().retry_count <= b.m().retry_limit) b.Add(kZmActSendHexAtPos, kZfin);
      return;
    case kZmEvTimeout:
      // An unanswered ZFIN still ends the transfer well.
      b.Go(kZmEnd);
      return;
    default:
      return;
  }
}

// After the end: what the receiver still sends (its own last words, the answers to repeats) is
// read and dropped until the line has been quiet for a moment, or at most for the settling
// bound, so that none of it is taken for the caller's keys.
void OnSettle(Builder& b, const ZmEvent& e) {
  if (e.kind != kZmEvStep) return;
  if (e.pace_done) {
    b.Add(kZmActPurgeInput);
    b.Go(kZmDone);
  } else if (e.input_waiting) {
    b.Add(kZmActPurgeInput);
    b.Timer(kZmWaitQuiet);
  } else if (e.timer_done) {
    b.Go(kZmDone);
  }
}

}  // namespace

ZmMachine ZmInitialMachine() {
  ZmMachine m = ZmMachine();
  m.state = kZmStart;
  m.retry_limit = 10;
  m.end_retry_limit = 20;
  m.full_block_length = 1024;
  m.block_length = 1024;
  m.min_block_length = 256;
  m.crc32_allowed = true;
  m.management = 5;
  m.ack_failure_limit = 10;
  m.stuck_reposition_limit = 20;
  m.reposition_window = 5000;
  return m;
}

bool ZmWaitsForHeader(uint8_t state) {
  switch (state) {
    case kZmWaitInit:
    case kZmWaitFileAnswer:
    case kZmSendBlock:
    case kZmWaitAck:
    case kZmWaitEofAnswer:
    case kZmWaitFin:
      return true;
    default:
      return false;
  }
}

bool ZmStepIsBusy(uint8_t state) {
  return ZmWaitsForHeader(state) || state == kZmReadBlock || state == kZmDrain ||
         state == kZmSettle;
}

ZmResult ZmTransition(const ZmMachine& machine, const ZmEvent& e) {
  Builder b;
  b.r.next = machine;
  b.r.count = 0;
  ZmMachine& m = b.m();
  if (m.state >= kZmFailed) {
    if (e.kind != kZmEvStep) return b.r;
    if (m.state == kZmFailed) {
      // A receiver left waiting in its session would take what the door sends next for data.
      if (!m.receiver_told) b.Cancel();
      if (m.file_open) {
        b.Add(kZmActCloseFile);
        b.Add(kZmActLog, 0, kLogFileFailed);
        m.file_open = false;
      }
      b.Add(kZmActPurgeOutput);
      b.Go(kZmEnd);
    } else if (m.state == kZmEnd) {
      b.Add(kZmActPurgeInput);
      b.Add(kZmActStatusEnd);
      if (m.status == 0 && !m.file_started) m.status = kXferNoFile;
      b.Add(kZmActTimingOff);
      b.Timer(kZmWaitQuiet);
      b.Pace(kZmWaitSettle);
      b.Go(kZmSettle);
    } else if (m.state == kZmSettle) {
      OnSettle(b, e);
    }
    return b.r;
  }
  if ((m.state == kZmFinish || m.state == kZmWaitFin) &&
      (e.kind == kZmEvLocalAbort || e.kind == kZmEvCancel || e.kind == kZmEvOutputBlocked)) {
    // Only the session's end is left: the files keep their outcome.
    if (e.kind == kZmEvLocalAbort) b.Cancel();
    b.Go(kZmEnd);
    return b.r;
  }
  if (e.kind == kZmEvLocalAbort) {
    if (m.status == kXferCancelled) return b.r;
    b.Cancel();
    b.Fail(kXferCancelled);
    return b.r;
  }
  if (e.kind == kZmEvCancel) {
    if (!ZmWaitsForHeader(m.state)) return b.r;
    m.receiver_told = true;
    b.Fail(kXferCancelled);
    return b.r;
  }
  if (e.kind == kZmEvOutputBlocked) {
    b.Fail(kCommBufferFull);
    return b.r;
  }
  switch (m.state) {
    case kZmStart:
      if (e.kind != kZmEvStep) break;
      b.Add(kZmActSendAttention);
      b.Hex(kZrqinit);
      m.retry_count = 0;
      b.Timer(kZmWaitHandshake);
      b.Pace(kZmWaitRepeat);
      b.Go(kZmWaitInit);
      break;
    case kZmWaitInit:
      OnWaitInit(b, e);
      break;
    case kZmNextFile:
      OnNextFile(b, e);
      break;
    case kZmSendFile:
      if (e.kind != kZmEvStep) break;
      SendFileFrame(b);
      b.Add(kZmActClearSent);
      m.retry_count = 0;
      b.Timer(kZmWaitHandshake);
      b.Go(kZmWaitFileAnswer);
      break;
    case kZmWaitFileAnswer:
      OnWaitFileAnswer(b, e);
      break;
    case kZmStartData:
      if (e.kind != kZmEvStep) break;
      m.bytes_since_zcrcw = 0;
      m.retry_count = 0;
      b.Add(kZmActSendBinaryAtPos, kZdata);
      b.Go(kZmReadBlock);
      break;
    case kZmReadBlock:
      OnReadBlock(b, e);
      break;
    case kZmSendBlock:
      OnSendBlock(b, e);
      break;
    case kZmWaitAck:
      OnWaitAck(b, e);
      break;
    case kZmEndOfFile:
      if (e.kind != kZmEvStep) break;
      b.Add(kZmActSendBinaryAtPos, kZeof);
      b.Timer(kZmWaitTransfer);
      b.Go(kZmDrain);
      break;
    case kZmDrain:
      OnDrain(b, e);
      break;
    case kZmWaitEofAnswer:
      OnWaitEofAnswer(b, e);
      break;
    case kZmFinish:
      if (e.kind != kZmEvStep) break;
      b.Add(kZmActSendHexAtPos, kZfin);
      b.Timer(kZmWaitFinal);
      m.retry_count = 0;
      b.Add(kZmActResetReader);
      b.Go(kZmWaitFin);
      break;
    case kZmWaitFin:
      OnWaitFin(b, e);
      break;
    default:
      break;
  }
  return b.r;
}
