// CallOnStack and AbandonProcedureCall (platform/machine.h). They run while
// the program's image is in memory (a popup), so they live in the image.
// Entered from the compiler's -m16 code: a 32-bit near call, arguments in
// 32-bit stack slots, EBX ESI EDI EBP kept, DS = ES = SS.

    .code16
    .section .text.stack_call, "ax"

// Above the five saved items (four doublewords and the kept entry top):
// the return address, then the two far pointers.
#define ARG_PROCEDURE 22
#define ARG_STACK 26

// void CallOnStack(FarPointer procedure, FarPointer stack);
    .globl _Z11CallOnStack10FarPointerS_
_Z11CallOnStack10FarPointerS_:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    pushw KernelStackEntryTop
    movl %esp, CallerStack
    movzwl ARG_PROCEDURE(%esp), %eax
    movzwl ARG_STACK(%esp), %ecx
    // From here interrupts take the kernel stack below the caller's frames;
    // SS stays (the procedure's stack is in the program's segment).
    cli
    movw %sp, KernelStackEntryTop
    movl %ecx, %esp
    sti
    calll *%eax
ProcedureReturned:
    cli
    movl CallerStack, %esp
    popw KernelStackEntryTop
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
