// The child environment table: the environment that programs started by the door receive. It is
// built on first use from the door's own DOS environment (one entry per variable, in DOS's
// order) and then changed with SetChildEnv; it lives until the door ends. Entries are kept on
// the near heap, each as long as its text; a removed variable leaves an empty slot that is
// skipped.
#pragma once

#include <stdint.h>

#include "platform/machine.h"
#include "rtl/shortstring.h"

// "NAME=value": the characters up to and including "=" are put in capitals; an existing name's
// entry is replaced, or removed when the value is empty; a new non-empty assignment is
// appended. An assignment without "=" is ignored, and so is everything when there is no memory
// for the table.
void SetChildEnv(const ShortString& assignment);
// The value of a variable (the name compared without regard to case): from the table when it
// exists, else from the door's DOS environment; empty when there is none.
ShortString GetChildEnv(const ShortString& name);

// Whether the table has been built.
bool ChildEnvExists();
// The table as an environment block: every entry's characters, whole, and a zero byte, one
// more zero at the end; entries that would take the block beyond what DOS accepts (32 KB) are
// left out. Returns the number of bytes it needs; writes them when `out` is not null (with
// room for that many). 0 without a table.
uint16_t ChildEnvBlock(uint8_t* out, uint16_t capacity);
// The same block written to far memory with room for it (a DOS block: it may be larger than
// the near heap can hold).
void ChildEnvBlockFar(FarPtr out);

// The unit's start-up step: no table yet.
void ChildEnvStart();
