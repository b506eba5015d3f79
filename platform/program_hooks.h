// What the machine layer calls in the language run time. The declarations live here, in the
// machine layer, so that nothing in platform/ includes a header of a layer above it; the run
// time (rtl/) defines every one of them, and every program links it.
#pragma once

#include <stddef.h>

extern "C" {
// Entered once the machine is set up (DOS: after the start-up code and the global constructors;
// host: from the simulated PC's program runner).
void PdProgramEntry();
// The far-call glue of the DOS build ran out of return-stack entries: run-time error 202.
[[noreturn]] void PdCallDepthOverflow();
}

// C++ allocation of the DOS build (operator new and delete): blocks of the run time's near heap.
// A request that the heap cannot meet is a run-time error (heap overflow), since compiled code
// never checks the result of new. The host build keeps its C library's operators.
void* PdCxxAllocate(size_t size);
void PdCxxRelease(void* block);
// A call of a pure virtual function (the object was not, or no longer, fully built): run-time
// error 211.
[[noreturn]] void PdAbstractCall();
