// The one entry of every interrupt handler body (platform/interrupt_frame.h
// describes the frame, the stack rule and what the entry keeps). It stays in
// memory with the resident kernel.
//
// HandlerEntries is a row of HANDLER_ENTRY_COUNT slots of four bytes; slot i
// calls InterruptEntry, which finds the body in HandlerBodies[i] (filled by
// HandlerAddress, platform/dos/handler_address.cpp), as the offset of the
// body.

#include "platform/dos/asm_layout.h"

    .code16
    .section .kernel.text.interrupt_entry, "ax"

    .globl HandlerEntries
HandlerEntries:
    .rept HANDLER_ENTRY_COUNT
    call InterruptEntry
    nop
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

// Back on the interrupted stack after StoreBelow: its four words.
.macro LOAD_BELOW
    popw %es
    popw %bx
    popw %ds
    popw %bp
.endm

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
    // From any other stack the body starts at KernelStackFree: the top,
    // unless a body below is waiting on a service or a handler of another
    // program (another copy of this one, too) that went on a stack of its
    // own, on which this interrupt came.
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
    movzwl KernelStackFree, %esp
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
    subw $HandlerEntries + 3, %bx
    shrw $1, %bx                // 2 * slot
    movzwl HandlerBodies(%bx), %ecx
    movzwl %bp, %eax
    pushl %eax
    calll *%ecx                 // void Body(InterruptFrame&);
    addw $4, %sp

    popw %gs
    popw %fs
    popl %edx
    popl %ecx
    popl %eax
    cli

    // Below the interrupted stack's return address go the words that are
    // loaded after the switch back; ES:BX addresses that stack.
    lesw FRAME_SP(%bp), %bx
    movw FRAME_ACTION(%bp), %cx
    cmpw $HANDLER_RETURN_FAR, %cx
    je ReturnFar
    movw FRAME_FLAGS(%bp), %ax
    movw %ax, %es:4(%bx)
    movw FRAME_CS(%bp), %ax
    movw %ax, %es:2(%bx)
    movw FRAME_IP(%bp), %ax
    movw %ax, %es:0(%bx)
    cmpw $HANDLER_PASS_ON, %cx
    je PassOn

    // Return: iret with the frame's return address and flags.
    movw $8, %cx
    call StoreBelow
    lssw FRAME_SP(%bp), %sp
    LOAD_BELOW
    iretw

// PassOn: the next handler's address and the frame's flags (interrupts and
// trace off, as an interrupt leaves them) below the rest; popf and retf then
// reach it with the stack as the interrupt left it.
PassOn:
    movw FRAME_NEXT_SEGMENT(%bp), %ax
    movw %ax, %es:-2(%bx)
    movw FRAME_NEXT_OFFSET(%bp), %ax
    movw %ax, %es:-4(%bx)
    movw FRAME_FLAGS(%bp), %ax
    andw $~(FLAG_INTERRUPT | FLAG_TRACE), %ax
    movw %ax, %es:-6(%bx)
    movw $14, %cx
    jmp FlagsAndFarReturn

// ReturnFar: the frame's flags into the flags register, then retf; the flags
// word that the caller's interrupt pushed stays on its stack.
ReturnFar:
    movw FRAME_CS(%bp), %ax
    movw %ax, %es:2(%bx)
    movw FRAME_IP(%bp), %ax
    movw %ax, %es:0(%bx)
    movw FRAME_FLAGS(%bp), %ax
    movw %ax, %es:-2(%bx)
    movw $10, %cx
FlagsAndFarReturn:
    call StoreBelow
    lssw FRAME_SP(%bp), %sp
    LOAD_BELOW
    popfw
    lretw

// ES:BX - CX (the lowest word): the frame's ES, BX, DS and BP, upwards, for
// LOAD_BELOW; that address becomes the frame's SP, where the switch back
// goes. Then the frame's AX, CX, DX, SI, DI into their registers (the rest
// comes from below the stack).
StoreBelow:
    movw %bx, %si
    subw %cx, %si
    movw FRAME_ES(%bp), %ax
    movw %ax, %es:0(%si)
    movw FRAME_BX(%bp), %ax
    movw %ax, %es:2(%si)
    movw FRAME_DS(%bp), %ax
    movw %ax, %es:4(%si)
    movw FRAME_BP(%bp), %ax
    movw %ax, %es:6(%si)
    movw %si, FRAME_SP(%bp)
    movw FRAME_CX(%bp), %cx
    movw FRAME_DX(%bp), %dx
    movw FRAME_SI(%bp), %si
    movw FRAME_DI(%bp), %di
    movw FRAME_AX(%bp), %ax
    retw

// Not 0 while a procedure runs on a stack of its own through CallOnStack.
    .section .kernel.data.interrupt_entry, "aw"
    .globl ProcedureStackInUse
ProcedureStackInUse:
    .byte 0
// Where a body entered from another stack starts: below every part of the
// kernel stack still in use (calls.S and CallOnStack lower it while they
// wait on code that may switch stacks, and put it back).
    .balign 2
    .globl KernelStackFree
KernelStackFree:
    .word KernelStackTop

    .section .kernel.bss.interrupt_entry, "aw", @nobits
    .balign 2
    .globl HandlerBodies
HandlerBodies:                  // the bodies' offsets
    .skip 2 * HANDLER_ENTRY_COUNT
    .balign 4
    .globl KernelStackBottom
KernelStackBottom:
    .skip KERNEL_STACK_BYTES
    .globl KernelStackTop
KernelStackTop:

    .section .note.GNU-stack, "", @progbits
