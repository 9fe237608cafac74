# LEAVE.COM n: leaves n paragraphs (decimal) as the largest free block of
# conventional memory for the programs started after it, as a machine with
# other programs loaded would: the rest of the largest free block goes to a
# block that DOS owns, which outlives LEAVE.
        .code16
        .text
        .globl _start
_start:
        mov     $0x1FE, %sp
        mov     $0x4A00, %ax            # keep 512 bytes (es is the PSP)
        mov     $0x20, %bx
        int     $0x21
        mov     $0x81, %si              # n from the command tail
        xor     %bx, %bx
1:      lodsb
        cmp     $' ', %al
        je      1b
2:      sub     $'0', %al
        jb      3f
        cmp     $9, %al
        ja      3f
        movzbw  %al, %cx
        imul    $10, %bx, %bx
        add     %cx, %bx
        lodsb
        jmp     2b
3:      mov     %bx, %bp
        mov     $0x4800, %ax            # fails and gives the largest block
        mov     $0xFFFF, %bx
        int     $0x21
        sub     %bp, %bx                # all of it but n and a header
        jbe     fail
        dec     %bx
        mov     $0x4800, %ax
        int     $0x21
        jc      fail
        dec     %ax                     # its header: owned by DOS
        mov     %ax, %es
        movw    $8, %es:1
        mov     $0x4C00, %ax
        int     $0x21
fail:
        mov     $0x4C01, %ax
        int     $0x21
