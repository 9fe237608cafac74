# TICKPROB.COM: a small resident timer hook for the popup benchmark. Loaded
# before the program under test, so that it stays on the timer's chain
# also while a popup runs, at every tick (after the handler it found) it
# looks for the main menu's title "MAIN MENU" (white on red, row 9 from
# column 37) on the screen:
#   - while 0040:00F2 is FFFFh, it writes the low word of the BIOS tick
#     count there once the title is shown;
#   - once the title it saw is gone, it writes the tick to 0040:00F4.
# Its keyboard hook writes the time of each press of the X key (scan code
# 2Dh at port 60h) to 0040:00F8 (tick) and 0040:00F6 (part of the tick).
# It sets the timer's channel 0 to mode 2 with the BIOS's count, so that
# the tick rate stays and the count read back goes down by one.
# FGCHECK P reads both words (see fgcheck.S).
        .code16
        .text
        .globl _start
_start:
        jmp     install

old08:  .word   0, 0
old09:  .word   0, 0
shown:  .byte   0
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
        cmpw    $0xFFFF, 0xF2
        je      1f
        cmpb    $0, %cs:shown
        je      4f
1:      mov     $0xB800, %ax            # is the title on the screen?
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
        cmpw    $0xFFFF, 0xF2           # shown: note it once
        jne     4f
        mov     0x6C, %ax
        mov     %ax, 0xF2
        movb    $1, %cs:shown
        jmp     4f
3:      cmpb    $0, %cs:shown           # not shown: gone if it was
        je      4f
        mov     0x6C, %ax
        mov     %ax, 0xF4
        movb    $0, %cs:shown
4:      pop     %es
        pop     %ds
        pop     %di
        pop     %si
        pop     %cx
        pop     %ax
        iret
# The keyboard: the time of the last make code of the X key (scan 2Dh),
# as FGCHECK's fine_time reads it: the tick to 0040:00F8, the part of it
# gone by to 0040:00F6.
key:    push    %ax
        in      $0x60, %al
        cmp     $0x2D, %al
        jne     2f
        push    %cx
        push    %ds
        mov     $0x40, %ax
        mov     %ax, %ds
        xor     %al, %al
        out     %al, $0x43
        in      $0x40, %al
        mov     %al, %cl
        in      $0x40, %al
        mov     %al, %ch
        neg     %cx
        mov     %cx, 0xF6
        mov     0x6C, %ax
        push    %ax
        mov     $0x0A, %al
        out     %al, $0x20
        in      $0x20, %al
        test    $1, %al
        pop     %ax
        jz      1f
        cmp     $0x8000, %cx
        jae     1f
        inc     %ax
1:      mov     %ax, 0xF8
        pop     %ds
        pop     %cx
2:      pop     %ax
        ljmp    *%cs:old09
resident_end:

install:
        mov     $0x40, %ax
        mov     %ax, %es
        movw    $0, %es:0xF2
        movw    $0, %es:0xF6
        movw    $0, %es:0xF8
        cli                             # channel 0 counting down by one
        mov     $0x34, %al              # (mode 2), the same 65536 a tick
        out     %al, $0x43
        xor     %al, %al
        out     %al, $0x40
        out     %al, $0x40
        sti
        movw    $0, %es:0xF4
        mov     $0x3508, %ax
        int     $0x21
        mov     %bx, old08
        mov     %es, old08+2
        mov     $0x2508, %ax
        mov     $tick, %dx
        int     $0x21
        mov     $0x3509, %ax
        int     $0x21
        mov     %bx, old09
        mov     %es, old09+2
        mov     $0x2509, %ax
        mov     $key, %dx
        int     $0x21
        mov     $0x3100, %ax
        mov     $((resident_end - _start + 0x100 + 15) / 16), %dx
        int     $0x21
