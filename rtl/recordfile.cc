/*
 * Moves fixed-size records between a DOS file handle and near or far memory, turning record counts
 * into byte counts and back. The public functions delegate to a shared open, close or transfer
 * helper, or seek directly, and then call IoCheck. Assign must come first, since the mode it
 * stores is what lets Reset or Rewrite open the file, and only a successful open lets the other
 * operations through. Helpers record failures with IoSetError, and while an error is pending they
 * leave the file alone.
 */
#include "rtl/recordfile.h"

#include "platform/dos_services.h"

namespace {

// An unassigned record holds some other mode value, which is how the two errors "not assigned" and
// "not open" are told apart.
bool KnownMode(uint16_t mode) {
  return mode == kFileClosed || mode == kFileInOut;
}

// Only fills in the record and makes no DOS call, so a handle still open in f would be forgotten:
// close the file before assigning it again.
void SetName(RecordFile& f, const char* name, int length) {
  if (length > kFileNameMax) length = kFileNameMax;
  for (int i = 0; i < length; ++i) f.name[i] = name[i];
  f.name[length] = 0;
  f.mode = kFileClosed;
  f.handle = 0;
  f.record_size = 128;
}

// Gate for every operation on an open file. A pending error returns false without being replaced,
// so the first failure is the one reported.
bool ReadyForIo(RecordFile& f) {
  if (IoErrorPending()) return false;
  if (f.mode == kFileInOut) return true;
  IoSetError(KnownMode(f.mode) ? kIoNotOpen : kIoNotAssigned);
  return false;
}

void CloseFile(RecordFile& f) {
  uint16_t err = DosClose(f.handle);
  // Marked closed even when DosClose failed, so the old handle is not used again.
  f.mode = kFileClosed;
  IoSetError(err);
}

void OpenFile(RecordFile& f, uint16_t record_size, bool create) {
  if (IoErrorPending()) return;
  if (!KnownMode(f.mode)) {
    IoSetError(kIoNotAssigned);
    return;
  }
  // Reopening an open file closes it first; if that fails, the new open is not tried.
  if (f.mode != kFileClosed) {
    CloseFile(f);
    if (IoErrorPending()) return;
  }
  uint16_t handle = 0;
  uint16_t err = create ? DosCreate(f.name, 0, &handle) : DosOpen(f.name, file_mode, &handle);
  if (err) {
    IoSetError(err);
    return;
  }
  f.handle = handle;
  // A size of 0 becomes 1, because the transfer and position code divides by record_size.
  f.record_size = record_size ? record_size : 1;
  // Set only after DOS succeeded; a failed open leaves the file closed.
  f.mode = kFileInOut;
}

// Moves whole records between the file and far memory, in pieces that DOS can take.
void TransferFar(RecordFile& f, FarPtr buffer, uint16_t count, uint16_t* done, bool writing) {
  if (done) *done = 0;
  if (!ReadyForIo(f)) return;
  // Cannot overflow: 65535 records of 65535 bytes are 4294836225 bytes, which fits 32 bits.
  uint32_t total = uint32_t(count) * f.record_size;
  uint32_t moved = 0;
  // The largest piece that a normalised pointer can reach without wrapping.
  constexpr uint32_t kPiece = 0xFFF0;
  while (moved < total) {
    // For example, 1000 records of 128 bytes are 128000 bytes, moved as 65520 and then 62480.
    uint16_t want = uint16_t(total - moved > kPiece ? kPiece : total - moved);
    uint16_t got = 0;
    FarPtr at = FarAdvance(buffer, moved);
    uint16_t err =
        writing ? DosWriteFar(f.handle, at, want, &got) : DosReadFar(f.handle, at, want, &got);
    if (err) {
      IoSetError(err);
      return;
    }
    moved += got;
    // A short piece means the end of the file or a full disk, so asking for more is pointless.
    if (got < want) break;
  }
  // A partly moved record is not counted: 300 bytes with 128-byte records report 2.
  if (done) {
    *done = uint16_t(moved / f.record_size);
  } else if (moved < total) {
    IoSetError(writing ? kIoDiskWrite : kIoReadPastEof);
  }
}

// Same contract as TransferFar but with a single DOS call, so a request above 65535 bytes is
// refused before anything moves.
void TransferNear(RecordFile& f, void* buffer, uint16_t count, uint16_t* done, bool writing) {
  if (done) *done = 0;
  if (!ReadyForIo(f)) return;
  uint32_t total = uint32_t(count) * f.record_size;
  if (total > 0xFFFF) {
    IoSetError(writing ? kIoDiskWrite : kIoReadPastEof);
    return;
  }
  uint16_t got = 0;
  uint16_t err = writing ? DosWrite(f.handle, buffer, uint16_t(total), &got)
                         : DosRead(f.handle, buffer, uint16_t(total), &got);
  if (err) {
    IoSetError(err);
    return;
  }
  if (done) {
    *done = uint16_t(got / f.record_size);
  } else if (got < total) {
    IoSetError(writing ? kIoDiskWrite : kIoReadPastEof);
  }
}

}  // namespace

