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

#include "platform/host/sim_dos_files.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "platform/host/sim_bios.h"
#include "platform/host/sim_dos_console.h"

namespace sim_dos {

// ---- Names and paths ----

static bool ValidNameChar(uint8_t c, bool wild) {
  // Wildcards pass or fail by the caller's wish: patterns for a search may hold them, names of
  // real files may not.
  if (c == '?' || c == '*') return wild;
  // Besides control characters and the space this stops 0, which strchr below would find as the
  // end of its own list.
  if (c < 0x21) return false;
  return strchr("\"+,./:;<=>[\\]|", c) == nullptr;
}

// A path component in DOS form (upper case, name cut to 8 and extension to 3 characters, as DOS
// cuts them); empty when the component is no valid name.
static std::string DosName(const std::string& component, bool wild) {
  std::string s = Upper(component);
  size_t dot = s.find('.');
  std::string name = s.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : s.substr(dot + 1);
  // A leading dot or a second dot makes the name invalid, which is why "." and ".." must be
  // handled before a component gets here.
  if (name.empty() || ext.find('.') != std::string::npos) return "";
  // The characters are checked before the cut, so a bad character in the part that would be
  // dropped still spoils the name.
  for (char c : name + ext) {
    if (!ValidNameChar(uint8_t(c), wild)) return "";
  }
  // "longfilename.text" becomes "LONGFILE.TEX", and "readme." loses its dot and becomes "README".
  if (name.size() > 8) name.resize(8);
  if (ext.size() > 3) ext.resize(3);
  return ext.empty() ? name : name + "." + ext;
}

// The DOS name under which a host name is visible, or empty.
static std::string VisibleName(const std::string& host_name) {
  // Host names are not shortened the way typed names are: "readme.txt" shows as README.TXT, while
  // "longfilename.txt" stays hidden, as two long names could otherwise fall on one DOS name.
  if (host_name == "." || host_name == "..") return "";
  std::string s = Upper(host_name);
  size_t dot = s.find('.');
  size_t name_len = dot == std::string::npos ? s.size() : dot;
  size_t ext_len = dot == std::string::npos ? 0 : s.size() - dot - 1;
  if (name_len == 0 || name_len > 8 || ext_len > 3) return "";
  // A host name ending in a dot is hidden because DosName drops that dot, so no DOS path could
  // reach it.
  if (dot != std::string::npos && ext_len == 0) return "";
  std::string d = DosName(s, false);
  return d == s ? d : "";
}

// The extension is ignored, so CON.TXT is the console just as CON is.
static FileKind DeviceName(const std::string& dos_name) {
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
static std::string FindHost(const std::string& dir, const std::string& dos_name) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return "";
  std::string best;
  // The whole directory is read because readdir promises no order. Taking the smallest matching
  // name makes the choice repeatable: README.TXT wins over readme.txt, since capitals sort first.
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (VisibleName(n) == dos_name && (best.empty() || n < best)) best = n;
  }
  closedir(d);
  return best;
}

static bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A drive without a disk in it: the program's critical-error handler is asked (read in DOS's
// area, drive B:, "drive not ready", every answer but "abort" allowed). The call fails in any
// case: with error 83 when the handler answered "fail", else with "not ready". Returns 0 for a
// drive that is ready.
static uint16_t NotReady(uint8_t drive_number) {
  // Drives are numbered from 1 here, so 2 is B:. Callers pass other drives too and get 0 back,
  // which says nothing about whether the drive exists.
  if (drive_number != 2 || !dos().drive_b_not_ready) return 0;
  Registers c = {};
  // AH 38h is the sum of 08h (fail), 10h (retry) and 20h (ignore allowed), with the write bit
  // clear; AL 1 is drive B: counted from 0. The handler leaves its answer in AL, where 3 means
  // "fail".
  c.ax = 0x3801;
  c.di = 0x0002;
  SimInvokeInterrupt(0x24, &c);
  return LowByte(c.ax) == 3 ? kErrFailOnCritical : kErrNotReady;
}

