// The simulated DOS. What programs may inspect directly is kept where DOS keeps it: the memory
// control blocks, the PSP with its handle table (handles index the system file table through
// PSP:34h, so a program that swaps or enlarges the table sees the effect), the environment block
// with the program path, the DTA with the find-first state and the list of lists. The system
// file table itself and the open host files stay on the host side.
//
// This unit holds the INT 21h dispatch and the small services (clock, country, extended error,
// free space); the files, the console, the memory blocks and the process services are units of
// their own (sim_dos_files, sim_dos_console, sim_dos_memory, sim_dos_process) over the shared
// state of sim_dos_state.h.

#include "platform/host/sim_dos.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>

#include "platform/bios_data.h"
#include "platform/host/sim_bios.h"
#include "platform/host/sim_dos_console.h"
#include "platform/host/sim_dos_files.h"
#include "platform/host/sim_dos_memory.h"
#include "platform/host/sim_dos_process.h"

namespace sim_dos {

// Answers a query for the current country's formats (AL 0) into a 34-byte buffer at DS:DX. DX
// FFFFh is the form that sets a country, and it is refused like an AL that names a particular one.
static void CountryInfo(Registers* r) {
  if (Al(r) != 0 || r->dx == 0xFFFF) return Fail(r, kErrFunction);
  // The zeros count as answers too: date format 0 is month-day-year, time format 0 is the 12-hour
  // clock, and the zero after each separator ends its string.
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

// Derives the class, suggested action and locus from last_error at the time of the question.
// Nothing is cleared here, so asking twice gives the same answer.
static void ExtendedError(Registers* r) {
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
  // Action 2 is "retry after a delay", 4 is "abort after clean-up". A sharing violation therefore
  // gives BX = 0A02h. CL is kept, as the locus goes in CH alone.
  r->bx = MakeWord(cls, e == kErrSharing ? 2 : 4);
  r->cx = MakeWord(locus, LowByte(r->cx));
}

// Failure is told by AX = FFFFh, not by the carry flag. Success describes clusters of 64 sectors
// of 512 bytes, which is the 32768 that the host's byte counts are divided by.
static void FreeSpace(Registers* r) {
  uint8_t drive = LowByte(r->dx);
  if (drive != 0 && drive != 3) {
    r->ax = 0xFFFF;
    return;
  }
  struct statvfs vfs;
  uint64_t total = 0, avail = 0;
  // If the host gives no figures, both counts stay 0 and the drive looks full and empty-sized, not
  // invalid.
  if (statvfs(dos().root.c_str(), &vfs) == 0) {
    total = uint64_t(vfs.f_blocks) * vfs.f_frsize / 32768;
    avail = uint64_t(vfs.f_bavail) * vfs.f_frsize / 32768;
  }
  // The counts must fit 16-bit registers. A host disk of 100 GiB has 3276800 such clusters and is
  // shown as 65525, a little under 2 GiB; the free count is then held to that total.
  total = std::min<uint64_t>(total, 65525);
  avail = std::min<uint64_t>(avail, total);
  r->ax = 64;
  r->bx = uint16_t(avail);
  r->cx = 512;
  r->dx = uint16_t(total);
}

// Runs one INT 21h call, chosen by AH, with results going back through the caller's registers.
// Cases that end in Ok or Fail report through the carry flag; the older calls that just return
// leave the flags alone.
static void DosFunction(Registers* r) {
  Dos& d = dos();
  uint8_t ah = HighByte(r->ax);
  switch (ah) {
    case 0x00:
      // There is no return after this call: the case relies on SimTerminate not coming back, or
      // control would run on into character input.
      SimTerminate(0);
    case 0x01: {
      uint8_t ch = ConsoleChar();
      // The 0 that announces an extended key is not echoed; its scan code waits for the next call.
      if (ch) Echo(ch);
      SetAl(r, ch);
      return;
    }
    case 0x02: {
      uint8_t ch = LowByte(r->dx);
      // Output goes through handle 1, so a redirected standard output is honoured. The scratch
      // registers take WriteHandle's AX and carry, which this call must not pass to the program.
      Registers w = {};
      WriteHandle(1, &ch, 1, &w);
      SetAl(r, ch);
      return;
    }
    case 0x06:
      if (LowByte(r->dx) == 0xFF) {
        // This form must not wait, so the console is asked before ConsoleChar, which would block.
        // The zero flag tells "no key" apart from a key that reads as 0.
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
      // A string without its '$' stops at the end of the segment: from offset FFF0h at most 16
      // characters are taken.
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
      // The buffer size includes the carriage return, so a size of 10 admits nine characters. The
      // count byte stored next leaves the return out.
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
      // The second half of an extended key lives outside the BIOS buffer and has to be dropped
      // with it, or it would survive the flush as a stray character.
      d.pending_scan = -1;
      uint8_t fn = Al(r);
      // Just these input functions run after the flush; another number in AL leaves it at the
      // flush. AX 0C08h becomes 0800h and is dispatched again, and since 0Ch is not in the list
      // the recursion is one level deep.
      if (fn == 0x01 || fn == 0x06 || fn == 0x07 || fn == 0x08 || fn == 0x0A) {
        r->ax = MakeWord(fn, 0);
        DosFunction(r);
      }
      return;
    }
    case 0x0E:
      // Reports five drive letters and ignores the drive asked for; function 19h goes on answering
      // 2, which is C: counted from 0.
      SetAl(r, 5);
      return;
    case 0x19:
      SetAl(r, 2);
      return;
    case 0x1A:
      d.dta = MakeFar(r->ds, r->dx);
      return;
    case 0x25:
      // The vector table starts at linear address 0 with four bytes a vector, offset before
      // segment: vector 24h lies at 90h and 92h.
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
      // AL 1 asks for the version flag in BH, other values for the OEM number. AX holds the major
      // version in AL and the minor in AH, so 0005h reads as 5.0.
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
      // CloseHandle ignores a handle that is not open, so the error has to be found here first.
      if (FileOf(r->bx) == nullptr) return Fail(r, kErrBadHandle);
      CloseHandle(r->bx);
      return Ok(r);
    case 0x3F:
      ReadHandle(r->bx, MakeFar(r->ds, r->dx), r->cx, r);
      return;
    case 0x40: {
      // The data is copied out of simulated memory before the write. CX 0 is passed on as well,
      // since WriteHandle takes an empty write as a request to cut the file.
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
        // Without this early success the target would be closed first, and that is the very handle
        // being duplicated.
        if (target == r->bx) return Ok(r);
        CloseHandle(uint16_t(target));
      }
      // Both handles now name one system file and so share its position and access. The extra
      // reference keeps the host file open until the last of them is closed.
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
      // The code can be fetched once; a second call reads 0.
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
      // This also switches the handle table, because JftAddress and JftSize start from
      // current_psp.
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
          // Bits 6 and 7, which ask for upper memory, are passed over by the test and not stored:
          // 81h is accepted and kept as 1, best fit.
          if ((r->bx & 0x3F) > 2) return Fail(r, kErrFunction);
          d.strategy = uint16_t(r->bx & 3);
          return Ok(r);
        case 0x02:
          SetAl(r, 0);
          return Ok(r);
        case 0x03:
          // Upper memory is reported as not linked, so asking to unlink it succeeds and asking to
          // link it fails.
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
      // Checks the wanted count against kHandles and leaves the handle table as it is.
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

}  // namespace sim_dos

using namespace sim_dos;

// ---- Set-up ----

void DosReset(const SimConfig& config) {
  // SetUpFiles comes first because it closes host files still open from the run before, which it
  // finds through the old table.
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
  d.disk_write_limit = config.disk_write_limit;
  d.disk_written = 0;
  d.drive_b_not_ready = config.drive_b_not_ready;
  d.drive_c_remote = config.drive_c_remote;
  d.cdrom_directory = config.cdrom_directory;
  d.full_directory = config.full_directory;
  d.exec_requests.clear();
  d.child = nullptr;
  d.child_context = nullptr;
  SetUpMemory(config);
}

// A true result means the interrupt was handled here, even where the registers are left unchanged.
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
      // AX 1680h is the program giving up its time slice, and AL 0 says the call is supported.
      // Other multiplex calls return with AL untouched, which callers read as "not installed".
      if (regs->ax == 0x1680) {
        SimIdlePoint();
        SetAl(regs, 0);
      }
      return true;
    default:
      return false;
  }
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
