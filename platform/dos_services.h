// DOS services (INT 21h) as plain calls: every operation returns the DOS error code, 0 when it
// succeeded, and hands its results back through pointers.
//
// Buffers may be anywhere: near (data-segment) buffers are passed to DOS directly where the build
// can give their far address and bounced through the transfer buffer otherwise, in pieces of at
// most kTransferBufferSize bytes. Names are ASCIIZ texts of at most kDosNameMax characters; a
// longer name is cut. None of these may be called from an interrupt handler (they share the
// transfer buffer).
#pragma once

#include <stdint.h>

#include "platform/machine.h"

// DOS error codes that callers test for.
constexpr uint16_t kDosOk = 0;
constexpr uint16_t kDosInvalidFunction = 1;
constexpr uint16_t kDosFileNotFound = 2;
constexpr uint16_t kDosPathNotFound = 3;
constexpr uint16_t kDosTooManyOpenFiles = 4;
constexpr uint16_t kDosAccessDenied = 5;
constexpr uint16_t kDosInvalidHandle = 6;
constexpr uint16_t kDosNotEnoughMemory = 8;
constexpr uint16_t kDosInvalidBlock = 9;
constexpr uint16_t kDosNoMoreFiles = 18;
constexpr uint16_t kDosFileExists = 80;
// The critical-error handler answered "fail" (platform/critical_error.h).
constexpr uint16_t kDosFailOnCritical = 83;

// Open modes (INT 21h AH=3Dh, AL): access in bits 0-2, sharing in bits 4-6.
constexpr uint8_t kOpenRead = 0x00;
constexpr uint8_t kOpenWrite = 0x01;
constexpr uint8_t kOpenReadWrite = 0x02;
constexpr uint8_t kOpenAccessMask = 0x07;
constexpr uint8_t kShareCompatible = 0x00;
constexpr uint8_t kShareDenyAll = 0x10;
constexpr uint8_t kShareDenyWrite = 0x20;
constexpr uint8_t kShareDenyRead = 0x30;
constexpr uint8_t kShareDenyNone = 0x40;

// File attributes.
constexpr uint16_t kAttrReadOnly = 0x01;
constexpr uint16_t kAttrHidden = 0x02;
constexpr uint16_t kAttrSystem = 0x04;
constexpr uint16_t kAttrVolume = 0x08;
constexpr uint16_t kAttrDirectory = 0x10;
constexpr uint16_t kAttrArchive = 0x20;

// The longest name passed to DOS (a full path of DOS's 64-character directory limit plus drive,
// name and some slack).
constexpr uint16_t kDosNameMax = 127;

// Standard handles that every program inherits.
constexpr uint16_t kStdInput = 0;
constexpr uint16_t kStdOutput = 1;
constexpr uint16_t kStdError = 2;

// ---- Files ----
uint16_t DosOpen(const char* name, uint8_t mode, uint16_t* handle);
uint16_t DosCreate(const char* name, uint16_t attributes, uint16_t* handle);
// Fails with kDosFileExists when the file is already there (AH=5Bh).
uint16_t DosCreateNew(const char* name, uint16_t attributes, uint16_t* handle);
// `path` holds a directory that ends in a backslash (or is empty for the current directory);
// DOS makes up a name that does not exist yet, and the full name comes back in `path`, which
// must have room for 13 more characters (AH=5Ah, DOS 3 and later).
uint16_t DosCreateUnique(char* path, uint16_t capacity, uint16_t attributes, uint16_t* handle);
uint16_t DosClose(uint16_t handle);
// Reads or writes up to `count` bytes; *done gets the number moved (a short read is the end of
// the file, a short write a full disk, neither is an error here).
uint16_t DosRead(uint16_t handle, void* buffer, uint16_t count, uint16_t* done);
uint16_t DosWrite(uint16_t handle, const void* buffer, uint16_t count, uint16_t* done);
uint16_t DosReadFar(uint16_t handle, FarPtr buffer, uint16_t count, uint16_t* done);
uint16_t DosWriteFar(uint16_t handle, FarPtr buffer, uint16_t count, uint16_t* done);

constexpr uint8_t kSeekFromStart = 0;
constexpr uint8_t kSeekFromCurrent = 1;
constexpr uint8_t kSeekFromEnd = 2;
// Moves the file pointer; *position (may be null) gets the new position from the start.
uint16_t DosSeek(uint16_t handle, int32_t offset, uint8_t origin, uint32_t* position);

