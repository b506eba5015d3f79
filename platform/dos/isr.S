// Interrupt entry stubs, one per slot of HookInterrupt.
//
// A stub may interrupt anything, including DOS and the BIOS on their own stacks, so it uses only
// ten bytes of the interrupted stack before it switches to the slot's private stack in the data
// segment (with a clean high word of ESP, which compiled code relies on). It then saves every
// 32-bit and segment register, calls the slot's C++ handler and either returns with IRET or
// jumps on to the vector that was installed before, with the interrupt frame untouched. A slot
// that is re-entered while its handler runs passes the interrupt straight on.
    .code16
    .set PD_ISR_STACK, 512

    .section .bss.pd_isr,"aw",@nobits
    .p2align 2
    .globl pd_isr_handler
pd_isr_handler:     .zero 4 * 8
    .globl pd_isr_previous
pd_isr_previous:    .zero 4 * 8
pd_isr_saved_esp:   .zero 4 * 8
pd_isr_saved_ss:    .zero 2 * 8
pd_isr_busy:        .zero 8
pd_isr_result:      .zero 8
pd_isr_stacks:      .zero PD_ISR_STACK * 8

    .section .text.pd_isr,"ax",@progbits
    .macro PD_ISR_SLOT n
    .globl pd_isr_entry_\n
pd_isr_entry_\n:
    pushw %ax
    pushw %ax
    pushw %ds
    pushw %ax
    pushw %bp
    movw %cs:0, %ax
    movw %ax, %ds
    cmpb $0, pd_isr_busy + \n
    jne 2f
    movb $1, pd_isr_busy + \n
    movw %ss, pd_isr_saved_ss + 2 * \n
    movl %esp, pd_isr_saved_esp + 4 * \n
    movw %ax, %ss
    movl $(pd_isr_stacks + PD_ISR_STACK * (\n + 1)), %esp
    pushal
    pushw %es
    pushw %fs
    pushw %gs
    movw %ax, %es
    cld
    movl pd_isr_handler + 4 * \n, %eax
    calll __x86_indirect_thunk_eax
    movb %al, pd_isr_result + \n
    popw %gs
    popw %fs
    popw %es
    popal
    movw pd_isr_saved_ss + 2 * \n, %ss
    movl pd_isr_saved_esp + 4 * \n, %esp
    movb $0, pd_isr_busy + \n
    cmpb $0, pd_isr_result + \n
    je 2f
    popw %bp
    popw %ax
    popw %ds
    addw $4, %sp
    iretw
2:  movw %sp, %bp
    movw pd_isr_previous + 4 * \n, %ax
    movw %ax, 6(%bp)
    movw pd_isr_previous + 4 * \n + 2, %ax
    movw %ax, 8(%bp)
    popw %bp
    popw %ax
    popw %ds
    lretw
    .endm

    PD_ISR_SLOT 0
    PD_ISR_SLOT 1
    PD_ISR_SLOT 2
    PD_ISR_SLOT 3
    PD_ISR_SLOT 4
    PD_ISR_SLOT 5
    PD_ISR_SLOT 6
    PD_ISR_SLOT 7

    // The stubs' addresses in the encoded form (segment number in the high word); HookInterrupt
    // takes the offset from the low word.
    .section .rodata.pd_isr,"a",@progbits
    .globl pd_isr_entries
    .p2align 2
pd_isr_entries:
    .long pd_isr_entry_0, pd_isr_entry_1, pd_isr_entry_2, pd_isr_entry_3
    .long pd_isr_entry_4, pd_isr_entry_5, pd_isr_entry_6, pd_isr_entry_7
