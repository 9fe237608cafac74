# TICKPROB.COM: a small resident timer hook for the popup benchmark. Loaded
# before the program under test, so that it stays on the timer's chain
# also while a popup runs, at every tick (after the handler it found) it
#   - writes the low word of the BIOS tick count to 0040:00F4 when the
#     BIOS keyboard buffer's tail has moved since the last tick (a key was
#     put into the buffer);
#   - while 0040:00F2 is FFFFh, writes the tick there once the main menu's
#     title "MAIN MENU" (white on red, row 9 from column 37) is on the
#     screen.
# FGCHECK P reads both words (see fgcheck.S).
        .code16
        .text
        .globl _start
_start:
        jmp     install

old08:  .word   0, 0
last_tail: .word 0
title:  .ascii  "MAIN MENU"
        .set    TITLE_AT, (8 * 80 + 36) * 2

tick:   pushf
        lcall   *%cs:old08
        push    %ax
        push    %cx
        push    %si
        push    %di
        push    %ds
        push    %es
        mov     $0x40, %ax
        mov     %ax, %ds
        mov     0x1C, %ax
        cmp     %cs:last_tail, %ax
        je      1f
        mov     %ax, %cs:last_tail
        mov     0x6C, %ax
        mov     %ax, 0xF4
1:      cmpw    $0xFFFF, 0xF2
        jne     3f
        mov     $0xB800, %ax
        mov     %ax, %es
        mov     $TITLE_AT, %di
        mov     $title, %si
        mov     $9, %cx
2:      mov     %cs:(%si), %al
        mov     $0x4F, %ah
        cmp     %es:(%di), %ax
        jne     3f
        inc     %si
        add     $2, %di
        loop    2b
        mov     0x6C, %ax
        mov     %ax, 0xF2
3:      pop     %es
        pop     %ds
        pop     %di
        pop     %si
        pop     %cx
        pop     %ax
        iret
resident_end:

install:
        mov     $0x40, %ax
        mov     %ax, %es
        mov     %es:0x1C, %ax
        mov     %ax, last_tail
        movw    $0, %es:0xF2
        movw    $0, %es:0xF4
        mov     $0x3508, %ax
        int     $0x21
        mov     %bx, old08
        mov     %es, old08+2
        mov     $0x2508, %ax
        mov     $tick, %dx
        int     $0x21
        mov     $0x3100, %ax
        mov     $((resident_end - _start + 0x100 + 15) / 16), %dx
        int     $0x21
