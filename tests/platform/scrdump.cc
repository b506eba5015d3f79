// SCRDUMP.EXE: writes the text screen to SCREEN.BIN in the current directory, so that a test can
// read back, cell by cell, what a program left on the local screen.
//
// SCREEN.BIN: 4000 bytes of page 0 as video memory holds it (80 x 25 cells, character then
// attribute), then the cursor column and row of the active page, the BIOS video mode and the
// active page number. Exit code 0 when the file was written, 1 when it could not be.
#include <stdint.h>

#include "platform/bios_data.h"
#include "platform/machine.h"
#include "rtl/system.h"

namespace {

constexpr uint16_t kScreenBytes = 80 * 25 * 2;
constexpr uint16_t kChunk = kScreenBytes / 2;
static_assert(kChunk <= kTransferBufferSize, "a chunk must fit the transfer buffer");

// Writes count bytes from the transfer buffer; true when all of them were written.
bool WriteFromTransfer(uint16_t handle, uint16_t count) {
  FarPtr buf = TransferBuffer();
  Registers r = {};
  r.ax = 0x4000;
  r.bx = handle;
  r.cx = count;
  r.ds = buf.seg;
  r.dx = buf.off;
  Interrupt(0x21, &r);
  return !(r.flags & kFlagCarry) && r.ax == count;
}

}  // namespace

int ProgramMain() {
  const FarPtr bios_mode = MakeFar(kBiosDataSegment, kBdaVideoMode);
  const FarPtr bios_cursor = MakeFar(kBiosDataSegment, kBdaCursorPos);
  const FarPtr bios_page = MakeFar(kBiosDataSegment, kBdaActivePage);
  // Mode 7 is the monochrome adapter, whose text memory starts at B000h.
  uint8_t mode = FarRead8(bios_mode);
  uint16_t video_seg = mode == 7 ? 0xB000 : 0xB800;
  uint8_t page = FarRead8(bios_page);
  uint8_t trailer[4];
  trailer[0] = FarRead8(FarAdvance(bios_cursor, page * 2u));
  trailer[1] = FarRead8(FarAdvance(bios_cursor, page * 2u + 1));
  trailer[2] = mode;
  trailer[3] = page;

  FarPtr buf = TransferBuffer();
  FarWriteBlock(buf, "SCREEN.BIN", 11);
  Registers r = {};
  r.ax = 0x3C00;
  r.ds = buf.seg;
  r.dx = buf.off;
  Interrupt(0x21, &r);
  if (r.flags & kFlagCarry) return 1;
  uint16_t handle = r.ax;

  bool ok = true;
  for (uint16_t off = 0; off < kScreenBytes; off += kChunk) {
    FarCopy(buf, MakeFar(video_seg, off), kChunk);
    ok = ok && WriteFromTransfer(handle, kChunk);
  }
  FarWriteBlock(buf, trailer, sizeof trailer);
  ok = ok && WriteFromTransfer(handle, sizeof trailer);

  r = {};
  r.ax = 0x3E00;
  r.bx = handle;
  Interrupt(0x21, &r);
  return ok && !(r.flags & kFlagCarry) ? 0 : 1;
}
