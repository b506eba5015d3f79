// The resident stub of the memory swap and the routine that enters it (platform/resident_stub.h
// has the layout). The stub and the swap-in routines are copied into the PSP segment, at offsets
// that the shell chooses, and run there with CS = DS = the PSP while the rest of the program's
// memory belongs to DOS or to the child: so they use no data but the resident part's fields
// (absolute offsets in the PSP segment), only relative jumps and calls among themselves, and
// reach each other through offsets kept in the fields.
#include "platform/resident_stub.h"

    .code16
    .section .text.pd_resident,"ax",@progbits

// ---- The stub (copied to PD_RES_CODE) ----
pd_stub_begin:
    iret                                // the divide-error handler while the program is out
pd_stub_entry:
    pushw %cs
    popw %ds
    cld
    // The environment block goes right behind the resident part.
    movw PD_RES_ENV_WORDS, %cx
    jcxz 1f
    movw %cs, %ax
    addw $PD_RES_PARAGRAPHS, %ax
    movw %ax, %es
    xorw %si, %si
    xorw %di, %di
    movw PD_RES_ENV_SRC, %ds
    rep movsw
    pushw %cs
    popw %ds
1:  movw PD_RES_RES_SIZE, %bx
    testw %bx, %bx
    jz .Lexec
    pushw %cs
    popw %es
    movb $0x4A, %ah
    int $0x21
    // Every other block of the program goes back to DOS, except the environment that stays.
    movw PD_RES_FIRST_MCB, %ax
.Lfree:
    movw %ax, %es
    movw %cs, %dx
    cmpw %dx, %es:1
    jne .Lfree_next
    cmpw PD_RES_PSP_MCB, %ax
    je .Lfree_next
    cmpw PD_RES_KEEP_MCB, %ax
    je .Lfree_next
    pushw %ax
    incw %ax
    movw %ax, %es
    movb $0x49, %ah
    int $0x21
    popw %ax
    movw %ax, %es
    cmpw PD_RES_ENV_MCB, %ax
    jne .Lfree_next
    movw $0, 0x2C
.Lfree_next:
    cmpb $'M', %es:0
    jne .Lexec
    movw %es, %ax
    addw %es:3, %ax
    incw %ax
    jmp .Lfree
.Lexec:
    movw %sp, PD_RES_STUB_SP
    movw %ss, PD_RES_STUB_SP + 2
    pushw %cs
    popw %es
    movw $PD_RES_PATH, %dx
    movw $PD_RES_EXEC_BLOCK, %bx
    movw $0x4B00, %ax
    int $0x21
    cli
    movw %cs:PD_RES_STUB_SP + 2, %ss
    movw %cs:PD_RES_STUB_SP, %sp
    sti
    pushw %cs
    popw %ds
    cld
    pushfw
    popw PD_RES_RESULT + 2
    movw %ax, PD_RES_RESULT
    // Handles 5-10 and the redirected standard handles come back.
    pushw %cs
    popw %es
    movw $PD_RES_HANDLES_5_10, %si
    movw $0x18 + 5, %di
    movw $6, %cx
    rep movsb
    xorw %cx, %cx
    movw $PD_RES_STD_SAVED, %si
2:  lodsw
    cmpw $0xFFFF, %ax
    je 3f
    movw %ax, %bx
    movb $0x46, %ah
    int $0x21
    movb $0x3E, %ah
    int $0x21
3:  incw %cx
    cmpw $3, %cx
    jb 2b
    movb PD_RES_MODE, %al
    cmpb $PD_MODE_CHAIN, %al
    jne 4f
    movb $0xFF, %al
    testb $1, PD_RES_RESULT + 2
    jnz 5f
    movb $0x4D, %ah
    int $0x21
5:  jmp .Lend_process
4:  cmpb $PD_MODE_SWAP, %al
    jne .Lleave
    pushw %cs
    popw %es
    movw PD_RES_PSP_SIZE, %bx
    movb $0x4A, %ah
    int $0x21
    jc .Lfatal
    // Swap in: the first block's descriptor is in place; each block is followed by the next
    // one's in the stream.
    movw PD_RES_SWAPIN, %bx
    addw $6, %bx
    call *%bx
    jc .Lfatal
.Lblock:
    movw PD_RES_DESC + 4, %ax
    shrw $4, %ax
    addw PD_RES_DESC, %ax
    movw %ax, %es
    movw PD_RES_DESC + 6, %cx
    call *PD_RES_SWAPIN
    jc .Lfatal
    cmpw $0, PD_RES_DESC + 8
    je .Lswapped
    movw %cs, %ax
    addw $PD_RES_DESC / 16, %ax
    movw %ax, %es
    movw $1, %cx
    call *PD_RES_SWAPIN
    jc .Lfatal
    call .Lrebuild
    jc .Lfatal
    jmp .Lblock
