// Software interrupts and far calls of driver entry points with a register record. The
// interrupt is issued as PUSHF + CLI + far call through the vector table, which is what INT n
// does, so one routine serves every vector without self-modifying code or a table of 256 stubs.
//
// extern "C" void PdInterrupt(uint32_t vector /*EAX*/, Registers* regs /*EDX*/)
// extern "C" void PdCallFar(uint32_t entry /*EAX: segment << 16 | offset*/, Registers* regs /*EDX*/)
// Registers layout: ax 0, bx 2, cx 4, dx 6, si 8, di 10, bp 12, ds 14, es 16, flags 18.
    .code16
    .macro PD_REGISTER_CALL kind
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    pushw %ds
    pushw %es
    pushw %fs
    pushw %gs
    pushl %edx
    .ifc \kind,int
    movzbw %al, %bx
    shlw $2, %bx
    xorw %ax, %ax
    movw %ax, %fs
    pushw %fs:2(%bx)
    pushw %fs:(%bx)
    .else
    pushl %eax
    .endif
    movw %dx, %si
    movw 2(%si), %bx
    movw 4(%si), %cx
    movw 6(%si), %dx
    movw 10(%si), %di
    movw 12(%si), %bp
    movw 16(%si), %es
    movw 0(%si), %ax
    pushw 14(%si)
    movw 8(%si), %si
    popw %ds
    .ifc \kind,int
    pushfw
    cli
    lcallw *%ss:2(%esp)
    .else
    lcallw *%ss:(%esp)
    .endif
    // Back from the handler's IRET: the record pointer lies under the far vector.
    pushfw
    pushw %ds
    pushw %si
    movw %ss, %si
    movw %si, %ds
    movw %ss:10(%esp), %si
    movw %ax, 0(%si)
    movw %bx, 2(%si)
    movw %cx, 4(%si)
    movw %dx, 6(%si)
    movw %di, 10(%si)
    movw %bp, 12(%si)
    movw %es, 16(%si)
    popw 8(%si)
    popw 14(%si)
    popw 18(%si)
    addl $8, %esp
    popw %gs
    popw %fs
    popw %es
    popw %ds
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    retl
    .endm

    .section .text.pd_interrupt,"ax",@progbits
    .globl PdInterrupt
PdInterrupt:
    PD_REGISTER_CALL int

    .section .text.pd_callfar,"ax",@progbits
    .globl PdCallFar
PdCallFar:
    PD_REGISTER_CALL far
