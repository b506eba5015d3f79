#!/usr/bin/env python3
"""Links 16-bit objects from clang into a multi-segment MZ executable for real-mode DOS.

The program's code is split into code segments (one per group of object libraries given on the
command line); all data shares one data segment (DS = SS = ES, at most 64 KB with the heap and
the stack). How the segments meet:

* Segment k (1-based) is linked at virtual address k * 10000h. Near calls and jumps inside a
  segment are PC-relative, so they do not see that base; an absolute reference to code (a
  function pointer, a vtable slot, an .init_array entry) gets the value (k << 16) | offset, which
  is this build's far form of a function pointer.
* Every indirect call or jump is compiled (-mretpoline-external-thunk) into a call of
  __x86_indirect_thunk_<reg>. Each segment gets its own copy of those thunks: a pointer into the
  same segment becomes a near jump, any other goes through the segment's far-call glue.
* A direct call from segment A to a function f of segment B binds, inside A, to a generated
  thunk named f that pushes B's encoded address of f and enters the same far-call glue.
* The far-call glue keeps the stack exactly as a near call leaves it (the callee finds its return
  address and its stack arguments where it expects them): the caller's far return address goes
  onto a small return stack in the data segment, and the callee's near return address is the
  far-return stub at offset 4 of its own segment, which takes the far return address back. The
  return stack is pushed by reserving before writing and popped by reading before releasing, so
  interrupt handlers may nest cross-segment calls anywhere in between.
* No registers are touched by the glue apart from the flags, so register arguments and results
  (EAX, EDX, ECX with -mregparm=3) and all callee-saved registers pass through.

A function defined (not weakly) in two code segments fails the link, as GNU ld fails it inside
one. What the scheme cannot carry makes the link fail too: an indirect branch in compiled C++ that does
not go through the thunks (inline assembly), a 16-bit absolute reference to code, a segment over
64 KB, a data segment (with heap and stack) over 64 KB.

The MZ header is written by the linker script; DOS needs no relocation table because the
start-up code computes every segment value from its own CS.
"""

import argparse
import os
import re
import subprocess
import sys

LD = os.environ.get("PD_LD", "ld")
OBJCOPY = os.environ.get("PD_OBJCOPY", "objcopy")
OBJDUMP = os.environ.get("PD_OBJDUMP", "objdump")
CLANG = os.environ.get("PD_CLANG", "clang")

SHADOW_ENTRIES = 256
HEADER_PARAS = 2


class LinkError(Exception):
    pass


def run(cmd, capture=False):
    res = subprocess.run(cmd, stdout=subprocess.PIPE if capture else None,
                         stderr=subprocess.PIPE, text=True)
    if res.returncode != 0:
        raise LinkError("command failed: %s\n%s" % (" ".join(cmd), res.stderr))
    return res.stdout if capture else None


def symbol_table(obj):
    """Yields (flags, section, name) for each symbol of an object's table."""
    out = run([OBJDUMP, "-t", obj], capture=True)
    for line in out.splitlines():
        m = re.match(r"^[0-9a-f]+ (.{7}) (\S+)\s+[0-9a-f]+\s+(?:\.hidden\s+)?(\S+)$", line)
        if m:
            yield m.groups()


def symbols(obj):
    """Returns (defined_text, defined_other, undefined) global symbol sets of an object."""
    text, other, undef = set(), set(), set()
    for flags, section, name in symbol_table(obj):
        if section == "*UND*":
            undef.add(name)
            continue
        if flags[0] not in "gu!" and flags[1] != "w":
            continue
        if section.startswith(".text"):
            text.add(name)
        else:
            other.add(name)
    return text, other, undef


def strong_text(obj):
    """The functions an object defines globally and not weakly (inline functions and template
    instances are weak: every segment may keep its own copy of those)."""
    return set(name for flags, section, name in symbol_table(obj)
               if section.startswith(".text") and flags[0] in "gu!" and flags[1] != "w")


