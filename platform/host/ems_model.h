// An expanded-memory manager for the simulated PC: INT 67h with the functions a program uses to
// keep data in expanded memory, a page frame of four 16 KB physical pages, and the driver's
// device name "EMMXXXX0" at offset 0Ah of the segment that the INT 67h vector points into (which
// is how programs find out whether a manager is loaded).
//
// Functions answered (AH): 40h status, 41h page frame segment (BX), 42h unallocated and total
// pages (BX, DX), 43h allocate BX pages (DX = handle), 44h map logical page BX of handle DX into
// physical page AL (BX = FFFFh unmaps), 45h release handle DX, 46h version (AL, BCD), 4Bh
// handle count. Errors come back in AH (80h internal error, 83h no such handle, 84h unknown
// function, 87h/88h not enough pages, 8Ah logical page out of range, 8Bh physical page out of
// range). Other functions answer 84h.
//
// Mapping copies: the frame holds a copy of each mapped logical page, written back into the
// page's store when it is unmapped, mapped elsewhere or another page takes its place. A program
// therefore sees the same thing as with real paging, as long as it reaches the pages only
// through the frame.
//
// A model lives until the next SimReset or EmsModelDetach.
#pragma once

#include <stdint.h>

#include <vector>

#include "platform/machine.h"

struct EmsModelConfig {
  uint16_t total_pages = 64;  // 1 MB of expanded memory
  uint16_t frame_segment = 0xE000;
  uint8_t version = 0x40;  // BCD: 4.0
  // False: the driver segment carries another name, so a careful program must not use INT 67h.
  bool device_name = true;
  uint8_t status = 0;  // what function 40h answers in AH
  // Fault injection: the n-th map call (counted from 1 after attaching) fails with AH = 80h;
  // 0 never.
  uint32_t fail_map_call = 0;
};

struct EmsModel;
EmsModel* EmsModelAttach(const EmsModelConfig& config = EmsModelConfig());
void EmsModelDetach(EmsModel* model);

// Handles allocated and not released, and the pages they hold.
int EmsModelOpenHandles(const EmsModel* model);
uint16_t EmsModelFreePages(const EmsModel* model);
// Changes the fault injection of an attached model (fail_map_call counts from now).
void EmsModelFailMapCall(EmsModel* model, uint32_t call);
