// The near heap: one area of the data segment, handed out first-fit from a list of free blocks
// kept in address order; a freed block merges with free neighbours at once, so the free list
// never holds two adjacent blocks. Blocks are 8-byte aligned and cost 8 bytes of bookkeeping.
//
// HeapAlloc fails with a null pointer and never ends the program; freeing anything that is not
// a live block of this heap is run-time error 204. (On DOS, operator new and delete use this
// heap too, with a failed new being run-time error 203; on the host they stay the C library's.)
#pragma once

#include <stddef.h>
#include <stdint.h>

void* HeapAlloc(size_t size);
// Null is allowed and does nothing.
void HeapFree(void* block);
// What all free blocks could hand out together (HeapAvailable) and the largest request that
// can succeed (HeapLargest); both without the bookkeeping bytes.
uint32_t HeapAvailable();
uint32_t HeapLargest();

// The unit's start-up step: the whole area becomes one free block.
void HeapStart();
