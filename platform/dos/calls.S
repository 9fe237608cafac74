// Software interrupts and far calls with a register record (platform/machine.h).
// Entered from the compiler's -m16 code: a 32-bit near call, arguments in
// 32-bit stack slots (STACK_ARGS), EBX ESI EDI EBP kept, DS = ES = SS, return
// by retl.

#include "platform/dos/asm_layout.h"

    .code16
    .section .kernel.text.calls, "ax"

// Frame while the service runs, addressed through BP (= the entry ESP - 4):
//   0(%bp) saved EBP, 4 return address, 8 first argument, 12 Registers*.
#define ARG1 8
#define ARG_REGS 12

// The start of every routine here: EBP, EBX, ESI and EDI kept, BP at the
// saved EBP, and KernelStackNext (interrupt_entry.S) kept, which Transfer
// may move. Entered by a near call as the first thing (it takes AX).
Enter:
    popw %ax
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    pushw KernelStackNext
    jmpw *%ax

// Loads the record into AX BX CX DX SI DI BP DS ES and goes to the far
// address on the stack, above the return frame. Called from the kernel's
// stack, the code there may switch to a stack of its own (DOS does) where an
// interrupt comes: its handler's entry then starts the kernel stack below
// what is in use here and below what the code called pushed on this stack
// before it switched (CALL_OUT_ROOM).
Transfer:
    pushfw                      // the code called gets the flags as they are
    cmpw $KernelStackBottom, %sp
    jb 1f
    cmpw $KernelStackTop, %sp
    jae 1f
    leaw -CALL_OUT_ROOM(%esp), %bx
    movw %bx, KernelStackNext
1:  popfw
    movw ARG_REGS(%bp), %si
    movw REG_AX(%si), %ax
    movw REG_BX(%si), %bx
    movw REG_CX(%si), %cx
    movw REG_DX(%si), %dx
    movw REG_DI(%si), %di
    movw REG_ES(%si), %es
    pushw REG_DS(%si)
    pushw REG_BP(%si)
    movw REG_SI(%si), %si
    popw %bp
    popw %ds
    lretw

// The return point for a call of interrupt BL into AX: absolute disk read
// and write (25h, 26h) return by retf and leave the caller's flags word on
// the stack; they come back to a point that drops it.
.macro RETURN_POINT_FOR_BL
    movw $ReturnedLeavingFlags, %ax
    cmpb $0x25, %bl
    je 1f
    cmpb $0x26, %bl
    je 1f
    movw $Returned, %ax
1:
.endm

// void CallInterrupt(uint8_t number, Registers& regs);
// Works as `int number` for any number: the flags, CS and the return offset
// go on the stack as the instruction puts them, interrupts and trace go off,
// and the handler from the vector table is entered by a far return.
    .globl _Z13CallInterrupthR9Registers
_Z13CallInterrupthR9Registers:
    callw Enter
    movzbw ARG1(%bp), %bx
    RETURN_POINT_FOR_BL
    shlw $2, %bx
    xorw %dx, %dx
    movw %dx, %fs
    pushfw
    pushw %cs
    pushw %ax
    pushw %fs:2(%bx)
    pushw %fs:(%bx)
    cli
    jmp Transfer

// void CallHandler(FarPointer handler, uint8_t number, Registers& regs);
// The same as CallInterrupt with the handler given instead of read from the
// vector table, and with regs.Flags as the flags word on the stack. The record pointer moves into the second slot, where
// Transfer and Returned look for it.
    .globl _Z11CallHandler10FarPointerhR9Registers
_Z11CallHandler10FarPointerhR9Registers:
    callw Enter
    movzbw ARG_REGS(%bp), %bx
    movl ARG_REGS + 4(%bp), %eax
    movl %eax, ARG_REGS(%bp)
    RETURN_POINT_FOR_BL
    // The flags word the handler finds (and its iret puts back) is the
    // record's: the interrupted caller's, when a hook passes a call on.
    movw ARG_REGS(%bp), %si
    pushw REG_FLAGS(%si)
    pushw %cs
    pushw %ax
    pushw ARG1 + 2(%bp)
    pushw ARG1(%bp)
    cli
    jmp Transfer

// void CallFar(FarPointer entry, Registers& regs);
// A far call of a driver entry (XMS): only CS and the return offset go on
// the stack; the driver returns with retf.
    .globl _Z7CallFar10FarPointerR9Registers
_Z7CallFar10FarPointerR9Registers:
    callw Enter
    pushw %cs
    pushw $Returned
    pushw ARG1 + 2(%bp)
    pushw ARG1(%bp)
    jmp Transfer

