// Start-up of TALVORIN.COM. DOS loads the file at offset 100h of a segment
// whose first 256 bytes are the PSP, and jumps to 100h with CS = DS = ES = SS.
// The compiler's -m16 code is 386 code with size prefixes: it addresses locals
// through SS:ESP/EBP and pointers through DS with 32-bit offsets, so the high
// words of ESP and EBP must be zero, and every address stays below 64 KiB.

    .code16

// The entry stub, first byte of the file. It jumps over the resident kernel,
// which follows it at the lowest addresses.
    .section .entry, "ax"
    .globl EntryStub
EntryStub:
    jmp Start

// The program's segment, for interrupt handlers that arrive with a foreign DS:
// they load DS from CS:ProgramSegment. It sits in the kernel's data so that
// the resident kernel's handlers can use it too.
    .section .kernel.data.program_segment, "aw"
    .globl ProgramSegment
    .balign 2
ProgramSegment:
    .word 0

    .section .text.crt0, "ax"

NotEnoughMemory:
    .ascii "Not enough memory\r\n$"

    .globl Start
Start:
    cld
    movw %cs, %ax
    movw %ax, %ds
    movw %ax, %es
    movw %ax, %cs:ProgramSegment

    // The program needs memory up to the end of its stack. DOS's memory
    // block ends at the segment in PSP offset 2; with less than 64 KiB DOS
    // put the stack at the top of the smaller block, so this check comes
    // first. The heap above the stack is the terminal's and the resident
    // course's: start-up asks for it when one of them is to run
    // (ProgramMemoryComplete, platform/heap.h), after the commands that end
    // at once (/U, the usage text, an invalid option) have ended.
    movw 2, %bx
    subw %ax, %bx
    cmpw $CommandParagraphs, %bx
    jae 1f
    movb $0x09, %ah
    movw $NotEnoughMemory, %dx
    int $0x21
    movw $0x4C08, %ax
    int $0x21
1:
    // The install-only section was loaded right after the image's data; it
    // runs above the heap's start-up room, where the bss, the stack and the
    // heap's first bytes lie over what was loaded. The two ranges can
    // overlap, so the copy goes from the top down. It uses no stack, and no
    // interrupt may push onto DOS's stack at the top of the block while the
    // copy can reach it.
    cli
    movw $InstallLoadEnd - 1, %si
    movw $InstallEnd - 1, %di
    movw $InstallBytes, %cx
    std
    rep movsb
    cld

    // Our own stack between the bss and the heap; SS and SP change together
    // with interrupts off, and the high words of ESP and EBP become zero.
    movw %ax, %ss
    movl $StackTop, %esp
    sti
    xorl %ebp, %ebp

    // The stack and the kernel's stack filled with a mark, so that what a
    // run used of them can be read from memory afterwards (the stack depth
    // tests). Nothing has hooked an interrupt yet.
    movw $StackBottom, %di
    movw $StackTop, %cx
    subw %di, %cx
    movb $0x5A, %al
    rep stosb
    movw $KernelStackBottom, %di
    movw $KernelStackTop, %cx
    subw %di, %cx
    rep stosb

    // DOS does not clear the bss.
    movw $BssStart, %di
    movw $BssEnd, %cx
    subw %di, %cx
    xorb %al, %al
    rep stosb

    // Global constructors, if any (the program itself uses none).
    movw $InitArrayStart, %si
2:  cmpw $InitArrayEnd, %si
    jae 3f
    calll *(%si)
    addw $4, %si
    jmp 2b
3:
    // The stack position the main procedure starts from (platform/start_record.h).
    movw %sp, MainStack
    movw %ss, MainStack + 2
    // void ProgramMain();
    calll _Z11ProgramMainv

    // ProgramMain returned: end with exit code 0.
    movw $0x4C00, %ax
    int $0x21

    .section .note.GNU-stack, "", @progbits
