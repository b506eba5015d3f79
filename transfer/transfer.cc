/*
 * Common ground for a file transfer: it creates and frees the transfer record, finds and reads the
 * files to send, and drives the status callback. NextFile turns the mask into names, OpenInputFile
 * opens the name held in the record, ReadBlock serves pieces at the record's position through one
 * far buffer, and CloseInputFile ends it. Most results travel through the shared comm status, so
 * these routines reset it on entry and callers test it afterwards. The find, open, read and close
 * routines are stored as pointers in the record, which lets a protocol replace them.
 */
#include "transfer/transfer.h"

#include "comm/comm_utils.h"
#include "rtl/numtext.h"

// Waits and intervals are in timer ticks, about 18.2 a second, so 182 is 10 seconds. InitTransfer
// copies all but the time zone into each new record; changing those here affects only transfers
// created later.
TransferSettings transfer_settings = {
    /*time_zone_hours=*/0,
    /*handshake_wait=*/182,
    /*retry_limit=*/10,
    /*block_length=*/128,
    /*transfer_wait=*/1092,
    /*status_interval=*/91,
};

namespace {

// Attributes of the files a search finds: read-only, hidden, system and archive.
constexpr uint16_t kSearchAttributes = 0x27;
constexpr uint8_t kEndOfFileFill = 0x1A;

void DoNothingStatus(TransferRecord*, bool, bool) {}
void DoNothingLog(TransferRecord*, uint8_t) {}
void DoNothingStep(TransferRecord*) {}

// The caller's array must hold kDosNameMax + 1 characters, since that size is passed on regardless
// of the real one.
void ToC(const ShortString& s, char* out) {
  StrToC(s, out, kDosNameMax + 1);
}

}  // namespace

// An error code may carry kCommReported on top as a mark; the remainder gives the plain code in
// either case.
uint16_t TransferStatus() {
  return uint16_t(CommStatus() % kCommReported);
}

// The caller's pointer stays null until the record is complete, so after a failure it is null,
// nothing is left allocated and the comm status holds kCommNoMemory.
void InitTransfer(TransferRecord** transfer, PortRecord* port, uint16_t options) {
  *transfer = nullptr;
  SetCommStatus(kCommOk);
  void* block = nullptr;
  if (!TryAlloc(&block, sizeof(TransferRecord))) {
    ReportError(port, kCommNoMemory);
    return;
  }
  TransferRecord* t = static_cast<TransferRecord*>(block);
  *t = TransferRecord();
  if (!TryAllocFar(&t->buffer, kXferBufferSize)) {
    ReleaseBlock(&block, sizeof(TransferRecord));
    ReportError(port, kCommNoMemory);
    return;
  }
  t->port = port;
  t->status_callback = DoNothingStatus;
  t->handshake_wait = transfer_settings.handshake_wait;
  t->retry_limit = transfer_settings.retry_limit;
  t->block_length = transfer_settings.block_length;
  t->options = options;
  t->transfer_wait = transfer_settings.transfer_wait;
  t->next_file = NextFile;
  t->first_search = true;
  t->log_hook = DoNothingLog;
  t->step_hook = DoNothingStep;
  // Ten bits on the line for each character: 9600 baud gives 960.
  t->estimated_cps = uint16_t(port->baud > 0 ? port->baud / 10 : 0);
  t->status_interval = transfer_settings.status_interval;
  t->files.open_input = OpenInputFile;
  t->files.read_block = ReadBlock;
  t->files.close_input = CloseInputFile;
  *transfer = t;
}

// Does nothing on a null record. The file is closed before the record goes, because the handle is
// kept only there.
void DoneTransfer(TransferRecord** transfer) {
  if (*transfer == nullptr) return;
  if ((*transfer)->file_open) CloseInputFile(*transfer);
  ReleaseFarBlock(&(*transfer)->buffer);
  void* block = *transfer;
  ReleaseBlock(&block, sizeof(TransferRecord));
  *transfer = nullptr;
}

void SetStatusCallback(TransferRecord* transfer, TransferStatusCallback callback) {
  transfer->status_callback = callback != nullptr ? callback : DoNothingStatus;
}

