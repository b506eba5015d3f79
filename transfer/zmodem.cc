#include "transfer/zmodem.h"

#include "comm/comm_utils.h"
#include "comm/timers.h"
#include "rtl/numtext.h"

ZmodemSettings zmodem_settings = {
    /*handshake_wait=*/1092,
    /*transfer_wait=*/1092,
    /*final_wait=*/364,
    /*drain_status_interval=*/18,
    /*block_overhead=*/20,
    /*repeat_interval=*/55,
    /*quiet_time=*/4,
    /*settle_limit=*/36,
};

namespace {

constexpr uint8_t kAttentionBreak = 0xDD;
constexpr uint8_t kAttentionPause = 0xDE;
constexpr char kAttentionText[] = "rz\r";
// Received characters one step takes at most, so that the abort check keeps running under a
// flood of noise.
constexpr uint16_t kReadPerStep = 1024;

// Bytes to the port: in one block write when they fit (always, for a subpacket on a port whose
// buffer can take it), otherwise piece by piece as the driver takes them, for at most a transfer
// wait. Nothing is ever dropped for want of room: a header after a subpacket that filled a small
// buffer waits like the subpacket did. False when not all went: the time ran out (a held line),
// or the abort check said yes (the sysop's Escape, or the carrier gone where the door watches
// it), which the next step acts on; the step's later writes are then left out.
bool Put(ZmodemRecord* z, const uint8_t* bytes, uint16_t length, bool* blocked) {
  PortRecord* port = z->transfer->port;
  if (z->write_stopped) return false;
  uint16_t done = 0;
  if (OutputFree(port) >= length) {
    WriteBlock(port, bytes, length, &done);
    if (done == length) return true;
  }
  EventTimer timer;
  StartTimer(&timer, z->transfer->transfer_wait);
  while (done < length) {
    uint16_t free = OutputFree(port);
    if (free == 0) {
      if (TimerDone(timer)) {
        *blocked = true;
        break;
      }
      // A slow or held line keeps the rest waiting here: give the time away meanwhile.
      if (port->abort_check()) {
        z->abort_seen = true;
        break;
      }
      ReleaseIdleTime();
      continue;
    }
    uint16_t piece = uint16_t(length - done < free ? length - done : free);
    uint16_t written = 0;
    WriteBlock(port, bytes + done, piece, &written);
    done = uint16_t(done + written);
  }
  if (done == length) return true;
  z->write_stopped = true;
  z->uncounted_queued = done;
  return false;
}

void SendHex(ZmodemRecord* z, uint8_t type, const uint8_t bytes[4], bool* blocked) {
  uint8_t out[kHexHeaderMax];
  uint16_t n = BuildHexHeader(&z->escaper, type, bytes, out);
  Put(z, out, n, blocked);
  z->last_header = type;
}

void SendBinary(ZmodemRecord* z, uint8_t type, const uint8_t bytes[4], bool* blocked) {
  z->crc32_now = z->machine.crc32_allowed;
  uint8_t out[kBinaryHeaderMax];
  uint16_t n = BuildBinaryHeader(&z->escaper, type, bytes, z->crc32_now, out);
  Put(z, out, n, blocked);
  z->last_header = type;
}

void SendAttention(ZmodemRecord* z) {
  PortRecord* port = z->transfer->port;
  for (uint8_t& c : z->attention) {
    if (c == 0) break;
    if (c == kAttentionBreak) {
      SendBreakSignal(port);
    } else if (c == kAttentionPause) {
      WaitTicks(18);
    } else {
      WriteChar(port, c);
    }
  }
  for (uint8_t& c : z->attention) c = 0;
}

// The ZFILE data: name, NUL, size in decimal, a blank and the time in octal when the file has a
// date, NUL.
void BuildFileInfo(ZmodemRecord* z) {
  TransferRecord* t = z->transfer;
  ShortString name = UpperCased(t->file_name);
  if (!(t->options & kXferSendPath)) name = NamePart(name);
  uint16_t n = 0;
  for (int i = 0; i < name.len; ++i) {
    char c = name.chars[i];
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
    if (c == '\\') c = '/';
    z->data[n++] = uint8_t(c);
  }
  z->data[n++] = 0;
  ShortString size = UIntToText(t->file_size);
  for (int i = 0; i < size.len; ++i) z->data[n++] = uint8_t(size.chars[i]);
  if (t->file_date != 0) {
    z->data[n++] = ' ';
    ShortString time = OctalText(UnixFileTime(t->file_date));
    for (int i = 0; i < time.len; ++i) z->data[n++] = uint8_t(time.chars[i]);
  }
  // Ended with NUL in both forms: receivers read the text after the name as a C string.
  z->data[n++] = 0;
  z->data_length = n;
  t->bytes_remaining = t->file_size;
  t->bytes_sent = 0;
  t->status_due = true;
}

uint32_t ClampedPosition(ZmodemRecord* z, const uint8_t bytes[4]) {
  uint32_t position = BytesPosition(bytes);
  // A receiver that asks beyond the end gets the end (and then ZEOF), never a read past it.
  return position > z->transfer->file_size ? z->transfer->file_size : position;
}

void SetPosition(ZmodemRecord* z, uint32_t position) {
  TransferRecord* t = z->transfer;
  t->position = position;
  t->bytes_sent = position;
  t->bytes_remaining = t->file_size - position;
}

void CancelTransfer(ZmodemRecord* z) {
  TransferRecord* t = z->transfer;
  PortRecord* port = t->port;
  // The part of a subpacket cut short was never counted; it is the last of what waits.
  uint16_t waiting = OutputUsed(port);
  waiting = waiting > z->uncounted_queued ? uint16_t(waiting - z->uncounted_queued) : 0;
  t->bytes_sent = BytesSentLessWaiting(t, waiting);
  PurgeOutput(port);
  ShortString cancel = StrRepeat(char(kZdle), 8);
  StrAppend(cancel, StrRepeat('\b', 10));
  WriteString(port, cancel);
  // The sequence must leave before the failure purges the output. Not DrainOutput: it asks the
  // abort check, which may well still say yes (that may be why we are cancelling).
  int32_t ticks = 1;
  if (port->baud > 0)
    ticks += int32_t(uint32_t(cancel.len) * 10 * 182 / 10 / uint32_t(port->baud)) + 1;
  EventTimer timer;
  StartTimer(&timer, ticks);
  while (OutputUsed(port) != 0 && !TimerDone(timer)) ReleaseIdleTime();
}

ZmEvent MakeEvent(ZmodemRecord* z, ZmEventKind kind) {
  PortRecord* port = z->transfer->port;
  ZmEvent e = ZmEvent();
  e.kind = kind;
  uint16_t used = OutputUsed(port);
  uint16_t free = OutputFree(port);
  e.output_empty = used == 0;
  e.output_room = free > uint32_t(z->escaped_length) + kZmOutputMargin;
  // A driver whose whole output buffer is smaller than the subpacket (a FOSSIL driver's may be)
  // never has that room: the subpacket then goes when the buffer is empty, in pieces.
  if (uint32_t(free) + used <= uint32_t(z->escaped_length) + kZmOutputMargin) {
    e.output_room = e.output_empty;
  }
  e.timer_done = TimerDone(z->reply_timer);
  e.pace_done = TimerDone(z->pace_timer);
  e.echo_over = TimerDone(z->echo_timer);
  e.input_waiting = InputReady(port);
  return e;
}

int32_t TicksOfWait(ZmodemRecord* z, uint16_t wait) {
  TransferRecord* t = z->transfer;
  switch (wait) {
    case kZmWaitHandshake:
      return t->handshake_wait;
    case kZmWaitTransfer:
      return t->transfer_wait;
    case kZmWaitQuiet:
      return zmodem_settings.quiet_time;
    case kZmWaitRepeat:
      return zmodem_settings.repeat_interval;
    case kZmWaitSettle:
      return zmodem_settings.settle_limit;
    default:
      return z->final_wait;
  }
}

// How long echoes of a reposition may come: the time the line takes to carry the reposition
// window (what may have been on its way when the receiver asked), and half a second for the
// receiver's answers; two seconds when the rate is unknown.
int32_t EchoTicks(ZmodemRecord* z) {
  if (z->transfer->port->baud <= 0) return 36;
  return LineTicks(z->transfer->port, z->machine.reposition_window) + 9;
}

// Carries out one action; an action that answers with an event stores it in *follow.
void Perform(ZmodemRecord* z, const ZmAction& a, ZmEvent* follow, bool* has_follow) {
  TransferRecord* t = z->transfer;
  PortRecord* port = t->port;
  uint8_t bytes[4];
  bool blocked = false;
  switch (a.kind) {
    case kZmActSendAttention:
      SendAttention(z);
      break;
    case kZmActSendHex:
      SendHex(z, a.frame, a.bytes, &blocked);
      break;
    case kZmActSendHexAtPos:
      PositionBytes(t->position, bytes);
      SendHex(z, a.frame, bytes, &blocked);
      break;
    case kZmActSendBinary:
      SendBinary(z, a.frame, a.bytes, &blocked);
      break;
    case kZmActSendBinaryAtPos:
      PositionBytes(t->position, bytes);
      SendBinary(z, a.frame, bytes, &blocked);
      break;
    case kZmActSendFileInfo: {
      uint16_t n =
          BuildSubpacket(&z->escaper, z->data, z->data_length, kZcrcw, z->crc32_now, z->work);
      Put(z, z->work, n, &blocked);
      break;
    }
    case kZmActClearSent:
      t->bytes_sent = 0;
      t->bytes_remaining = 0;
      break;
    case kZmActRestartTimer:
      StartTimer(&z->reply_timer, TicksOfWait(z, a.value));
      break;
    case kZmActStartPace:
      StartTimer(&z->pace_timer, TicksOfWait(z, a.value));
      break;
    case kZmActTakeCapabilities:
      t->block_check = z->machine.crc32_allowed ? 4 : 3;
      z->escaper.escape_controls = z->machine.escape_controls;
      break;
    case kZmActOpenNextFile: {
      ShortString name;
      *has_follow = true;
      if (!t->next_file(t, &name)) {
        *follow = MakeEvent(z, kZmEvNoFile);
        follow->code = TransferStatus();
        break;
      }
      t->file_name = UpperCased(name);
      t->log_hook(t, kLogFileStart);
      t->files.open_input(t);
      uint16_t status = TransferStatus();
      *follow = MakeEvent(z, status != 0 ? kZmEvFileFailed : kZmEvFileOpened);
      follow->code = status;
      break;
    }
    case kZmActStartFile:
      StartTimer(&t->elapsed_timer, kTicksPerDay);
      z->timing = true;
      BuildFileInfo(z);
      t->status_due = true;
      break;
    case kZmActFileCrc: {
      uint32_t crc = FileCrc32(t, t->file_name, 0);
      uint16_t status = TransferStatus();
      *has_follow = true;
      *follow = MakeEvent(z, status != 0 ? kZmEvCrcFailed : kZmEvCrcDone);
      follow->code = status;
      PositionBytes(crc, follow->bytes);
      break;
    }
    case kZmActShowSkipped:
      SetCommStatus(kXferSkipped);
      CallStatus(t, false, false);
      SetCommStatus(kCommOk);
      break;
    case kZmActCloseFile:
      t->files.close_input(t);
      break;
    case kZmActLog:
      t->log_hook(t, uint8_t(a.value));
      break;
    case kZmActStartAt: {
      uint32_t position = ClampedPosition(z, a.bytes);
      SetPosition(z, position);
      t->starting_offset = position;
      break;
    }
    case kZmActReposition:
      SetPosition(z, ClampedPosition(z, a.bytes));
      // Nothing queued after the asked position may still go out.
      PurgeOutput(port);
      StartTimer(&z->echo_timer, EchoTicks(z));
      break;
    case kZmActReadBlock: {
      z->data_length = a.value;
      bool end = t->files.read_block(t, z->data, &z->data_length);
      uint16_t status = TransferStatus();
      *has_follow = true;
      *follow = MakeEvent(z, status != 0 ? kZmEvReadFailed : kZmEvBlockRead);
      follow->code = status;
      follow->length = z->data_length;
      follow->end_of_file = end;
      break;
    }
    case kZmActEscapeBlock:
      z->escaped_length =
          BuildSubpacket(&z->escaper, z->data, z->data_length, a.frame, z->crc32_now, z->work);
      break;
    case kZmActSendSubpacket: {
      // Only what went out counts; a subpacket cut short ends the transfer (held line) or is
      // cancelled with it (abort).
      if (!Put(z, z->work, z->escaped_length, &blocked)) break;
      t->position += z->data_length;
      t->bytes_sent += z->data_length;
      t->bytes_remaining =
          t->bytes_remaining > z->data_length ? t->bytes_remaining - z->data_length : 0;
      t->status_due = true;
      break;
    }
    case kZmActCountError:
      ++t->total_errors;
      break;
    case kZmActCancel:
      CancelTransfer(z);
      break;
    case kZmActPurgeOutput:
      PurgeOutput(port);
      break;
    case kZmActPurgeInput:
      PurgeInput(port);
      break;
    case kZmActResetReader:
      ResetHeaderReader(&z->reader);
      break;
    case kZmActSendOO: {
      const uint8_t oo[2] = {'O', 'O'};
      Put(z, oo, 2, &blocked);
      break;
    }
    case kZmActStatusEnd:
      StatusEnd(t);
      break;
    case kZmActTimingOff:
      z->timing = false;
      break;
  }
  if (blocked) {
    *follow = MakeEvent(z, kZmEvOutputBlocked);
    *has_follow = true;
  }
}

// The event of a step in a state that waits for a header: what the receiver sent, or the
// time-out. The timer is looked at even while characters keep coming, so that a line full of
// noise ends in a time-out like a silent one.
ZmEvent ReceiveEvent(ZmodemRecord* z) {
  PortRecord* port = z->transfer->port;
  for (uint16_t n = 0; n < kReadPerStep && InputReady(port); ++n) {
    uint8_t c;
    ReadChar(port, &c);
    ZReadResult r = FeedHeaderByte(&z->reader, c);
    if (r == ZReadResult::kHeader) {
      ZmEvent e = MakeEvent(z, kZmEvHeader);
      e.type = z->reader.type;
      for (int i = 0; i < 4; ++i) e.bytes[i] = z->reader.header[i];
      z->last_header = e.type;
      return e;
    }
    if (r == ZReadResult::kBadCrc) {
      ++z->transfer->total_errors;
      return MakeEvent(z, kZmEvBadHeader);
    }
    if (r == ZReadResult::kCancel) return MakeEvent(z, kZmEvCancel);
  }
  ZmEvent e = MakeEvent(z, kZmEvStep);
  if (e.timer_done) e.kind = kZmEvTimeout;
  return e;
}

void Feed(ZmodemRecord* z, ZmEvent event) {
  // An event answered by an action goes back in at once; a chain is at most a few long.
  for (int depth = 0; depth < 4; ++depth) {
    ZmResult r = ZmTransition(z->machine, event);
    z->machine = r.next;
    bool has_follow = false;
    for (uint8_t i = 0; i < r.count; ++i) Perform(z, r.actions[i], &event, &has_follow);
    if (!has_follow) return;
  }
}

}  // namespace

