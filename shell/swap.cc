#include "shell/swap.h"

#include "platform/dos_services.h"
#include "platform/resident_stub.h"
#include "shell/child_env.h"
#include "shell/path_parser.h"

namespace {

constexpr uint16_t kFirstBlockOffset = (PD_RES_PARAGRAPHS + 1) * 16;  // from the PSP's MCB
constexpr uint16_t kFileChunk = 2048;  // paragraphs per swap file write
constexpr uint16_t kFileOneGo = 2304;  // a smaller rest goes in one write
constexpr uint16_t kEmsPageParagraphs = 1024;
constexpr uint16_t kDescriptorBytes = 16;

// What PrepareSwap noted and set up.
struct SwapTarget {
  uint8_t method;
  uint16_t handle;
  uint16_t frame;
  FarPtr xms_entry;
  uint16_t first_mcb;  // first block to examine
  uint16_t psp_mcb;
  uint16_t env_mcb;
  uint16_t keep_mcb;
  uint16_t psp_size;
  uint16_t blocks;      // other blocks swapped
  uint32_t paragraphs;  // the whole stream
  char file[PD_RES_FILE_MAX + 1];
  int directory;  // which of the swap directories took the file
};

SwapTarget target;

// The resident part: what was at PSP offset 5Ch before, and the image put there.
uint8_t saved_area[kResidentBytes];
uint8_t image[kResidentBytes];
// The PSP's handle table, its count and pointer, as they were before the run.
uint8_t saved_handles[20];
uint16_t saved_handle_count;
FarPtr saved_handle_pointer;

uint16_t Mcb16(uint16_t mcb, uint16_t offset) {
  return FarRead16(MakeFar(mcb, offset));
}
uint8_t McbType(uint16_t mcb) {
  return FarRead8(MakeFar(mcb, 0));
}
bool McbValid(uint16_t mcb) {
  uint8_t t = McbType(mcb);
  return t == 'M' || t == 'Z';
}
uint16_t NextMcb(uint16_t mcb) {
  return uint16_t(mcb + Mcb16(mcb, 3) + 1);
}

void Put16(uint16_t offset, uint16_t value) {
  image[offset - PD_RES_FIRST] = uint8_t(value);
  image[offset - PD_RES_FIRST + 1] = uint8_t(value >> 8);
}
void Put8(uint16_t offset, uint8_t value) {
  image[offset - PD_RES_FIRST] = value;
}
void PutFar(uint16_t offset, FarPtr p) {
  Put16(offset, p.off);
  Put16(uint16_t(offset + 2), p.seg);
}
uint8_t* ImageAt(uint16_t offset) {
  return image + (offset - PD_RES_FIRST);
}

// Whether the door's block at `mcb` is one that is swapped (and freed by the stub).
bool SwappedBlock(uint16_t mcb) {
  return Mcb16(mcb, 1) == ProgramPsp() && mcb != target.psp_mcb && mcb != target.keep_mcb;
}

// Steps 1 and 3 of the preparation: the blocks and where the chain starts.
void NoteBlocks(uint16_t methods) {
  uint16_t psp = ProgramPsp();
  target.psp_mcb = uint16_t(psp - 1);
  uint16_t env = FarRead16(MakeFar(psp, 0x2C));
  target.env_mcb = env == 0 ? 0 : uint16_t(env - 1);
  target.keep_mcb = (methods & kSwapKeepEnvironment) ? target.env_mcb : 0;
  target.psp_size = Mcb16(target.psp_mcb, 3);
  Registers r = {};
  r.ax = 0x5200;
  Interrupt(0x21, &r);
  uint16_t first = FarRead16(MakeFar(r.es, uint16_t(r.bx - 2)));
  target.first_mcb = McbType(first) == 'M' ? first : target.psp_mcb;
}

bool StubInsideResident() {
  FarPtr stub, swap_in;
  uint16_t stub_bytes, swap_in_bytes;
  if (!ResidentCode(PD_METHOD_NONE, &stub, &stub_bytes, &swap_in, &swap_in_bytes)) return true;
  return FarLinear(stub) < (uint32_t(ProgramPsp()) + PD_RES_PARAGRAPHS) * 16;
}

bool SetUpEms(uint32_t paragraphs) {
  FarPtr vector = GetVector(0x67);
  char name[8];
  FarReadBlock(name, MakeFar(vector.seg, 0x0A), sizeof name);
  static const char kName[8] = {'E', 'M', 'M', 'X', 'X', 'X', 'X', '0'};
  for (int i = 0; i < 8; ++i) {
    if (name[i] != kName[i]) return false;
  }
  Registers r = {};
  r.ax = 0x4000;
  Interrupt(0x67, &r);
  if (HighByte(r.ax) != 0) return false;
  r = Registers{};
  r.ax = 0x4600;
  Interrupt(0x67, &r);
  if (HighByte(r.ax) != 0 || LowByte(r.ax) < 0x30) return false;
  r = Registers{};
  r.ax = 0x4100;
  Interrupt(0x67, &r);
  if (HighByte(r.ax) != 0) return false;
  target.frame = r.bx;
  r = Registers{};
  r.ax = 0x4300;
  r.bx = uint16_t((paragraphs + kEmsPageParagraphs - 1) / kEmsPageParagraphs);
  Interrupt(0x67, &r);
  if (HighByte(r.ax) != 0) return false;
  target.handle = r.dx;
  return true;
}

bool SetUpXms(uint32_t paragraphs) {
  Registers r = {};
  r.ax = 0x4300;
  Interrupt(0x2F, &r);
  if (LowByte(r.ax) != 0x80) return false;
  r = Registers{};
  r.ax = 0x4310;
  Interrupt(0x2F, &r);
  target.xms_entry = MakeFar(r.es, r.bx);
  r = Registers{};
  r.ax = 0x0900;
  r.dx = uint16_t((paragraphs + 63) / 64);
  CallFar(target.xms_entry, &r);
  if (r.ax != 1) return false;
  target.handle = r.dx;
  return true;
}

void DeleteSwapFile() {
  DosClose(target.handle);
  DosDelete(target.file);
}

bool DosNameChar(char c) {
  if (uint8_t(c) <= ' ') return false;
  static const char kNotInNames[] = "\"*+,./:;<=>?[\\]|";
  for (const char* p = kNotInNames; *p; ++p) {
    if (*p == c) return false;
  }
  return true;
}

bool SetUpFileIn(uint32_t paragraphs, uint16_t methods, const ShortString& dir) {
  // The swap file gets a name of its own in the swap directory: TORVAN.$$$, its last letters
  // raised while a file of that name is there. Created as a new file, so that nothing of the
  // sysop's is ever overwritten (create-unique is not safe on every DOS).
  ShortString name = dir;
  StrAppend(name, "TORVAN.$$$");
  if (name.len > PD_RES_FILE_MAX) return false;
  for (int attempt = 0; attempt < 64; ++attempt) {
    StrToC(name, target.file, sizeof target.file);
    uint16_t err = DosCreateNew(target.file, 0, &target.handle);
    if (err == kDosOk) break;
    if (err != kDosFileExists && err != kDosAccessDenied) return false;
    // Access is denied for a name that is taken by a directory or a read-only file, and for
    // every name on a drive that takes no new files (a CD-ROM): only the first is worth
    // another name.
    uint16_t attributes = 0;
    if (err == kDosAccessDenied && DosGetAttributes(target.file, &attributes) != kDosOk) {
      return false;
    }
    // The next name in character-code order; a "Z" stays and the character before it is
    // raised instead, the dot skipped.
    int i = name.len;
    while (i > dir.len && (name.chars[i - 1] == 'Z' || name.chars[i - 1] == '.')) --i;
    if (i <= dir.len) return false;
    // Characters that DOS does not take in a name are passed over.
    do {
      name.chars[i - 1] = char(name.chars[i - 1] + 1);
    } while (!DosNameChar(name.chars[i - 1]) && name.chars[i - 1] < 'Z');
    if (attempt == 63) return false;
  }
  bool remote = false;
  DosHandleIsRemote(target.handle, &remote);
  if (remote && (methods & kSwapNoNetworkPrealloc)) return true;
  // Preallocated, so that a disk without room for the whole stream shows now, while the next
  // directory can still be tried, and not halfway through the swap-out.
  uint32_t last = paragraphs * 16 - 1;
  uint32_t at = 0;
  uint16_t done = 0;
  uint8_t byte = 0;
  if (DosSeek(target.handle, int32_t(last), kSeekFromStart, &at) != kDosOk || at != last ||
      DosWrite(target.handle, &byte, 1, &done) != kDosOk || done != 1 ||
      DosSeek(target.handle, 0, kSeekFromStart, &at) != kDosOk || at != 0) {
    DeleteSwapFile();
    return false;
  }
  return true;
}

bool SetUpFile(uint32_t paragraphs, uint16_t methods, const SwapDirectories& dirs, int first) {
  for (int i = first; i < dirs.count; ++i) {
    if (dirs.path[i].len == 0) continue;
    if (SetUpFileIn(paragraphs, methods, dirs.path[i])) {
      target.directory = i;
      return true;
    }
  }
  target.file[0] = 0;
  return false;
}

// ---- Swap-out ----

struct StreamWriter {
  uint32_t position;  // bytes into the stream
  bool ems_mapped;
  uint16_t ems_page;
};

bool EmsMap(uint16_t page) {
  Registers r = {};
  r.ax = 0x4400;
  r.bx = page;
  r.dx = target.handle;
  Interrupt(0x67, &r);
  return HighByte(r.ax) == 0;
}

// Writes `paragraphs` paragraphs from `from` (paragraph aligned) into the stream.
bool WriteParagraphs(StreamWriter* w, uint16_t from, uint32_t paragraphs) {
  switch (target.method) {
    case PD_METHOD_EMS:
      while (paragraphs > 0) {
        uint16_t page = uint16_t(w->position / 16384);
        uint16_t offset = uint16_t(w->position % 16384);
        if (!w->ems_mapped || w->ems_page != page) {
          if (!EmsMap(page)) return false;
          w->ems_mapped = true;
          w->ems_page = page;
        }
        uint32_t n = (16384u - offset) / 16;
        if (n > paragraphs) n = paragraphs;
        FarCopy(MakeFar(target.frame, offset), MakeFar(from, 0), uint16_t(n * 16));
        from = uint16_t(from + n);
        paragraphs -= n;
        w->position += n * 16;
      }
      return true;
    case PD_METHOD_XMS: {
      FarPtr move = TransferBuffer();
      uint32_t length = paragraphs * 16;
      FarWrite32(move, length);
      FarWrite16(FarAdvance(move, 4), 0);
      FarWrite32(FarAdvance(move, 6), uint32_t(from) << 16);
      FarWrite16(FarAdvance(move, 10), target.handle);
      FarWrite32(FarAdvance(move, 12), w->position);
      Registers r = {};
      r.ax = 0x0B00;
      r.ds = move.seg;
      r.si = move.off;
      CallFar(target.xms_entry, &r);
      if (r.ax != 1) return false;
      w->position += length;
      return true;
    }
    case PD_METHOD_FILE:
      while (paragraphs > 0) {
        uint16_t n = paragraphs < kFileOneGo ? uint16_t(paragraphs) : kFileChunk;
        uint16_t done = 0;
        uint16_t bytes = uint16_t(n * 16);
        if (DosWriteFar(target.handle, MakeFar(from, 0), bytes, &done) != kDosOk || done != bytes) {
          return false;
        }
        from = uint16_t(from + n);
        paragraphs -= n;
        w->position += bytes;
      }
      return true;
    default:
      return false;
  }
}

// A descriptor goes through conventional memory (the transfer buffer's second half), so that
// all three targets take it like block data.
bool WriteDescriptor(StreamWriter* w, uint16_t mcb, uint16_t following) {
  FarPtr d = FarNormalize(FarAdvance(TransferBuffer(), 1024 + 15));
  d = MakeFar(uint16_t(d.seg + 1), 0);  // paragraph aligned
  FarFill(d, 0, kDescriptorBytes);
  FarWrite16(d, mcb);
  FarWrite16(FarAdvance(d, 2), Mcb16(mcb, 3));
  FarWrite16(FarAdvance(d, 4), 0);
  FarWrite16(FarAdvance(d, 6), uint16_t(Mcb16(mcb, 3) + 1));
  FarWrite16(FarAdvance(d, 8), following);
  return WriteParagraphs(w, d.seg, 1);
}

uint16_t WriteStream() {
  StreamWriter w = {0, false, 0};
  uint16_t psp = ProgramPsp();
  bool ok = WriteParagraphs(&w, uint16_t(psp + PD_RES_PARAGRAPHS),
                            uint16_t(target.psp_size - PD_RES_PARAGRAPHS));
  uint16_t left = target.blocks;
  uint16_t mcb = target.first_mcb;
  while (ok && left > 0) {
    if (!McbValid(mcb)) return kResultChainDamaged;
    if (SwappedBlock(mcb)) {
      --left;
      ok = WriteDescriptor(&w, mcb, left) && WriteParagraphs(&w, mcb, uint32_t(Mcb16(mcb, 3)) + 1);
    }
    if (left > 0) {
      if (McbType(mcb) != 'M') return kResultChainDamaged;
      mcb = NextMcb(mcb);
    }
  }
  if (ok && target.method == PD_METHOD_EMS && w.ems_mapped) ok = EmsMap(0xFFFF);
  if (ok && target.method == PD_METHOD_FILE) {
    ok = DosClose(target.handle) == kDosOk;
    if (!ok) DosDelete(target.file);
    return ok ? 0 : kResultWriteFailed;
  }
  return ok ? 0 : kResultWriteFailed;
}

uint16_t SwapOut(void*) {
  // The handle table is already what the program will inherit: the swap file's handle is
  // opened up again for the writing.
  if (target.method == PD_METHOD_FILE && target.handle < sizeof saved_handles) {
    FarWrite8(MakeFar(ProgramPsp(), uint16_t(0x18 + target.handle)), saved_handles[target.handle]);
  }
  uint16_t r = WriteStream();
  if (r != 0) ReleaseSwapTarget();
  return r;
}

uint16_t NoSwapOut(void*) {
  return 0;
}

// ---- Handles ----

FarPtr PspAt(uint16_t offset) {
  return MakeFar(ProgramPsp(), offset);
}

void SaveHandleTable(bool dos333) {
  FarReadBlock(saved_handles, PspAt(0x18), sizeof saved_handles);
  saved_handle_count = FarRead16(PspAt(0x32));
  saved_handle_pointer = MakeFar(FarRead16(PspAt(0x36)), FarRead16(PspAt(0x34)));
  FarWrite16(PspAt(0x32), 20);
  if (dos333 && !FarEqual(saved_handle_pointer, PspAt(0x18))) {
    FarCopy(PspAt(0x18), saved_handle_pointer, 5);
    FarWrite16(PspAt(0x34), 0x18);
    FarWrite16(PspAt(0x36), ProgramPsp());
  }
  FarFill(PspAt(0x18 + 5), 0xFF, 15);
}

void RestoreHandleTable() {
  FarWriteBlock(PspAt(0x18), saved_handles, sizeof saved_handles);
  FarWrite16(PspAt(0x32), saved_handle_count);
  FarWrite16(PspAt(0x34), saved_handle_pointer.off);
  FarWrite16(PspAt(0x36), saved_handle_pointer.seg);
}

void ForgetHandle(uint16_t handle) {
  if (handle < sizeof saved_handles) FarWrite8(PspAt(uint16_t(0x18 + handle)), 0xFF);
}

uint16_t DosDup(uint16_t handle, uint16_t* copy) {
  Registers r = {};
  r.ax = 0x4500;
  r.bx = handle;
  Interrupt(0x21, &r);
  if (r.flags & kFlagCarry) return r.ax;
  *copy = r.ax;
  return 0;
}

void DosForceDup(uint16_t handle, uint16_t onto) {
  Registers r = {};
  r.ax = 0x4600;
  r.bx = handle;
  r.cx = onto;
  Interrupt(0x21, &r);
}

// The standard handles that were redirected get their saved copies back.
void PutBackStandardHandles(const uint16_t saved[3]) {
  for (uint16_t h = 0; h < 3; ++h) {
    if (saved[h] == 0xFFFF) continue;
    DosForceDup(saved[h], h);
    DosClose(saved[h]);
  }
}

uint16_t OpenRedirection(const Redirections& rd, int i, uint16_t* handle) {
  char name[128];
  StrToC(rd.name[i], name, sizeof name);
  if (i == 0) return DosOpen(name, kOpenRead, handle);
  if (rd.append[i] && DosOpen(name, kOpenReadWrite, handle) == kDosOk) {
    return DosSeek(*handle, 0, kSeekFromEnd, nullptr);
  }
  return DosCreate(name, 0, handle);
}

// Step 7: every redirection in place, or none (the error comes back).
uint16_t Redirect(const Redirections* rd, uint16_t saved[3]) {
  for (int i = 0; i < 3; ++i) saved[i] = 0xFFFF;
  if (rd == nullptr) return 0;
  for (int i = 0; i < 3; ++i) {
    if (rd->name[i].len == 0) continue;
    uint16_t file = 0;
    uint16_t err = OpenRedirection(*rd, i, &file);
    if (err == 0) err = DosDup(uint16_t(i), &saved[i]);
    if (err != 0) {
      if (file != 0) DosClose(file);
      PutBackStandardHandles(saved);
      return uint16_t(err ? err : 1);
    }
    DosForceDup(file, uint16_t(i));
    DosClose(file);
  }
  return 0;
}

// The FCBs from the first two items of the tail, as DOS's file-name parser fills them.
void ParseFcbs(const ShortString& tail) {
  FarPtr text = TransferBuffer();
  FarPtr fcb = FarAdvance(text, 512);
  FarWriteBlock(text, tail.chars, tail.len);
  FarWrite8(FarAdvance(text, tail.len), 0x0D);
  uint16_t at = text.off;
  for (int k = 0; k < 2; ++k) {
    FarFill(fcb, 0, 16);
    Registers r = {};
    r.ax = 0x2901;
    r.ds = text.seg;
    r.si = at;
    r.es = fcb.seg;
    r.di = fcb.off;
    Interrupt(0x21, &r);
    at = r.si;
    FarReadBlock(ImageAt(k == 0 ? PD_RES_FCB1 : PD_RES_FCB2), fcb, 16);
  }
}

bool CopyCode(uint8_t method) {
  FarPtr stub, swap_in;
  uint16_t stub_bytes, swap_in_bytes;
  if (!ResidentCode(method, &stub, &stub_bytes, &swap_in, &swap_in_bytes)) return false;
  if (PD_RES_CODE + stub_bytes + swap_in_bytes > PD_RES_END) return false;
  FarReadBlock(ImageAt(PD_RES_CODE), stub, stub_bytes);
  FarReadBlock(ImageAt(uint16_t(PD_RES_CODE + stub_bytes)), swap_in, swap_in_bytes);
  Put16(PD_RES_SWAPIN, uint16_t(PD_RES_CODE + stub_bytes));
  return true;
}

// INT 22h is left out: after every EXEC, DOS leaves it at the return address of the call (in
// the resident part), and it only ever serves the program that is current.
bool VectorPointsInto(uint16_t first, uint16_t end) {
  for (int v = 0; v < 256; ++v) {
    if (v == 0x22) continue;
    FarPtr p = GetVector(uint8_t(v));
    uint32_t at = FarLinear(p);
    if (at >= uint32_t(first) * 16 && at < uint32_t(end) * 16) return true;
  }
  return false;
}

// Whether any vector points into memory that the run overwrites or gives away: the resident
// part always, the rest of the PSP block and the other blocks when it is freed.
bool UnsafeVectors(int mode) {
  uint16_t psp = ProgramPsp();
  if (VectorPointsInto(psp, uint16_t(psp + PD_RES_PARAGRAPHS))) return true;
  if (mode == kExecPlain) return false;
  if (VectorPointsInto(uint16_t(psp + PD_RES_PARAGRAPHS), uint16_t(psp + target.psp_size))) {
    return true;
  }
  uint16_t mcb = target.first_mcb;
  while (McbValid(mcb)) {
    if (SwappedBlock(mcb) && VectorPointsInto(mcb, NextMcb(mcb))) return true;
    if (McbType(mcb) != 'M') break;
    mcb = NextMcb(mcb);
  }
  return false;
}

}  // namespace