void SetFileMask(TransferRecord* transfer, const ShortString& name) {
  transfer->file_mask = name;
  StrTruncate(transfer->file_mask, kXferNameMax);
  // Without this, NextFile would carry on the search of the previous mask.
  transfer->first_search = true;
}

// ---- Status values ----
ShortString TransferFileName(TransferRecord* transfer) {
  return NamePart(transfer->file_name);
}
uint32_t TransferFileSize(TransferRecord* transfer) {
  return transfer->file_size;
}

// Estimates the file bytes that have really left, taking what still waits in the output buffer off
// bytes_sent. Each whole block waiting includes block_overhead bytes that are not file data. With
// blocks of 1024, an overhead of 20 and 3000 waiting, two blocks count, so 3000 - 40 = 2960 is
// subtracted. Less than one block waiting is ignored, and the result stops at 0.
uint32_t BytesSentLessWaiting(const TransferRecord* transfer, uint16_t waiting) {
  uint16_t block = transfer->block_length;
  if (waiting < block) return transfer->bytes_sent;
  int32_t queued;
  // A block length of 0 gets past the test above and must not reach the division.
  if (block == 0) {
    queued = int32_t(waiting) - transfer->block_overhead;
  } else {
    queued = int32_t(waiting) - int32_t(waiting / block) * transfer->block_overhead;
  }
  int64_t done = int64_t(transfer->bytes_sent) - queued;
  return done > 0 ? uint32_t(done) : 0;
}

uint32_t TransferBytesDone(TransferRecord* transfer) {
  uint16_t waiting = OutputUsed(transfer->port);
  return BytesSentLessWaiting(transfer, waiting);
}

uint32_t TransferBytesLeft(TransferRecord* transfer) {
  uint32_t done = TransferBytesDone(transfer);
  return done < transfer->file_size ? transfer->file_size - done : 0;
}
int32_t TransferElapsedTicks(TransferRecord* transfer) {
  return transfer->elapsed_ticks;
}
uint16_t TransferErrors(TransferRecord* transfer) {
  return transfer->total_errors;
}
uint32_t TransferStartOffset(TransferRecord* transfer) {
  return transfer->starting_offset;
}

// ---- Status calls ----
void CallStatus(TransferRecord* transfer, bool starting, bool ending) {
  uint16_t saved = CommStatus();
  uint16_t base = uint16_t(saved % kCommReported);
  if (base == kXferHeaderReceived || base == kXferWaiting) SetCommStatus(kCommOk);
  transfer->status_callback(transfer, starting, ending);
  SetCommStatus(saved);
}

// Begin and end calls nest: only the outermost pair reaches the callback, so a routine can bracket
// its own work inside a larger session without a second start or end being shown.
void StatusBegin(TransferRecord* transfer) {
  if (transfer->status_nesting == 0) CallStatus(transfer, true, false);
  ++transfer->status_nesting;
}

void StatusEnd(TransferRecord* transfer) {
  // An end without a begin is ignored, which keeps the count from wrapping below zero.
  if (transfer->status_nesting == 0) return;
  if (--transfer->status_nesting == 0) CallStatus(transfer, false, true);
}

// Calls back when the timer has run out or status_due forces it. The elapsed time advances only
// while a file is open, and the timer restarts after the callback, so time spent there does not
// shorten the next interval.
void StatusIfDue(TransferRecord* transfer, uint16_t interval) {
  if (!transfer->status_due && !TimerDone(transfer->status_timer)) return;
  transfer->status_due = false;
  if (transfer->file_open) transfer->elapsed_ticks = ElapsedTicks(transfer->elapsed_timer);
  CallStatus(transfer, false, false);
  StartTimer(&transfer->status_timer, interval);
}

void ResetTransferCounters(TransferRecord* transfer) {
  transfer->bytes_sent = 0;
  transfer->elapsed_ticks = 0;
  transfer->retry_count = 0;
  transfer->total_errors = 0;
  // Inside an open status bracket the file's size and remainder are kept for the callbacks still
  // to come.
  if (transfer->status_nesting == 0) {
    transfer->file_size = 0;
    transfer->bytes_remaining = 0;
  }
}