void InitZmodem(ZmodemRecord** zmodem, PortRecord* port) {
  *zmodem = nullptr;
  TransferRecord* t = nullptr;
  InitTransfer(&t, port, 0);
  if (t == nullptr) return;
  if (port->buffered && port->output_size < kZmMinOutputSize) {
    DoneTransfer(&t);
    SetCommStatus(kXferOutputTooSmall);
    return;
  }
  void* record = nullptr;
  void* data = nullptr;
  void* work = nullptr;
  if (!TryAlloc(&record, sizeof(ZmodemRecord)) || !TryAlloc(&data, kZmDataBufferSize) ||
      !TryAlloc(&work, kZmWorkBufferSize)) {
    ReleaseBlock(&work, kZmWorkBufferSize);
    ReleaseBlock(&data, kZmDataBufferSize);
    ReleaseBlock(&record, sizeof(ZmodemRecord));
    DoneTransfer(&t);
    ReportError(port, kCommNoMemory);
    return;
  }
  ZmodemRecord* z = static_cast<ZmodemRecord*>(record);
  *z = ZmodemRecord();
  z->transfer = t;
  z->data = static_cast<uint8_t*>(data);
  z->work = static_cast<uint8_t*>(work);
  z->crc32_now = true;
  z->final_wait = zmodem_settings.final_wait;
  z->machine = ZmInitialMachine();
  for (int i = 0; kAttentionText[i] != 0; ++i) z->attention[i] = uint8_t(kAttentionText[i]);
  t->block_check = 4;
  t->block_length = z->machine.full_block_length;
  t->handshake_wait = zmodem_settings.handshake_wait;
  t->transfer_wait = zmodem_settings.transfer_wait;
  t->block_overhead = zmodem_settings.block_overhead;
  SetCommStatus(kCommOk);
  *zmodem = z;
}

