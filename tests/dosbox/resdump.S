# Writes the first 8 KB of the resident copy's segment (its PSP and kernel)
# to RES.BIN: the copy is found by the identification call (int 16h
# AX=F0F0h with ES:DI = 0:0 comes back with 0F0Fh and ES:DI at its info
# block). Exit code 1 when no copy answers or the file cannot be written.
        .code16
        .text
        .globl _start
_start:
        xor     %di, %di
        mov     %di, %es
        mov     $0xF0F0, %ax
        int     $0x16
        cmp     $0x0F0F, %ax
        jne     fail
        mov     %es, %ax
        or      %ax, %ax
        jz      fail
        mov     %ax, segment

        mov     $0x3C00, %ax            # create RES.BIN
        xor     %cx, %cx
        mov     $name, %dx
        int     $0x21
        jc      fail
        mov     %ax, %bx
        push    %ds
        mov     segment, %ds
        mov     $0x4000, %ax            # write 0000h..1FFFh of that segment
        mov     $0x2000, %cx
        xor     %dx, %dx
        int     $0x21
        pop     %ds
        jc      fail
        mov     $0x3E00, %ax
        int     $0x21
        mov     $0x4C00, %ax
        int     $0x21
fail:
        mov     $0x4C01, %ax
        int     $0x21
segment:
        .word   0
name:
        .asciz  "RES.BIN"
