// The recording critical-error handler (platform/critical_error.h). It reaches the data
// segment through the word that the start-up code stores at offset 0 of every code segment.
    .code16
    .section .text.pd_critical,"ax",@progbits
pd_critical_handler:
    pushw %ds
    movw %cs:0, %ds
    movb $1, pd_critical_seen
    popw %ds
    movb $0, %al                        // ignore
    iret

// extern "C" uint32_t PdCriticalHandler(): its far address, segment << 16 | offset.
    .globl PdCriticalHandler
PdCriticalHandler:
    call 1f
1:  popw %ax
    subw $(1b - pd_critical_handler), %ax
    movw %ax, %dx
    movw %cs, %ax
    shll $16, %eax
    movw %dx, %ax
    retl

    .section .bss.pd_critical,"aw",@nobits
    .globl pd_critical_seen
pd_critical_seen:
    .byte 0
