// The simulated DOS. What programs may inspect directly is kept where DOS keeps it: the memory
// control blocks, the PSP with its handle table (handles index the system file table through
// PSP:34h, so a program that swaps or enlarges the table sees the effect), the environment block
// with the program path, the DTA with the find-first state and the list of lists. The system
// file table itself and the open host files stay on the host side.
//
// Files: the host directory dos_root is the root of drive C:. DOS names match host names
// without regard to case; a host name that is no valid 8.3 name is invisible. New files and
// directories get upper-case host names. A file written through a handle gets the DOS clock as
// its time stamp when the last handle closes (unless the program set one), as DOS does.
//
// Sharing: with enforce_sharing, opens are checked against the other open handles of the same
// file as SHARE does, failing with error 32 (sharing violation): a sharing mode denies the
// access it names to later opens and refuses opens whose own mode denies an access already
// granted; compatibility-mode opens among themselves never conflict; against a sharing-mode open,
// a compatibility open counts as deny-write when it only reads and as deny-read/write otherwise.
// Deleting or renaming an open file fails with error 32 as well.
#include "platform/host/sim_dos.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "platform/bios_data.h"
#include "platform/host/sim_bios.h"

namespace {

constexpr uint16_t kDosSegment = 0x0070;
constexpr uint16_t kListOfLists = 0x0026;
constexpr uint16_t kFirstMcb = 0x0600;
constexpr uint16_t kShellPsp = kFirstMcb + 1;
constexpr uint16_t kPsp = 0x0800;
constexpr uint16_t kCodeSegment = kPsp + 0x10;
constexpr uint16_t kTransferSegment = kPsp + 0x30;
constexpr uint16_t kMemoryTop = 0xA000;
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
constexpr uint16_t kErrSeek = 25;
constexpr uint16_t kErrSharing = 32;
constexpr uint16_t kErrFileExists = 80;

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
  uint16_t current_psp = kPsp;
  FarPtr dta = MakeFar(kPsp, 0x80);
  std::string output;
  std::string con_line;
  int pending_scan = -1;
  bool break_check = false;
  uint16_t strategy = 0;
  uint16_t last_error = 0;
  uint16_t return_code = 0;
  std::map<uint32_t, Search> searches;
  uint32_t next_search = 1;
  uint32_t unique_counter = 0;
  std::vector<SimExecRequest> exec_requests;
  SimChildProgram child = nullptr;
  void* child_context = nullptr;
};

Dos& dos() {
  static Dos* d = new Dos;
  return *d;
}

uint8_t* Mem() {
  return SimMemory();
}
uint32_t Lin(uint16_t seg, uint16_t off) {
  return (uint32_t(seg) << 4) + off;
}
uint16_t Get16(uint32_t a) {
  return uint16_t(Mem()[a] | (Mem()[a + 1] << 8));
}
void Put16(uint32_t a, uint16_t v) {
  Mem()[a] = uint8_t(v);
  Mem()[a + 1] = uint8_t(v >> 8);
}

void SetCarry(Registers* r, bool on) {
  r->flags = uint16_t(on ? (r->flags | kFlagCarry) : (r->flags & ~kFlagCarry));
}
void SetZero(Registers* r, bool on) {
  r->flags = uint16_t(on ? (r->flags | kFlagZero) : (r->flags & ~kFlagZero));
}
void SetAl(Registers* r, uint8_t v) {
  r->ax = uint16_t((r->ax & 0xFF00) | v);
}
uint8_t Al(const Registers* r) {
  return LowByte(r->ax);
}

void Fail(Registers* r, uint16_t error) {
  dos().last_error = error;
  r->ax = error;
  SetCarry(r, true);
}
void Ok(Registers* r) {
  SetCarry(r, false);
}

std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return s;
}

// ---- Names and paths ----

bool ValidNameChar(uint8_t c, bool wild) {
  if (c == '?' || c == '*') return wild;
  if (c < 0x21) return false;
  return strchr("\"+,./:;<=>[\\]|", c) == nullptr;
}

// A path component in DOS form (upper case, name cut to 8 and extension to 3 characters, as DOS
// cuts them); empty when the component is no valid name.
std::string DosName(const std::string& component, bool wild) {
  std::string s = Upper(component);
  size_t dot = s.find('.');
  std::string name = s.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : s.substr(dot + 1);
  if (name.empty() || ext.find('.') != std::string::npos) return "";
  for (char c : name + ext) {
    if (!ValidNameChar(uint8_t(c), wild)) return "";
  }
  if (name.size() > 8) name.resize(8);
  if (ext.size() > 3) ext.resize(3);
  return ext.empty() ? name : name + "." + ext;
}

// The DOS name under which a host name is visible, or empty.
std::string VisibleName(const std::string& host_name) {
  if (host_name == "." || host_name == "..") return "";
  std::string s = Upper(host_name);
  size_t dot = s.find('.');
  size_t name_len = dot == std::string::npos ? s.size() : dot;
  size_t ext_len = dot == std::string::npos ? 0 : s.size() - dot - 1;
  if (name_len == 0 || name_len > 8 || ext_len > 3) return "";
  if (dot != std::string::npos && ext_len == 0) return "";
  std::string d = DosName(s, false);
  return d == s ? d : "";
}

FileKind DeviceName(const std::string& dos_name) {
  std::string base = dos_name.substr(0, dos_name.find('.'));
  if (base == "CON") return kCon;
  if (base == "NUL") return kNul;
  if (base == "AUX" || base == "COM1" || base == "COM2" || base == "COM3" || base == "COM4") {
    return kAux;
  }
  if (base == "PRN" || base == "LPT1" || base == "LPT2" || base == "LPT3") return kPrn;
  return kNone;
}

// The host entry of a directory that DOS sees under a name (the first in host order of names
// if the host has several that differ only in case).
std::string FindHost(const std::string& dir, const std::string& dos_name) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return "";
  std::string best;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (VisibleName(n) == dos_name && (best.empty() || n < best)) best = n;
  }
  closedir(d);
  return best;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool SplitPath(std::string s, bool wild_last, Resolved* r, bool* trailing) {
  *trailing = false;
  if (s.size() >= 2 && s[1] == ':') {
    if (s[0] != 'C' && s[0] != 'c') {
      r->error = kErrPathNotFound;
      return false;
    }
    s = s.substr(2);
  }
  std::vector<std::string> comps;
  bool absolute = !s.empty() && (s[0] == '\\' || s[0] == '/');
  if (!absolute) comps = dos().cwd;
  size_t pos = absolute ? 1 : 0;
  std::vector<std::string> parts;
  std::string cur;
  for (size_t i = pos; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '\\' || s[i] == '/') {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(s[i]);
    }
  }
  if (parts.size() == 1 && parts[0].empty()) parts.clear();
  if (!parts.empty() && parts.back().empty()) {
    *trailing = true;
    parts.pop_back();
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& p = parts[i];
    bool last = i + 1 == parts.size();
    if (p == ".") continue;
    if (p == "..") {
      if (comps.empty()) {
        r->error = kErrPathNotFound;
        return false;
      }
      comps.pop_back();
      continue;
    }
    std::string n = DosName(p, wild_last && last && !*trailing);
    if (n.empty()) {
      r->error = last && !*trailing ? kErrFileNotFound : kErrPathNotFound;
      return false;
    }
    comps.push_back(n);
  }
  r->components = comps;
  return true;
}

// Resolves a DOS path to the host. The directories on the way must exist; the last component
// may be missing (exists is false) or a device.
Resolved Resolve(const std::string& path, bool wild_last = false) {
  Resolved r;
  bool trailing;
  if (!SplitPath(path, wild_last, &r, &trailing)) return r;
  std::string dir = dos().root;
  for (size_t i = 0; i + 1 < r.components.size(); ++i) {
    std::string h = FindHost(dir, r.components[i]);
    if (h.empty() || !IsDirectory(dir + "/" + h)) {
      r.error = kErrPathNotFound;
      return r;
    }
    dir += "/" + h;
  }
  r.parent_host = dir;
  if (r.components.empty()) {
    r.host = dir;
    r.exists = true;
    r.is_dir = true;
    return r;
  }
  const std::string& last = r.components.back();
  r.device = DeviceName(last);
  if (r.device != kNone) return r;
  std::string h = last.find_first_of("?*") == std::string::npos ? FindHost(dir, last) : "";
  r.host = dir + "/" + (h.empty() ? last : h);
  if (!h.empty()) {
    r.exists = true;
    r.is_dir = IsDirectory(r.host);
  }
  if (trailing && !r.is_dir) r.error = kErrPathNotFound;
  return r;
}

