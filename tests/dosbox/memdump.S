# Writes what memory holds above it in its own segment, offsets 0800h to
# EFFFh, to MEM.BIN: run right after a program that ended at the same
# segment, it shows what that program left there (DOS clears nothing).
        .code16
        .text
        .globl _start
_start:
        mov     $0x3C00, %ax            # create MEM.BIN
        xor     %cx, %cx
        mov     $name, %dx
        int     $0x21
        jc      fail
        mov     %ax, %bx
        mov     $0x4000, %ax            # write 0800h..EFFFh
        mov     $0xE800, %cx
        mov     $0x0800, %dx
        int     $0x21
        jc      fail
        mov     $0x3E00, %ax
        int     $0x21
        mov     $0x4C00, %ax
        int     $0x21
fail:
        mov     $0x4C01, %ax
        int     $0x21
name:
        .asciz  "MEM.BIN"