.Lswapped:
    movw PD_RES_SWAPIN, %bx
    addw $3, %bx
    call *%bx
.Lleave:
    ljmpw *PD_RES_RESUME
.Lfatal:
    movw PD_RES_SWAPIN, %bx
    addw $3, %bx
    call *%bx
    movb $0xFF, %al
// Every way out of the process puts the divide-error vector back first: the IRET it points at
// is freed with the process, and the next program loaded there would be entered by any divide
// overflow. AL: the exit code.
.Lend_process:
    xorw %bx, %bx
    movw %bx, %es
    movl PD_RES_DIV_VECTOR, %ebx
    movl %ebx, %es:0
    movb $0x4C, %ah
    int $0x21

// Makes the block of the descriptor free at its old place with its old size, walking the chain
// on from the last rebuilt block: a free block that holds the wanted start is split there, a
// smaller one merged with the free blocks behind it, a larger one split after the wanted size.
// Carry set when a block in the way is not free or the chain ends.
.Lrebuild:
    movw PD_RES_DESC, %dx               // wanted MCB
    movw PD_RES_LAST_MCB, %ax
.Lwalk:
    movw %ax, %es
    cmpw %dx, %ax
    je .Lat
    ja .Lbad
    movw %ax, %bx
    addw %es:3, %bx
    incw %bx                            // next MCB
    cmpw %dx, %bx
    ja .Linside
    cmpb $'M', %es:0
    jne .Lbad
    movw %bx, %ax
    jmp .Lwalk
.Linside:
    // The wanted start lies inside this block: split it there.
    cmpw $0, %es:1
    jne .Lbad
    subw %dx, %bx
    decw %bx
    call .Lsplit
    movw %dx, %es
.Lat:
    cmpw $0, %es:1
    jne .Lbad
    movw PD_RES_DESC + 2, %cx           // wanted size
.Lgrow:
    movw %es:3, %bx
    cmpw %cx, %bx
    jae .Lfit
    cmpb $'M', %es:0
    jne .Lbad
    movw %es, %ax
    addw %bx, %ax
    incw %ax
    pushw %es
    movw %ax, %es
    cmpw $0, %es:1
    movb %es:0, %dl
    movw %es:3, %si
    popw %es
    jne .Lbad
    movb %dl, %es:0
    leaw 1(%bx, %si), %bx
    movw %bx, %es:3
    jmp .Lgrow
.Lfit:
    je .Lrebuilt
    // Larger than wanted: the rest becomes a free block of its own.
    subw %cx, %bx
    decw %bx
    movw %es, %dx
    addw %cx, %dx
    incw %dx
    call .Lsplit
.Lrebuilt:
    movw PD_RES_DESC, %ax
    movw %ax, PD_RES_LAST_MCB
    cmpw PD_RES_ENV_MCB, %ax
    jne 7f
    incw %ax
    movw %ax, 0x2C
7:  clc
    ret
.Lbad:
    stc
    ret

// Cuts the block at ES in two: a free block of BX paragraphs at segment DX takes over the type
// byte, the block at ES ends before it.
.Lsplit:
    movb %es:0, %cl
    movb $'M', %es:0
    movw %dx, %si
    movw %es, %di
    subw %di, %si
    decw %si
    movw %si, %es:3
    pushw %es
    movw %dx, %es
    movb %cl, %es:0
    movw $0, %es:1
    movw %bx, %es:3
    popw %es
    ret
pd_stub_end:

// ---- Swap-in routines (one is copied behind the stub) ----
// Each starts with three 3-byte near jumps: read CX paragraphs of the stream into ES:0, release
// the target, begin.
    .macro PD_SWAPIN_TABLE read, release, begin
    .byte 0xE9
    .word \read - . - 2
    .byte 0xE9
    .word \release - . - 2
    .byte 0xE9
    .word \begin - . - 2
    .endm

// Expanded memory: logical pages in turn through physical page 0 of the frame.
pd_swapin_ems:
    PD_SWAPIN_TABLE .Lems_read, .Lems_release, .Lems_begin
.Lems_read:
    jcxz .Lems_done
    pushw %cx
    movw $0x4400, %ax
    movw PD_RES_POS, %bx
    movw PD_RES_HANDLE, %dx
    int $0x67
    popw %cx
    testb %ah, %ah
    jnz .Lems_fail
    movw PD_RES_POS + 2, %si            // offset in the page
    movw $16384, %bx
    subw %si, %bx
    shrw $4, %bx                        // paragraphs left in the page
    cmpw %cx, %bx
    jbe 1f
    movw %cx, %bx