std::string ReadPath(uint16_t seg, uint16_t off) {
  return SimReadString(MakeFar(seg, off), 127);
}

// ---- Host file facts ----

void DosStamp(time_t t, uint16_t* time_out, uint16_t* date_out) {
  struct tm tm;
  localtime_r(&t, &tm);
  if (tm.tm_year < 80) {
    *time_out = 0;
    *date_out = (1 << 5) | 1;
    return;
  }
  *time_out = uint16_t(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
  *date_out = uint16_t((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
}

time_t HostTime(uint16_t time, uint16_t date) {
  struct tm tm = {};
  tm.tm_year = (date >> 9) + 80;
  tm.tm_mon = ((date >> 5) & 15) - 1;
  tm.tm_mday = date & 31;
  tm.tm_hour = time >> 11;
  tm.tm_min = (time >> 5) & 63;
  tm.tm_sec = (time & 31) * 2;
  tm.tm_isdst = -1;
  return mktime(&tm);
}

uint8_t Attributes(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return 0x10;
  return uint8_t(0x20 | ((st.st_mode & S_IWUSR) ? 0 : 0x01));
}

bool ReadOnly(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && !(st.st_mode & S_IWUSR);
}

void SetFileTime(int fd, uint16_t time, uint16_t date) {
  struct timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = HostTime(time, date);
  ts[0].tv_nsec = ts[1].tv_nsec = 0;
  futimens(fd, ts);
}

uint16_t HostError(int e) {
  switch (e) {
    case ENOENT:
      return kErrFileNotFound;
    case ENOTDIR:
      return kErrPathNotFound;
    case EMFILE:
    case ENFILE:
      return kErrTooManyFiles;
    default:
      return kErrAccessDenied;
  }
}

// ---- Handles ----

uint32_t JftAddress() {
  uint32_t psp = Lin(dos().current_psp, 0);
  return Lin(Get16(psp + 0x36), Get16(psp + 0x34));
}
int JftSize() {
  return Get16(Lin(dos().current_psp, 0x32));
}

// The system file behind a handle, or null.
SystemFile* FileOf(uint16_t handle, int* index = nullptr) {
  if (handle >= JftSize()) return nullptr;
  uint8_t sft = Mem()[JftAddress() + handle];
  if (sft >= kSystemFiles || dos().files[sft].refs == 0) return nullptr;
  if (index) *index = sft;
  return &dos().files[sft];
}

void ReleaseFile(int index) {
  SystemFile& f = dos().files[index];
  if (--f.refs > 0) return;
  if (f.kind == kFile && f.fd >= 0) {
    if (f.written && !f.time_set) {
      BiosDateTime t = BiosNow();
      uint16_t time = uint16_t(t.hour << 11 | t.minute << 5 | t.second / 2);
      uint16_t date = uint16_t((t.year - 1980) << 9 | t.month << 5 | t.day);
      SetFileTime(f.fd, time, date);
    }
    close(f.fd);
  }
  f = SystemFile{};
}

void CloseHandle(uint16_t handle) {
  int index;
  if (FileOf(handle, &index) == nullptr) return;
  Mem()[JftAddress() + handle] = 0xFF;
  ReleaseFile(index);
}

int FreeHandle() {
  for (int h = 0; h < JftSize(); ++h) {
    if (Mem()[JftAddress() + h] == 0xFF) return h;
  }
  return -1;
}

int FreeSystemFile() {
  for (int i = 0; i < kSystemFiles; ++i) {
    if (dos().files[i].refs == 0) return i;
  }
  return -1;
}

// Gives a system file a handle of the current PSP; false when none is free.
bool Attach(const SystemFile& f, Registers* r) {
  int h = FreeHandle();
  int s = FreeSystemFile();
  if (h < 0 || s < 0) {
    if (f.fd >= 0) close(f.fd);
    Fail(r, kErrTooManyFiles);
    return false;
  }
  dos().files[s] = f;
  dos().files[s].refs = 1;
  Mem()[JftAddress() + h] = uint8_t(s);
  r->ax = uint16_t(h);
  Ok(r);
  return true;
}

bool Denies(uint8_t share, uint8_t access) {
  switch (share) {
    case 1:
      return true;
    case 2:
      return access != 0;
    case 3:
      return access != 1;
    default:
      return false;
  }
}

bool Conflicts(uint8_t access1, uint8_t share1, uint8_t access2, uint8_t share2) {
  if (share1 == 0 && share2 == 0) return false;
  if (share1 == 0) share1 = access1 == 0 ? 2 : 1;
  if (share2 == 0) share2 = access2 == 0 ? 2 : 1;
  return Denies(share1, access2) || Denies(share2, access1);
}

bool IsOpen(const struct stat& st) {
  for (const SystemFile& f : dos().files) {
    if (f.refs > 0 && f.kind == kFile && f.dev == st.st_dev && f.ino == st.st_ino) return true;
  }
  return false;
}

bool SharingAllows(const std::string& path, uint8_t access, uint8_t share) {
  if (!SimCurrentConfig().enforce_sharing) return true;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return true;
  for (const SystemFile& f : dos().files) {
    if (f.refs == 0 || f.kind != kFile || f.dev != st.st_dev || f.ino != st.st_ino) continue;
    if (Conflicts(f.access, f.share, access, share)) return false;
  }
  return true;
}

bool BusyForRename(const std::string& path) {
  if (!SimCurrentConfig().enforce_sharing) return false;
  struct stat st;
  return stat(path.c_str(), &st) == 0 && IsOpen(st);
}

bool OpenHost(const std::string& path, int flags, uint8_t access, uint8_t share, Registers* r) {
  int fd = open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) {
    Fail(r, HostError(errno));
    return false;
  }
  struct stat st;
  fstat(fd, &st);
  SystemFile f;
  f.kind = kFile;
  f.fd = fd;
  f.host_path = path;
  f.dev = st.st_dev;
  f.ino = st.st_ino;
  f.access = access;
  f.share = share;
  return Attach(f, r);
}

void OpenDevice(FileKind kind, Registers* r) {
  SystemFile f;
  f.kind = kind;
  f.access = 2;
  Attach(f, r);
}

// Creating (3Ch and its relatives): the new file is open for reading and writing in
// compatibility mode, whatever its read-only attribute says.
void CreateFile(const Resolved& res, uint16_t attr, bool must_be_new, Registers* r) {
  if (res.error) return Fail(r, res.error);
  if (res.device != kNone) return OpenDevice(res.device, r);
  if (res.exists && must_be_new) return Fail(r, kErrFileExists);
  if (res.is_dir || (attr & 0x18)) return Fail(r, kErrAccessDenied);
  if (res.exists && ReadOnly(res.host)) return Fail(r, kErrAccessDenied);
  if (res.exists && !SharingAllows(res.host, 2, 0)) return Fail(r, kErrSharing);
  int flags = O_RDWR | O_CREAT | O_TRUNC | (must_be_new ? O_EXCL : 0);
  if (!OpenHost(res.host, flags, 2, 0, r)) return;
  if (attr & 0x01) chmod(res.host.c_str(), 0444);
}

void OpenFile(const Resolved& res, uint8_t mode, Registers* r) {
  uint8_t access = mode & 7;
  uint8_t share = (mode >> 4) & 7;
  if (access > 2 || share > 4) return Fail(r, kErrAccessCode);
  if (res.error) return Fail(r, res.error);
  if (res.device != kNone) return OpenDevice(res.device, r);
  if (!res.exists) return Fail(r, kErrFileNotFound);
  if (res.is_dir) return Fail(r, kErrAccessDenied);
  if (access != 0 && ReadOnly(res.host)) return Fail(r, kErrAccessDenied);
  if (!SharingAllows(res.host, access, share)) return Fail(r, kErrSharing);
  static const int kFlags[3] = {O_RDONLY, O_WRONLY, O_RDWR};
  OpenHost(res.host, kFlags[access], access, share, r);
}

// ---- Console ----

void Video(uint8_t ah, uint8_t al) {
  Registers v = {};
  v.ax = MakeWord(ah, al);
  v.bx = 0x0007;
  SimInvokeInterrupt(0x10, &v);
}

void Echo(uint8_t ch) {
  Video(0x0E, ch);
}

void ConsoleWrite(const uint8_t* data, size_t n) {
  Dos& d = dos();
  for (size_t i = 0; i < n; ++i) {
    uint8_t ch = data[i];
    d.output.push_back(char(ch));
    if (ch == '\t') {
      // The console device expands tabs to the next multiple of eight columns.
      Registers v = {};
      v.ax = 0x0300;
      SimInvokeInterrupt(0x10, &v);
      int col = LowByte(v.dx);
      do {
        Echo(' ');
      } while (++col % 8 != 0);
      continue;
    }
    Echo(ch);
  }
}

uint16_t BiosKey() {
  Registers k = {};
  k.ax = 0x0000;
  SimInvokeInterrupt(0x16, &k);
  return k.ax;
}

bool BiosHasKey() {
  Registers k = {};
  k.ax = 0x0100;
  SimInvokeInterrupt(0x16, &k);
  return !(k.flags & kFlagZero);
}

// One character of console input: extended keys arrive as 0 and then their scan code.
uint8_t ConsoleChar() {
  Dos& d = dos();
  if (d.pending_scan >= 0) {
    uint8_t s = uint8_t(d.pending_scan);
    d.pending_scan = -1;
    return s;
  }
  uint16_t key = BiosKey();
  uint8_t ch = uint8_t(key);
  if (ch == 0 && (key >> 8) != 0) d.pending_scan = key >> 8;
  return ch;
}

bool ConsoleReady() {
  return dos().pending_scan >= 0 || BiosHasKey();
}

// A line with editing (Backspace), as the console's cooked mode and function 0Ah read it.
std::string ConsoleLine(size_t max) {
  std::string line;
  for (;;) {
    uint8_t ch = ConsoleChar();
    if (ch == 0) {
      ConsoleChar();  // an extended key does nothing here
      continue;
    }
    if (ch == '\r') {
      Echo('\r');
      return line;
    }
    if (ch == 8) {
      if (!line.empty()) {
        line.pop_back();
        Echo(8);
        Echo(' ');
        Echo(8);
      }
      continue;
    }
    if (line.size() + 1 >= max) {
      Echo(7);
      continue;
    }
    line.push_back(char(ch));
    Echo(ch);
  }
}

// ---- Handle I/O ----

void WriteHandle(uint16_t handle, const uint8_t* data, uint16_t n, Registers* r) {
  SystemFile* f = FileOf(handle);
  if (f == nullptr) return Fail(r, kErrBadHandle);
  switch (f->kind) {
    case kCon:
      ConsoleWrite(data, n);
      break;
    case kFile: {
      if (f->access == 0) return Fail(r, kErrAccessDenied);
      f->written = true;
      if (n == 0) {
        off_t pos = lseek(f->fd, 0, SEEK_CUR);
        if (ftruncate(f->fd, pos) != 0) return Fail(r, kErrAccessDenied);
        break;
      }
      ssize_t w = write(f->fd, data, n);
      if (w < 0) return Fail(r, kErrAccessDenied);
      r->ax = uint16_t(w);
      return Ok(r);
    }
    default:
      break;
  }
  r->ax = n;
  Ok(r);
}

void ReadHandle(uint16_t handle, FarPtr buffer, uint16_t n, Registers* r) {
  SystemFile* f = FileOf(handle);
  if (f == nullptr) return Fail(r, kErrBadHandle);
  std::string data;
  switch (f->kind) {
    case kCon: {
      Dos& d = dos();
      if (d.con_line.empty() && n > 0) {
        d.con_line = ConsoleLine(128) + "\r\n";
        Echo('\n');
      }
      data = d.con_line.substr(0, n);
      d.con_line.erase(0, data.size());
      break;
    }
    case kFile: {
      if (f->access == 1) return Fail(r, kErrAccessDenied);
      data.resize(n);
      ssize_t got = read(f->fd, &data[0], n);
      if (got < 0) return Fail(r, kErrAccessDenied);
      data.resize(size_t(got));
      break;
    }
    default:
      break;
  }
  SimWriteBytes(buffer, data.data(), uint32_t(data.size()));
  r->ax = uint16_t(data.size());
  Ok(r);
}

void Seek(Registers* r) {
  SystemFile* f = FileOf(r->bx);
  if (f == nullptr) return Fail(r, kErrBadHandle);
  if (Al(r) > 2) return Fail(r, kErrFunction);
  if (f->kind != kFile) {
    r->ax = 0;
    r->dx = 0;
    return Ok(r);
  }
  int32_t offset = int32_t(uint32_t(r->cx) << 16 | r->dx);
  static const int kWhence[3] = {SEEK_SET, SEEK_CUR, SEEK_END};
  off_t base = Al(r) == 0 ? 0 : lseek(f->fd, 0, kWhence[Al(r)]);
  off_t target = Al(r) == 0 ? off_t(uint32_t(offset)) : base + offset;
  if (target < 0 || target > off_t(0xFFFFFFFFu)) return Fail(r, kErrSeek);
  lseek(f->fd, target, SEEK_SET);
  r->ax = uint16_t(target);
  r->dx = uint16_t(uint32_t(target) >> 16);
  Ok(r);
}

void Ioctl(Registers* r) {
  uint8_t fn = Al(r);
  if (fn == 0x08 || fn == 0x09) {
    uint8_t drive = LowByte(r->bx);
    if (drive != 0 && drive != 3) return Fail(r, kErrBadDrive);
    if (fn == 0x08) {
      r->ax = 1;  // fixed
    } else {
      r->dx = 0;  // local
    }
    return Ok(r);
  }
  SystemFile* f = FileOf(r->bx);
  if (f == nullptr) return Fail(r, kErrBadHandle);
  uint16_t info;
  switch (f->kind) {
    case kCon:
      info = 0x80D3;
      break;
    case kNul:
      info = 0x8084;
      break;
    case kAux:
      info = 0x80C0;
      break;
    case kPrn:
      info = 0xA0C0;
      break;
    default:
      info = uint16_t(0x0002 | (f->written ? 0 : 0x40));
      break;
  }
  switch (fn) {
    case 0x00:
      r->dx = info;
      return Ok(r);
    case 0x0A:
      r->dx = uint16_t(info & 0x7FFF);  // bit 15: remote; nothing is on a network here
      return Ok(r);
    case 0x01:
      if (f->kind == kFile) return Fail(r, kErrFunction);
      return Ok(r);
    case 0x06:
      if (f->kind == kFile) {
        off_t pos = lseek(f->fd, 0, SEEK_CUR);
        struct stat st;
        fstat(f->fd, &st);
        SetAl(r, pos < st.st_size ? 0xFF : 0x00);
      } else if (f->kind == kCon) {
        SetAl(r, ConsoleReady() ? 0xFF : 0x00);
      } else {
        SetAl(r, f->kind == kNul ? 0x00 : 0xFF);
      }
      return Ok(r);
    case 0x07:
      SetAl(r, 0xFF);
      return Ok(r);
    default:
      return Fail(r, kErrFunction);
  }
}

// ---- Memory control blocks ----

uint8_t McbType(uint16_t mcb) {
  return Mem()[Lin(mcb, 0)];
}
uint16_t McbOwner(uint16_t mcb) {
  return Get16(Lin(mcb, 1));
}
uint16_t McbSize(uint16_t mcb) {
  return Get16(Lin(mcb, 3));
}
bool McbValid(uint16_t mcb) {
  return McbType(mcb) == 'M' || McbType(mcb) == 'Z';
}

void WriteMcb(uint16_t mcb, uint8_t type, uint16_t owner, uint16_t size) {
  Mem()[Lin(mcb, 0)] = type;
  Put16(Lin(mcb, 1), owner);
  Put16(Lin(mcb, 3), size);
  memset(Mem() + Lin(mcb, 5), 0, 11);
}

void SetMcbName(uint16_t mcb, const std::string& name) {
  uint8_t* p = Mem() + Lin(mcb, 8);
  memset(p, 0, 8);
  memcpy(p, name.data(), std::min<size_t>(8, name.size()));
}

uint16_t FirstMcb() {
  return Get16(Lin(kDosSegment, kListOfLists - 2));
}

uint16_t NextMcb(uint16_t mcb) {
  return uint16_t(mcb + McbSize(mcb) + 1);
}

// Joins the free blocks that follow a free block into it.
void MergeFree(uint16_t mcb) {
  while (McbType(mcb) == 'M' && McbOwner(mcb) == 0) {
    uint16_t next = NextMcb(mcb);
    if (!McbValid(next) || McbOwner(next) != 0) return;
    uint8_t type = McbType(next);
    uint16_t size = uint16_t(McbSize(mcb) + McbSize(next) + 1);
    WriteMcb(mcb, type, 0, size);
  }
}

// Walks the chain; false when it is broken.
bool WalkChain(std::vector<uint16_t>* blocks) {
  uint16_t mcb = FirstMcb();
  for (int n = 0; n < 0x10000; ++n) {
    if (!McbValid(mcb)) return false;
    blocks->push_back(mcb);
    if (McbType(mcb) == 'Z') return true;
    uint32_t next = uint32_t(mcb) + McbSize(mcb) + 1;
    if (next >= kMemoryTop) return false;
    mcb = uint16_t(next);
  }
  return false;
}

// Splits a block after `size` paragraphs; the rest becomes a free block.
void Split(uint16_t mcb, uint16_t size) {
  uint16_t old = McbSize(mcb);
  if (old <= size) return;
  uint8_t type = McbType(mcb);
  uint16_t rest = uint16_t(mcb + size + 1);
  WriteMcb(rest, type, 0, uint16_t(old - size - 1));
  Mem()[Lin(mcb, 0)] = 'M';
  Put16(Lin(mcb, 3), size);
}

void Allocate(Registers* r) {
  uint16_t want = r->bx;
  std::vector<uint16_t> blocks;
  if (!WalkChain(&blocks)) return Fail(r, kErrMcbDestroyed);
  for (uint16_t b : blocks) MergeFree(b);
  blocks.clear();
  if (!WalkChain(&blocks)) return Fail(r, kErrMcbDestroyed);
  int strategy = dos().strategy & 3;
  int chosen = -1;
  uint16_t largest = 0;
  for (size_t i = 0; i < blocks.size(); ++i) {
    uint16_t b = blocks[i];
    if (McbOwner(b) != 0) continue;
    uint16_t size = McbSize(b);
    largest = std::max(largest, size);
    if (size < want) continue;
    if (chosen < 0 || strategy == 2 || (strategy == 1 && size < McbSize(blocks[size_t(chosen)]))) {
      chosen = int(i);
    }
    if (strategy == 0) break;
  }
  if (chosen < 0) {
    for (uint16_t b : blocks) {
      if (McbOwner(b) == 0) largest = std::max(largest, McbSize(b));
    }
    r->bx = largest;
    return Fail(r, kErrNoMemory);
  }
  uint16_t b = blocks[size_t(chosen)];
  if (strategy == 2 && McbSize(b) > want) {
    // Last fit takes the top of the block.
    uint16_t low = uint16_t(McbSize(b) - want - 1);
    Split(b, low);
    b = uint16_t(b + low + 1);
  } else {
    Split(b, want);
  }
  Put16(Lin(b, 1), dos().current_psp);
  memset(Mem() + Lin(b, 8), 0, 8);
  r->ax = uint16_t(b + 1);
  Ok(r);
}

void FreeBlock(Registers* r) {
  uint16_t mcb = uint16_t(r->es - 1);
  if (!McbValid(mcb)) return Fail(r, kErrBadBlock);
  Put16(Lin(mcb, 1), 0);
  Ok(r);
}

void Resize(Registers* r) {
  uint16_t mcb = uint16_t(r->es - 1);
  uint16_t want = r->bx;
  if (!McbValid(mcb)) return Fail(r, kErrBadBlock);
  if (want <= McbSize(mcb)) {
    Split(mcb, want);
    uint16_t next = NextMcb(mcb);
    if (McbValid(next) && McbOwner(next) == 0) MergeFree(next);
    return Ok(r);
  }
  // Growing: the free blocks right after it are joined first.
  uint16_t next = NextMcb(mcb);
  if (McbType(mcb) == 'M' && McbValid(next) && McbOwner(next) == 0) {
    MergeFree(next);
    uint32_t total = uint32_t(McbSize(mcb)) + McbSize(next) + 1;
    if (total >= want) {
      uint8_t type = McbType(next);
      Put16(Lin(mcb, 3), uint16_t(total));
      Mem()[Lin(mcb, 0)] = type;
      Split(mcb, want);
      return Ok(r);
    }
    r->bx = uint16_t(total);
  } else {
    r->bx = McbSize(mcb);
  }
  Fail(r, kErrNoMemory);
}

uint16_t LargestFree() {
  std::vector<uint16_t> blocks;
  WalkChain(&blocks);
  uint16_t largest = 0;
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (McbOwner(blocks[i]) != 0) continue;
    // Adjacent free blocks count as one, as the allocator would join them.
    uint32_t size = McbSize(blocks[i]);
    size_t j = i + 1;
    while (j < blocks.size() && McbOwner(blocks[j]) == 0) size += McbSize(blocks[j++]) + 1;
    largest = uint16_t(std::max<uint32_t>(largest, std::min<uint32_t>(size, 0xFFFF)));
    i = j - 1;
  }
  return largest;
}

// ---- Find first / next ----

void FcbForm(const std::string& dos_name, char out[11]) {
  memset(out, ' ', 11);
  if (dos_name == "." || dos_name == "..") {
    memcpy(out, dos_name.data(), dos_name.size());
    return;
  }
  size_t dot = dos_name.find('.');
  std::string name = dos_name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : dos_name.substr(dot + 1);
  auto fill = [](const std::string& s, char* dst, size_t width) {
    for (size_t i = 0; i < width && i < s.size(); ++i) {
      if (s[i] == '*') {
        for (size_t j = i; j < width; ++j) dst[j] = '?';
        return;
      }
      dst[i] = s[i];
    }
  };
  fill(name, out, 8);
  fill(ext, out + 8, 3);
}

bool FcbMatch(const char pattern[11], const std::string& dos_name) {
  char n[11];
  FcbForm(dos_name, n);
  for (int i = 0; i < 11; ++i) {
    if (pattern[i] != '?' && pattern[i] != n[i]) return false;
  }
  return true;
}

bool MakeEntry(const std::string& dir, const std::string& host_name, const std::string& dos_name,
               DirEntry* e) {
  struct stat st;
  if (stat((dir + "/" + host_name).c_str(), &st) != 0) return false;
  e->dos_name = dos_name;
  e->host_name = host_name;
  e->is_dir = S_ISDIR(st.st_mode);
  e->attr = Attributes(st);
  DosStamp(st.st_mtime, &e->time, &e->date);
  e->size = e->is_dir ? 0 : uint32_t(std::min<off_t>(st.st_size, 0xFFFFFFFF));
  return true;
}

void FillDta(const DirEntry& e) {
  uint32_t dta = FarLinear(dos().dta);
  uint8_t* p = Mem() + dta;
  p[0x15] = e.attr;
  Put16(dta + 0x16, e.time);
  Put16(dta + 0x18, e.date);
  Put16(dta + 0x1A, uint16_t(e.size));
  Put16(dta + 0x1C, uint16_t(e.size >> 16));
  memset(p + 0x1E, 0, 13);
  memcpy(p + 0x1E, e.dos_name.data(), std::min<size_t>(12, e.dos_name.size()));
}

void FindNext(Registers* r) {
  uint32_t dta = FarLinear(dos().dta);
  uint32_t id = uint32_t(Get16(dta + 0x0D) | (Get16(dta + 0x0F) << 16));
  auto it = dos().searches.find(id);
  if (it == dos().searches.end() || it->second.next >= it->second.entries.size()) {
    return Fail(r, kErrNoMoreFiles);
  }
  FillDta(it->second.entries[it->second.next++]);
  Ok(r);
}

void FindFirst(Registers* r) {
  Dos& d = dos();
  Resolved res = Resolve(ReadPath(r->ds, r->dx), true);
  if (res.error) return Fail(r, res.error);
  uint8_t mask = LowByte(r->cx);
  if (res.components.empty() || mask == 0x08) return Fail(r, kErrNoMoreFiles);
  char pattern[11];
  FcbForm(res.components.back(), pattern);
  Search s;
  s.next = 0;
  auto allowed = [&](const DirEntry& e) { return !e.is_dir || (mask & 0x10); };
  if (res.components.size() > 1) {
    for (const char* dot : {".", ".."}) {
      DirEntry e;
      if (FcbMatch(pattern, dot) && MakeEntry(res.parent_host, dot, dot, &e) && allowed(e)) {
        s.entries.push_back(e);
      }
    }
  }
  std::vector<DirEntry> found;
  if (DIR* dir = opendir(res.parent_host.c_str())) {
    while (dirent* de = readdir(dir)) {
      std::string v = VisibleName(de->d_name);
      DirEntry e;
      if (v.empty() || !FcbMatch(pattern, v)) continue;
      if (MakeEntry(res.parent_host, de->d_name, v, &e) && allowed(e)) found.push_back(e);
    }
    closedir(dir);
  }
  std::sort(found.begin(), found.end(), [](const DirEntry& a, const DirEntry& b) {
    return a.dos_name != b.dos_name ? a.dos_name < b.dos_name : a.host_name < b.host_name;
  });
  for (size_t i = 0; i < found.size(); ++i) {
    if (i > 0 && found[i].dos_name == found[i - 1].dos_name) continue;
    s.entries.push_back(found[i]);
  }
  if (s.entries.empty()) return Fail(r, kErrNoMoreFiles);
  uint32_t id = d.next_search++;
  d.searches[id] = s;
  while (d.searches.size() > kMaxSearches) d.searches.erase(d.searches.begin());
  uint32_t dta = FarLinear(d.dta);
  uint8_t* p = Mem() + dta;
  memset(p, 0, 0x15);
  p[0] = 3;
  memcpy(p + 1, pattern, 11);
  p[0x0C] = mask;
  Put16(dta + 0x0D, uint16_t(id));
  Put16(dta + 0x0F, uint16_t(id >> 16));
  FindNext(r);
}

// ---- File name parsing into an FCB (function 29h) ----

bool FcbTerminator(uint8_t c) {
  return c <= ' ' || strchr(".\"/\\[]:|<>+=;,", c) != nullptr;
}

// Parses a name at s[*pos] into fcb[0..11]; returns AL as DOS does.
uint8_t ParseFcbName(const std::string& s, size_t* pos, uint8_t flags, uint8_t* fcb) {
  size_t i = *pos;
  auto at = [&](size_t k) -> uint8_t { return k < s.size() ? uint8_t(s[k]) : 0; };
  while (at(i) == ' ' || at(i) == '\t') ++i;
  if (flags & 1) {
    if (at(i) && strchr(":.;,=+", at(i))) ++i;
    while (at(i) == ' ' || at(i) == '\t') ++i;
  }
  uint8_t result = 0;
  if (at(i) && at(i + 1) == ':' && isalpha(at(i))) {
    int drive = toupper(at(i)) - 'A' + 1;
    fcb[0] = uint8_t(drive);
    if (drive != 3) result = 0xFF;
    i += 2;
  } else if (!(flags & 2)) {
    fcb[0] = 0;
  }
  auto field = [&](uint8_t* dst, size_t width, bool keep) {
    bool any = false;
    size_t n = 0;
    char buf[8];
    memset(buf, ' ', sizeof buf);
    while (at(i) && !FcbTerminator(at(i))) {
      uint8_t c = uint8_t(toupper(at(i)));
      any = true;
      if (c == '*') {
        while (n < width) buf[n++] = '?';
      } else if (n < width) {
        buf[n++] = char(c);
      }
      ++i;
    }
    if (any || !keep) memcpy(dst, buf, width);
  };
  field(fcb + 1, 8, flags & 4);
  if (at(i) == '.') {
    ++i;
    field(fcb + 9, 3, flags & 8);
  } else if (!(flags & 8)) {
    memset(fcb + 9, ' ', 3);
  }
  if (result == 0 && memchr(fcb + 1, '?', 11) != nullptr) result = 1;
  *pos = i;
  return result;
}

void ParseName(Registers* r) {
  std::string s = SimReadString(MakeFar(r->ds, r->si), 128);
  size_t pos = 0;
  uint8_t fcb[12];
  SimReadBytes(MakeFar(r->es, r->di), fcb, 12);
  uint8_t result = ParseFcbName(s, &pos, Al(r), fcb);
  SimWriteBytes(MakeFar(r->es, r->di), fcb, 12);
  r->si = uint16_t(r->si + pos);
  SetAl(r, result);
}

// ---- Directories ----

void MakeDirectory(Registers* r) {
  Resolved res = Resolve(ReadPath(r->ds, r->dx));
  if (res.error) return Fail(r, res.error);
  if (res.exists || res.device != kNone || res.components.empty()) {
    return Fail(r, kErrAccessDenied);
  }
  if (mkdir(res.host.c_str(), 0777) != 0) return Fail(r, kErrAccessDenied);
  Ok(r);
}

void RemoveDirectory(Registers* r) {
  Resolved res = Resolve(ReadPath(r->ds, r->dx));
  if (res.error) return Fail(r, res.error);
  if (!res.exists || !res.is_dir) return Fail(r, kErrPathNotFound);
  const std::vector<std::string>& cwd = dos().cwd;
  if (res.components.empty() ||
      (res.components.size() <= cwd.size() &&
       std::equal(res.components.begin(), res.components.end(), cwd.begin()))) {
    return Fail(r, kErrCurrentDir);
  }
  if (rmdir(res.host.c_str()) != 0) return Fail(r, kErrAccessDenied);
  Ok(r);
}

void ChangeDirectory(Registers* r) {
  Resolved res = Resolve(ReadPath(r->ds, r->dx));
  if (res.error) return Fail(r, res.error);
  if (!res.exists || !res.is_dir) return Fail(r, kErrPathNotFound);
  dos().cwd = res.components;
  Ok(r);
}

void CurrentDirectory(Registers* r) {
  uint8_t drive = LowByte(r->dx);
  if (drive != 0 && drive != 3) return Fail(r, kErrBadDrive);
  std::string s;
  for (const std::string& c : dos().cwd) s += (s.empty() ? "" : "\\") + c;
  SimWriteBytes(MakeFar(r->ds, r->si), s.c_str(), uint32_t(s.size() + 1));
  r->ax = 0x0100;
  Ok(r);
}

// ---- Files by name ----

void Delete(Registers* r) {
  Resolved res = Resolve(ReadPath(r->ds, r->dx));
  if (res.error) return Fail(r, res.error);
  if (res.device != kNone || res.is_dir) return Fail(r, kErrAccessDenied);
  if (!res.exists) return Fail(r, kErrFileNotFound);
  if (ReadOnly(res.host)) return Fail(r, kErrAccessDenied);
  if (BusyForRename(res.host)) return Fail(r, kErrSharing);
  if (unlink(res.host.c_str()) != 0) return Fail(r, HostError(errno));
  Ok(r);
}

void Rename(Registers* r) {
  Resolved from = Resolve(ReadPath(r->ds, r->dx));
  Resolved to = Resolve(ReadPath(r->es, r->di));
  if (from.error) return Fail(r, from.error);
  if (!from.exists || from.components.empty()) return Fail(r, kErrFileNotFound);
  if (to.error) return Fail(r, to.error == kErrFileNotFound ? kErrAccessDenied : to.error);
  if (to.exists || to.device != kNone || to.components.empty()) return Fail(r, kErrAccessDenied);
  if (from.is_dir && from.parent_host != to.parent_host) return Fail(r, kErrAccessDenied);
  if (BusyForRename(from.host)) return Fail(r, kErrSharing);
  if (rename(from.host.c_str(), to.host.c_str()) != 0) return Fail(r, HostError(errno));
  Ok(r);
}

void FileAttributes(Registers* r) {
  Resolved res = Resolve(ReadPath(r->ds, r->dx));
  if (res.error) return Fail(r, res.error);
  if (!res.exists || res.components.empty()) return Fail(r, kErrFileNotFound);
  struct stat st;
  if (stat(res.host.c_str(), &st) != 0) return Fail(r, kErrFileNotFound);
  if (Al(r) == 0) {
    r->cx = Attributes(st);
    r->ax = r->cx;
    return Ok(r);
  }
  if (Al(r) != 1) return Fail(r, kErrFunction);
  if ((r->cx & 0x18) || res.is_dir) return Fail(r, kErrAccessDenied);
  mode_t mode = st.st_mode & 07777;
  mode = (r->cx & 1) ? (mode & ~mode_t(0222)) : (mode | S_IWUSR);
  if (chmod(res.host.c_str(), mode) != 0) return Fail(r, kErrAccessDenied);
  Ok(r);
}

void FileTime(Registers* r) {
  SystemFile* f = FileOf(r->bx);
  if (f == nullptr) return Fail(r, kErrBadHandle);
  if (Al(r) > 1) return Fail(r, kErrFunction);
  if (f->kind != kFile) {
    if (Al(r) == 0) r->cx = r->dx = 0;
    return Ok(r);
  }
  if (Al(r) == 0) {
    struct stat st;
    fstat(f->fd, &st);
    DosStamp(st.st_mtime, &r->cx, &r->dx);
  } else {
    SetFileTime(f->fd, r->cx, r->dx);
    f->time_set = true;
  }
  Ok(r);
}

void CreateUnique(Registers* r) {
  std::string dir = ReadPath(r->ds, r->dx);
  if (!dir.empty() && dir.back() != '\\' && dir.back() != '/') dir += "\\";
  for (int attempt = 0; attempt < 1000; ++attempt) {
    char name[9];
    uint32_t v = uint32_t(SimNowMicros() / 1000) + dos().unique_counter++;
    snprintf(name, sizeof name, "%08X", v);
    Resolved res = Resolve(dir + name);
    if (res.error) return Fail(r, res.error);
    if (res.exists) continue;
    std::string full = dir + name;
    CreateFile(res, r->cx, true, r);
    if (!(r->flags & kFlagCarry)) {
      SimWriteBytes(MakeFar(r->ds, r->dx), full.c_str(), uint32_t(full.size() + 1));
    }
    return;
  }
  Fail(r, kErrAccessDenied);
}

void ExtendedOpen(Registers* r) {
  Resolved res = Resolve(ReadPath(r->ds, r->si));
  uint8_t action = LowByte(r->dx);
  if (res.error) return Fail(r, res.error);
  if (res.exists || res.device != kNone) {
    switch (action & 0x0F) {
      case 1:
        OpenFile(res, LowByte(r->bx), r);
        if (!(r->flags & kFlagCarry)) r->cx = 1;
        return;
      case 2:
        CreateFile(res, r->cx, false, r);
        if (!(r->flags & kFlagCarry)) r->cx = 3;
        return;
      default:
        return Fail(r, kErrFileExists);
    }
  }
  if ((action >> 4) != 1) return Fail(r, kErrFileNotFound);
  CreateFile(res, r->cx, true, r);
  if (!(r->flags & kFlagCarry)) r->cx = 2;
}

// ---- Execution ----

void Exec(Registers* r) {
  Dos& d = dos();
  uint8_t fn = Al(r);
  if (fn != 0 && fn != 1 && fn != 3) return Fail(r, kErrFunction);
  SimExecRequest req;
  req.function = fn;
  req.path = ReadPath(r->ds, r->dx);
  uint32_t block = Lin(r->es, r->bx);
  req.environment_segment = fn == 3 ? 0 : Get16(block);
  if (fn != 3) {
    FarPtr tail = MakeFar(Get16(block + 4), Get16(block + 2));
    uint8_t count = SimMemoryRead(FarLinear(tail));
    std::string t(count, '\0');
    SimReadBytes(MakeFar(tail.seg, uint16_t(tail.off + 1)), &t[0], count);
    req.command_tail = t;
  }
  req.largest_free_paragraphs = LargestFree();
  d.exec_requests.push_back(req);
  if (d.child == nullptr) return Fail(r, kErrFileNotFound);
  int result = d.child(d.child_context, req);
  if (result < 0) return Fail(r, uint16_t(-result));
  d.return_code = uint16_t(result & 0xFF);
  Ok(r);
}

// ---- Process set-up ----

void WritePsp(uint16_t psp, uint16_t parent, uint16_t env, uint16_t top, const std::string& tail) {
  uint32_t p = Lin(psp, 0);
  memset(Mem() + p, 0, 256);
  Mem()[p] = 0xCD;
  Mem()[p + 1] = 0x20;
  Put16(p + 0x02, top);
  Mem()[p + 0x05] = 0x9A;
  for (int v = 0x22; v <= 0x24; ++v) {
    FarPtr vec = MakeFar(Get16(uint32_t(v * 4 + 2)), Get16(uint32_t(v * 4)));
    Put16(p + 0x0A + (v - 0x22) * 4, vec.off);
    Put16(p + 0x0C + (v - 0x22) * 4, vec.seg);
  }
  Put16(p + 0x16, parent);
  static const uint8_t kJft[5] = {1, 1, 1, 0, 2};
  memset(Mem() + p + 0x18, 0xFF, kHandles);
  memcpy(Mem() + p + 0x18, kJft, 5);
  Put16(p + 0x2C, env);
  Put16(p + 0x32, kHandles);
  Put16(p + 0x34, 0x0018);
  Put16(p + 0x36, psp);
  Put16(p + 0x38, 0xFFFF);
  Put16(p + 0x3A, 0xFFFF);
  Mem()[p + 0x50] = 0xCD;
  Mem()[p + 0x51] = 0x21;
  Mem()[p + 0x52] = 0xCB;
  memset(Mem() + p + 0x5C, 0, 0x24);
  size_t pos = 0;
  ParseFcbName(tail, &pos, 1, Mem() + p + 0x5C);
  ParseFcbName(tail, &pos, 1, Mem() + p + 0x6C);
  std::string t = tail.substr(0, 126);
  Mem()[p + 0x80] = uint8_t(t.size());
  memcpy(Mem() + p + 0x81, t.data(), t.size());
  Mem()[p + 0x81 + t.size()] = 0x0D;
}

std::string ProgramName(const std::string& path) {
  size_t slash = path.find_last_of("\\/:");
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  return Upper(base.substr(0, base.find('.')));
}

void SetUpMemory(const SimConfig& config) {
  std::vector<std::string> env = config.environment;
  auto has = [&](const char* name) {
    size_t n = strlen(name);
    for (const std::string& e : env) {
      if (e.size() > n && e[n] == '=' && Upper(e.substr(0, n)) == name) return true;
    }
    return false;
  };
  if (!has("COMSPEC")) env.push_back("COMSPEC=C:\\COMMAND.COM");
  if (!has("PATH")) env.push_back("PATH=C:\\");
  std::string block;
  for (const std::string& e : env) block += e + '\0';
  block += '\0';
  block += '\x01';
  block += '\0';
  block += config.program_path + '\0';
  uint16_t env_paras = uint16_t((block.size() + 15) / 16);
  uint16_t program_mcb = kPsp - 1;
  uint16_t env_mcb = uint16_t(program_mcb - env_paras - 1);
  if (env_mcb < kFirstMcb + 0x12) {
    fprintf(stderr, "sim: the environment (%zu bytes) does not fit\n", block.size());
    abort();
  }
  uint16_t env_seg = uint16_t(env_mcb + 1);
  uint32_t size = config.program_paragraphs;
  size = std::max<uint32_t>(size, 0x100);
  size = std::min<uint32_t>(size, kMemoryTop - kPsp - 1);
  uint16_t free_mcb = uint16_t(kPsp + size);
  std::string name = ProgramName(config.program_path);

  Put16(Lin(kDosSegment, kListOfLists - 2), kFirstMcb);
  WriteMcb(kFirstMcb, 'M', kShellPsp, uint16_t(env_mcb - kFirstMcb - 1));
  SetMcbName(kFirstMcb, "COMMAND");
  WritePsp(kShellPsp, kShellPsp, 0, kMemoryTop, "");
  WriteMcb(env_mcb, 'M', kPsp, env_paras);
  memcpy(Mem() + Lin(env_seg, 0), block.data(), block.size());
  WriteMcb(program_mcb, 'M', kPsp, uint16_t(size));
  SetMcbName(program_mcb, name);
  WriteMcb(free_mcb, 'Z', 0, uint16_t(kMemoryTop - free_mcb - 1));
  WritePsp(kPsp, kShellPsp, env_seg, free_mcb, config.command_tail);
}

void SetUpFiles() {
  Dos& d = dos();
  for (SystemFile& f : d.files) {
    if (f.kind == kFile && f.fd >= 0) close(f.fd);
    f = SystemFile{};
  }
  d.files[0].kind = kAux;
  d.files[0].refs = 1;
  d.files[1].kind = kCon;
  d.files[1].refs = 3;
  d.files[2].kind = kPrn;
  d.files[2].refs = 1;
  for (int i = 0; i < 3; ++i) d.files[i].access = 2;
}

void CountryInfo(Registers* r) {
  if (Al(r) != 0 || r->dx == 0xFFFF) return Fail(r, kErrFunction);
  uint8_t info[34] = {};
  info[2] = '$';
  info[7] = ',';
  info[9] = '.';
  info[11] = '-';
  info[13] = ':';
  info[16] = 2;
  SimWriteBytes(MakeFar(r->ds, r->dx), info, sizeof info);
  r->bx = 1;
  r->ax = 1;
  Ok(r);
}

void ExtendedError(Registers* r) {
  uint16_t e = dos().last_error;
  uint8_t cls = 13;
  uint8_t locus = 1;
  switch (e) {
    case kErrFileNotFound:
    case kErrPathNotFound:
    case kErrNoMoreFiles:
      cls = 8;
      locus = 2;
      break;
    case kErrAccessDenied:
      cls = 3;
      locus = 2;
      break;
    case kErrSharing:
      cls = 10;
      locus = 2;
      break;
    case kErrTooManyFiles:
    case kErrNoMemory:
      cls = 1;
      break;
    default:
      break;
  }
  r->ax = e;
  r->bx = MakeWord(cls, e == kErrSharing ? 2 : 4);
  r->cx = MakeWord(locus, LowByte(r->cx));
}

void FreeSpace(Registers* r) {
  uint8_t drive = LowByte(r->dx);
  if (drive != 0 && drive != 3) {
    r->ax = 0xFFFF;
    return;
  }
  struct statvfs vfs;
  uint64_t total = 0, avail = 0;
  if (statvfs(dos().root.c_str(), &vfs) == 0) {
    total = uint64_t(vfs.f_blocks) * vfs.f_frsize / 32768;
    avail = uint64_t(vfs.f_bavail) * vfs.f_frsize / 32768;
  }
  total = std::min<uint64_t>(total, 65525);
  avail = std::min<uint64_t>(avail, total);
  r->ax = 64;
  r->bx = uint16_t(avail);
  r->cx = 512;
  r->dx = uint16_t(total);
}

void DosFunction(Registers* r) {
  Dos& d = dos();
  uint8_t ah = HighByte(r->ax);
  switch (ah) {
    case 0x00:
      SimTerminate(0);
    case 0x01: {
      uint8_t ch = ConsoleChar();
      if (ch) Echo(ch);
      SetAl(r, ch);
      return;
    }
    case 0x02: {
      uint8_t ch = LowByte(r->dx);
      Registers w = {};
      WriteHandle(1, &ch, 1, &w);
      SetAl(r, ch);
      return;
    }
    case 0x06:
      if (LowByte(r->dx) == 0xFF) {
        if (ConsoleReady()) {
          SetAl(r, ConsoleChar());
          SetZero(r, false);
        } else {
          SetAl(r, 0);
          SetZero(r, true);
        }
      } else {
        uint8_t ch = LowByte(r->dx);
        Registers w = {};
        WriteHandle(1, &ch, 1, &w);
        SetAl(r, ch);
      }
      return;
    case 0x07:
    case 0x08:
      SetAl(r, ConsoleChar());
      return;
    case 0x09: {
      std::string s;
      FarPtr p = MakeFar(r->ds, r->dx);
      for (uint32_t i = 0; p.off + i <= 0xFFFF; ++i) {
        char c = char(SimMemoryRead(FarLinear(p) + i));
        if (c == '$') break;
        s.push_back(c);
      }
      Registers w = {};
      WriteHandle(1, reinterpret_cast<const uint8_t*>(s.data()), uint16_t(s.size()), &w);
      SetAl(r, '$');
      return;
    }
    case 0x0A: {
      uint32_t b = Lin(r->ds, r->dx);
      uint8_t max = Mem()[b];
      if (max == 0) return;
      std::string line = ConsoleLine(max);
      Mem()[b + 1] = uint8_t(line.size());
      SimWriteBytes(MakeFar(r->ds, uint16_t(r->dx + 2)), (line + "\r").data(),
                    uint32_t(line.size() + 1));
      return;
    }
    case 0x0B:
      SetAl(r, ConsoleReady() ? 0xFF : 0x00);
      return;
    case 0x0C: {
      // Flushes the BIOS key buffer: head := tail.
      SimMemory()[kBiosDataLinear + kBdaKeyHead] = SimMemory()[kBiosDataLinear + kBdaKeyTail];
      SimMemory()[kBiosDataLinear + kBdaKeyHead + 1] =
          SimMemory()[kBiosDataLinear + kBdaKeyTail + 1];
      d.pending_scan = -1;
      uint8_t fn = Al(r);
      if (fn == 0x01 || fn == 0x06 || fn == 0x07 || fn == 0x08 || fn == 0x0A) {
        r->ax = MakeWord(fn, 0);
        DosFunction(r);
      }
      return;
    }
    case 0x0E:
      SetAl(r, 5);
      return;
    case 0x19:
      SetAl(r, 2);
      return;
    case 0x1A:
      d.dta = MakeFar(r->ds, r->dx);
      return;
    case 0x25:
      Put16(uint32_t(Al(r) * 4), r->dx);
      Put16(uint32_t(Al(r) * 4 + 2), r->ds);
      return;
    case 0x29:
      ParseName(r);
      return;
    case 0x2A: {
      BiosDateTime t = BiosNow();
      r->cx = uint16_t(t.year);
      r->dx = MakeWord(uint8_t(t.month), uint8_t(t.day));
      SetAl(r, uint8_t(t.weekday));
      return;
    }
    case 0x2B:
      SetAl(r, BiosSetDate(r->cx, HighByte(r->dx), LowByte(r->dx)) ? 0 : 0xFF);
      return;
    case 0x2C: {
      BiosDateTime t = BiosNow();
      r->cx = MakeWord(uint8_t(t.hour), uint8_t(t.minute));
      r->dx = MakeWord(uint8_t(t.second), uint8_t(t.hundredths));
      return;
    }
    case 0x2D:
      SetAl(r, BiosSetTime(HighByte(r->cx), LowByte(r->cx), HighByte(r->dx), LowByte(r->dx))
                   ? 0
                   : 0xFF);
      return;
    case 0x2F:
      r->es = d.dta.seg;
      r->bx = d.dta.off;
      return;
    case 0x30:
      r->bx = Al(r) == 1 ? 0x0000 : 0xFF00;
      r->ax = 0x0005;
      r->cx = 0;
      return;
    case 0x33:
      switch (Al(r)) {
        case 0x00:
          r->dx = MakeWord(HighByte(r->dx), d.break_check ? 1 : 0);
          return;
        case 0x01:
          d.break_check = LowByte(r->dx) != 0;
          return;
        case 0x05:
          r->dx = MakeWord(HighByte(r->dx), 3);
          return;
        case 0x06:
          r->bx = 0x0005;
          r->dx = 0;
          return;
        default:
          SetAl(r, 0xFF);
          return;
      }
    case 0x35: {
      uint8_t v = Al(r);
      r->bx = Get16(uint32_t(v * 4));
      r->es = Get16(uint32_t(v * 4 + 2));
      return;
    }
    case 0x36:
      FreeSpace(r);
      return;
    case 0x37:
      if (Al(r) == 0) r->dx = MakeWord(HighByte(r->dx), '/');
      SetAl(r, 0);
      return;
    case 0x38:
      CountryInfo(r);
      return;
    case 0x39:
      MakeDirectory(r);
      return;
    case 0x3A:
      RemoveDirectory(r);
      return;
    case 0x3B:
      ChangeDirectory(r);
      return;
    case 0x3C:
      CreateFile(Resolve(ReadPath(r->ds, r->dx)), r->cx, false, r);
      return;
    case 0x3D:
      OpenFile(Resolve(ReadPath(r->ds, r->dx)), Al(r), r);
      return;
    case 0x3E:
      if (FileOf(r->bx) == nullptr) return Fail(r, kErrBadHandle);
      CloseHandle(r->bx);
      return Ok(r);
    case 0x3F:
      ReadHandle(r->bx, MakeFar(r->ds, r->dx), r->cx, r);
      return;
    case 0x40: {
      std::string data(r->cx, '\0');
      SimReadBytes(MakeFar(r->ds, r->dx), &data[0], r->cx);
      WriteHandle(r->bx, reinterpret_cast<const uint8_t*>(data.data()), r->cx, r);
      return;
    }
    case 0x41:
      Delete(r);
      return;
    case 0x42:
      Seek(r);
      return;
    case 0x43:
      FileAttributes(r);
      return;
    case 0x44:
      Ioctl(r);
      return;
    case 0x45:
    case 0x46: {
      int index;
      if (FileOf(r->bx, &index) == nullptr) return Fail(r, kErrBadHandle);
      int target;
      if (ah == 0x45) {
        target = FreeHandle();
        if (target < 0) return Fail(r, kErrTooManyFiles);
      } else {
        if (r->cx >= JftSize()) return Fail(r, kErrBadHandle);
        target = r->cx;
        if (target == r->bx) return Ok(r);
        CloseHandle(uint16_t(target));
      }
      Mem()[JftAddress() + uint32_t(target)] = uint8_t(index);
      d.files[index].refs++;
      if (ah == 0x45) r->ax = uint16_t(target);
      return Ok(r);
    }
    case 0x47:
      CurrentDirectory(r);
      return;
    case 0x48:
      Allocate(r);
      return;
    case 0x49:
      FreeBlock(r);
      return;
    case 0x4A:
      Resize(r);
      return;
    case 0x4B:
      Exec(r);
      return;
    case 0x4C:
      SimTerminate(Al(r));
    case 0x4D:
      r->ax = d.return_code;
      d.return_code = 0;
      return;
    case 0x4E:
      FindFirst(r);
      return;
    case 0x4F:
      FindNext(r);
      return;
    case 0x50:
      d.current_psp = r->bx;
      return;
    case 0x51:
    case 0x62:
      r->bx = d.current_psp;
      return;
    case 0x52:
      r->es = kDosSegment;
      r->bx = kListOfLists;
      return;
    case 0x56:
      Rename(r);
      return;
    case 0x57:
      FileTime(r);
      return;
    case 0x58:
      switch (Al(r)) {
        case 0x00:
          r->ax = d.strategy;
          return Ok(r);
        case 0x01:
          if ((r->bx & 0x3F) > 2) return Fail(r, kErrFunction);
          d.strategy = uint16_t(r->bx & 3);
          return Ok(r);
        case 0x02:
          SetAl(r, 0);
          return Ok(r);
        case 0x03:
          if (r->bx != 0) return Fail(r, kErrFunction);
          return Ok(r);
        default:
          return Fail(r, kErrFunction);
      }
    case 0x59:
      ExtendedError(r);
      return;
    case 0x5A:
      CreateUnique(r);
      return;
    case 0x5B:
      CreateFile(Resolve(ReadPath(r->ds, r->dx)), r->cx, true, r);
      return;
    case 0x67:
      if (r->bx > kHandles) return Fail(r, kErrNoMemory);
      return Ok(r);
    case 0x68: {
      SystemFile* f = FileOf(r->bx);
      if (f == nullptr) return Fail(r, kErrBadHandle);
      if (f->kind == kFile) fsync(f->fd);
      return Ok(r);
    }
    case 0x6C:
      ExtendedOpen(r);
      return;
    default:
      Fail(r, kErrFunction);
      return;
  }
}

}  // namespace

