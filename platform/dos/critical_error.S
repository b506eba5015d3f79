// The critical-error handlers (platform/critical_error.h). They reach the data segment through
// the word that the start-up code stores at offset 0 of every code segment.
    .code16
    .section .text.pd_critical,"ax",@progbits

// The watch's handler: records that an error happened and answers "ignore".
pd_critical_handler:
    pushw %ds
    movw %cs:0, %ds
    movb $1, pd_critical_seen
    popw %ds
    movb $0, %al                        // ignore
    iret

// The run time's handler. AH holds what DOS allows: bit 3 "fail", bit 5 "ignore". The record is
// one word (100h + the code), stored at once, so a reader never sees half of it.
pd_runtime_critical_handler:
    pushw %ds
    pushw %bx
    movw %cs:0, %ds
    movw %di, %bx
    movb $1, %bh
    movw %bx, pd_runtime_critical
    popw %bx
    popw %ds
    movb $3, %al                        // fail
    testb $0x08, %ah
    jnz 1f
    testb $0x20, %ah
    jz 1f
    movb $0, %al                        // ignore, where "fail" would become "abort"
1:  iret

// extern "C" uint32_t PdCriticalHandler() and PdRunTimeCriticalHandler(): their far
// addresses, segment << 16 | offset.
    .globl PdRunTimeCriticalHandler
PdRunTimeCriticalHandler:
    call 1f
1:  popw %ax
    subw $(1b - pd_runtime_critical_handler), %ax
    jmp pd_far_address

    .globl PdCriticalHandler
PdCriticalHandler:
    call 1f
1:  popw %ax
    subw $(1b - pd_critical_handler), %ax
pd_far_address:
    movw %ax, %dx
    movw %cs, %ax
    shll $16, %eax
    movw %dx, %ax
    retl

    .section .bss.pd_critical,"aw",@nobits
    .globl pd_critical_seen
pd_critical_seen:
    .byte 0
    .balign 2
    .globl pd_runtime_critical
pd_runtime_critical:
    .word 0