// ---- Files ----
bool NextFile(TransferRecord* transfer, ShortString* name) {
  SetCommStatus(kCommOk);
  if (transfer->file_mask.len == 0) {
    ReportError(transfer->port, kXferNoMask);
    return false;
  }
  uint16_t result;
  if (transfer->first_search) {
    transfer->first_search = false;
    char mask[kDosNameMax + 1];
    ToC(transfer->file_mask, mask);
    result = DosFindFirst(mask, kSearchAttributes, &transfer->search);
    if (result == kDosFileNotFound || result == kDosNoMoreFiles) {
      ReportError(transfer->port, kXferNoFile);
      return false;
    }
  } else {
    result = DosFindNext(&transfer->search);
  }
  if (result == kDosPathNotFound) {
    ReportError(transfer->port, kXferNoDirectory);
    return false;
  }
  if (result != kDosOk) return false;
  *name = WithBackslash(PathPart(transfer->file_mask));
  StrAppend(*name, transfer->search.name);
  StrTruncate(*name, kXferNameMax);
  return true;
}

void OpenInputFile(TransferRecord* transfer) {
  SetCommStatus(kCommOk);
  if (transfer->file_open) return;
  if (transfer->file_name.len == 0) {
    ReportError(transfer->port, kDosFileNotFound);
    return;
  }
  char name[kDosNameMax + 1];
  ToC(transfer->file_name, name);
  uint16_t handle = 0;
  uint16_t result = DosOpen(name, kTransferReadMode, &handle);
  if (result != kDosOk) {
    ReportError(transfer->port, result);
    return;
  }
  uint32_t size = 0;
  uint16_t time = 0, date = 0;
  // Seeking to the end yields the size. The file pointer stays there, which is harmless because
  // ReadBlock seeks before it reads.
  result = DosSeek(handle, 0, kSeekFromEnd, &size);
  if (result == kDosOk) result = DosGetFileTime(handle, &time, &date);
  if (result != kDosOk) {
    // file_open is not set yet, so nobody else would close this handle.
    DosClose(handle);
    ReportError(transfer->port, result);
    return;
  }
  transfer->file = handle;
  transfer->file_size = size;
  transfer->bytes_remaining = size;
  transfer->file_open = true;
  CallStatus(transfer, false, false);
  transfer->file_date = (uint32_t(date) << 16) | time;
  // Base and top equal means an empty window, so nothing buffered from the previous file is
  // reused.
  transfer->buffer_base = 0;
  transfer->buffer_top = 0;
  transfer->last_position = 0;
  transfer->end_seen = false;
}

// Returns true when the request reaches the end of the file, with length cut to the bytes really
// there; a read error also gives true, with length 0 and the error in the comm status. The buffer
// is a window from buffer_base up to buffer_top.
bool ReadBlock(TransferRecord* transfer, uint8_t* buffer, uint16_t* length) {
  SetCommStatus(kCommOk);
  TransferRecord* t = transfer;
  uint32_t position = t->position;
  // A jump past the window or back before the last read drops the buffered data: with the top at
  // position, keep becomes 0.
  if (position > t->buffer_top || position < t->last_position) t->buffer_top = position;
  if (position + *length > t->buffer_top) {
    // Keep what the buffer already holds from the position on, and fill the rest of the window
    // from the file.
    uint16_t keep = uint16_t(t->buffer_top - position);
    if (keep != 0) {
      FarCopy(t->buffer, FarAdvance(t->buffer, position - t->buffer_base), keep);
    }
    // If the window is 8192 bytes, starts at 0 and 1024 are wanted at 8000, the last 192 move to
    // the front, 8000 more are read from 8192, and the window then starts at 8000.
    uint16_t wanted = uint16_t(kXferBufferSize - keep);
    uint16_t got = 0;
    uint16_t result = DosSeek(t->file, int32_t(t->buffer_top), kSeekFromStart, nullptr);
    if (result == kDosOk) result = DosReadFar(t->file, FarAdvance(t->buffer, keep), wanted, &got);
    if (result != kDosOk) {
      ReportError(t->port, result);
      *length = 0;
      return true;
    }
    t->buffer_base = position;
    t->buffer_top = position + kXferBufferSize;
    // Only a short read reveals the end. A file that exactly fills the window therefore returns
    // false for its last full block, and the next call returns true with no bytes.
    if (got < wanted) {
      FarFill(FarAdvance(t->buffer, uint32_t(keep) + got), kEndOfFileFill, uint16_t(wanted - got));
      t->end_of_data = position + keep + got;
      t->end_seen = true;
    } else {
      t->end_seen = false;
    }
  }
  uint16_t count = *length;
  if (t->end_seen && position + count >= t->end_of_data) {
    count = position < t->end_of_data ? uint16_t(t->end_of_data - position) : 0;
  }
  if (count != 0) FarReadBlock(buffer, FarAdvance(t->buffer, position - t->buffer_base), count);
  t->last_position = position;
  if (t->end_seen && position + *length >= t->end_of_data) {
    *length = count;
    return true;
  }
  return false;
}