// ---- Set-up ----

void DosReset(const SimConfig& config) {
  Dos& d = dos();
  SetUpFiles();
  d.root = config.dos_root.empty() ? "." : config.dos_root;
  while (d.root.size() > 1 && d.root.back() == '/') d.root.pop_back();
  d.cwd.clear();
  d.current_psp = kPsp;
  d.dta = MakeFar(kPsp, 0x80);
  d.output.clear();
  d.con_line.clear();
  d.pending_scan = -1;
  d.break_check = false;
  d.strategy = 0;
  d.last_error = 0;
  d.return_code = 0;
  d.searches.clear();
  d.next_search = 1;
  d.unique_counter = 0;
  d.exec_requests.clear();
  d.child = nullptr;
  d.child_context = nullptr;
  SetUpMemory(config);
}

bool DosService(uint8_t vector, Registers* regs) {
  switch (vector) {
    case 0x20:
      SimTerminate(0);
    case 0x21:
      DosFunction(regs);
      return true;
    case 0x28:
      SimIdlePoint();
      return true;
    case 0x29:
      Echo(LowByte(regs->ax));
      return true;
    case 0x2F:
      if (regs->ax == 0x1680) {
        SimIdlePoint();
        SetAl(regs, 0);
      }
      return true;
    default:
      return false;
  }
}

void DosProgramEnded() {
  Dos& d = dos();
  uint16_t saved = d.current_psp;
  d.current_psp = kPsp;
  for (int h = 0; h < JftSize(); ++h) {
    SystemFile* f = FileOf(uint16_t(h));
    if (f != nullptr && f->kind == kFile) CloseHandle(uint16_t(h));
  }
  d.current_psp = saved;
  d.con_line.clear();
}

// ---- Public parts ----

std::string SimDosOutput() {
  SimMemory();
  return dos().output;
}

void SimClearDosOutput() {
  SimMemory();
  dos().output.clear();
}

const std::vector<SimExecRequest>& SimExecRequests() {
  SimMemory();
  return dos().exec_requests;
}

void SimSetChildProgram(SimChildProgram child, void* context) {
  SimMemory();
  dos().child = child;
  dos().child_context = context;
}

uint16_t SimProgramPsp() {
  return kPsp;
}
uint16_t SimCodeSegment() {
  return kCodeSegment;
}
FarPtr SimTransferBuffer() {
  return MakeFar(kTransferSegment, 0);
}
