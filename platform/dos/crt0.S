// Program entry of every DOS executable. DOS enters here with CS:IP from the MZ header, DS = ES =
// the PSP, and SS:SP from the header. Code segment 1 starts at the image's first paragraph, so
// every other segment value is known from CS alone and the image needs no relocation table.
    .code16
    .section .text.pd_start,"ax",@progbits
    .globl _start
_start:
    cli
    movw %cs, %ax
    addw $__pd_dgroup_rel, %ax
    movw %ax, %ss
    // A clean high word of ESP: compiled code addresses the stack through ESP.
    movl $__pd_stack_top, %esp
    movw %ds, %bx
    movw %ax, %ds
    movw %ax, %es
    sti
    cld
    movw $__bss_start, %di
    movw $__bss_end, %cx
    subw %di, %cx
    xorw %ax, %ax
    rep stosb
    movw %bx, pd_psp_segment
    calll __pd_init_segments
    // Give back everything past the data segment's stack, so that a child program has room.
    movw %ds, %ax
    addw $__pd_dgroup_paras, %ax
    subw %bx, %ax
    movw %bx, %es
    movw %ax, %bx
    movb $0x4A, %ah
    int $0x21
    movw %ds, %ax
    movw %ax, %es
    xorl %eax, %eax
    xorl %ebx, %ebx
    xorl %ecx, %ecx
    xorl %edx, %edx
    xorl %esi, %esi
    xorl %edi, %edi
    xorl %ebp, %ebp
    calll PdDosStart
1:  hlt
    jmp 1b