def demangled(name):
    try:
        res = subprocess.run(["c++filt", name], stdout=subprocess.PIPE, text=True)
        return res.stdout.strip() or name
    except OSError:
        return name


def check_duplicates(segs, partial):
    """Refuses a function defined (strongly) in more than one code segment. Inside one segment the
    partial link already refuses it, as GNU ld does; across segments each segment's own copy
    would be localized and calls would go to whichever segment the import chose, silently."""
    owners = {}
    for k, p in enumerate(partial, 1):
        for name in strong_text(p):
            owners.setdefault(name, []).append(k)
    problems = []
    for name in sorted(n for n, ks in owners.items() if len(ks) > 1):
        where = []
        for k in owners[name]:
            objs = [o for o in segs[k - 1] if name in strong_text(o)]
            where.append("code segment %d (%s)" % (k, ", ".join(objs)))
        problems.append("%s is defined in %s" % (demangled(name), " and in ".join(where)))
    return problems


def check_object(obj):
    """Refuses what the far-call scheme cannot carry in compiled C++ code."""
    problems = []
    dis = run([OBJDUMP, "-d", "-r", "-m", "i8086", obj], capture=True)
    func = "?"
    text_syms, _, _ = symbols(obj)
    for line in dis.splitlines():
        m = re.match(r"^[0-9a-f]+ <(.+)>:$", line)
        if m:
            func = m.group(1)
            continue
        if re.search(r"\t(call|jmp)[lw]?\s+\*", line) or re.search(r"\tl(call|jmp)", line):
            problems.append("%s: indirect or far branch outside the thunks in %s: %s"
                            % (obj, func, line.strip()))
    section = "?"
    for line in run([OBJDUMP, "-r", obj], capture=True).splitlines():
        m = re.match(r"^RELOCATION RECORDS FOR \[(.+)\]:", line)
        if m:
            section = m.group(1)
            continue
        m = re.match(r"^[0-9a-f]+ R_386_16\s+(\S+)", line)
        if m and (m.group(1) in text_syms or m.group(1).startswith(".text")):
            problems.append("%s: 16-bit absolute reference to code %s in %s"
                            % (obj, m.group(1), section))
    return problems