// Back from 25h or 26h: the service's flags in the flags register, the
// caller's flags word on the stack. Keep the service's flags with the caller's
// interrupt flag (as the iret of every other service gives it back), and drop
// the word.
ReturnedLeavingFlags:
    pushfw
    pushw %bp
    movw %sp, %bp
    pushw %ax
    movw 4(%bp), %ax
    andw $0x0200, %ax
    orw 2(%bp), %ax
    movw %ax, 4(%bp)
    popw %ax
    popw %bp
    popfw
    popfw
// Both come back here with the service's registers and flags. The stack is
// as it was before the far address went on it; SS is still the program's.
Returned:
    pushfw
    pushw %bp
    pushw %ds
    pushw %si
    movw %ss, %si
    movw %si, %ds
    movw %sp, %bp
    // 0 SI, 2 DS, 4 BP, 6 flags, 8 KernelStackNext, 10 EDI, 14 ESI, 18 EBX,
    // then the entry frame.
    movw 22 + ARG_REGS(%bp), %si
    movw %ax, REG_AX(%si)
    movw %bx, REG_BX(%si)
    movw %cx, REG_CX(%si)
    movw %dx, REG_DX(%si)
    movw %di, REG_DI(%si)
    movw %es, REG_ES(%si)
    popw REG_SI(%si)
    popw REG_DS(%si)
    popw REG_BP(%si)
    popw REG_FLAGS(%si)
    movw %ds, %ax
    movw %ax, %es
// The end of every routine here: the kept registers back.
Leave:
    // A service that used 32-bit registers may have left ESP's high word set.
    movzwl %sp, %esp
    popw KernelStackNext
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    cld
    retl

// void FarCopy(FarPointer to, FarPointer from, uint16_t bytes);
// As memmove between two far areas: backwards when the destination starts
// inside the source. Neither area may run past the end of its segment.
    .globl _Z7FarCopy10FarPointerS_t
_Z7FarCopy10FarPointerS_t:
    callw Enter
    pushw %ds
    movw 16(%bp), %cx
    movw 8(%bp), %di
    movw 10(%bp), %es
    movw 12(%bp), %si
    movw 14(%bp), %ds
    // Linear destination minus linear source, in EAX.
    movzwl 10(%bp), %eax
    shll $4, %eax
    movzwl %di, %ebx
    addl %ebx, %eax
    movzwl 14(%bp), %edx
    shll $4, %edx
    movzwl %si, %ebx
    addl %ebx, %edx
    subl %edx, %eax
    jbe 1f
    movzwl %cx, %ebx
    cmpl %ebx, %eax
    jae 1f
    jcxz 2f
    addw %cx, %si
    decw %si
    addw %cx, %di
    decw %di
    std
    rep movsb
    cld
    jmp 2f
1:  rep movsb
2:
// The far memory calls' common end: the program's DS and ES back, the
// compiler's registers restored.
FarMemoryReturn:
    popw %ds
    movw %ds, %ax
    movw %ax, %es
    jmp Leave

// void FarExchange(FarPointer a, FarPointer b, uint16_t bytes);
// Word by word, then an odd last byte.
    .globl _Z11FarExchange10FarPointerS_t
_Z11FarExchange10FarPointerS_t:
    callw Enter
    pushw %ds
    movw 16(%bp), %cx
    movw %cx, %bx
    movw 8(%bp), %di
    movw 10(%bp), %es
    movw 12(%bp), %si
    movw 14(%bp), %ds
    shrw $1, %cx
    jcxz 2f
1:  movw (%si), %ax
    xchgw %es:(%di), %ax
    movw %ax, (%si)
    addw $2, %si
    addw $2, %di
    loop 1b
2:  testb $1, %bl
    jz 3f
    movb (%si), %al
    xchgb %es:(%di), %al
    movb %al, (%si)
3:  jmp FarMemoryReturn

// uint16_t FarCheckWord(FarPointer at, uint16_t bytes);
// The sum in EDX, the double words through EAX.
    .globl _Z12FarCheckWord10FarPointert
_Z12FarCheckWord10FarPointert:
    callw Enter
    pushw %ds
    movw 12(%bp), %cx
    ldsw 8(%bp), %si
    shrw $2, %cx
    xorl %edx, %edx
    jcxz 2f
1:  lodsl
    roll $1, %edx
    addl %eax, %edx
    loop 1b
2:  popw %ds
    movzwl %dx, %eax
    shrl $16, %edx
    addw %dx, %ax
    jmp Leave

    .section .note.GNU-stack, "", @progbits
