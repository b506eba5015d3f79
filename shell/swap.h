// The memory swap: writes almost all of the door's memory out to expanded memory, extended
// memory or a swap file, gives it back to DOS, runs a program through the resident stub
// (platform/resident_stub.h) and reads everything back.
//
// The swap stream, the same in all three targets: the paragraphs of the door's PSP block behind
// the 88 resident ones, then for every other block the door owns (its environment block unless
// that stays) a 16-byte descriptor (MCB segment, size, offset of the data from the MCB, number
// of paragraphs, blocks that follow; zero-filled) and its paragraphs from its MCB on.
#pragma once

#include <stdint.h>

#include "platform/machine.h"
#include "rtl/shortstring.h"

// Swap method flags.
constexpr uint16_t kSwapEms = 0x0001;
constexpr uint16_t kSwapXms = 0x0002;
constexpr uint16_t kSwapFile = 0x0004;
constexpr uint16_t kSwapUniqueName = 0x0080;
constexpr uint16_t kSwapNoNetworkPrealloc = 0x0200;
constexpr uint16_t kSwapKeepEnvironment = 0x4000;

// PrepareSwap results besides the method chosen (1, 2, 4: the flag of its target).
constexpr int kNoSwapTarget = -1;
constexpr int kStubInsideResident = -2;

// SwapAndExec modes.
constexpr int kExecSwap = 1;
constexpr int kExecPlain = 0;
constexpr int kExecChain = -1;

// Result codes shared with the launcher.
constexpr uint16_t kResultNoSwapTarget = 0x0101;
constexpr uint16_t kResultStubInside = 0x0102;
constexpr uint16_t kResultExecFailed = 0x0300;  // + the DOS error
constexpr uint16_t kResultBadTarget = 0x0500;
constexpr uint16_t kResultChainDamaged = 0x0501;
constexpr uint16_t kResultWriteFailed = 0x0502;
// An interrupt vector still points into the memory that would be given away: refused rather
// than leaving a vector that DOS or the BIOS would follow into the child's memory.
constexpr uint16_t kResultVectorInside = 0x0503;
constexpr uint16_t kResultRedirectOpen = 0x0600;  // + the DOS error

// The directories a swap file may go to: TMP, TEMP, ".\" and "\" in this order, each that is a
// directory and not read-only, as a full path ending in a backslash, each directory once. A
// directory may pass and still take no file (a CD-ROM carries no read-only attribute, a disk
// may be full): the swap tries them in turn.
constexpr int kSwapDirectoryCandidates = 4;
struct SwapDirectories {
  ShortString path[kSwapDirectoryCandidates];
  int count;
};
void FindSwapDirectories(SwapDirectories* out);
// The first of them; false when there is none.
bool FindSwapDirectory(ShortString& path);

// Chooses and sets up the target among the allowed ones (EMS, then XMS, then a swap file in
// the first of the directories from `first` on in which one can be created and preallocated),
// for the door's memory as it is now. Returns the method (1, 2, 4), kNoSwapTarget or
// kStubInsideResident.
int PrepareSwapFrom(uint16_t methods, const SwapDirectories& dirs, int first);
// The same with the one directory `swap_dir` (empty: none).
int PrepareSwap(uint16_t methods, const ShortString& swap_dir);
// The index in the list of the directory that took the swap file.
int SwapDirectoryUsed();
// The swap file's name once PrepareSwap has created it.
const char* SwapFileName();

// Redirections of standard input, output and error (empty names: not redirected).
struct Redirections {
  ShortString name[3];
  bool append[3];
};

// Runs `program` with the command tail `tail` (at most 126 characters): swapped out (mode > 0,
// to the target PrepareSwap chose), started in place with nothing freed (0), or in place of the
// door (negative: the door's memory is freed unsaved and the process ends with the program's
// exit code). `environment` is the environment block for the program (its size in bytes), or
// a null pointer for a copy of the door's. Returns how the program ended (high byte) and its
// exit code (low byte), or a result code.
uint16_t SwapAndExec(int mode, const ShortString& program, const ShortString& tail,
                     uint16_t environment_bytes, FarPtr environment,
                     const Redirections* redirections);

// Releases the target that PrepareSwap set up when the program is not run after all.
void ReleaseSwapTarget();

// The unit's start-up step.
void SwapStart();