def glue_source(k, imports, exports, nsegs, first):
    """Assembly for segment k: its header, far-return stub, thunks and far-call glue."""
    s = []
    a = s.append
    a("    .code16")
    a("    .section .text.pd_seghead,\"ax\",@progbits")
    # Offset 0: the data segment, stored here at start-up so that interrupt entry stubs and the
    # glue can reach it through CS. Offset 4: the far-return stub.
    a("__pd_cs_dgroup_%d:" % k)
    a("    .word 0, 0")
    a("__pd_farret_%d:" % k)
    a("    pushw %bx")
    a("    pushw %bx")
    a("    pushw %bx")
    a("    movw %ss:__pd_shadow_sp, %bx")
    a("    pushw %ss:(%bx)")
    a("    popw %ss:2(%esp)")
    a("    pushw %ss:2(%bx)")
    a("    popw %ss:4(%esp)")
    a("    addw $4, %bx")
    a("    movw %bx, %ss:__pd_shadow_sp")
    a("    popw %bx")
    a("    lretw")
    a("")
    a("    .section .text.pd_glue_%d,\"ax\",@progbits" % k)
    # Entered with [esp] = encoded target, [esp+4] = the caller's near return address.
    a("__pd_farcall_%d:" % k)
    a("    pushw %bx")
    a("    movw %ss:__pd_shadow_sp, %bx")
    a("    subw $4, %bx")
    a("    cmpw $__pd_shadow_stack, %bx")
    a("    jb __pd_farcall_overflow_%d" % k)
    a("    movw %bx, %ss:__pd_shadow_sp")
    a("    pushw %ss:6(%esp)")
    a("    popw %ss:(%bx)")
    a("    movw %cs, %ss:2(%bx)")
    a("    movl $4, %ss:6(%esp)")
    a("    movw %ss:4(%esp), %bx")
    a("    shlw $1, %bx")
    a("    movw %ss:__pd_seg_table(%bx), %bx")
    a("    movw %bx, %ss:4(%esp)")
    a("    popw %bx")
    a("    lretw")
    a("__pd_farcall_overflow_%d:" % k)
    a("    movw $__pd_shadow_top, %ss:__pd_shadow_sp")
    a("    popw %bx")
    a("    addl $8, %esp")
    a("    jmp PdCallDepthOverflow")
    for reg in ("eax", "ecx", "edx", "edi"):
        short = reg[1:]
        a("    .globl __x86_indirect_thunk_%s" % reg)
        a("__x86_indirect_thunk_%s:" % reg)
        a("    pushl %%%s" % reg)
        a("    cmpw $%d, %%ss:2(%%esp)" % k)
        a("    jne __pd_farcall_%d" % k)
        a("    addl $4, %esp")
        a("    jmpw *%%%s" % short)
    for name in sorted(imports):
        a("    .globl %s" % name)
        a("%s:" % name)
        a("    pushl $__farx_%s" % name)
        a("    jmp __pd_farcall_%d" % k)
    if first:
        # Start-up helper: segment values from the entry segment's CS, then the data segment into
        # each code segment's header word.
        a("    .globl __pd_init_segments")
        a("__pd_init_segments:")
        a("    pushw %ax")
        a("    pushw %bx")
        a("    pushw %es")
        for j in range(1, nsegs + 1):
            a("    movw %cs, %ax")
            a("    addw $__pd_seg_rel_%d, %%ax" % j)
            a("    movw %%ax, __pd_seg_table+%d" % (2 * j))
            a("    movw %ax, %es")
            a("    movw %ds, %es:0")
        a("    popw %es")
        a("    popw %bx")
        a("    popw %ax")
        a("    retl")
        a("    .section .bss.pd_seg_table,\"aw\",@nobits")
        a("    .globl __pd_seg_table")
        a("    .p2align 1")
        a("__pd_seg_table:")
        a("    .zero %d" % (2 * (nsegs + 1)))
        a("    .section .data.pd_shadow,\"aw\",@progbits")
        a("    .globl __pd_shadow_sp")
        a("    .p2align 1")
        a("__pd_shadow_sp:")
        a("    .word __pd_shadow_top")
        a("    .section .bss.pd_shadow,\"aw\",@nobits")
        a("    .globl __pd_shadow_stack")
        a("    .globl __pd_shadow_top")
        a("    .p2align 2")
        a("__pd_shadow_stack:")
        a("    .zero %d" % (4 * SHADOW_ENTRIES))
        a("__pd_shadow_top:")
    return "\n".join(s) + "\n"