1:  subw %bx, %cx
    pushw %cx
    movw %bx, %cx
    shlw $2, %cx                        // double words: a quarter of the iterations
    xorw %di, %di
    pushw %ds
    movw PD_RES_FRAME, %ds
    rep movsl
    popw %ds
    movw %es, %ax
    addw %bx, %ax
    movw %ax, %es
    shlw $4, %bx
    addw %bx, PD_RES_POS + 2
    cmpw $16384, PD_RES_POS + 2
    jb 2f
    movw $0, PD_RES_POS + 2
    incw PD_RES_POS
2:  popw %cx
    jmp .Lems_read
.Lems_done:
.Lems_begin:
    clc
    ret
.Lems_fail:
    stc
    ret
.Lems_release:
    movb $0x45, %ah
    movw PD_RES_HANDLE, %dx
    int $0x67
    ret
pd_swapin_ems_end:

// Extended memory: one move per request, from the running offset of the handle.
pd_swapin_xms:
    PD_SWAPIN_TABLE .Lxms_read, .Lxms_release, .Lxms_begin
.Lxms_read:
    movzwl %cx, %eax
    shll $4, %eax
    movl %eax, PD_RES_MOVE
    movw PD_RES_HANDLE, %ax
    movw %ax, PD_RES_MOVE + 4
    movl PD_RES_POS, %eax
    movl %eax, PD_RES_MOVE + 6
    movw $0, PD_RES_MOVE + 10
    movw $0, PD_RES_MOVE + 12
    movw %es, PD_RES_MOVE + 14
    movl PD_RES_MOVE, %eax
    addl %eax, PD_RES_POS
    movw $PD_RES_MOVE, %si
    movb $0x0B, %ah
    lcallw *PD_RES_XMS_ENTRY
    cmpw $1, %ax
    jne .Lxms_fail
.Lxms_begin:
    clc
    ret
.Lxms_fail:
    stc
    ret
.Lxms_release:
    movb $0x0A, %ah
    movw PD_RES_HANDLE, %dx
    lcallw *PD_RES_XMS_ENTRY
    ret
pd_swapin_xms_end:

// The swap file: read in the chunks it was written in, then closed and deleted.
pd_swapin_file:
    PD_SWAPIN_TABLE .Lfile_read, .Lfile_release, .Lfile_begin
.Lfile_read:
    jcxz .Lfile_ok
    movw %cx, %bx
    cmpw $2304, %cx
    jb 1f
    movw $2048, %bx
1:  subw %bx, %cx
    pushw %cx
    movw %bx, %cx
    shlw $4, %cx
    pushw %cx
    pushw %ds
    movw %es, %ax
    movw %ax, %ds
    xorw %dx, %dx
    movw %cs:PD_RES_HANDLE, %bx
    movb $0x3F, %ah
    int $0x21
    popw %ds
    popw %cx
    jc 2f
    cmpw %cx, %ax
    jne 2f
    shrw $4, %cx
    movw %es, %ax
    addw %cx, %ax
    movw %ax, %es
    popw %cx
    jmp .Lfile_read
2:  popw %cx
    stc
    ret
.Lfile_begin:
    movw $0x3D00, %ax
    movw $PD_RES_FILE, %dx
    int $0x21
    jc 3f
    movw %ax, PD_RES_HANDLE
.Lfile_ok:
    clc
3:  ret
.Lfile_release:
    movb $0x3E, %ah
    movw PD_RES_HANDLE, %bx
    int $0x21
    movb $0x41, %ah
    movw $PD_RES_FILE, %dx
    int $0x21
    ret
pd_swapin_file_end:

// No target (plain start, chain): nothing to read or release.
pd_swapin_none:
    PD_SWAPIN_TABLE .Lnone, .Lnone, .Lnone
.Lnone:
    clc
    ret
pd_swapin_none_end:

// Build-time checks: a negative size below fails the assembly ("invalid number of bytes").
// The stub and each swap-in routine must fit behind the fields of the resident part, and the
// stub's entry must be where the layout says.
    .section .pd_resident_check,"",@progbits
    .space PD_RES_END - PD_RES_CODE - (pd_stub_end - pd_stub_begin) - (pd_swapin_ems_end - pd_swapin_ems)
    .space PD_RES_END - PD_RES_CODE - (pd_stub_end - pd_stub_begin) - (pd_swapin_xms_end - pd_swapin_xms)
    .space PD_RES_END - PD_RES_CODE - (pd_stub_end - pd_stub_begin) - (pd_swapin_file_end - pd_swapin_file)
    .space (pd_stub_entry - pd_stub_begin) - PD_STUB_ENTRY
    .space PD_STUB_ENTRY - (pd_stub_entry - pd_stub_begin)
    .section .text.pd_resident,"ax",@progbits

