// What the language run time needs from the build beyond the machine layer: where its heap
// lives and how a return address becomes a segment:offset for run-time error reports.
#pragma once

#include <stdint.h>

#include "platform/machine.h"

// The near heap's memory: DOS: the linker's heap area between the data and the stack (its size
// is set per program); host: a static array. The start is aligned to 16 bytes.
uint8_t* HeapAreaStart();
uint32_t HeapAreaSize();

// The code address that a return address stands for, from __builtin_return_address(0) taken
// in the function whose caller is wanted; that function must call this directly. DOS: the
// calls between code segments return through a stub, so the far-call glue's return stack is
// consulted for the real caller; host: the image base segment with the address's low 16 bits.
FarPtr CodeAddressOf(const void* return_address);