def linker_script(nsegs, seg_files, heap, stack):
    L = []
    a = L.append
    a("OUTPUT_FORMAT(elf32-i386)")
    a("ENTRY(_start)")
    a("SECTIONS {")
    a("  .mz 0 : AT(0) {")
    a("    SHORT(0x5A4D)")
    a("    SHORT(__pd_file_bytes % 512)")
    a("    SHORT((__pd_file_bytes + 511) / 512)")
    a("    SHORT(0)")
    a("    SHORT(%d)" % HEADER_PARAS)
    a("    SHORT(__pd_min_alloc)")
    a("    SHORT(__pd_min_alloc)")
    a("    SHORT(__pd_dgroup_rel)")
    a("    SHORT(__pd_stack_top)")
    a("    SHORT(0)")
    a("    SHORT(_start - 0x10000)")
    a("    SHORT(0)")
    a("    SHORT(0x1C)")
    a("    SHORT(0)")
    a("    LONG(0)")
    a("  }")
    prev = None
    for k in range(1, nsegs + 1):
        f = os.path.basename(seg_files[k - 1])
        lma = "0x%X" % (HEADER_PARAS * 16) if prev is None else \
            "ALIGN(LOADADDR(%s) + SIZEOF(%s), 16)" % (prev, prev)
        a("  .seg%d 0x%X : AT(%s) {" % (k, k << 16, lma))
        a("    KEEP(*%s(.text.pd_seghead))" % f)
        a("    *%s(.text .text.*)" % f)
        a("    . = ALIGN(16);")
        a("  }")
        a("  __pd_seg_rel_%d = (LOADADDR(.seg%d) - 0x%X) / 16;" % (k, k, HEADER_PARAS * 16))
        a("  ASSERT(SIZEOF(.seg%d) <= 0x10000, \"code segment %d is over 64 KB\")" % (k, k))
        prev = ".seg%d" % k
    a("  .data 0 : AT(ALIGN(LOADADDR(%s) + SIZEOF(%s), 16)) {" % (prev, prev))
    # The first paragraph stays unused so that no object sits at offset 0 (a null pointer).
    a("    LONG(0x4C4C554E) LONG(0) LONG(0) LONG(0)")
    a("    *(.rodata .rodata.*)")
    a("    *(.data .data.*)")
    a("    . = ALIGN(4);")
    a("    __init_array_start = .;")
    a("    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))")
    a("    KEEP(*(.init_array))")
    a("    __init_array_end = .;")
    a("    . = ALIGN(16);")
    a("    __pd_data_end = .;")
    a("  }")
    a("  __pd_dgroup_rel = (LOADADDR(.data) - 0x%X) / 16;" % (HEADER_PARAS * 16))
    a("  __pd_file_bytes = LOADADDR(.data) + SIZEOF(.data);")
    a("  .bss (NOLOAD) : {")
    a("    __bss_start = .;")
    a("    *(.bss .bss.* COMMON)")
    a("    . = ALIGN(16);")
    a("    __bss_end = .;")
    a("    __heap_start = .;")
    a("    . += %d;" % heap)
    a("    __heap_end = .;")
    a("    . += %d;" % stack)
    a("    . = ALIGN(16);")
    a("    __pd_stack_top = .;")
    a("  }")
    a("  __pd_stack_bottom = __heap_end;")
    a("  __pd_min_alloc = (__pd_stack_top - __pd_data_end) / 16;")
    a("  __pd_dgroup_paras = __pd_stack_top / 16;")
    a("  ASSERT(__pd_stack_top <= 0xFFF0, \"data segment (data, heap and stack) is over 64 KB\")")
    a("  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.debug*) }")
    a("}")
    return "\n".join(L) + "\n"