void DoneZmodem(ZmodemRecord** zmodem) {
  ZmodemRecord* z = *zmodem;
  if (z == nullptr) return;
  void* work = z->work;
  void* data = z->data;
  ReleaseBlock(&work, kZmWorkBufferSize);
  ReleaseBlock(&data, kZmDataBufferSize);
  DoneTransfer(&z->transfer);
  void* record = z;
  ReleaseBlock(&record, sizeof(ZmodemRecord));
  *zmodem = nullptr;
}

void SetZmodemFileOptions(ZmodemRecord* zmodem, uint8_t management, bool resume) {
  zmodem->machine.management = management;
  zmodem->machine.resume = resume;
}

void ZmodemBegin(ZmodemRecord* z) {
  TransferRecord* t = z->transfer;
  t->first_search = true;
  ResetHeaderReader(&z->reader);
  ResetTransferCounters(t);
  StatusBegin(t);
  StartTimer(&t->status_timer, t->status_interval);
  z->timing = false;
  uint8_t management = z->machine.management;
  bool resume = z->machine.resume;
  z->machine = ZmInitialMachine();
  z->machine.management = management;
  z->machine.resume = resume;
  // What may still be on its way after a reposition: the output buffer and a subpacket.
  if (t->port->buffered) {
    z->machine.reposition_window = uint16_t(t->port->output_size + kZmDataBufferSize);
  }
  z->escaper = ZEscaper();
  z->escaped_length = 0;
  z->uncounted_queued = 0;
}

