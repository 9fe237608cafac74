// The memory functions the compiler emits calls to. Written with the string
// instructions so that the compiler cannot turn their loops back into calls
// of themselves. Entered from -m16 code with the arguments in EAX, EDX and
// ECX (-mregparm=3), DS = ES, retl; the high words are zero.
// They are swapped out with the image: the kernel's objects are compiled to
// do their copies and fills in place (platform/dos/CMakeLists.txt), and the
// build check fails if kernel code calls one of these.

    .code16
    .section .text.string, "ax"

// void* memcpy(void* dst, const void* src, size_t n);
    .globl memcpy
memcpy:
    pushl %esi
    pushl %edi
    movl %eax, %edi
    movl %edx, %esi
    cld
    rep movsb
    popl %edi
    popl %esi
    retl

// void* memmove(void* dst, const void* src, size_t n);
    .globl memmove
memmove:
    pushl %esi
    pushl %edi
    movl %eax, %edi
    movl %edx, %esi
    cmpw %si, %di
    jbe 1f
    // dst above src: copy from the end so that an overlap is not overwritten.
    addw %cx, %si
    addw %cx, %di
    decw %si
    decw %di
    std
    rep movsb
    cld
    jmp 2f
1:  cld
    rep movsb
2:  popl %edi
    popl %esi
    retl

// void* memset(void* dst, int c, size_t n);
    .globl memset
memset:
    pushl %edi
    movl %eax, %edi
    xchgl %eax, %edx
    cld
    rep stosb
    movl %edx, %eax
    popl %edi
    retl

// int memcmp(const void* a, const void* b, size_t n);
    .globl memcmp
memcmp:
    pushl %esi
    pushl %edi
    movl %eax, %esi
    movl %edx, %edi
    xorl %eax, %eax        // ZF set: equal when n = 0
    cld
    repe cmpsb
    je 1f
    movzbl -1(%si), %eax
    movzbl -1(%di), %edx
    subl %edx, %eax
1:  popl %edi
    popl %esi
    retl

    .section .note.GNU-stack, "", @progbits