uint16_t DosDelete(const char* name);
uint16_t DosRename(const char* old_name, const char* new_name);
// The current drive (0 = A:) and a drive's current directory (1 = A:, 0 = the current drive),
// without drive and leading backslash (empty for the root), as AH=19h and AH=47h give them.
uint8_t DosCurrentDrive();
uint16_t DosCurrentDirectory(uint8_t drive, char* path, uint16_t capacity);
uint16_t DosChangeDirectory(const char* name);
uint16_t DosGetAttributes(const char* name, uint16_t* attributes);
uint16_t DosSetAttributes(const char* name, uint16_t attributes);
// Date and time of an open file in DOS's packed form (AX=5700h).
uint16_t DosGetFileTime(uint16_t handle, uint16_t* time, uint16_t* date);

// Device information word of a handle (AX=4400h): bit 7 set for a character device.
uint16_t DosHandleInfo(uint16_t handle, uint16_t* info);
// Whether the file or device behind a handle is on a network (AX=440Ah, DOS 3.1 and later).
uint16_t DosHandleIsRemote(uint16_t handle, bool* remote);
// Whether a drive (0 = current, 1 = A:, ...) is a network drive (AX=4409h, DOS 3.1 and later).
uint16_t DosDriveIsRemote(uint8_t drive, bool* remote);

// ---- Directory search ----
// The search state is kept in the record itself, so several searches may be open at once and
// nothing of it lives in DOS's transfer area between the calls.
struct DosSearch {
  uint8_t reserved[21];  // DOS's own continuation data
  uint8_t attributes;
  uint16_t time;
  uint16_t date;
  uint32_t size;
  char name[13];  // ASCIIZ, "NAME.EXT"
};
// Fails with kDosFileNotFound / kDosNoMoreFiles when nothing (more) matches.
uint16_t DosFindFirst(const char* pattern, uint16_t attributes, DosSearch* search);
uint16_t DosFindNext(DosSearch* search);

// ---- Clock ----
struct DosDate {
  uint16_t year;
  uint8_t month;        // 1-12
  uint8_t day;          // 1-31
  uint8_t day_of_week;  // 0 = Sunday
};
struct DosTime {
  uint8_t hour, minute, second, hundredths;
};
void DosGetDate(DosDate* date);
void DosGetTime(DosTime* time);

// ---- Process ----
// The DOS version as major * 256 + minor (5.0 gives 0500h).
uint16_t DosVersion();
// The program's environment block (PSP:2Ch).
uint16_t DosEnvironmentSegment();
// The value of an environment variable; the name is compared without regard to case. The value
// is cut to capacity - 1 characters and ended with a zero. False when there is no such variable.
bool DosGetEnv(const char* name, char* value, uint16_t capacity);
// Entry `index` (from 0, in DOS's order) of the environment as "NAME=value"; false past the end.
bool DosEnvEntry(uint16_t index, char* text, uint16_t capacity);
// Where entry `index` lies in the environment and its length in bytes (without its zero), however
// long it is; false past the end.
bool DosEnvEntryAt(uint16_t index, FarPtr* at, uint16_t* length);
// The most an environment block holds (DOS refuses a larger one at EXEC).
constexpr uint16_t kDosEnvironmentLimit = 0x8000;
// The full path under which the program was started (after the environment's strings, DOS 3
// and later); returns its length, 0 when DOS does not give one.
uint16_t DosProgramPath(char* path, uint16_t capacity);
// Runs a program (AX=4B00h) and waits for it. `tail` is the command tail without its length
// byte and CR (cut at 126 characters); `environment` 0 gives the child a copy of ours. The
// program must have given back the memory the child needs.
uint16_t DosExec(const char* program, const char* tail, uint16_t environment);
// How the last child ended (AH=4Dh): the kind in the high byte (0 normal, 1 Ctrl-C, 2 critical
// error, 3 resident), its exit code in the low byte.
uint16_t DosChildResult();

// ---- Memory blocks ----
// *largest (may be null) gets the largest block DOS could give when the request fails.
uint16_t DosAlloc(uint16_t paragraphs, uint16_t* segment, uint16_t* largest = nullptr);
uint16_t DosFreeBlock(uint16_t segment);
uint16_t DosResizeBlock(uint16_t segment, uint16_t paragraphs, uint16_t* largest = nullptr);
