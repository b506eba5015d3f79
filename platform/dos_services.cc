/*
 * Wraps INT 21h functions as plain calls, most of which return kDosOk or a DOS error code, and
 * reads the program's environment block straight from memory. Names and parameter structures are
 * first copied into the one transfer buffer, whose far address goes into the registers; results
 * come back in registers or in that buffer. Because the buffer is shared, what one call leaves
 * there must be copied out before a later call writes its own name or data over it.
 */
#include "platform/dos_services.h"

namespace {

// Layout of the transfer buffer for calls that pass more than one thing.
constexpr uint16_t kSecondName = 1024;  // second name of a rename
// Lies clear of the search pattern at offset 0, so DOS can read the pattern while it fills the
// DTA.
constexpr uint16_t kDtaImage = 1536;    // a directory search's DTA
// The tail takes at most 128 bytes (count, 126 characters, CR) and so ends at 384; the block's 14
// bytes end at 414, before the FCBs at 420.
constexpr uint16_t kExecTail = 256;     // exec: command tail
constexpr uint16_t kExecBlock = 400;    // exec: parameter block
constexpr uint16_t kExecFcb = 420;      // exec: two blank FCBs of 16 bytes

uint16_t TextLength(const char* text) {
  uint16_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// Registers for a DOS call with DS and ES on the transfer buffer, so that no call ever runs
// with a segment register that points nowhere.
Registers DosRegisters(uint16_t ax) {
  Registers r = {};
  r.ax = ax;
  r.ds = r.es = TransferBuffer().seg;
  return r;
}

// Issues INT 21h and turns the carry flag into the error code in AX.
uint16_t Call(Registers* r) {
  // A carry with AX 0 is turned into kDosInvalidFunction, so that a failure cannot come back
  // looking like success. This works only for functions that report through carry; the others here
  // call Interrupt directly.
  Interrupt(0x21, r);
  return (r->flags & kFlagCarry) ? (r->ax ? r->ax : kDosInvalidFunction) : kDosOk;
}

// Copies an ASCIIZ name into the transfer buffer at `offset` and returns its far address.
FarPtr PutName(const char* name, uint16_t offset) {
  FarPtr p = FarAdvance(TransferBuffer(), offset);
  uint16_t n = TextLength(name);
  // A longer name is cut without an error, so DOS then sees the shortened one.
  if (n > kDosNameMax) n = kDosNameMax;
  FarWriteBlock(p, name, n);
  FarWrite8(FarAdvance(p, n), 0);
  return p;
}

// Reads an ASCIIZ text from far memory into `out` (cut to capacity - 1); returns its length.
uint16_t GetFarText(FarPtr p, char* out, uint16_t capacity, uint16_t limit) {
  uint16_t n = 0;
  for (uint16_t i = 0; i < limit; ++i) {
    uint8_t c = FarRead8(FarAdvance(p, i));
    if (c == 0) break;
    if (n + 1 < capacity) out[n++] = char(c);
  }
  if (capacity > 0) out[n] = 0;
  return n;
}

uint8_t UpperAscii(uint8_t c) {
  return (c >= 'a' && c <= 'z') ? uint8_t(c - 32) : c;
}

// Shared by open and the create calls: all take the name in DS:DX and return the handle in AX. CX
// carries the attributes for a create and 0 for an open. *handle is written on success only.
uint16_t OpenOrCreate(uint16_t ax, uint16_t cx, FarPtr name, uint16_t* handle) {
  Registers r = DosRegisters(ax);
  r.cx = cx;
  r.ds = name.seg;
  r.dx = name.off;
  uint16_t err = Call(&r);
  if (err == kDosOk) *handle = r.ax;
  return err;
}

// Function 3Fh reads and 40h writes, with the same registers. Success may still mean fewer bytes
// than asked for, so callers must look at *done as well as the error code.
uint16_t TransferFar(uint8_t function, uint16_t handle, FarPtr buffer, uint16_t count,
                     uint16_t* done) {
  Registers r = DosRegisters(MakeWord(function, 0));
  r.bx = handle;
  r.cx = count;
  r.ds = buffer.seg;
  r.dx = buffer.off;
  uint16_t err = Call(&r);
  *done = err == kDosOk ? r.ax : 0;
  return err;
}

}  // namespace

uint16_t DosOpen(const char* name, uint8_t mode, uint16_t* handle) {
  return OpenOrCreate(MakeWord(0x3D, mode), 0, PutName(name, 0), handle);
}

// Function 3Ch empties a file that already exists; DosCreateNew (5Bh) fails instead.
uint16_t DosCreate(const char* name, uint16_t attributes, uint16_t* handle) {
  return OpenOrCreate(0x3C00, attributes, PutName(name, 0), handle);
}

uint16_t DosCreateNew(const char* name, uint16_t attributes, uint16_t* handle) {
  return OpenOrCreate(0x5B00, attributes, PutName(name, 0), handle);
}

// `path` goes in as a directory and comes out as the full name of the new file: DOS appends a name
// it makes up to the copy in the transfer buffer. The caller's array needs room for that name too,
// or the text read back is cut.
uint16_t DosCreateUnique(char* path, uint16_t capacity, uint16_t attributes, uint16_t* handle) {
  FarPtr p = PutName(path, 0);
  uint16_t err = OpenOrCreate(0x5A00, attributes, p, handle);
  if (err == kDosOk) GetFarText(p, path, capacity, kDosNameMax + 14);
  return err;
}

uint16_t DosClose(uint16_t handle) {
  Registers r = DosRegisters(0x3E00);
  r.bx = handle;
  return Call(&r);
}

uint16_t DosReadFar(uint16_t handle, FarPtr buffer, uint16_t count, uint16_t* done) {
  return TransferFar(0x3F, handle, buffer, count, done);
}

uint16_t DosWriteFar(uint16_t handle, FarPtr buffer, uint16_t count, uint16_t* done) {
  return TransferFar(0x40, handle, buffer, count, done);
}

uint16_t DosRead(uint16_t handle, void* buffer, uint16_t count, uint16_t* done) {
  FarPtr direct;
  // Where the buffer has a far address DOS works on it directly; otherwise the data goes through
  // the transfer buffer in pieces.
  if (NearToFar(buffer, &direct)) return DosReadFar(handle, direct, count, done);
  uint8_t* out = static_cast<uint8_t*>(buffer);
  *done = 0;
  while (*done < count) {
    uint16_t want = uint16_t(count - *done);
    if (want > kTransferBufferSize) want = kTransferBufferSize;
    uint16_t got = 0;
    uint16_t err = DosReadFar(handle, TransferBuffer(), want, &got);
    // *done keeps the bytes of the pieces that arrived before the error.
    if (err != kDosOk) return err;
    FarReadBlock(out + *done, TransferBuffer(), got);
    *done = uint16_t(*done + got);
    // A short piece means end of file, or a device that had no more to give; asking again could
    // block or read past a line's end.
    if (got < want) break;
  }
  return kDosOk;
}

uint16_t DosWrite(uint16_t handle, const void* buffer, uint16_t count, uint16_t* done) {
  FarPtr direct;
  if (NearToFar(buffer, &direct)) return DosWriteFar(handle, direct, count, done);
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  *done = 0;
  // A write of 0 bytes truncates the file at the file pointer: it must reach DOS as well.
  do {
    uint16_t want = uint16_t(count - *done);
    if (want > kTransferBufferSize) want = kTransferBufferSize;
    FarWriteBlock(TransferBuffer(), in + *done, want);
    uint16_t put = 0;
    uint16_t err = DosWriteFar(handle, TransferBuffer(), want, &put);
    if (err != kDosOk) return err;
    *done = uint16_t(*done + put);
    // DOS reports a full disk as a short count without carry, so the result is kDosOk with *done
    // below count.
    if (put < want) break;
  } while (*done < count);
  return kDosOk;
}

// Origin 0 counts from the start, 1 from the current position, 2 from the end. The signed offset
// is split over CX:DX, so -1 becomes FFFFh:FFFFh. `position` may be null.
uint16_t DosSeek(uint16_t handle, int32_t offset, uint8_t origin, uint32_t* position) {
  Registers r = DosRegisters(MakeWord(0x42, origin));
  r.bx = handle;
  r.cx = uint16_t(uint32_t(offset) >> 16);
  r.dx = uint16_t(uint32_t(offset) & 0xFFFF);
  uint16_t err = Call(&r);
  if (err == kDosOk && position) *position = (uint32_t(r.dx) << 16) | r.ax;
  return err;
}

uint16_t DosDelete(const char* name) {
  FarPtr p = PutName(name, 0);
  Registers r = DosRegisters(0x4100);
  r.ds = p.seg;
  r.dx = p.off;
  return Call(&r);
}

uint16_t DosRename(const char* old_name, const char* new_name) {
  FarPtr from = PutName(old_name, 0);
  // Both names must be in memory during the one call, so the second goes to its own offset instead
  // of 0.
  FarPtr to = PutName(new_name, kSecondName);
  Registers r = DosRegisters(0x5600);
  r.ds = from.seg;
  r.dx = from.off;
  r.es = to.seg;
  r.di = to.off;
  return Call(&r);
}

// This sets the directory of the drive named in the path; it does not change the default drive.
uint16_t DosChangeDirectory(const char* name) {
  FarPtr p = PutName(name, 0);
  Registers r = DosRegisters(0x3B00);
  r.ds = p.seg;
  r.dx = p.off;
  return Call(&r);
}

uint8_t DosCurrentDrive() {
  Registers r = DosRegisters(0x1900);
  Interrupt(0x21, &r);
  return LowByte(r.ax);
}

// Drive 0 is the default drive, 1 is A:. DOS returns the path without drive letter or leading
// backslash, so the root comes back as an empty text. On an error `path` is empty too, and only
// the return value tells the two apart.
uint16_t DosCurrentDirectory(uint8_t drive, char* path, uint16_t capacity) {
  FarPtr buffer = TransferBuffer();
  Registers r = DosRegisters(0x4700);
  r.dx = drive;
  r.ds = buffer.seg;
  r.si = buffer.off;
  uint16_t err = Call(&r);
  if (capacity == 0) return err;
  path[0] = 0;
  if (err != kDosOk) return err;
  char text[65];
  // DOS writes at most 64 bytes, NUL included; the extra byte in `text` guarantees an end for the
  // loop below.
  FarReadBlock(text, buffer, sizeof text - 1);
  text[sizeof text - 1] = 0;
  uint16_t i = 0;
  for (; i + 1 < capacity && text[i] != 0; ++i) path[i] = text[i];
  path[i] = 0;
  return err;
}

uint16_t DosGetAttributes(const char* name, uint16_t* attributes) {
  FarPtr p = PutName(name, 0);
  Registers r = DosRegisters(0x4300);
  r.ds = p.seg;
  r.dx = p.off;
  uint16_t err = Call(&r);
  if (err == kDosOk) *attributes = r.cx;
  return err;
}

uint16_t DosSetAttributes(const char* name, uint16_t attributes) {
  FarPtr p = PutName(name, 0);
  Registers r = DosRegisters(0x4301);
  r.cx = attributes;
  r.ds = p.seg;
  r.dx = p.off;
  return Call(&r);
}

// Both words are in DOS's packed form: 10:30:20 is 10 << 11 | 30 << 5 | 20 / 2 = 53CAh, so seconds
// come in steps of two.
uint16_t DosGetFileTime(uint16_t handle, uint16_t* time, uint16_t* date) {
  Registers r = DosRegisters(0x5700);
  r.bx = handle;
  uint16_t err = Call(&r);
  if (err == kDosOk) {
    *time = r.cx;
    *date = r.dx;
  }
  return err;
}

uint16_t DosHandleInfo(uint16_t handle, uint16_t* info) {
  Registers r = DosRegisters(0x4400);
  r.bx = handle;
  uint16_t err = Call(&r);
  if (err == kDosOk) *info = r.dx;
  return err;
}

uint16_t DosHandleIsRemote(uint16_t handle, bool* remote) {
  Registers r = DosRegisters(0x440A);
  r.bx = handle;
  uint16_t err = Call(&r);
  // The remote flag is bit 15 for a handle, but bit 12 for a drive in DosDriveIsRemote.
  if (err == kDosOk) *remote = (r.dx & 0x8000) != 0;
  return err;
}

uint16_t DosDriveIsRemote(uint8_t drive, bool* remote) {
  Registers r = DosRegisters(0x4409);
  r.bx = drive;
  uint16_t err = Call(&r);
  if (err == kDosOk) *remote = (r.dx & 0x1000) != 0;
  return err;
}

namespace {

// Runs a search call with a DTA in the transfer buffer, leaving DOS's DTA as it was.
uint16_t SearchCall(Registers* call, DosSearch* search, bool restore_image) {
  Registers r = DosRegisters(0x2F00);
  Interrupt(0x21, &r);
  FarPtr old_dta = MakeFar(r.es, r.bx);
  FarPtr dta = FarAdvance(TransferBuffer(), kDtaImage);
  // Find next continues from the state DOS keeps in the DTA. Other calls may have overwritten the
  // buffer since, so the image is rebuilt from the caller's DosSearch, which also lets several
  // searches run side by side.
  if (restore_image) {
    FarWriteBlock(dta, search->reserved, sizeof search->reserved);
    FarWrite8(FarAdvance(dta, 21), search->attributes);
    FarWrite16(FarAdvance(dta, 22), search->time);
    FarWrite16(FarAdvance(dta, 24), search->date);
    FarWrite32(FarAdvance(dta, 26), search->size);
    FarWriteBlock(FarAdvance(dta, 30), search->name, sizeof search->name);
  }
  r = DosRegisters(0x1A00);
  r.ds = dta.seg;
  r.dx = dta.off;
  Interrupt(0x21, &r);
  uint16_t err = Call(call);
  // On a failure, such as no more files, the caller's DosSearch keeps its earlier contents.
  if (err == kDosOk) {
    FarReadBlock(search->reserved, dta, sizeof search->reserved);
    search->attributes = FarRead8(FarAdvance(dta, 21));
    search->time = FarRead16(FarAdvance(dta, 22));
    search->date = FarRead16(FarAdvance(dta, 24));
    search->size = FarRead32(FarAdvance(dta, 26));
    GetFarText(FarAdvance(dta, 30), search->name, sizeof search->name, 13);
  }
  // Put back after a failed search as well; `err` is already saved, so this call cannot disturb
  // it.
  r = DosRegisters(0x1A00);
  r.ds = old_dta.seg;
  r.dx = old_dta.off;
  Interrupt(0x21, &r);
  return err;
}

}  // namespace

uint16_t DosFindFirst(const char* pattern, uint16_t attributes, DosSearch* search) {
  FarPtr p = PutName(pattern, 0);
  Registers r = DosRegisters(0x4E00);
  r.cx = attributes;
  r.ds = p.seg;
  r.dx = p.off;
  return SearchCall(&r, search, false);
}

uint16_t DosFindNext(DosSearch* search) {
  Registers r = DosRegisters(0x4F00);
  return SearchCall(&r, search, true);
}

void DosGetDate(DosDate* date) {
  Registers r = DosRegisters(0x2A00);
  Interrupt(0x21, &r);
  date->year = r.cx;
  date->month = HighByte(r.dx);
  date->day = LowByte(r.dx);
  date->day_of_week = LowByte(r.ax);
}

// Date and time come from two separate calls, so midnight can fall between them when a caller
// wants both.
void DosGetTime(DosTime* time) {
  Registers r = DosRegisters(0x2C00);
  Interrupt(0x21, &r);
  time->hour = HighByte(r.cx);
  time->minute = LowByte(r.cx);
  time->second = HighByte(r.dx);
  time->hundredths = LowByte(r.dx);
}

uint16_t DosVersion() {
  Registers r = DosRegisters(0x3000);
  Interrupt(0x21, &r);
  // DOS gives the major number in AL; swapping the bytes makes versions compare as numbers, so
  // 3.30 is 031Eh and lies above 0300h.
  return MakeWord(LowByte(r.ax), HighByte(r.ax));
}

uint16_t DosEnvironmentSegment() {
  // The word at offset 2Ch of the PSP is the environment's segment; callers treat 0 as no
  // environment.
  return FarRead16(MakeFar(ProgramPsp(), 0x2C));
}

namespace {

// Environment blocks are at most 32 KB; a scan never runs further than that.
constexpr uint16_t kEnvironmentLimit = kDosEnvironmentLimit;

// The offset of entry `index` in the environment block, or kEnvironmentLimit past the end.
uint16_t EnvEntryOffset(uint16_t env, uint16_t index) {
  uint16_t off = 0;
  for (uint16_t i = 0; off < kEnvironmentLimit; ++i) {
    // An empty string ends the list. In "A=1", "B=2" entry 1 starts at offset 4, and entry 2 would
    // start at 8, where the closing NUL gives kEnvironmentLimit.
    if (FarRead8(MakeFar(env, off)) == 0) return kEnvironmentLimit;
    if (i == index) return off;
    while (off < kEnvironmentLimit && FarRead8(MakeFar(env, off)) != 0) ++off;
    ++off;
  }
  return kEnvironmentLimit;
}

}  // namespace

bool DosEnvEntry(uint16_t index, char* text, uint16_t capacity) {
  uint16_t env = DosEnvironmentSegment();
  uint16_t off = env ? EnvEntryOffset(env, index) : kEnvironmentLimit;
  if (off >= kEnvironmentLimit) {
    if (capacity > 0) text[0] = 0;
    return false;
  }
  GetFarText(MakeFar(env, off), text, capacity, uint16_t(kEnvironmentLimit - off));
  return true;
}

// Gives the entry's place in the environment itself, not a copy. The length leaves out the NUL,
// and nothing is written when the result is false.
bool DosEnvEntryAt(uint16_t index, FarPtr* at, uint16_t* length) {
  uint16_t env = DosEnvironmentSegment();
  uint16_t off = env ? EnvEntryOffset(env, index) : kEnvironmentLimit;
  if (off >= kEnvironmentLimit) return false;
  uint16_t end = off;
  while (end < kEnvironmentLimit && FarRead8(MakeFar(env, end)) != 0) ++end;
  *at = MakeFar(env, off);
  *length = uint16_t(end - off);
  return true;
}

bool DosGetEnv(const char* name, char* value, uint16_t capacity) {
  if (capacity > 0) value[0] = 0;
  uint16_t env = DosEnvironmentSegment();
  if (env == 0) return false;
  uint16_t name_len = TextLength(name);
  for (uint16_t i = 0;; ++i) {
    uint16_t off = EnvEntryOffset(env, i);
    if (off >= kEnvironmentLimit) return false;
    uint16_t k = 0;
    while (k < name_len &&
           UpperAscii(FarRead8(MakeFar(env, uint16_t(off + k)))) == UpperAscii(uint8_t(name[k]))) {
      ++k;
    }
    // Requiring '=' right after the name keeps "PATH" from matching "PATHEXT=". For an entry at
    // offset 10, k is 4, the '=' is at 14 and the value starts at 15.
    if (k == name_len && FarRead8(MakeFar(env, uint16_t(off + k))) == '=') {
      uint16_t start = uint16_t(off + k + 1);
      GetFarText(MakeFar(env, start), value, capacity, uint16_t(kEnvironmentLimit - start));
      return true;
    }
  }
}

uint16_t DosProgramPath(char* path, uint16_t capacity) {
  if (capacity > 0) path[0] = 0;
  uint16_t env = DosEnvironmentSegment();
  // DOS stores the program's path behind the environment strings from version 3.0 on.
  if (env == 0 || DosVersion() < 0x0300) return 0;
  uint16_t off = 0;
  // The strings end with an empty one; an environment without strings starts with it.
  while (off < kEnvironmentLimit) {
    if (FarRead8(MakeFar(env, off)) == 0) break;
    while (off < kEnvironmentLimit && FarRead8(MakeFar(env, off)) != 0) ++off;
    ++off;
  }
  // Leaves room for the closing NUL, the count word and at least one byte of path.
  if (off >= kEnvironmentLimit - 3) return 0;
  ++off;
  // After the strings comes a count word, then the path. With the single string "A=1" the closing
  // NUL is at 4, the count at 5 and the path at 7.
  if (FarRead16(MakeFar(env, off)) == 0) return 0;
  off = uint16_t(off + 2);
  return GetFarText(MakeFar(env, off), path, capacity, uint16_t(kEnvironmentLimit - off));
}

// Function 4Bh neither searches PATH nor adds an extension, so `program` must name the file fully.
// Environment 0 gives the child a copy of this program's own.
uint16_t DosExec(const char* program, const char* tail, uint16_t environment) {
  FarPtr name = PutName(program, 0);
  FarPtr buffer = TransferBuffer();
  FarPtr tail_p = FarAdvance(buffer, kExecTail);
  uint16_t n = TextLength(tail);
  // The child's PSP has 128 bytes for the tail: the count, up to 126 characters and the CR. The
  // count leaves out the CR, so "/C DIR" is stored as 6, the six characters, then 0Dh.
  if (n > 126) n = 126;
  FarWrite8(tail_p, uint8_t(n));
  FarWriteBlock(FarAdvance(tail_p, 1), tail, n);
  FarWrite8(FarAdvance(tail_p, uint16_t(n + 1)), 0x0D);
  // Unopened FCBs: drive 0 and a blank name.
  FarPtr fcb = FarAdvance(buffer, kExecFcb);
  // The 32 bytes cover both FCBs; each name field starts one byte in, at 1 and at 16 + 1 = 17.
  FarFill(fcb, 0, 32);
  FarFill(FarAdvance(fcb, 1), ' ', 11);
  FarFill(FarAdvance(fcb, 17), ' ', 11);
  FarPtr fcb2 = FarAdvance(buffer, kExecFcb + 16);
  FarPtr block = FarAdvance(buffer, kExecBlock);
  // The block is the environment segment followed by far pointers to the tail and the two FCBs,
  // each offset first.
  FarWrite16(block, environment);
  FarWrite16(FarAdvance(block, 2), tail_p.off);
  FarWrite16(FarAdvance(block, 4), tail_p.seg);
  FarWrite16(FarAdvance(block, 6), fcb.off);
  FarWrite16(FarAdvance(block, 8), fcb.seg);
  FarWrite16(FarAdvance(block, 10), fcb2.off);
  FarWrite16(FarAdvance(block, 12), fcb2.seg);
  Registers r = DosRegisters(0x4B00);
  r.ds = name.seg;
  r.dx = name.off;
  r.es = block.seg;
  r.bx = block.off;
  return Call(&r);
}

// The exit code is in the low byte and the way the child ended in the high byte. DOS hands the
// result out once, so keep it after the first call.
uint16_t DosChildResult() {
  Registers r = DosRegisters(0x4D00);
  Interrupt(0x21, &r);
  return r.ax;
}

// Sizes are in paragraphs of 16 bytes. On success *largest is just the size asked for; when memory
// is short it is the biggest free block, so asking for FFFFh is a way to measure it. *segment is
// set on success only.
uint16_t DosAlloc(uint16_t paragraphs, uint16_t* segment, uint16_t* largest) {
  Registers r = DosRegisters(0x4800);
  r.bx = paragraphs;
  uint16_t err = Call(&r);
  if (err == kDosOk) {
    *segment = r.ax;
    if (largest) *largest = paragraphs;
  } else if (largest) {
    *largest = r.bx;
  }
  return err;
}

uint16_t DosFreeBlock(uint16_t segment) {
  Registers r = DosRegisters(0x4900);
  r.es = segment;
  return Call(&r);
}

uint16_t DosResizeBlock(uint16_t segment, uint16_t paragraphs, uint16_t* largest) {
  Registers r = DosRegisters(0x4A00);
  r.es = segment;
  r.bx = paragraphs;
  uint16_t err = Call(&r);
  // BX is the largest possible size only when DOS refused for lack of memory, so check the error
  // code before using it.
  if (largest) *largest = err == kDosOk ? paragraphs : r.bx;
  return err;
}