// Turns a DOS path into the list of DOS names from the root of C:, without looking at the host
// directories. On failure r->error is set and the components are left unset.
static bool SplitPath(std::string s, bool wild_last, Resolved* r, bool* trailing) {
  *trailing = false;
  if (s.size() >= 2 && s[1] == ':') {
    // The readiness check precedes the test for C:, as B: would otherwise be turned away with
    // "path not found" before the critical-error handler had been asked.
    if (uint16_t error = NotReady(uint8_t(toupper(s[0]) - 'A' + 1))) {
      r->error = error;
      return false;
    }
    if (s[0] != 'C' && s[0] != 'c') {
      r->error = kErrPathNotFound;
      return false;
    }
    s = s.substr(2);
  }
  std::vector<std::string> comps;
  bool absolute = !s.empty() && (s[0] == '\\' || s[0] == '/');
  // A relative path, also one such as "C:FOO", starts from the current directory, which is kept as
  // a list of DOS names.
  if (!absolute) comps = dos().cwd;
  size_t pos = absolute ? 1 : 0;
  std::vector<std::string> parts;
  std::string cur;
  // The loop goes one step past the end so that the last part is stored like the others. "A\B\"
  // gives "A", "B" and an empty part.
  for (size_t i = pos; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '\\' || s[i] == '/') {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(s[i]);
    }
  }
  // An empty path or a lone separator leaves one empty part. Dropping it here makes the path mean
  // the starting directory, with no trailing separator noted.
  if (parts.size() == 1 && parts[0].empty()) parts.clear();
  if (!parts.empty() && parts.back().empty()) {
    *trailing = true;
    parts.pop_back();
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& p = parts[i];
    bool last = i + 1 == parts.size();
    if (p == ".") continue;
    // ".." is worked out on the names alone and may not climb above the root: from directory A,
    // ".." is the root and "..\.." fails.
    if (p == "..") {
      if (comps.empty()) {
        r->error = kErrPathNotFound;
        return false;
      }
      comps.pop_back();
      continue;
    }
    // Wildcards are accepted in the last component alone, and not when a separator follows it. An
    // empty part from a doubled separator comes back from DosName as invalid.
    std::string n = DosName(p, wild_last && last && !*trailing);
    if (n.empty()) {
      // A bad last name reports "file not found", a bad directory name "path not found", so
      // programs can tell which part was wrong.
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
Resolved Resolve(const std::string& path, bool wild_last) {
  Resolved r;
  bool trailing;
  // SplitPath sets trailing before it does anything else, so the variable needs no starting value.
  if (!SplitPath(path, wild_last, &r, &trailing)) return r;
  std::string dir = dos().root;
  // Walks the directories above the last component, swapping each DOS name for the host's own
  // spelling, as the host may tell case apart.
  for (size_t i = 0; i + 1 < r.components.size(); ++i) {
    std::string h = FindHost(dir, r.components[i]);
    if (h.empty() || !IsDirectory(dir + "/" + h)) {
      r.error = kErrPathNotFound;
      return r;
    }
    dir += "/" + h;
  }
  r.parent_host = dir;
  // The root has no last component and is its own parent. Operations that must not touch it look
  // for an empty components list.
  if (r.components.empty()) {
    r.host = dir;
    r.exists = true;
    r.is_dir = true;
    return r;
  }
  const std::string& last = r.components.back();
  // Device names win over host entries, in whatever directory they are named. The result then has
  // a device but neither host nor exists, so callers must test device before they rely on exists.
  r.device = DeviceName(last);
  if (r.device != kNone) return r;
  // A pattern is not looked up; FindFirst works from parent_host and the last component instead. A
  // missing name keeps its upper-case DOS form, which becomes the host name if the file is
  // created.
  std::string h = last.find_first_of("?*") == std::string::npos ? FindHost(dir, last) : "";
  r.host = dir + "/" + (h.empty() ? last : h);
  if (!h.empty()) {
    r.exists = true;
    r.is_dir = IsDirectory(r.host);
  }
  // "FOO\" is valid for an existing directory and nothing else, so creating a directory under a
  // name with a trailing separator fails too.
  if (trailing && !r.is_dir) r.error = kErrPathNotFound;
  return r;
}

std::string ReadPath(uint16_t seg, uint16_t off) {
  return SimReadString(MakeFar(seg, off), 127);
}

// ---- Host file facts ----

static void DosStamp(time_t t, uint16_t* time_out, uint16_t* date_out) {
  // DOS packs the time as 5 bits hour, 6 minute, 5 half-seconds, and the date as 7 bits year since
  // 1980, 4 month, 5 day. 14:30:20 on 15 March 1995 gives 73CAh and 1E6Fh. Odd seconds are rounded
  // down.
  struct tm tm;
  localtime_r(&t, &tm);
  // tm_year counts from 1900, so these are times before 1980, which DOS cannot hold; they become
  // midnight on 1 January 1980.
  if (tm.tm_year < 80) {
    *time_out = 0;
    *date_out = (1 << 5) | 1;
    return;
  }
  *time_out = uint16_t(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
  *date_out = uint16_t((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
}

// The reverse of DosStamp, in local time. mktime brings odd fields into range instead of failing:
// a month of 0 becomes December of the year before.
static time_t HostTime(uint16_t time, uint16_t date) {
  struct tm tm = {};
  tm.tm_year = (date >> 9) + 80;
  tm.tm_mon = ((date >> 5) & 15) - 1;
  tm.tm_mday = date & 31;
  tm.tm_hour = time >> 11;
  tm.tm_min = (time >> 5) & 63;
  tm.tm_sec = (time & 31) * 2;
  // A negative value lets mktime decide whether daylight saving time applied on that date.
  tm.tm_isdst = -1;
  return mktime(&tm);
}

static uint8_t Attributes(const struct stat& st) {
  // A host directory without write permission carries DOS's read-only attribute (which DOS
  // itself does not enforce on directories).
  uint8_t read_only = (st.st_mode & S_IWUSR) ? 0 : 0x01;
  if (S_ISDIR(st.st_mode)) return uint8_t(0x10 | read_only);
  // Whatever is not a directory carries the archive bit 20h; hidden and system have no counterpart
  // on the host.
  return uint8_t(0x20 | read_only);
}

static bool ReadOnly(const std::string& path) {
  struct stat st;
  // Looks at the owner's write bit instead of trying the host, since a privileged host user could
  // write the file regardless. Directories and missing paths do not count as read-only.
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && !(st.st_mode & S_IWUSR);
}

// Whether a host path lies inside the top-level directory `top` of drive C: (empty: none).
static bool Inside(const std::string& host, const std::string& top) {
  if (top.empty()) return false;
  // The closing slash keeps a top-level "CD" from matching "CD2". The comparison is by bytes, so
  // top must be spelled as on the host, and the directory itself does not count as inside.
  std::string prefix = dos().root + "/" + top + "/";
  return host.compare(0, prefix.size(), prefix) == 0;
}

static void SetFileTime(int fd, uint16_t time, uint16_t date) {
  struct timespec ts[2];
  // The access and the modification time are both set, to whole seconds.
  ts[0].tv_sec = ts[1].tv_sec = HostTime(time, date);
  ts[0].tv_nsec = ts[1].tv_nsec = 0;
  futimens(fd, ts);
}

static uint16_t HostError(int e) {
  switch (e) {
    case ENOENT:
      return kErrFileNotFound;
    case ENOTDIR:
      return kErrPathNotFound;
    case EMFILE:
    case ENFILE:
      return kErrTooManyFiles;
    // Host errors without a close DOS counterpart all end up as "access denied".
    default:
      return kErrAccessDenied;
  }
}

// ---- Handles ----

uint32_t JftAddress() {
  // PSP:34h holds a far pointer to the table, offset first. It is read afresh at each use, so a
  // handle must not be paired with an address kept from before the PSP or the table changed.
  uint32_t psp = Lin(dos().current_psp, 0);
  return Lin(Get16(psp + 0x36), Get16(psp + 0x34));
}
int JftSize() {
  return Get16(Lin(dos().current_psp, 0x32));
}

// The system file behind a handle, or null.
SystemFile* FileOf(uint16_t handle, int* index) {
  if (handle >= JftSize()) return nullptr;
  // The table lies in memory the program can write, so its byte is checked: a number past the
  // system files or a slot without references gives null. The index is stored on success alone.
  uint8_t sft = Mem()[JftAddress() + handle];
  if (sft >= kSystemFiles || dos().files[sft].refs == 0) return nullptr;
  if (index) *index = sft;
  return &dos().files[sft];
}

static void ReleaseFile(int index) {
  SystemFile& f = dos().files[index];
  // Other handles still use the file, so neither the stamp nor the close is due yet.
  if (--f.refs > 0) return;
  if (f.kind == kFile && f.fd >= 0) {
    // The host stamped the writes with its own clock; this replaces that with the simulated one.
    // It has to happen before close, while the descriptor is valid, and is skipped when FileTime
    // has set a time.
    if (f.written && !f.time_set) {
      BiosDateTime t = BiosNow();
      uint16_t time = uint16_t(t.hour << 11 | t.minute << 5 | t.second / 2);
      uint16_t date = uint16_t((t.year - 1980) << 9 | t.month << 5 | t.day);
      SetFileTime(f.fd, time, date);
    }
    close(f.fd);
  }
  // Clears the slot entirely, so no written or time_set mark passes to the next file that uses it.
  f = SystemFile{};
}

void CloseHandle(uint16_t handle) {
  int index;
  // A handle that is not open is ignored, so callers that must report an error test FileOf first.
  if (FileOf(handle, &index) == nullptr) return;
  Mem()[JftAddress() + handle] = 0xFF;
  ReleaseFile(index);
}

// Takes the lowest free handle, which redirection depends on: after handle 1 is closed, the next
// open file becomes standard output.
int FreeHandle() {
  for (int h = 0; h < JftSize(); ++h) {
    if (Mem()[JftAddress() + h] == 0xFF) return h;
  }
  return -1;
}

static int FreeSystemFile() {
  for (int i = 0; i < kSystemFiles; ++i) {
    if (dos().files[i].refs == 0) return i;
  }
  return -1;
}

// Gives a system file a handle of the current PSP; false when none is free.
static bool Attach(const SystemFile& f, Registers* r) {
  int h = FreeHandle();
  int s = FreeSystemFile();
  // Attach owns the descriptor from the moment it is called, so on failure it closes it and the
  // caller has nothing to undo.
  if (h < 0 || s < 0) {
    if (f.fd >= 0) close(f.fd);
    Fail(r, kErrTooManyFiles);
    return false;
  }
  dos().files[s] = f;
  // The copy came in with whatever count the caller's record had; the slot starts with the one
  // handle made here.
  dos().files[s].refs = 1;
  Mem()[JftAddress() + h] = uint8_t(s);
  r->ax = uint16_t(h);
  Ok(r);
  return true;
}

// Share 1 denies everything, 2 denies writing, 3 denies reading, 4 nothing. Access 2 reads and
// writes, so modes 2 and 3 both refuse it.
static bool Denies(uint8_t share, uint8_t access) {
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

static bool Conflicts(uint8_t access1, uint8_t share1, uint8_t access2, uint8_t share2) {
  if (share1 == 0 && share2 == 0) return false;
  // Compatibility mode against a sharing mode is translated first. An open for reading in
  // compatibility mode counts as deny-write, so it clashes with a read/write deny-none open but
  // not with a read-only one.
  if (share1 == 0) share1 = access1 == 0 ? 2 : 1;
  if (share2 == 0) share2 = access2 == 0 ? 2 : 1;
  // Both directions are tested, so it does not matter which of the two was opened first.
  return Denies(share1, access2) || Denies(share2, access1);
}

static bool IsOpen(const struct stat& st) {
  for (const SystemFile& f : dos().files) {
    // Files are compared by device and inode, not by path, so one file reached under two host
    // names is recognised as the same.
    if (f.refs > 0 && f.kind == kFile && f.dev == st.st_dev && f.ino == st.st_ino) return true;
  }
  return false;
}

static bool SharingAllows(const std::string& path, uint8_t access, uint8_t share) {
  if (!SimCurrentConfig().enforce_sharing) return true;
  struct stat st;
  // A file that does not exist yet cannot be open elsewhere.
  if (stat(path.c_str(), &st) != 0) return true;
  for (const SystemFile& f : dos().files) {
    if (f.refs == 0 || f.kind != kFile || f.dev != st.st_dev || f.ino != st.st_ino) continue;
    if (Conflicts(f.access, f.share, access, share)) return false;
  }
  return true;
}

static bool BusyForRename(const std::string& path) {
  if (!SimCurrentConfig().enforce_sharing) return false;
  struct stat st;
  return stat(path.c_str(), &st) == 0 && IsOpen(st);
}

// Opens the host file and hands it to Attach. The error is already in the registers when it
// returns false, so callers just return.
static bool OpenHost(const std::string& path, int flags, uint8_t access, uint8_t share,
                     Registers* r) {
  // O_CLOEXEC keeps the program's files from leaking into other host programs that may be started.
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

// Each open of a device takes its own slot with read/write access; there is no descriptor to close
// later.
static void OpenDevice(FileKind kind, Registers* r) {
  SystemFile f;
  f.kind = kind;
  f.access = 2;
  Attach(f, r);
}

// Creating (3Ch and its relatives): the new file is open for reading and writing in
// compatibility mode, whatever its read-only attribute says.
void CreateFile(const Resolved& res, uint16_t attr, bool must_be_new, Registers* r) {
  // The order of the checks decides which error the program sees. The device test must come before
  // the host tests, because host is empty for a device.
  if (res.error) return Fail(r, res.error);
  if (res.device != kNone) return OpenDevice(res.device, r);
  if (res.exists && must_be_new) return Fail(r, kErrFileExists);
  // The attribute bits 08h and 10h stand for a volume label and a directory, neither of which this
  // call can create.
  if (res.is_dir || (attr & 0x18)) return Fail(r, kErrAccessDenied);
  if (Inside(res.host, dos().cdrom_directory)) return Fail(r, kErrAccessDenied);
  if (res.exists && ReadOnly(res.host)) return Fail(r, kErrAccessDenied);
  // Creating over an existing file empties it, so it is checked against the other handles as a
  // read/write open in compatibility mode.
  if (res.exists && !SharingAllows(res.host, 2, 0)) return Fail(r, kErrSharing);
  int flags = O_RDWR | O_CREAT | O_TRUNC | (must_be_new ? O_EXCL : 0);
  if (!OpenHost(res.host, flags, 2, 0, r)) return;
  // The read-only mode is applied after the open, which leaves this descriptor writable while
  // later opens for writing are refused.
  if (attr & 0x01) chmod(res.host.c_str(), 0444);
}

void OpenFile(const Resolved& res, uint8_t mode, Registers* r) {
  // Bits 0 to 2 hold the access and bits 4 to 6 the sharing mode: 42h is read/write with
  // deny-none. Bit 7, about inheritance, is not looked at. Bad values are refused before the
  // path's own error is reported.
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
      // Set before the write itself, so that a mere change of length also gets the DOS time stamp
      // on the last close.
      f->written = true;
      // Writing zero bytes sets the file's length to the current position: at position 100 a file
      // of 500 bytes is cut to 100, and a shorter one is extended.
      if (n == 0) {
        off_t pos = lseek(f->fd, 0, SEEK_CUR);
        if (ftruncate(f->fd, pos) != 0) return Fail(r, kErrAccessDenied);
        break;
      }
      Dos& d = dos();
      // DOS reports a full disk as success with a short count, not as an error, so inside this
      // directory a write succeeds with AX 0.
      if (Inside(f->host_path, d.full_directory)) n = 0;
      if (d.disk_write_limit != 0) {
        // With a limit of 1000 and 900 written, a write of 300 bytes stores 100 and returns 100.
        // The min keeps the unsigned subtraction from wrapping. The total runs over files
        // together, and a limit of 0 means none.
        uint64_t room = d.disk_write_limit - std::min(d.disk_write_limit, d.disk_written);
        if (n > room) n = uint16_t(room);
      }
      ssize_t w = n == 0 ? 0 : write(f->fd, data, n);
      if (w < 0) return Fail(r, kErrAccessDenied);
      d.disk_written += uint64_t(w);
      r->ax = uint16_t(w);
      return Ok(r);
    }
    // NUL, AUX and PRN accept the data, discard it and report the full count.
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
      // A whole line is read at once and what does not fit is kept for later calls. If "AB" is
      // typed and read a byte at a time, four reads give A, B, carriage return and line feed
      // before the next line is asked for.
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
      // At the end of the file this leaves no data, and AX 0 with carry clear is how DOS reports
      // it.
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
  // From the start of the file CX:DX is unsigned and reaches 4 GiB; from the position or the end
  // it is signed. FFFFh:FFF0h is then -16, which from the end of a 100-byte file leads to 84.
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
  // These two functions take a drive in BL instead of a handle, so they must be answered before BX
  // is looked up as one.
  if (fn == 0x08 || fn == 0x09) {
    uint8_t drive = LowByte(r->bx);
    if (drive != 0 && drive != 3) return Fail(r, kErrBadDrive);
    if (fn == 0x08) {
      r->ax = 1;  // fixed
    } else {
      r->dx = dos().drive_c_remote ? 0x1000 : 0;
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
      // For a file the low bits hold the drive, 2 for C:, and bit 6 stays set until the file has
      // been written to.
      info = uint16_t(0x0002 | (f->written ? 0 : 0x40));
      break;
  }
  switch (fn) {
    case 0x00:
      r->dx = info;
      return Ok(r);
    case 0x0A:
      // Bit 15: remote (files on drive C: when it is a network drive).
      r->dx = uint16_t((info & 0x7FFF) | (f->kind == kFile && dos().drive_c_remote ? 0x8000 : 0));
      return Ok(r);
    case 0x01:
      // Setting device information is accepted for devices without effect and refused for files.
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

// ---- Find first / next ----

static void FcbForm(const std::string& dos_name, char out[11]) {
  memset(out, ' ', 11);
  // Splitting these at the dot would leave an empty name, so they are copied as they stand.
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

static bool FcbMatch(const char pattern[11], const std::string& dos_name) {
  char n[11];
  FcbForm(dos_name, n);
  for (int i = 0; i < 11; ++i) {
    // '?' also matches the padding, so "A?" finds A as well as AB, and "*.*" finds names without
    // an extension.
    if (pattern[i] != '?' && pattern[i] != n[i]) return false;
  }
  return true;
}

static bool MakeEntry(const std::string& dir, const std::string& host_name,
                      const std::string& dos_name, DirEntry* e) {
  struct stat st;
  // A name whose target is gone, such as a dangling link, is left out of the search.
  if (stat((dir + "/" + host_name).c_str(), &st) != 0) return false;
  e->dos_name = dos_name;
  e->host_name = host_name;
  e->is_dir = S_ISDIR(st.st_mode);
  e->attr = Attributes(st);
  DosStamp(st.st_mtime, &e->time, &e->date);
  // The DTA has 32 bits for the size, so larger files are shown as FFFFFFFFh bytes.
  e->size = e->is_dir ? 0 : uint32_t(std::min<off_t>(st.st_size, 0xFFFFFFFF));
  return true;
}

static void FillDta(const DirEntry& e) {
  // Writes the result part of the DTA, from 15h on. The 21 bytes before it hold the search state
  // from FindFirst and must stay as they are.
  uint32_t dta = FarLinear(dos().dta);
  uint8_t* p = Mem() + dta;
  p[0x15] = e.attr;
  Put16(dta + 0x16, e.time);
  Put16(dta + 0x18, e.date);
  Put16(dta + 0x1A, uint16_t(e.size));
  Put16(dta + 0x1C, uint16_t(e.size >> 16));
  // The field has 13 bytes and at most 12 are copied over the zeros, so the name is always
  // terminated.
  memset(p + 0x1E, 0, 13);
  memcpy(p + 0x1E, e.dos_name.data(), std::min<size_t>(12, e.dos_name.size()));
}

void FindNext(Registers* r) {
  uint32_t dta = FarLinear(dos().dta);
  // The search is found through the number that FindFirst left in the DTA. A program can thus run
  // several searches by switching DTAs, while a dropped or unknown number simply reads as "no more
  // files".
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
  // A mask of exactly 08h asks for the volume label, and there is none. The root itself has no
  // name to search for.
  if (res.components.empty() || mask == 0x08) return Fail(r, kErrNoMoreFiles);
  char pattern[11];
  FcbForm(res.components.back(), pattern);
  Search s;
  s.next = 0;
  // Directories appear when bit 10h is in the mask, and then beside the files, not instead of
  // them.
  auto allowed = [&](const DirEntry& e) { return !e.is_dir || (mask & 0x10); };
  // The root has no "." and ".." entries, in DOS as here; in other directories they come first if
  // the pattern fits.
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
  // Sorting puts host names that share a DOS name side by side with the smallest first. The loop
  // below keeps that one, which is the same file that FindHost opens under the name.
  std::sort(found.begin(), found.end(), [](const DirEntry& a, const DirEntry& b) {
    return a.dos_name != b.dos_name ? a.dos_name < b.dos_name : a.host_name < b.host_name;
  });
  for (size_t i = 0; i < found.size(); ++i) {
    if (i > 0 && found[i].dos_name == found[i - 1].dos_name) continue;
    s.entries.push_back(found[i]);
  }
  if (s.entries.empty()) return Fail(r, kErrNoMoreFiles);
  uint32_t id = d.next_search++;
  // The list is a snapshot, so a program may delete or create files while it steps through the
  // search. Past kMaxSearches stored searches are dropped, since DOS has no call that ends one.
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
  // FindNext delivers the first entry too, reading back the state just stored, so both calls fill
  // the DTA and set the flags in one way.
  FindNext(r);
}

// ---- File name parsing into an FCB (function 29h) ----

static bool FcbTerminator(uint8_t c) {
  // The first test also catches 0, the end of the text.
  return c <= ' ' || strchr(".\"/\\[]:|<>+=;,", c) != nullptr;
}

// Parses a name at s[*pos] into fcb[0..11]; returns AL as DOS does.
uint8_t ParseFcbName(const std::string& s, size_t* pos, uint8_t flags, uint8_t* fcb) {
  size_t i = *pos;
  // Reads past the end give 0, so looking one character ahead needs no length check.
  auto at = [&](size_t k) -> uint8_t { return k < s.size() ? uint8_t(s[k]) : 0; };
  while (at(i) == ' ' || at(i) == '\t') ++i;
  // Flag bit 0 skips one leading separator. Bits 1, 2 and 3 keep the FCB's drive, name and
  // extension where the text gives none.
  if (flags & 1) {
    if (at(i) && strchr(":.;,=+", at(i))) ++i;
    while (at(i) == ' ' || at(i) == '\t') ++i;
  }
  uint8_t result = 0;
  if (at(i) && at(i + 1) == ':' && isalpha(at(i))) {
    int drive = toupper(at(i)) - 'A' + 1;
    fcb[0] = uint8_t(drive);
    // Just C: is valid, but parsing goes on, so the FCB is filled and the position moved even when
    // the result is FFh.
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
  // The test covers fields kept from before as well. An invalid drive outranks the wildcard
  // result.
  if (result == 0 && memchr(fcb + 1, '?', 11) != nullptr) result = 1;
  *pos = i;
  return result;
}

void ParseName(Registers* r) {
  std::string s = SimReadString(MakeFar(r->ds, r->si), 128);
  size_t pos = 0;
  uint8_t fcb[12];
  // The FCB is read before parsing because the keep flags leave parts of it in force. The 12 bytes
  // written back are the drive, name and extension; the rest of the FCB is untouched.
  SimReadBytes(MakeFar(r->es, r->di), fcb, 12);
  uint8_t result = ParseFcbName(s, &pos, Al(r), fcb);
  SimWriteBytes(MakeFar(r->es, r->di), fcb, 12);
  // SI ends at the first character not parsed, so a program can call again for the next name.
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
  // Refuses the current directory and those above it: in A\B neither A nor A\B can be removed, but
  // A\C can. The size test must come first, as it keeps the comparison inside cwd.
  if (res.components.empty() ||
      (res.components.size() <= cwd.size() &&
       std::equal(res.components.begin(), res.components.end(), cwd.begin()))) {
    return Fail(r, kErrCurrentDir);
  }
  // The host refuses a directory that still has entries, including those whose names DOS cannot
  // see.
  if (rmdir(res.host.c_str()) != 0) return Fail(r, kErrAccessDenied);
  Ok(r);
}

void ChangeDirectory(Registers* r) {
  Resolved res = Resolve(ReadPath(r->ds, r->dx));
  if (res.error) return Fail(r, res.error);
  if (!res.exists || !res.is_dir) return Fail(r, kErrPathNotFound);
  // The DOS names are stored, not the host path, so a relative path is looked up on the host anew
  // each time.
  dos().cwd = res.components;
  Ok(r);
}

void CurrentDirectory(Registers* r) {
  uint8_t drive = LowByte(r->dx);
  if (uint16_t error = NotReady(drive)) return Fail(r, error);
  if (drive != 0 && drive != 3) return Fail(r, kErrBadDrive);
  std::string s;
  // DOS expects neither a drive nor a leading backslash: A and B give "A\B", and the root gives an
  // empty string.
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
  // Needed because the host's unlink asks for permission on the directory, not on the file, and
  // would remove a read-only file.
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
  // An invalid new name would read as "file not found" and seem to speak of the old file, so it is
  // turned into "access denied".
  if (to.error) return Fail(r, to.error == kErrFileNotFound ? kErrAccessDenied : to.error);
  // The host's rename would silently replace an existing file. The test also refuses a change of
  // case alone, since both names are one to DOS.
  if (to.exists || to.device != kNone || to.components.empty()) return Fail(r, kErrAccessDenied);
  // A file may move to another directory this way, but a directory can just get a new name where
  // it is.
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
  // The volume label and directory bits cannot be set, and a directory's attributes cannot be
  // changed here.
  if ((r->cx & 0x18) || res.is_dir) return Fail(r, kErrAccessDenied);
  mode_t mode = st.st_mode & 07777;
  // Setting read-only removes the write permission of owner, group and others; clearing it gives
  // back the owner's alone. Hidden, system and archive bits are accepted without effect.
  mode = (r->cx & 1) ? (mode & ~mode_t(0222)) : (mode | S_IWUSR);
  if (chmod(res.host.c_str(), mode) != 0) return Fail(r, kErrAccessDenied);
  Ok(r);
}

void FileTime(Registers* r) {
  SystemFile* f = FileOf(r->bx);
  if (f == nullptr) return Fail(r, kErrBadHandle);
  if (Al(r) > 1) return Fail(r, kErrFunction);
  // Devices have no time: a query gives zeros and a setting is accepted and ignored.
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
    // Tells ReleaseFile to leave the time alone; otherwise a file written through this handle
    // would be stamped again on its last close.
    f->time_set = true;
  }
  Ok(r);
}

void CreateUnique(Registers* r) {
  std::string dir = ReadPath(r->ds, r->dx);
  if (!dir.empty() && dir.back() != '\\' && dir.back() != '/') dir += "\\";
  for (int attempt = 0; attempt < 1000; ++attempt) {
    char name[9];
    // The name is the clock in milliseconds plus a running counter as eight hex digits, such as
    // 0001A2B3. The counter separates files made in the same millisecond and moves on with each
    // attempt.
    uint32_t v = uint32_t(SimNowMicros() / 1000) + dos().unique_counter++;
    snprintf(name, sizeof name, "%08X", v);
    Resolved res = Resolve(dir + name);
    if (res.error) return Fail(r, res.error);
    if (res.exists) continue;
    std::string full = dir + name;
    CreateFile(res, r->cx, true, r);
    // The path goes back to the program on success alone. Its buffer must have room for a
    // backslash, eight digits and the final zero after the directory.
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
    // The low digit of DL says what to do with an existing file, the high digit whether to create
    // a missing one: 12h replaces or creates, 01h opens and nothing more. CX tells the outcome: 1
    // opened, 2 created, 3 replaced.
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

void SetUpFiles() {
  Dos& d = dos();
  for (SystemFile& f : d.files) {
    // Files left open by the run before are closed directly, not through ReleaseFile, so they get
    // no DOS time stamp.
    if (f.kind == kFile && f.fd >= 0) close(f.fd);
    f = SystemFile{};
  }
  d.files[0].kind = kAux;
  d.files[0].refs = 1;
  d.files[1].kind = kCon;
  // Standard input, output and error share the console, hence three references; closing one of
  // these handles leaves the others working.
  d.files[1].refs = 3;
  d.files[2].kind = kPrn;
  d.files[2].refs = 1;
  for (int i = 0; i < 3; ++i) d.files[i].access = 2;
}

}  // namespace sim_dos
