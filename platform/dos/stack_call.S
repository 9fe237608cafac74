// CallOnStack and AbandonProcedureCall (platform/machine.h). They run while
// the program's image is in memory (a popup), so they live in the image.
// Entered from the compiler's -m16 code: a 32-bit near call, arguments in
// 32-bit stack slots, EBX ESI EDI EBP kept, DS = ES = SS.

    .code16
    .section .text.stack_call, "ax"

// Above KernelStackFree and the four saved doublewords: the return address,
// then the two far pointers.
#define ARG_PROCEDURE 22
#define ARG_STACK 26

// void CallOnStack(FarPointer procedure, FarPointer stack);
    .globl _Z11CallOnStack10FarPointerS_
_Z11CallOnStack10FarPointerS_:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    pushw KernelStackFree
    movl %esp, CallerStack
    movzwl ARG_PROCEDURE(%esp), %eax
    movzwl ARG_STACK(%esp), %ecx
    // SS stays: the procedure's stack is in the program's segment.
    // Interrupts that come meanwhile stay on it (interrupt_entry.S); those
    // that come on another stack (a service's own) start below the caller's
    // frames.
    cli
    movb $1, ProcedureStackInUse
    movw %sp, KernelStackFree
    movl %ecx, %esp
    sti
    calll *%eax
ProcedureReturned:
    cli
    movl CallerStack, %esp
    movb $0, ProcedureStackInUse
    popw KernelStackFree
    sti
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    cld
    retl

// void AbandonProcedureCall();
    .globl _Z20AbandonProcedureCallv
_Z20AbandonProcedureCallv:
    jmp ProcedureReturned

    .section .bss.stack_call, "aw", @nobits
    .balign 4
CallerStack:
    .skip 4

    .section .note.GNU-stack, "", @progbits