def library_of(obj):
    m = re.search(r"CMakeFiles/([^/]+)\.dir/", obj)
    return m.group(1) if m else os.path.basename(obj)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--output", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--heap", type=int, default=8192)
    ap.add_argument("--stack", type=int, default=8192)
    ap.add_argument("--segment", action="append", default=[],
                    help="comma-separated objects of one code segment")
    args = ap.parse_args()
    segs = [[o for o in s.split(",") if o] for s in args.segment]
    segs = [s for s in segs if s]
    if not segs:
        raise LinkError("no code segments given")
    os.makedirs(args.work, exist_ok=True)

    problems = []
    for s in segs:
        for o in s:
            if re.search(r"\.(cc|cpp)\.o(bj)?$", o):
                problems += check_object(o)
    if problems:
        raise LinkError("the far-call scheme cannot carry:\n  " + "\n  ".join(problems))

    n = len(segs)
    partial = []
    info = []
    for k, objs in enumerate(segs, 1):
        p = os.path.join(args.work, "seg%d_part.o" % k)
        run([LD, "-m", "elf_i386", "-r", "-o", p] + objs)
        partial.append(p)
        info.append(symbols(p))
    problems = check_duplicates(segs, partial)
    if problems:
        raise LinkError("multiple definitions across code segments:\n  " + "\n  ".join(problems))

    text_def = {}
    for k, (text, _, _) in enumerate(info, 1):
        for name in text:
            text_def.setdefault(name, []).append(k)

    imports = {k: set() for k in range(1, n + 1)}
    exports = {k: set() for k in range(1, n + 1)}
    for k, (text, other, undef) in enumerate(info, 1):
        for name in undef:
            if name in text or name in other:
                continue
            owners = text_def.get(name)
            if owners and k not in owners:
                imports[k].add(name)
                exports[owners[0]].add(name)
    # The overflow handler of the glue lives in the run time; every segment reaches it.
    for k in range(1, n + 1):
        if "PdCallDepthOverflow" not in info[k - 1][0]:
            owners = text_def.get("PdCallDepthOverflow")
            if owners:
                imports[k].add("PdCallDepthOverflow")
                exports[owners[0]].add("PdCallDepthOverflow")

    finals = []
    for k in range(1, n + 1):
        src = os.path.join(args.work, "glue%d.S" % k)
        with open(src, "w") as f:
            f.write(glue_source(k, imports[k], exports[k], n, k == 1))
        gobj = os.path.join(args.work, "glue%d.o" % k)
        run([CLANG, "-m16", "-march=i386", "-fno-pic", "-c", src, "-o", gobj])
        full = os.path.join(args.work, "seg%d.o" % k)
        # The far entry names are aliases that the partial link defines next to the functions.
        defsyms = ["--defsym=__farx_%s=%s" % (e, e) for e in sorted(exports[k])]
        run([LD, "-m", "elf_i386", "-r", "-o", full, partial[k - 1], gobj] + defsyms)
        text, _, _ = symbols(full)
        local = [t for t in sorted(text) if not t.startswith("__farx_") and t != "_start"]
        lst = os.path.join(args.work, "seg%d.localize" % k)
        with open(lst, "w") as f:
            f.write("\n".join(local) + "\n")
        # Each segment keeps its own copy of the inline functions and template instances it
        # uses: without their COMDAT groups the final link cannot throw one segment's copy away
        # in favour of another's (the references to it are local to the segment by then).
        run([OBJCOPY, "--remove-section=.group", "--localize-symbols=" + lst, full])
        finals.append(full)

    script = os.path.join(args.work, "link.ld")
    with open(script, "w") as f:
        f.write(linker_script(n, finals, args.heap, args.stack))
    elf = os.path.join(args.work, "program.elf")
    mapf = os.path.join(args.work, "program.map")
    run([LD, "-m", "elf_i386", "-z", "noexecstack", "-T", script, "--gc-sections", "-Map", mapf, "-o", elf] + finals)
    run([OBJCOPY, "-O", "binary", "-j", ".mz"] +
        sum([["-j", ".seg%d" % k] for k in range(1, n + 1)], []) + ["-j", ".data", elf,
                                                                   args.output])

    # Report: the code size of each segment and the data segment's use.
    heads = run([OBJDUMP, "-h", elf], capture=True)
    sizes = {}
    for line in heads.splitlines():
        m = re.match(r"\s*\d+\s+(\S+)\s+([0-9a-f]+)", line)
        if m:
            sizes[m.group(1)] = int(m.group(2), 16)
    syms = {}
    for line in run(["nm", elf], capture=True).splitlines():
        parts = line.split()
        if len(parts) == 3:
            syms[parts[2]] = int(parts[0], 16)
    name = os.path.basename(args.output)
    for k in range(1, n + 1):
        libs = sorted(set(library_of(o) for o in segs[k - 1]))
        print("%s: code segment %d (%s): %d bytes" % (name, k, "+".join(libs),
                                                       sizes.get(".seg%d" % k, 0)))
    bss = syms["__bss_end"] - syms["__bss_start"]
    print("%s: data segment: %d bytes data, %d bytes bss, %d bytes heap, %d bytes stack, "
          "%d of 65536 used" % (name, sizes.get(".data", 0), bss, args.heap,
                               syms["__pd_stack_top"] - syms["__heap_end"],
                               syms["__pd_stack_top"]))
    print("%s: %d bytes" % (name, os.path.getsize(args.output)))


if __name__ == "__main__":
    try:
        main()
    except LinkError as e:
        print("dosld: error: %s" % e, file=sys.stderr)
        sys.exit(1)