void FindSwapDirectories(SwapDirectories* out) {
  ShortString candidates[kSwapDirectoryCandidates] = {
      GetChildEnv(StrFrom("TMP")), GetChildEnv(StrFrom("TEMP")), StrFrom(".\\"), StrFrom("\\")};
  out->count = 0;
  for (ShortString& c : candidates) {
    if (c.len == 0) continue;
    ShortString p = c;
    int r = ParsePath(p, false);
    if (r < 0 || (r & kPathName)) continue;
    int attr = (r >> kPathAttributeShift) & 0x7F;
    if (!(attr & kAttrDirectory) || (attr & kAttrReadOnly)) continue;
    if (p.len == 0 || p.chars[p.len - 1] != '\\') StrAppendChar(p, '\\');
    bool seen = false;
    for (int k = 0; k < out->count; ++k) seen = seen || StrEqual(out->path[k], p);
    if (!seen) out->path[out->count++] = p;
  }
}

bool FindSwapDirectory(ShortString& path) {
  SwapDirectories dirs;
  FindSwapDirectories(&dirs);
  if (dirs.count == 0) return false;
  path = dirs.path[0];
  return true;
}

int PrepareSwapFrom(uint16_t methods, const SwapDirectories& dirs, int first) {
  target.method = PD_METHOD_NONE;
  target.file[0] = 0;
  target.directory = -1;
  NoteBlocks(methods);
  if (StubInsideResident()) return kStubInsideResident;
  target.blocks = 0;
  target.paragraphs = uint32_t(target.psp_size) - PD_RES_PARAGRAPHS;
  uint16_t mcb = target.first_mcb;
  while (McbValid(mcb)) {
    if (SwappedBlock(mcb)) {
      target.blocks++;
      target.paragraphs += uint32_t(Mcb16(mcb, 3)) + 2;
    }
    if (McbType(mcb) != 'M') break;
    mcb = NextMcb(mcb);
  }
  if ((methods & kSwapEms) && SetUpEms(target.paragraphs)) {
    target.method = PD_METHOD_EMS;
  } else if ((methods & kSwapXms) && SetUpXms(target.paragraphs)) {
    target.method = PD_METHOD_XMS;
  } else if ((methods & kSwapFile) && SetUpFile(target.paragraphs, methods, dirs, first)) {
    target.method = PD_METHOD_FILE;
  } else {
    return kNoSwapTarget;
  }
  return target.method;
}