uint16_t CloseInputFile(TransferRecord* transfer) {
  uint16_t result = kDosOk;
  if (transfer->file_open) result = DosClose(transfer->file);
  // Cleared even if the close fails, so the handle is not closed twice.
  transfer->file_open = false;
  return result;
}

// Returns the CRC-32 register without the final inversion; a length of 0 means the whole file. It
// uses a handle and buffer of its own, so an open transfer file keeps its place. On failure it
// returns 0 and the status tells why.
uint32_t FileCrc32(TransferRecord* transfer, const ShortString& name, uint32_t length) {
  SetCommStatus(kCommOk);
  char path[kDosNameMax + 1];
  ToC(name, path);
  FarPtr block;
  if (!TryAllocFar(&block, kXferBufferSize)) {
    ReportError(transfer->port, kCommReported + kCommNoMemory);
    return 0;
  }
  uint16_t handle = 0;
  uint16_t result = DosOpen(path, kTransferReadMode, &handle);
  if (result != kDosOk) {
    ReleaseFarBlock(&block);
    ReportError(transfer->port, uint16_t(kCommReported + result));
    return 0;
  }
  uint32_t crc = 0xFFFFFFFFu;
  uint32_t left = length;
  uint8_t piece[256];
  for (;;) {
    uint16_t want = kXferBufferSize;
    if (length != 0 && left < want) want = uint16_t(left);
    // Reached once a given length is used up.
    if (want == 0) break;
    uint16_t got = 0;
    result = DosReadFar(handle, block, want, &got);
    if (result != kDosOk) break;
    for (uint16_t i = 0; i < got; i += sizeof(piece)) {
      uint16_t n = uint16_t(got - i < sizeof(piece) ? got - i : sizeof(piece));
      FarReadBlock(piece, FarAdvance(block, i), n);
      for (uint16_t k = 0; k < n; ++k) crc = Crc32Update(piece[k], crc);
    }
    if (length != 0) left -= got;
    if (got < want) break;
  }
  DosClose(handle);
  ReleaseFarBlock(&block);
  if (result != kDosOk) {
    ReportError(transfer->port, uint16_t(kCommReported + result));
    return 0;
  }
  return crc;
}

// ---- Texts and times ----
uint32_t UnixFileTime(uint32_t dos_date) {
  uint16_t date = uint16_t(dos_date >> 16);
  uint16_t time = uint16_t(dos_date & 0xFFFF);
  uint8_t day = uint8_t(date & 31);
  uint8_t month = uint8_t((date >> 5) & 15);
  uint16_t year = uint16_t(1980 + (date >> 9));
  if (!ValidDate(day, month, year)) return 0;
  int64_t days = int64_t(DateFromDMY(day, month, year)) - DateFromDMY(1, 1, 1970);
  int64_t seconds = days * kSecondsPerDay + (time >> 11) * 3600 + ((time >> 5) & 63) * 60 +
                    (time & 31) * 2 - int64_t(transfer_settings.time_zone_hours) * 3600;
  return seconds > 0 ? uint32_t(seconds) : 0;
}

// Twelve digits with leading zeros, filled from the right: 8 becomes 000000000010. Eleven digits
// hold any 32-bit value, so nothing is cut off.
ShortString OctalText(uint32_t value) {
  ShortString s;
  s.len = 12;
  for (int i = 11; i >= 0; --i) {
    s.chars[i] = char('0' + (value & 7));
    value >>= 3;
  }
  return s;
}

void TransferStart() {}