ZmStepResult ZmodemStep(ZmodemRecord* z) {
  TransferRecord* t = z->transfer;
  ZmMachine& m = z->machine;
  if (m.state < kZmFailed && m.status != kXferCancelled &&
      (z->abort_seen || t->port->abort_check())) {
    z->abort_seen = false;
    Feed(z, MakeEvent(z, kZmEvLocalAbort));
  }
  z->write_stopped = false;
  t->block_length = m.block_length;
  StatusIfDue(t, m.state == kZmDrain ? zmodem_settings.drain_status_interval : t->status_interval);
  ZmEvent e = ZmWaitsForHeader(m.state) ? ReceiveEvent(z) : MakeEvent(z, kZmEvStep);
  Feed(z, e);
  t->block_length = m.block_length;
  z->last_step_busy = ZmStepIsBusy(m.state);
  if (m.state == kZmDone) return ZmStepResult::kDone;
  return z->last_step_busy ? ZmStepResult::kBusy : ZmStepResult::kReady;
}

void ZmodemSend(ZmodemRecord* z) {
  ZmodemBegin(z);
  TransferRecord* t = z->transfer;
  for (;;) {
    t->step_hook(t);
    if (ZmodemStep(z) == ZmStepResult::kDone) break;
  }
  StatusEnd(t);
  SetCommStatus(z->machine.status);
}
