// An extended-memory driver for the simulated PC: found through INT 2Fh (AX=4300h answers
// AL=80h, AX=4310h gives the driver's entry point in ES:BX) and called there with CallFar.
//
// Functions answered (AH at the entry): 00h version (AX=0300h, BX driver revision, DX=0: no
// HMA), 08h free memory (AX largest block, DX total free, in KB), 09h allocate DX KB (AX=1,
// DX=handle), 0Ah free handle DX, 0Bh move the block described at DS:SI (32-bit length, source
// handle, 32-bit source offset, destination handle, 32-bit destination offset; handle 0 means
// conventional memory, its offset then a segment:offset pair with the offset in the low word),
// 0Eh handle information (BH lock count, BL free handles, DX size in KB). Failures come back
// with AX=0 and the error in BL (80h unknown function, A0h no memory, A2h bad handle, A3h-A6h
// bad source/destination handle or offset, A7h bad length, 82h an injected move error).
//
// A model lives until the next SimReset or XmsModelDetach.
#pragma once

#include <stdint.h>

#include "platform/machine.h"

struct XmsModelConfig {
  uint16_t total_kb = 4096;
  // Fault injection: the n-th move (counted from 1 after attaching) fails with BL=82h; 0 never.
  uint32_t fail_move = 0;
};

struct XmsModel;
XmsModel* XmsModelAttach(const XmsModelConfig& config = XmsModelConfig());
void XmsModelDetach(XmsModel* model);

// Handles allocated and not freed.
int XmsModelOpenHandles(const XmsModel* model);
uint32_t XmsModelMoves(const XmsModel* model);
// Changes the fault injection of an attached model (fail_move counts from now).
void XmsModelFailMove(XmsModel* model, uint32_t move);
// The driver's entry point, as INT 2Fh AX=4310h gives it.
FarPtr XmsModelEntry();
