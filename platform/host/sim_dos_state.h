// State and helpers that the units of the simulated DOS share (platform/host/sim_dos*.cc): the
// memory layout, DOS error codes, the system file table and the process values.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "platform/host/sim.h"

namespace sim_dos {

// Fixes the segment layout of the simulated memory and keeps the state that DOS services share
// between calls in one Dos object, reached through dos(). Services take their arguments from
// Registers, reach memory through Lin with Mem, Get16 and Put16, and finish with Ok or Fail, which
// report through the carry flag. Memory headers and PSPs live in simulated memory, while the
// fields of Dos are held on the host side.
constexpr uint16_t kDosSegment = 0x0070;
constexpr uint16_t kListOfLists = 0x0026;
constexpr uint16_t kFirstMcb = 0x0600;
constexpr uint16_t kShellPsp = kFirstMcb + 1;
constexpr uint16_t kPsp = 0x0800;
// The PSP takes 256 bytes, 10h paragraphs, so code starts at 810h.
constexpr uint16_t kCodeSegment = kPsp + 0x10;
constexpr uint16_t kTransferSegment = kPsp + 0x30;
constexpr uint16_t kMemoryTop = 0xA000;
// The table fills PSP offsets 18h to 2Bh, right up to the environment word at 2Ch; a larger one
// would run into it.
constexpr int kHandles = 20;
constexpr int kSystemFiles = 40;
constexpr size_t kMaxSearches = 512;

// DOS error codes.
constexpr uint16_t kErrFunction = 1;
constexpr uint16_t kErrFileNotFound = 2;
constexpr uint16_t kErrPathNotFound = 3;
constexpr uint16_t kErrTooManyFiles = 4;
constexpr uint16_t kErrAccessDenied = 5;
constexpr uint16_t kErrBadHandle = 6;
constexpr uint16_t kErrMcbDestroyed = 7;
constexpr uint16_t kErrNoMemory = 8;
constexpr uint16_t kErrBadBlock = 9;
constexpr uint16_t kErrAccessCode = 12;
constexpr uint16_t kErrBadDrive = 15;
constexpr uint16_t kErrCurrentDir = 16;
constexpr uint16_t kErrNoMoreFiles = 18;
constexpr uint16_t kErrNotReady = 21;
constexpr uint16_t kErrSeek = 25;
constexpr uint16_t kErrSharing = 32;
constexpr uint16_t kErrFileExists = 80;
constexpr uint16_t kErrFailOnCritical = 83;

enum FileKind { kNone, kFile, kCon, kNul, kAux, kPrn };

struct SystemFile {
  int refs = 0;
  FileKind kind = kNone;
  int fd = -1;
  std::string host_path;
  dev_t dev = 0;
  ino_t ino = 0;
  uint8_t access = 0;  // 0 read, 1 write, 2 both
  uint8_t share = 0;   // 0 compatibility, 1 deny both, 2 deny write, 3 deny read, 4 deny none
  bool written = false;
  bool time_set = false;
};

struct DirEntry {
  std::string dos_name;  // NAME.EXT
  std::string host_name;
  bool is_dir;
  uint8_t attr;
  uint16_t time, date;
  uint32_t size;
};

struct Search {
  std::vector<DirEntry> entries;
  size_t next;
};

struct Resolved {
  uint16_t error = 0;
  std::vector<std::string> components;  // DOS names from the root
  std::string host;                     // host path of the last component
  std::string parent_host;
  bool exists = false;
  bool is_dir = false;
  FileKind device = kNone;
};

struct Dos {
  std::string root;
  std::vector<std::string> cwd;  // DOS names from the root
  SystemFile files[kSystemFiles];
  // Allocate stamps this value as the owner of the blocks it hands out.
  uint16_t current_psp = kPsp;
  // Starts at offset 80h of the PSP, over the command tail, so a transfer there overwrites the
  // tail.
  FarPtr dta = MakeFar(kPsp, 0x80);
  std::string output;
  std::string con_line;
  int pending_scan = -1;
  bool break_check = false;
  // Allocate uses only the low two bits: 0 first fit, 1 best fit, 2 last fit.
  uint16_t strategy = 0;
  uint16_t last_error = 0;
  uint16_t return_code = 0;
  std::map<uint32_t, Search> searches;
  uint32_t next_search = 1;
  uint32_t unique_counter = 0;
  uint64_t disk_write_limit = 0;
  uint64_t disk_written = 0;
  bool drive_b_not_ready = false;
  bool drive_c_remote = false;
  std::string cdrom_directory;
  std::string full_directory;
  std::vector<SimExecRequest> exec_requests;
  SimChildProgram child = nullptr;
  void* child_context = nullptr;
};

// Created on first use and never deleted, so it stays usable while static objects are destroyed at
// exit.
inline Dos& dos() {
  static Dos* d = new Dos;
  return *d;
}

inline uint8_t* Mem() {
  return SimMemory();
}
// Does not wrap at 1 MB: FFFFh:FFFFh gives 10FFEFh.
inline uint32_t Lin(uint16_t seg, uint16_t off) {
  return (uint32_t(seg) << 4) + off;
}
inline uint16_t Get16(uint32_t a) {
  return SimPeek16(a);
}
inline void Put16(uint32_t a, uint16_t v) {
  SimPoke16(a, v);
}

inline void SetCarry(Registers* r, bool on) {
  r->flags = uint16_t(on ? (r->flags | kFlagCarry) : (r->flags & ~kFlagCarry));
}
inline void SetZero(Registers* r, bool on) {
  r->flags = uint16_t(on ? (r->flags | kFlagZero) : (r->flags & ~kFlagZero));
}
inline void SetAl(Registers* r, uint8_t v) {
  r->ax = uint16_t((r->ax & 0xFF00) | v);
}
inline uint8_t Al(const Registers* r) {
  return LowByte(r->ax);
}

// Only AX and the carry flag change, so a value left in another register, such as BX in Allocate,
// survives the failure.
inline void Fail(Registers* r, uint16_t error) {
  dos().last_error = error;
  r->ax = error;
  SetCarry(r, true);
}
// Leaves AX and last_error as they were, so a service sets its results itself.
inline void Ok(Registers* r) {
  SetCarry(r, false);
}

// Only ASCII letters change, whatever the locale.
inline std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return s;
}

}  // namespace sim_dos