int PrepareSwap(uint16_t methods, const ShortString& swap_dir) {
  SwapDirectories dirs;
  dirs.path[0] = swap_dir;
  dirs.count = 1;
  return PrepareSwapFrom(methods, dirs, 0);
}

int SwapDirectoryUsed() {
  return target.directory;
}

const char* SwapFileName() {
  return target.file;
}

void ReleaseSwapTarget() {
  Registers r = {};
  switch (target.method) {
    case PD_METHOD_EMS:
      r.ax = 0x4500;
      r.dx = target.handle;
      Interrupt(0x67, &r);
      break;
    case PD_METHOD_XMS:
      r.ax = 0x0A00;
      r.dx = target.handle;
      CallFar(target.xms_entry, &r);
      break;
    case PD_METHOD_FILE:
      DeleteSwapFile();
      break;
    default:
      break;
  }
  target.method = PD_METHOD_NONE;
}

uint16_t SwapAndExec(int mode, const ShortString& program, const ShortString& tail,
                     uint16_t environment_bytes, FarPtr environment,
                     const Redirections* redirections) {
  uint16_t version = DosVersion();
  bool dos333 = HighByte(version) > 3 || (HighByte(version) == 3 && LowByte(version) >= 33);
  if (mode != kExecSwap) {
    NoteBlocks(FarIsNull(environment) ? kSwapKeepEnvironment : 0);
    target.method = PD_METHOD_NONE;
    target.blocks = 0;
  }
  if (StubInsideResident()) {
    ReleaseSwapTarget();
    return kResultStubInside;
  }
  if (mode == kExecSwap && target.method != PD_METHOD_EMS && target.method != PD_METHOD_XMS &&
      target.method != PD_METHOD_FILE) {
    return kResultBadTarget;
  }
  if (UnsafeVectors(mode)) {
    ReleaseSwapTarget();
    return kResultVectorInside;
  }
  uint16_t psp = ProgramPsp();
  FarReadBlock(saved_area, MakeFar(psp, PD_RES_FIRST), kResidentBytes);

  for (uint8_t& b : image) b = 0;
  if (!CopyCode(target.method)) {
    ReleaseSwapTarget();
    return kResultStubInside;
  }
  // The EXEC parameter block, the tails and the program's path.
  Put8(PD_RES_OWN_TAIL, 0);
  Put8(PD_RES_OWN_TAIL + 1, 0x0D);
  uint8_t* t = ImageAt(PD_RES_TAIL);
  t[0] = tail.len;
  for (int i = 0; i < tail.len; ++i) t[1 + i] = uint8_t(tail.chars[i]);
  t[1 + tail.len] = 0x0D;
  StrToC(program, reinterpret_cast<char*>(ImageAt(PD_RES_PATH)), PD_RES_TAIL - PD_RES_PATH);
  ParseFcbs(tail);
  PutFar(PD_RES_EXEC_BLOCK + 2, MakeFar(psp, PD_RES_TAIL));
  PutFar(PD_RES_EXEC_BLOCK + 6, MakeFar(psp, PD_RES_FCB1));
  PutFar(PD_RES_EXEC_BLOCK + 10, MakeFar(psp, PD_RES_FCB2));
  uint16_t resident = 0;
  uint16_t env_segment = 0;
  if (mode != kExecPlain) {
    resident = PD_RES_PARAGRAPHS;
    if (!FarIsNull(environment)) {
      uint16_t words = uint16_t((environment_bytes + 1) / 2);
      FarPtr from = FarNormalize(environment);
      Put16(PD_RES_ENV_SRC, from.seg);
      Put16(PD_RES_ENV_WORDS, words);
      env_segment = uint16_t(psp + PD_RES_PARAGRAPHS);
      resident = uint16_t(resident + (uint32_t(words) * 2 + 15) / 16);
    }
  } else if (!FarIsNull(environment)) {
    env_segment = uint16_t(environment.seg + (environment.off + 15) / 16);
  }
  Put16(PD_RES_EXEC_BLOCK, env_segment);
  // The swap state and the first block's descriptor.
  PutFar(PD_RES_XMS_ENTRY, target.xms_entry);
  Put16(PD_RES_FIRST_MCB, target.first_mcb);
  Put16(PD_RES_PSP_MCB, target.psp_mcb);
  Put16(PD_RES_ENV_MCB, target.env_mcb);
  Put16(PD_RES_KEEP_MCB, target.keep_mcb);
  Put16(PD_RES_FRAME, target.frame);
  Put16(PD_RES_HANDLE, target.handle);
  Put16(PD_RES_BLOCKS, target.blocks);
  Put8(PD_RES_METHOD, target.method);
  Put8(PD_RES_MODE, uint8_t(mode > 0 ? PD_MODE_SWAP : mode == 0 ? PD_MODE_PLAIN : PD_MODE_CHAIN));
  StrToC(StrFrom(target.file), reinterpret_cast<char*>(ImageAt(PD_RES_FILE)), PD_RES_FILE_MAX + 1);
  Put16(PD_RES_DESC, target.psp_mcb);
  Put16(PD_RES_DESC + 2, target.psp_size);
  Put16(PD_RES_DESC + 4, kFirstBlockOffset);
  Put16(PD_RES_DESC + 6, uint16_t(target.psp_size - PD_RES_PARAGRAPHS));
  Put16(PD_RES_DESC + 8, target.blocks);
  Put16(PD_RES_RES_SIZE, resident);
  Put16(PD_RES_PSP_SIZE, target.psp_size);
  Put16(PD_RES_LAST_MCB, target.first_mcb);

  // Handles: the program inherits only 0-4; the redirections take the standard ones.
  SaveHandleTable(dos333);
  for (int i = 0; i < 20; ++i) ImageAt(PD_RES_HANDLES)[i] = saved_handles[i];
  Put16(PD_RES_HANDLES + 20, saved_handle_count);
  PutFar(PD_RES_HANDLES + 22, saved_handle_pointer);
  uint16_t std_saved[3];
  uint16_t err = Redirect(redirections, std_saved);
  if (err != 0) {
    RestoreHandleTable();
    ReleaseSwapTarget();
    return uint16_t(kResultRedirectOpen | LowByte(err));
  }
  for (int h = 0; h < 3; ++h) Put16(uint16_t(PD_RES_STD_SAVED + 2 * h), std_saved[h]);
  FarReadBlock(ImageAt(PD_RES_HANDLES_5_10), PspAt(0x18 + 5), 6);
  FarFill(PspAt(0x18 + 5), 0xFF, 6);

  // The swap file is closed by the time the stub comes back (or the swap-out failed): its
  // handle must not come back with the saved table.
  uint16_t file_handle = target.method == PD_METHOD_FILE ? target.handle : 0xFFFF;
  uint32_t r = RunResidentStub(image, saved_area, mode > 0 ? SwapOut : NoSwapOut, nullptr);
  if (r & kResidentSwapOutFailed) {
    FarWriteBlock(PspAt(0x18 + 5), ImageAt(PD_RES_HANDLES_5_10), 6);
    PutBackStandardHandles(std_saved);
    RestoreHandleTable();
    ForgetHandle(file_handle);
    return uint16_t(r);
  }
  RestoreHandleTable();
  ForgetHandle(file_handle);
  target.method = PD_METHOD_NONE;
  if (r & kResidentExecCarry) return uint16_t(kResultExecFailed | LowByte(uint16_t(r)));
  return DosChildResult();
}

void SwapStart() {
  target = SwapTarget{};
}
