// The one entry of every interrupt handler body (platform/interrupt_frame.h
// describes the frame, the stack rule and what the entry keeps). It stays in
// memory with the resident kernel.
//
// HandlerEntries is a row of HANDLER_ENTRY_COUNT slots of HANDLER_SLOT_BYTES:
// a call of InterruptEntry and the offset of the slot's body (0 while the
// slot is free; HandlerAddress, platform/dos/handler_address.cpp, fills it),
// which InterruptEntry reads at the call's return address.

#include "platform/dos/asm_layout.h"

    .code16
    .section .kernel.text.interrupt_entry, "ax"

    .globl HandlerEntries
HandlerEntries:
    .rept HANDLER_ENTRY_COUNT
    call InterruptEntry
    .word 0
    .endr

// On the interrupted stack at entry: slot return address, IP, CS, flags.
// Below them go DS, ES, BX, BP; ES:BP then addresses that stack:
#define OLD_BP 0
#define OLD_BX 2
#define OLD_ES 4
#define OLD_DS 6
#define OLD_SLOT 8
#define OLD_IP 10
#define OLD_CS 12
#define OLD_FLAGS 14

InterruptEntry:
    pushw %ds
    pushw %es
    pushw %bx
    pushw %bp
    movw %ss, %bx
    movw %bx, %es
    movw %sp, %bp
    movw %cs:ProgramSegment, %bx
    movw %bx, %ds

    // Already on the kernel stack (a nested interrupt), or on the stack of
    // a popup's procedure (CallOnStack, platform/dos/stack_call.S): stay on
    // it. The kernel stack holds the frames that started the popup then.
    // From any other stack: at KernelStackNext.
    movw %es, %bx
    cmpw ProgramSegment, %bx
    jne 1f
    cmpw $KernelStackBottom, %bp
    jb 1f
    cmpb $0, ProcedureStackInUse
    jne 3f
    cmpw $KernelStackTop, %bp
    jae 1f
3:  movzwl %sp, %esp
    jmp 2f
1:  movw %ds, %bx
    movw %bx, %ss
    movzwl KernelStackNext, %esp
2:
    // The frame, last field first.
    pushw $0                    // NextSegment
    pushw $0                    // NextOffset
    pushw $HANDLER_RETURN       // Action
    pushw %es                   // SS
    leaw OLD_IP(%bp), %bx
    pushw %bx                   // SP
    pushw %es:OLD_CS(%bp)
    pushw %es:OLD_IP(%bp)
    pushw %es:OLD_FLAGS(%bp)
    pushw %es:OLD_ES(%bp)
    pushw %es:OLD_DS(%bp)
    pushw %es:OLD_BP(%bp)
    pushw %di
    pushw %si
    pushw %dx
    pushw %cx
    pushw %es:OLD_BX(%bp)
    pushw %ax
    movw %es:OLD_SLOT(%bp), %bx
    movw %sp, %bp

    // What the compiler's code may change beyond the frame's words: the
    // caller-saved 32-bit registers, FS and GS.
    pushl %eax
    pushl %ecx
    pushl %edx
    pushw %fs
    pushw %gs

    movw %ds, %ax
    movw %ax, %es
    cld
    movzwl (%bx), %ecx          // the slot's body; CS = DS
    movzwl %bp, %eax
    calll *%ecx                 // void Body(InterruptFrame&), the frame in EAX

    popw %gs
    popw %fs
    popl %edx
    popl %ecx
    popl %eax
    cli

    // Back on the interrupted stack, at its return address, with the frame
    // at DS:SI. What an interrupt pushed there (IP, CS, flags) is replaced
    // by what the frame holds now; only words below it are written, where
    // the entry's own words were.
    movw %bp, %si
    movw FRAME_ACTION(%si), %cx
    lssw FRAME_SP(%si), %sp
    cmpw $HANDLER_RETURN_FAR, %cx
    je ReturnFar
    addw $6, %sp
    pushw FRAME_FLAGS(%si)
    pushw FRAME_CS(%si)
    pushw FRAME_IP(%si)
    cmpw $HANDLER_PASS_ON, %cx
    je PassOn

    // Return: iret with the frame's return address and flags.
    call LoadFrame
    iretw

// PassOn: the next handler's address and the frame's flags (interrupts and
// trace off, as an interrupt leaves them) below the rest; popf and retf then
// reach it with the stack as the interrupt left it.
PassOn:
    pushw FRAME_NEXT_SEGMENT(%si)
    pushw FRAME_NEXT_OFFSET(%si)
    movw FRAME_FLAGS(%si), %ax
    andw $~(FLAG_INTERRUPT | FLAG_TRACE), %ax
    pushw %ax
    jmp FlagsAndFarReturn

// ReturnFar: the frame's flags into the flags register, then retf; the flags
// word that the caller's interrupt pushed stays on its stack.
ReturnFar:
    addw $4, %sp
    pushw FRAME_CS(%si)
    pushw FRAME_IP(%si)
    pushw FRAME_FLAGS(%si)
FlagsAndFarReturn:
    call LoadFrame
    popfw
    lretw

// The frame's registers from DS:SI into the registers, DS and SI last. Its
// return address and the SI word go below the stack pointer, where the
// entry's words were (the frame lies below those).
LoadFrame:
    movw FRAME_AX(%si), %ax
    movw FRAME_BX(%si), %bx
    movw FRAME_CX(%si), %cx
    movw FRAME_DX(%si), %dx
    movw FRAME_DI(%si), %di
    movw FRAME_BP(%si), %bp
    movw FRAME_ES(%si), %es
    pushw FRAME_SI(%si)
    movw FRAME_DS(%si), %ds
    popw %si
    retw

    .section .kernel.data.interrupt_entry, "aw"
// Where an interrupt that comes from another stack starts the kernel stack:
// its top; while kernel code has called out (calls.S), CALL_OUT_ROOM below
// the frames in use; while it runs a procedure on its own stack
// (stack_call.S), below them. The code called may be on a stack of its own
// (DOS's, another copy's) when the interrupt comes.
    .balign 2
    .globl KernelStackNext
KernelStackNext:
    .word KernelStackTop
// Not 0 while a procedure runs on a stack of its own through CallOnStack.
    .globl ProcedureStackInUse
ProcedureStackInUse:
    .byte 0

    .section .kernel.bss.interrupt_entry, "aw", @nobits
    .balign 4
    .globl KernelStackBottom
KernelStackBottom:
    .skip KERNEL_STACK_BYTES
    .globl KernelStackTop
KernelStackTop:

    .section .note.GNU-stack, "", @progbits