// ---- Locating the code ----
// extern "C" uint32_t PdResidentCode(uint32_t method /*EAX*/, uint16_t* sizes /*EDX*/):
// the far address of the method's swap-in routine (segment << 16 | offset), or 0 for an unknown
// method; sizes[0] gets the stub's length, sizes[1] the routine's, sizes[2] the stub's offset
// in the code segment.
    .globl PdResidentCode
PdResidentCode:
    pushl %ebx
    call 1f
1:  popw %bx
    subw $(1b - pd_stub_begin), %bx     // the stub's offset, whatever the segment's base
    movw %bx, 4(%edx)
    movw $(pd_stub_end - pd_stub_begin), (%edx)
    cmpb $PD_METHOD_EMS, %al
    jne 2f
    addw $(pd_swapin_ems - pd_stub_begin), %bx
    movw $(pd_swapin_ems_end - pd_swapin_ems), 2(%edx)
    jmp 9f
2:  cmpb $PD_METHOD_XMS, %al
    jne 3f
    addw $(pd_swapin_xms - pd_stub_begin), %bx
    movw $(pd_swapin_xms_end - pd_swapin_xms), 2(%edx)
    jmp 9f
3:  cmpb $PD_METHOD_FILE, %al
    jne 4f
    addw $(pd_swapin_file - pd_stub_begin), %bx
    movw $(pd_swapin_file_end - pd_swapin_file), 2(%edx)
    jmp 9f
4:  cmpb $PD_METHOD_NONE, %al
    jne 5f
    addw $(pd_swapin_none - pd_stub_begin), %bx
    movw $(pd_swapin_none_end - pd_swapin_none), 2(%edx)
9:  movw %cs, %ax
    shll $16, %eax
    movw %bx, %ax
    popl %ebx
    retl
5:  xorl %eax, %eax
    popl %ebx
    retl

// ---- Entering the stub ----
// extern "C" uint32_t PdRunResidentStub(uint8_t* image /*EAX*/, const uint8_t* saved /*EDX*/,
//                                       SwapOutRoutine swap_out /*ECX*/, void* context /*stack*/)
// Everything the way back needs is pushed on the program's stack before the memory is written
// out, so that the copy that comes back has it: the callee-saved registers, the far-call glue's
// return-stack pointer, the two buffers. The stack pointer itself goes into the image.
    .globl PdRunResidentStub
PdRunResidentStub:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 20(%esp), %ebp                 // context
    pushw __pd_shadow_sp
    pushl %edx
    pushl %eax
    movw %sp, (%eax)
    movw %ss, 2(%eax)
    movl %ebp, %eax
    calll __x86_indirect_thunk_ecx
    testw %ax, %ax
    jz 1f
    movzwl %ax, %eax
    orl $0x20000, %eax
    addl $10, %esp
    jmp .Lrun_back
1:  // The resident part goes in place. From here on the first 1316 bytes of the image's first
    // code segment are overwritten: nothing may call there until they are back.
    cld
    popl %esi
    pushl %esi
    movw pd_psp_segment, %es
    movw $PD_RES_FIRST, %di
    movw $(PD_RES_END - PD_RES_FIRST), %cx
    rep movsb
    call 2f
2:  popw %bx
    addw $(.Lresume - 2b), %bx
    movw pd_psp_segment, %ax
    movw %ax, %ds
    movw %bx, PD_RES_RESUME
    movw %cs, PD_RES_RESUME + 2
    // The divide-error vector points at the stub's IRET while the program is out.
    xorw %bx, %bx
    movw %bx, %es
    movl %es:0, %ebx
    movl %ebx, PD_RES_DIV_VECTOR
    movw $PD_RES_CODE + PD_STUB_DIVIDE_IRET, %es:0
    movw %ax, %es:2
    cli
    movw %ax, %ss
    movl $PD_RES_STACK_TOP, %esp
    sti
    pushw %ax
    pushw $PD_RES_CODE + PD_STUB_ENTRY
    lretw
.Lresume:
    // Back from the stub, with DS = the PSP and the program's memory in place again.
    cli
    movw PD_RES_DOOR_SP + 2, %ss
    movzwl PD_RES_DOOR_SP, %esp
    sti
    xorw %bx, %bx
    movw %bx, %es
    movl PD_RES_DIV_VECTOR, %ebx
    movl %ebx, %es:0
    movzwl PD_RES_RESULT, %eax
    testb $1, PD_RES_RESULT + 2
    jz 3f
    orl $0x10000, %eax
3:  movw %ds, %bx
    movw %bx, %es
    movw %ss, %bx
    movw %bx, %ds
    cld
    popl %esi                           // the image
    popl %esi                           // the saved bytes
    movw $PD_RES_FIRST, %di
    movw $(PD_RES_END - PD_RES_FIRST), %cx
    rep movsb
    movw %ds, %bx
    movw %bx, %es
    popw __pd_shadow_sp
.Lrun_back:
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    retl
