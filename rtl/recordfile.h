// Files of fixed-size records, read and written straight between DOS and the caller's buffer
// (a near object, or far memory for records too big for the data segment). Positions and sizes
// count records. I/O errors follow the rules of textfile.h (io_checking, IoResult); reading
// less than a whole record is error 100, a write that does not fit error 101, any operation on
// a file that is not open error 103.
#pragma once

#include <stdint.h>

#include "platform/machine.h"
#include "rtl/shortstring.h"
#include "rtl/textfile.h"

struct RecordFile {
  uint16_t mode;  // kFileClosed or kFileInOut; anything else: not assigned
  uint16_t handle;
  uint16_t record_size;
  char name[kFileNameMax + 1];  // ASCIIZ
};

void Assign(RecordFile& file, const char* name);
void Assign(RecordFile& file, const ShortString& name);
// Opens an existing file with the DOS open mode file_mode (textfile.h).
void Reset(RecordFile& file, uint16_t record_size = 128);
// Creates the file (or empties an existing one), open for reading and writing.
void Rewrite(RecordFile& file, uint16_t record_size = 128);
void Close(RecordFile& file);

// One record.
void ReadRecord(RecordFile& file, void* record);
void WriteRecord(RecordFile& file, const void* record);
void ReadRecordFar(RecordFile& file, FarPtr record);
void WriteRecordFar(RecordFile& file, FarPtr record);
// `count` records; with `done` given, *done gets the number of whole records moved and a short
// transfer is no error (the end of the file, a full disk). A near block must fit in 64 KB.
void BlockRead(RecordFile& file, void* buffer, uint16_t count, uint16_t* done = nullptr);
void BlockWrite(RecordFile& file, const void* buffer, uint16_t count, uint16_t* done = nullptr);
void BlockReadFar(RecordFile& file, FarPtr buffer, uint16_t count, uint16_t* done = nullptr);
void BlockWriteFar(RecordFile& file, FarPtr buffer, uint16_t count, uint16_t* done = nullptr);

// Moves to record `index` (0 = the first; past the end is allowed, a write there extends).
void Seek(RecordFile& file, uint32_t index);
// Whole records in the file, and the current record position.
uint32_t FileSize(RecordFile& file);
uint32_t FilePos(RecordFile& file);
