// The resident stub of the memory swap: the machine code that stays in the first 88 paragraphs
// of the program's PSP segment while a child program runs and the rest of the program's memory
// is written out (to expanded memory, extended memory or a swap file) and given back to DOS.
//
// The shell (shell/swap) builds the resident part as an image of kResidentBytes bytes: the data
// fields below, at fixed offsets of the PSP segment, and the code that ResidentCode gives, copied
// behind them. RunResidentStub then calls the routine that writes the program's memory out,
// puts the image in place, enters the stub on its own stack and comes back when the stub has
// read the memory in again (or after a plain start, which swaps nothing).
//
// The offsets are macros because the DOS build's stub (platform/dos/resident_stub.S) is
// assembly that includes this header too; the host build (platform/host/sim_resident_stub.cc)
// runs the same steps over the same fields of the simulated memory.
#pragma once

// ---- The resident part: offsets in the PSP segment ----
// Everything from PD_RES_FIRST up to PD_RES_END is saved by the shell and put back afterwards.
#define PD_RES_FIRST 0x5C
#define PD_RES_END 0x580  // 88 paragraphs
#define PD_RES_PARAGRAPHS 88

#define PD_RES_DOOR_SP 0x5C  // the program's SP and SS while the stub runs
#define PD_RES_FCB1 0x60
#define PD_RES_FCB2 0x70
#define PD_RES_OWN_TAIL 0x80    // the program's own command tail, emptied: 0, CR
#define PD_RES_EXEC_BLOCK 0x82  // environment segment, tail far pointer, two FCB far pointers
#define PD_RES_STUB_SP 0x90     // the stub's SP and SS across EXEC
#define PD_RES_DIV_VECTOR 0x94  // the divide-error vector of before
#define PD_RES_HANDLES 0x98     // the PSP's 20-byte handle table, its count and far pointer
#define PD_RES_HANDLES_5_10 0xB2
#define PD_RES_STD_SAVED 0xB8   // saved standard input, output, error (FFFFh: not redirected)
#define PD_RES_PATH 0xBE        // the program path, ASCIIZ (82 bytes)
#define PD_RES_TAIL 0x110       // the child's command tail: count, up to 126 characters, CR
#define PD_RES_STACK_TOP 0x240  // the stub's stack: 176 bytes below
// The swap state.
#define PD_RES_XMS_ENTRY 0x240
#define PD_RES_FIRST_MCB 0x244  // first memory block to examine when freeing and rebuilding
#define PD_RES_PSP_MCB 0x246
#define PD_RES_ENV_MCB 0x248
#define PD_RES_KEEP_MCB 0x24A  // the environment block that stays (0: none)
#define PD_RES_FRAME 0x24C     // EMS page frame segment
#define PD_RES_HANDLE 0x24E    // EMS handle, XMS handle or DOS file handle
#define PD_RES_BLOCKS 0x250    // other blocks that are swapped
#define PD_RES_METHOD 0x252    // byte: 1 EMS, 2 XMS, 4 file, 0 none
#define PD_RES_MODE 0x253      // byte: PD_MODE_*
#define PD_RES_FILE 0x254      // swap file name, ASCIIZ (up to 81 characters)
#define PD_RES_DESC 0x2B0      // the current block descriptor (16 bytes, paragraph aligned)
#define PD_RES_MOVE 0x2C0      // XMS move structure (16 bytes)
#define PD_RES_RESULT 0x2D0    // EXEC's AX and flags
#define PD_RES_RESUME 0x2D4    // far address at which the stub leaves
#define PD_RES_RES_SIZE 0x2D8  // paragraphs that stay (0: plain start, nothing is freed)
#define PD_RES_PSP_SIZE 0x2DA  // the PSP block's size, to grow it back to
#define PD_RES_ENV_SRC 0x2DC   // environment block to copy behind the resident part (0: none)
#define PD_RES_ENV_WORDS 0x2DE
#define PD_RES_POS 0x2E0       // position in the stream (XMS: bytes; EMS: page, then offset)
#define PD_RES_LAST_MCB 0x2E4  // where the block rebuild walks on from
#define PD_RES_SWAPIN 0x2E6    // offset of the swap-in routine
#define PD_RES_CODE 0x2E8      // the stub's code, then the swap-in routine, up to PD_RES_END
#define PD_RES_FILE_MAX 81

#define PD_MODE_PLAIN 0
#define PD_MODE_SWAP 1
#define PD_MODE_CHAIN 2

#define PD_METHOD_NONE 0
#define PD_METHOD_EMS 1
#define PD_METHOD_XMS 2
#define PD_METHOD_FILE 4

// Offsets inside the stub's code: the block rebuild routine first, then the divide-error
// handler (one IRET), then the stub proper. A swap-in routine starts with three near jumps:
// read CX paragraphs into ES:0 (carry on failure), release the target, begin (carry on failure).
#define PD_STUB_DIVIDE_IRET 0
#define PD_STUB_ENTRY 1

#ifndef __ASSEMBLER__

#include <stdint.h>

#include "platform/machine.h"

constexpr uint16_t kResidentBytes = PD_RES_END - PD_RES_FIRST;

// Writes the program's memory out; 0 when it worked, else a failure code that RunResidentStub
// hands back unchanged (nothing of the resident part is in place then).
typedef uint16_t (*SwapOutRoutine)(void* context);

// Where the stub's code and the swap-in routine of a method lie in the program, and how long
// they are (the shell copies them into the image, and refuses to swap when the code lies inside
// what stays resident). False for an unknown method.
bool ResidentCode(uint8_t method, FarPtr* stub, uint16_t* stub_bytes, FarPtr* swap_in,
                  uint16_t* swap_in_bytes);

// Runs a child program through the resident stub. `image` is the resident part as built by the
// shell (kResidentBytes bytes, for PSP offset PD_RES_FIRST); RunResidentStub writes the
// program's SS:SP into its first field. `saved` holds what was at PSP offset PD_RES_FIRST
// before, taken by the caller before anything was written out (it is put back before this
// returns). Result: bit 17 set when swap_out failed (its code in the low word); otherwise
// EXEC's AX in the low word and its carry flag in bit 16. In chain mode and when the memory
// cannot be read back in, it does not return: the process ends.
uint32_t RunResidentStub(uint8_t* image, const uint8_t* saved, SwapOutRoutine swap_out,
                         void* context);
constexpr uint32_t kResidentSwapOutFailed = 0x20000;
constexpr uint32_t kResidentExecCarry = 0x10000;

#endif
