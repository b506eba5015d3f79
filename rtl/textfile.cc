/*
 * Gives text files a buffer over DOS handles, with each file's open, transfer, flush and close
 * steps called through routine pointers held in its record. Opening sets the mode and calls the
 * open routine, which for DOS files ends in TextUseHandle; reads then go through Peek, which
 * refills an empty buffer, and writes through Put, which empties a full one. All files share one
 * pending error: while it is set, opens, reads and writes do nothing, until IoResult fetches it or
 * IoCheck ends the program. TextFileStart has to run first.
 */
#include "rtl/textfile.h"

#include "platform/critical_error.h"
#include "platform/dos_services.h"
#include "platform/rtl_support.h"
#include "rtl/system.h"

TextFile standard_output;
uint8_t file_mode;
bool io_checking;

namespace {

constexpr char kCtrlZ = 0x1A;
constexpr uint16_t kDeviceBit = 0x0080;
// Handles below this are the ones every program inherits; closing a file on one of them
// leaves the handle open.
constexpr uint16_t kFirstOwnHandle = 5;

// The first error since the last fetch, 0 for none; later errors do not replace it.
uint16_t io_result;

// Any other value marks a record that was never assigned, so its routine pointers must not be
// called.
bool KnownMode(uint16_t mode) {
  return mode == kFileClosed || mode == kFileInput || mode == kFileOutput || mode == kFileInOut;
}

// ---- DOS routines ----

uint16_t DosFill(TextFile& f) {
  uint16_t got = 0;
  uint16_t err = DosRead(f.handle, f.buffer, kTextBufferSize, &got);
  f.buffer_pos = 0;
  // An error leaves the buffer empty, so no stale bytes are read. No error and no bytes means the
  // end of the file.
  f.buffer_end = err ? 0 : got;
  return err;
}

uint16_t DosEmpty(TextFile& f) {
  uint16_t count = f.buffer_pos;
  // Reset before the write, so the bytes of a failed write are dropped and the buffer has room
  // again.
  f.buffer_pos = 0;
  if (count == 0) return 0;
  uint16_t done = 0;
  uint16_t err = DosWrite(f.handle, f.buffer, count, &done);
  if (err) return err;
  // DOS reports a full disk as a short count without an error.
  return done < count ? kIoDiskWrite : 0;
}

uint16_t DosCloseRoutine(TextFile& f) {
  if (f.handle < kFirstOwnHandle) return 0;
  return DosClose(f.handle);
}

// Append: the file's last 128 bytes may end in a Ctrl-Z, which would hide everything written
// after it; the file is cut at the first one found there.
uint16_t CutAtCtrlZ(TextFile& f) {
  uint32_t size = 0;
  uint16_t err = DosSeek(f.handle, 0, kSeekFromEnd, &size);
  if (err || size == 0) return err;
  // With a 128-byte buffer and a file of 300 bytes, start is 172; a Ctrl-Z found at i = 100 cuts
  // the file to 272 bytes.
  uint32_t start = size > kTextBufferSize ? size - kTextBufferSize : 0;
  err = DosSeek(f.handle, int32_t(start), kSeekFromStart, nullptr);
  if (err) return err;
  uint16_t got = 0;
  err = DosRead(f.handle, f.buffer, kTextBufferSize, &got);
  if (err) return err;
  for (uint16_t i = 0; i < got; ++i) {
    if (f.buffer[i] != uint8_t(kCtrlZ)) continue;
    err = DosSeek(f.handle, int32_t(start + i), kSeekFromStart, nullptr);
    if (err) return err;
    uint16_t done;
    // A DOS write of zero bytes cuts the file at the current position.
    return DosWrite(f.handle, f.buffer, 0, &done);
  }
  // Nothing to cut: the read has left the DOS position at the end of the file, where appending
  // goes on.
  return 0;
}

uint16_t DosOpenRoutine(TextFile& f) {
  uint16_t handle = 0;
  uint16_t err = 0;
  if (f.name[0] == 0) {
    handle = f.mode == kFileInput ? kStdInput : kStdOutput;
  } else if (f.mode == kFileInput) {
    err = DosOpen(f.name, uint8_t((file_mode & ~kOpenAccessMask) | kOpenRead), &handle);
  } else if (f.mode == kFileOutput) {
    err = DosCreate(f.name, 0, &handle);
  } else {
    // Read access is needed as well, because CutAtCtrlZ reads the tail of the file.
    err = DosOpen(f.name, uint8_t((file_mode & ~kOpenAccessMask) | kOpenReadWrite), &handle);
  }
  if (err) return err;
  if (f.mode == kFileInOut) {
    // Stored early, since CutAtCtrlZ and DosCloseRoutine work on f.handle.
    f.handle = handle;
    if (f.name[0] != 0) err = CutAtCtrlZ(f);
    if (err) {
      DosCloseRoutine(f);
      return err;
    }
    // From here on an appended file is an ordinary output file. This must come before
    // TextUseHandle, which looks at the mode to decide on flushing.
    f.mode = kFileOutput;
  }
  TextUseHandle(f, handle);
  return 0;
}

// ---- Common steps ----

void SetName(TextFile& f, const char* name, int length) {
  if (length > kFileNameMax) length = kFileNameMax;
  for (int i = 0; i < length; ++i) f.name[i] = name[i];
  f.name[length] = 0;
  f.mode = kFileClosed;
  f.handle = 0;
  f.buffer_pos = f.buffer_end = 0;
  // Each assignment puts the DOS routines back, whatever routines the record held before.
  f.open_routine = DosOpenRoutine;
  f.inout_routine = DosFill;
  f.flush_routine = nullptr;
  f.close_routine = DosCloseRoutine;
}

// The handle is closed even when writing the last bytes fails; the write error is then the one
// reported.
void CloseFile(TextFile& f) {
  uint16_t err = 0;
  if (f.mode == kFileOutput) err = f.inout_routine(f);
  uint16_t close_err = f.close_routine(f);
  f.mode = kFileClosed;
  f.buffer_pos = f.buffer_end = 0;
  IoSetError(err ? err : close_err);
}

// Callers make sure that no error is pending, so an error seen after CloseFile comes from closing
// the old file, and the new one is not opened.
void OpenFile(TextFile& f, uint16_t mode) {
  if (!KnownMode(f.mode)) {
    IoSetError(kIoNotAssigned);
    return;
  }
  if (f.mode != kFileClosed) {
    CloseFile(f);
    if (io_result) return;
  }
  // Set before the call, because the open routine chooses the access by it.
  f.mode = mode;
  f.buffer_pos = f.buffer_end = 0;
  uint16_t err = f.open_routine(f);
  if (err) {
    f.mode = kFileClosed;
    IoSetError(err);
  }
}

// Whether the file may be read now; records the error when not.
bool ReadyForInput(TextFile& f) {
  if (io_result) return false;
  if (f.mode == kFileInput) return true;
  IoSetError(KnownMode(f.mode) ? kIoNotInput : kIoNotAssigned);
  return false;
}

// The counterpart for writing; a closed file gives kIoNotOutput.
bool ReadyForOutput(TextFile& f) {
  if (io_result) return false;
  if (f.mode == kFileOutput) return true;
  IoSetError(KnownMode(f.mode) ? kIoNotOutput : kIoNotAssigned);
  return false;
}

// The next byte of an input file without taking it; false at the end (physical or Ctrl-Z)
// and after a read error.
bool Peek(TextFile& f, char* c) {
  if (f.buffer_pos >= f.buffer_end) {
    uint16_t err = f.inout_routine(f);
    if (err) {
      IoSetError(err);
      return false;
    }
    if (f.buffer_pos >= f.buffer_end) return false;
  }
  *c = char(f.buffer[f.buffer_pos]);
  // The Ctrl-Z is not taken, so every later read stops at it too.
  return *c != kCtrlZ;
}

// Relies on at least one free byte at entry, which holds because a full buffer is emptied at once.
// With 128 bytes and buffer_pos 126, five bytes fill the buffer with two, send it, and leave
// three. The transfer routine must therefore reset buffer_pos; after an error the remaining bytes
// are dropped.
void Put(TextFile& f, const char* bytes, uint16_t count) {
  for (uint16_t i = 0; i < count; ++i) {
    f.buffer[f.buffer_pos++] = uint8_t(bytes[i]);
    if (f.buffer_pos == kTextBufferSize) {
      uint16_t err = f.inout_routine(f);
      if (err) {
        IoSetError(err);
        return;
      }
    }
  }
}

// Without a flush routine the bytes wait until the buffer fills or the file is flushed or closed.
void EndWrite(TextFile& f) {
  if (io_result || !f.flush_routine) return;
  IoSetError(f.flush_routine(f));
}

void WriteAndEnd(TextFile& f, const char* bytes, uint16_t count, bool line_end) {
  if (!ReadyForOutput(f)) return;
  Put(f, bytes, count);
  if (line_end && !io_result) Put(f, "\r\n", 2);
  EndWrite(f);
}

uint16_t CLength(const char* text) {
  uint16_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

}  // namespace

uint16_t IoResult() {
  uint16_t r = io_result;
  io_result = 0;
  return r;
}

// A code of 0 leaves the state as it is, so results can be passed in unchecked.
void IoSetError(uint16_t code) {
  // The run time's handler answered "fail" to the critical error that made this call fail: what
  // the device reported says more than DOS's error. The record is taken even when an earlier
  // error is pending, so that it cannot stand for a later call.
  if (code == kDosFailOnCritical) {
    int critical = TakeCriticalErrorCode();
    if (critical >= 0) code = uint16_t(kIoCritical + critical);
  }
  if (io_result == 0) io_result = code;
}

bool IoErrorPending() {
  return io_result != 0;
}

// Each public routine calls this itself with its own return address, so the run-time error names
// the place in the program that asked for the I/O.
void IoCheck(const void* return_address) {
  if (io_result == 0 || !io_checking) return;
  uint16_t code = io_result;
  // Cleared first, since exit routines run next and their own file operations would otherwise be
  // skipped.
  io_result = 0;
  RunErrorAt(code, CodeAddressOf(return_address));
}

// The mode must already be kFileInput or kFileOutput, as the routines are chosen by it.
void TextUseHandle(TextFile& f, uint16_t handle) {
  f.handle = handle;
  f.buffer_pos = f.buffer_end = 0;
  f.inout_routine = f.mode == kFileInput ? DosFill : DosEmpty;
  f.close_routine = DosCloseRoutine;
  f.flush_routine = nullptr;
  uint16_t info = 0;
  // Output to a character device such as the screen goes out after each write; output to a disk
  // file stays buffered.
  if (f.mode == kFileOutput && DosHandleInfo(handle, &info) == 0 && (info & kDeviceBit)) {
    f.flush_routine = DosEmpty;
  }
}

void TextFileStart() {
  io_result = 0;
  io_checking = true;
  file_mode = kOpenReadWrite | kShareCompatible;
  SetName(standard_output, "", 0);
  standard_output.mode = kFileOutput;
  TextUseHandle(standard_output, kStdOutput);
}

void Assign(TextFile& file, const char* name) {
  int n = 0;
  while (n < kFileNameMax && name[n] != 0) ++n;
  SetName(file, name, n);
}

void Assign(TextFile& file, const ShortString& name) {
  SetName(file, name.chars, name.len);
}

void Reset(TextFile& file) {
  if (!io_result) OpenFile(file, kFileInput);
  IoCheck(__builtin_return_address(0));
}

void Rewrite(TextFile& file) {
  if (!io_result) OpenFile(file, kFileOutput);
  IoCheck(__builtin_return_address(0));
}

void Append(TextFile& file) {
  // kFileInOut only lasts while opening: the open routine has to change it to kFileOutput, or
  // later writes are refused.
  if (!io_result) OpenFile(file, kFileInOut);
  IoCheck(__builtin_return_address(0));
}

void Close(TextFile& file) {
  if (!io_result) {
    if (!KnownMode(file.mode)) {
      IoSetError(kIoNotAssigned);
    } else if (file.mode == kFileClosed) {
      IoSetError(kIoNotOpen);
    } else {
      CloseFile(file);
    }
  }
  IoCheck(__builtin_return_address(0));
}

// A pending error or a file not open for input also counts as the end, so a reading loop stops.
bool Eof(TextFile& file) {
  char c;
  bool end = !ReadyForInput(file) || !Peek(file, &c);
  IoCheck(__builtin_return_address(0));
  return end;
}

bool Eoln(TextFile& file) {
  char c;
  bool end = !ReadyForInput(file) || !Peek(file, &c) || c == '\r' || c == '\n';
  IoCheck(__builtin_return_address(0));
  return end;
}

char PeekChar(TextFile& file) {
  char c = kCtrlZ;
  if (ReadyForInput(file) && !Peek(file, &c)) c = kCtrlZ;
  IoCheck(__builtin_return_address(0));
  return c;
}

char ReadChar(TextFile& file) {
  char c = kCtrlZ;
  if (ReadyForInput(file)) {
    if (Peek(file, &c)) {
      ++file.buffer_pos;
    } else {
      c = kCtrlZ;
    }
  }
  IoCheck(__builtin_return_address(0));
  return c;
}

// A line ends at CR LF, a lone CR or a lone LF. Characters past 255 are taken from the file but
// lost.
void ReadLine(TextFile& file, ShortString& line) {
  line.len = 0;
  if (ReadyForInput(file)) {
    char c;
    while (Peek(file, &c)) {
      ++file.buffer_pos;
      if (c == '\n') break;
      if (c == '\r') {
        // Peek again, since the LF may only arrive with the next buffer.
        if (Peek(file, &c) && c == '\n') ++file.buffer_pos;
        break;
      }
      StrAppendChar(line, c);
    }
  }
  IoCheck(__builtin_return_address(0));
}

// The stopping character stays in the file for the caller to take, and dst gets no closing zero.
// From "ab,c" with stop ',' it stores "ab", returns 2 and leaves the comma next.
uint16_t ReadTextUntil(TextFile& file, char* dst, uint16_t max, char stop, char other_stop) {
  uint16_t n = 0;
  if (ReadyForInput(file)) {
    while (n < max) {
      char c;
      // Peek only to refill: within the buffer the bytes are taken straight from it.
      if (file.buffer_pos >= file.buffer_end && !Peek(file, &c)) break;
      c = char(file.buffer[file.buffer_pos]);
      // Ctrl-Z is tested here because bytes already in the buffer bypass Peek.
      if (c == kCtrlZ || c == stop || c == other_stop) break;
      ++file.buffer_pos;
      dst[n++] = c;
    }
  }
  IoCheck(__builtin_return_address(0));
  return n;
}

void WriteChar(TextFile& file, char c) {
  WriteAndEnd(file, &c, 1, false);
  IoCheck(__builtin_return_address(0));
}

void WriteText(TextFile& file, const ShortString& text) {
  WriteAndEnd(file, text.chars, text.len, false);
  IoCheck(__builtin_return_address(0));
}

void WriteText(TextFile& file, const char* text) {
  WriteAndEnd(file, text, CLength(text), false);
  IoCheck(__builtin_return_address(0));
}

void WriteBytes(TextFile& file, const char* bytes, uint16_t count) {
  WriteAndEnd(file, bytes, count, false);
  IoCheck(__builtin_return_address(0));
}

void WriteLine(TextFile& file) {
  WriteAndEnd(file, "", 0, true);
  IoCheck(__builtin_return_address(0));
}

void WriteLine(TextFile& file, const ShortString& text) {
  WriteAndEnd(file, text.chars, text.len, true);
  IoCheck(__builtin_return_address(0));
}

void WriteLine(TextFile& file, const char* text) {
  WriteAndEnd(file, text, CLength(text), true);
  IoCheck(__builtin_return_address(0));
}

void Flush(TextFile& file) {
  if (ReadyForOutput(file)) IoSetError(file.inout_routine(file));
  IoCheck(__builtin_return_address(0));
}

// Called while the program is ending, so the result is dropped: reporting it would start another
// run-time error. It also works with an error pending.
void FlushQuietly(TextFile& file) {
  if (file.mode == kFileOutput && file.buffer_pos > 0) file.inout_routine(file);
}
