// Text files: line-oriented reading and writing through a 128-byte buffer in the file record,
// and the I/O error rules that all files of the run time share.
//
// A file record is prepared with Assign (name copied, DOS routines in place) and opened with
// Reset (reading), Rewrite (a new, empty file) or Append (writing at the end). How a file is
// opened is a routine in the record: Assign puts in the DOS one, a unit may replace it after
// Assign (a shared open, the console device). Reading ends at the physical end of the file or
// at the first Ctrl-Z (1Ah), whatever follows it.
//
// I/O errors: with io_checking on (the default) a failing operation is a run-time error with
// the DOS error code or one of the kIo* codes below, reported at the caller's address. A DOS
// call that failed on a critical error (the run time's INT 24h handler answered "fail") is error
// kIoCritical + the critical error's code: 150 write-protected, 152 drive not ready, ... 162
// general failure. With it
// off the code is kept for IoResult(), and every file operation does nothing (reads give
// nothing, Eof is true) until IoResult() has been called.
#pragma once

#include <stdint.h>

#include "rtl/shortstring.h"

constexpr uint16_t kIoReadPastEof = 100;  // also: a disk read gave less than a whole record
constexpr uint16_t kIoDiskWrite = 101;    // a write did not fit on the disk
constexpr uint16_t kIoNotAssigned = 102;
constexpr uint16_t kIoNotOpen = 103;
constexpr uint16_t kIoNotInput = 104;
constexpr uint16_t kIoNotOutput = 105;
constexpr uint16_t kIoCritical = 150;

// File record modes; any other value is a record that Assign never saw.
constexpr uint16_t kFileClosed = 0xF1C0;
constexpr uint16_t kFileInput = 0xF1C1;
constexpr uint16_t kFileOutput = 0xF1C2;
constexpr uint16_t kFileInOut = 0xF1C3;  // record files; for text files: Append while opening

constexpr int kFileNameMax = 79;
constexpr int kTextBufferSize = 128;

struct TextFile;
// A device routine of a text file: returns 0 or an error code (DOS or kIo*).
typedef uint16_t (*TextFileRoutine)(TextFile& file);

struct TextFile {
  uint16_t mode;
  uint16_t handle;
  uint16_t buffer_pos;  // next byte to read or free byte to write
  uint16_t buffer_end;  // end of the bytes read into the buffer
  // Opens the file named in `name` for `mode` (kFileInput for Reset, kFileOutput for Rewrite,
  // kFileInOut for Append, which must leave the file in kFileOutput) and sets the routines
  // below; the DOS one gets its handle and then calls TextUseHandle.
  TextFileRoutine open_routine;
  // Input: refills the buffer (buffer_pos = 0, buffer_end = bytes, 0 at the end). Output:
  // writes buffer[0, buffer_pos) out and empties it.
  TextFileRoutine inout_routine;
  // Called after every write operation (null: the buffer goes out only when full or closed).
  TextFileRoutine flush_routine;
  TextFileRoutine close_routine;
  char name[kFileNameMax + 1];  // ASCIIZ; empty = standard input / standard output
  uint8_t buffer[kTextBufferSize];
};

// The run time's standard output: DOS handle 1 at start, the console once it has started.
extern TextFile standard_output;
// DOS open mode for Reset of files (access bits and sharing bits; text files opened for reading
// use only its sharing bits, with read access). 2 (read/write, compatibility) at start.
extern uint8_t file_mode;
extern bool io_checking;

// The pending I/O error, cleared by the call (0 when there is none).
uint16_t IoResult();

void Assign(TextFile& file, const char* name);
void Assign(TextFile& file, const ShortString& name);
void Reset(TextFile& file);
void Rewrite(TextFile& file);
void Append(TextFile& file);
void Close(TextFile& file);

// True at the physical end or at a Ctrl-Z.
bool Eof(TextFile& file);
// True at the end of a line (next character CR or LF) or of the file.
bool Eoln(TextFile& file);
// The next character without taking it, Ctrl-Z (1Ah) at the end.
char PeekChar(TextFile& file);
// Takes the next character, whatever it is; Ctrl-Z (1Ah) at the end (which stays the end).
char ReadChar(TextFile& file);
// Reads up to the end of the line (LF, CR LF or a lone CR) and takes the line end too. A line
// longer than 255 characters gives its first 255; the rest of it is skipped. At the end of the
// file the line is empty.
void ReadLine(TextFile& file, ShortString& line);
// Takes up to `max` characters into `dst`, stopping before the first `stop` or `other_stop`
// character and at the end of the file; returns how many it took. For readers of long lines.
uint16_t ReadTextUntil(TextFile& file, char* dst, uint16_t max, char stop, char other_stop);

void WriteChar(TextFile& file, char c);
void WriteText(TextFile& file, const ShortString& text);
void WriteText(TextFile& file, const char* text);
void WriteBytes(TextFile& file, const char* bytes, uint16_t count);
// The text followed by CR LF (none: just CR LF).
void WriteLine(TextFile& file);
void WriteLine(TextFile& file, const ShortString& text);
void WriteLine(TextFile& file, const char* text);
// Writes out what the buffer holds.
void Flush(TextFile& file);

// ---- For file units and device routines ----
// Attaches an open DOS handle to a file being opened: reading and writing then go through DOS
// with the record's buffer, and writes to a character device go out at once.
void TextUseHandle(TextFile& file, uint16_t handle);
// Writes out an output file's buffer and ignores any error (for the end of the program).
void FlushQuietly(TextFile& file);
// Records an I/O error unless one is pending already.
void IoSetError(uint16_t code);
// Whether an error is pending (operations then do nothing).
bool IoErrorPending();
// Ends a file operation: with io_checking on, a pending error becomes a run-time error at the
// code address that `return_address` (__builtin_return_address(0) of the public operation,
// which must call this from its own code segment) stands for.
void IoCheck(const void* return_address);

// The unit's start-up step: no error pending, checking on, file_mode 2, standard output on
// DOS handle 1.
void TextFileStart();
