# HOOKALL.COM: a resident program that hooks int 09h, 16h, 21h and 28h
# itself, each handler passing every call on to the one it found, and stays
# resident. Loaded after TALVORIN, it stands before the resident copy's hooks
# on all four vectors.
        .code16
        .text
        .globl _start
_start:
        jmp     install

old09:  .word   0, 0
old16:  .word   0, 0
old21:  .word   0, 0
old28:  .word   0, 0

h09:    ljmp    *%cs:old09
h16:    ljmp    *%cs:old16
h21:    ljmp    *%cs:old21
h28:    ljmp    *%cs:old28

        .set    RESIDENT_PARAGRAPHS, (install - _start + 0x100 + 15) / 16

install:
        mov     $0x09, %al
        mov     $old09, %si
        mov     $h09, %dx
        call    hook
        mov     $0x16, %al
        mov     $old16, %si
        mov     $h16, %dx
        call    hook
        mov     $0x21, %al
        mov     $old21, %si
        mov     $h21, %dx
        call    hook
        mov     $0x28, %al
        mov     $old28, %si
        mov     $h28, %dx
        call    hook
        mov     $message, %dx
        mov     $0x09, %ah
        int     $0x21
        mov     $RESIDENT_PARAGRAPHS, %dx
        mov     $0x3100, %ax
        int     $0x21

# Vector al to cs:dx, the old one kept at si.
hook:
        push    %ax
        mov     $0x35, %ah
        int     $0x21
        mov     %bx, (%si)
        mov     %es, 2(%si)
        pop     %ax
        mov     $0x25, %ah
        int     $0x21
        push    %cs
        pop     %es
        ret

message:
        .ascii  "HOOKALL resident\r\n$"