void Assign(RecordFile& file, const char* name) {
  int n = 0;
  while (n < kFileNameMax && name[n] != 0) ++n;
  SetName(file, name, n);
}

void Assign(RecordFile& file, const ShortString& name) {
  SetName(file, name.chars, name.len);
}

void Reset(RecordFile& file, uint16_t record_size) {
  OpenFile(file, record_size, false);
  // The return address is taken in each public function itself, so that it points into the
  // caller's code; inside a helper it would point into this file.
  IoCheck(__builtin_return_address(0));
}

void Rewrite(RecordFile& file, uint16_t record_size) {
  OpenFile(file, record_size, true);
  IoCheck(__builtin_return_address(0));
}

void Close(RecordFile& file) {
  if (ReadyForIo(file)) CloseFile(file);
  IoCheck(__builtin_return_address(0));
}

void ReadRecord(RecordFile& file, void* record) {
  TransferNear(file, record, 1, nullptr, false);
  IoCheck(__builtin_return_address(0));
}

void WriteRecord(RecordFile& file, const void* record) {
  // The cast only fits the shared signature; with writing set, the buffer goes to DosWrite alone.
  TransferNear(file, const_cast<void*>(record), 1, nullptr, true);
  IoCheck(__builtin_return_address(0));
}

void ReadRecordFar(RecordFile& file, FarPtr record) {
  TransferFar(file, record, 1, nullptr, false);
  IoCheck(__builtin_return_address(0));
}

void WriteRecordFar(RecordFile& file, FarPtr record) {
  TransferFar(file, record, 1, nullptr, true);
  IoCheck(__builtin_return_address(0));
}

void BlockRead(RecordFile& file, void* buffer, uint16_t count, uint16_t* done) {
  TransferNear(file, buffer, count, done, false);
  IoCheck(__builtin_return_address(0));
}

void BlockWrite(RecordFile& file, const void* buffer, uint16_t count, uint16_t* done) {
  TransferNear(file, const_cast<void*>(buffer), count, done, true);
  IoCheck(__builtin_return_address(0));
}

void BlockReadFar(RecordFile& file, FarPtr buffer, uint16_t count, uint16_t* done) {
  TransferFar(file, buffer, count, done, false);
  IoCheck(__builtin_return_address(0));
}

void BlockWriteFar(RecordFile& file, FarPtr buffer, uint16_t count, uint16_t* done) {
  TransferFar(file, buffer, count, done, true);
  IoCheck(__builtin_return_address(0));
}

void Seek(RecordFile& file, uint32_t index) {
  if (ReadyForIo(file)) {
    // Record 3 of 128-byte records starts at byte 384.
    IoSetError(DosSeek(file.handle, int32_t(index * file.record_size), kSeekFromStart, nullptr));
  }
  IoCheck(__builtin_return_address(0));
}

uint32_t FileSize(RecordFile& file) {
  uint32_t size = 0;
  if (ReadyForIo(file)) {
    // The size comes from seeking to the end, so the current position is saved first and restored
    // afterwards. If any of the three seeks fails, the result is 0.
    uint32_t here = 0;
    uint16_t err = DosSeek(file.handle, 0, kSeekFromCurrent, &here);
    if (!err) err = DosSeek(file.handle, 0, kSeekFromEnd, &size);
    if (!err) err = DosSeek(file.handle, int32_t(here), kSeekFromStart, nullptr);
    IoSetError(err);
    // An incomplete last record is left out: 1000 bytes with 128-byte records give 7.
    size = err ? 0 : size / file.record_size;
  }
  IoCheck(__builtin_return_address(0));
  return size;
}

uint32_t FilePos(RecordFile& file) {
  uint32_t pos = 0;
  if (ReadyForIo(file)) {
    // Seeking by 0 from the current position reports it without moving.
    uint16_t err = DosSeek(file.handle, 0, kSeekFromCurrent, &pos);
    IoSetError(err);
    pos = err ? 0 : pos / file.record_size;
  }
  IoCheck(__builtin_return_address(0));
  return pos;
}
