# FGCHECK.COM: a foreground program for popups to interrupt. It fills rows
# 1 to 24 of the text screen with a pattern of characters and colours and
# all of its own memory (from the end of its code to the top of its DOS
# block, but the last 2 KB of its segment, where its stack is) with a
# pattern that depends on the address, then waits for keys. After every key
# it checks both and shows the result on row 25, white on black:
#   FGCHECK TURN nnnnn KEY kkkk VIDEO OK SCREEN OK MEMORY OK
# with "SCREEN BAD oooo" (the first cell's offset in video memory) or
# "MEMORY BAD ssss:oooo" (the first wrong word) in place of the OKs, and
# appends the same line to FGCHECK.LOG. The key q ends it; the exit code
# says what was ever wrong: bit 0 the screen, bit 1 the memory.
#
#   FGCHECK      waits for each key through int 16h function 00h.
#   FGCHECK P    polls int 16h function 01h instead, and writes the low word
#                of the BIOS tick count to 0040:00F0 at every turn. Where two
#                turns are two ticks or more apart (something else ran in
#                between), it notes the time of the turn before and of the
#                turn after (each a tick and the part of it gone by, see
#                fine_time), and what TICKPROB.COM keeps: 0040:00F2 (tick
#                the main menu was first seen), 0040:00F4 (tick it was seen
#                gone again) and 0040:00F8, 0040:00F6 (the time of the last
#                press of X), then sets 0040:00F2 to FFFFh again. q writes
#                these gaps to FGTICKS.BIN, eight words each.
#   FGCHECK B    a CPU-bound loop: counts its turns until 91 timer ticks
#                have passed and appends the 32-bit count to FGBENCH.BIN.
#   FGCHECK 0    the same on a 40x25 screen (mode 0, 1 for FGCHECK 1): the
#                pattern on rows 1 to 24 of 40 columns, row 25 showing the
#                line's first 40 characters (the log has it whole); on a
#                VGA also colours of its own: palette register 1 3Fh and
#                colour register 7 (10, 20, 30).
#   FGCHECK M    the same in mode 7, the monochrome screen at B000h; the
#                READY line goes to the log as well.
#   FGCHECK R    mode 3 with the mouse: its own event handler, the pointer
#                shown at column 41, row 13 (pixel 320, 96).
#
# In every mode the line also says "VIDEO OK", or "VIDEO BAD bbbb" with a bit
# for each thing not as it was set at start: 1 the mode or its columns, 2
# the cursor in the BIOS data, 4 the cursor in the CRT controller, 8 the
# cursor shape, 10h palette register 1, 20h the border (5, set on a VGA),
# 40h colour register 7, 80h the mouse pointer not shown, 100h the mouse
# position, 200h the mouse event handler (and its mask). Exit code bit 2.
        .code16
        .text
        .globl _start
_start:
        cld
        mov     $0x81, %si
1:      lodsb
        cmp     $' ', %al
        je      1b
        and     $0xDF, %al
        mov     %al, mode
        cmp     $'B', %al
        jne     2f
        jmp     bench
2:      mov     0x02, %ax               # the top of our block, from the PSP
        mov     %ax, top

        call    set_screen
        mov     $0x0200, %ax            # the cursor to row 25, column 1
        xor     %bh, %bh
        mov     $0x1800, %dx
        int     $0x10
        movb    $0, pass_mode
        call    screen_pass
        call    mem_pass
        cmpb    $'R', mode
        jne     1f
        call    mouse_setup
1:
        mov     $msg_ready, %si
        mov     $line, %di
        call    put_str
        call    show_line
        cmpb    $'M', mode              # a screen harder to read than the log
        jne     1f
        call    log_line
1:

        mov     $0x40, %ax
        mov     %ax, %es
        mov     %es:0x6C, %ax
        mov     %ax, last_tick
        movw    $0xFFFF, %es:0xF2

main_loop:
        cmpb    $'P', mode
        jne     wait_key
        call    fine_time               # poll: note the time, look for gaps
        mov     $0x40, %ax
        mov     %ax, %es
        mov     %bx, %ax
        sub     last_tick, %ax
        cmp     $2, %ax
        jb      3f
        mov     gap_count, %di
        cmp     $GAPS, %di
        jae     3f
        shl     $4, %di
        add     $gaps, %di
        mov     last_tick, %ax
        mov     %ax, (%di)
        mov     last_part, %ax
        mov     %ax, 2(%di)
        mov     %bx, 4(%di)
        mov     %cx, 6(%di)
        mov     %es:0xF2, %ax
        mov     %ax, 8(%di)
        mov     %es:0xF4, %ax
        mov     %ax, 10(%di)
        mov     %es:0xF8, %ax
        mov     %ax, 12(%di)
        mov     %es:0xF6, %ax
        mov     %ax, 14(%di)
        movw    $0xFFFF, %es:0xF2
        incw    gap_count
3:      mov     %bx, last_tick
        mov     %cx, last_part
        mov     %bx, %es:0xF0
        mov     $0x01, %ah
        int     $0x16
        jz      main_loop
wait_key:
        xor     %ah, %ah
        int     $0x16
        cmp     $'q', %al
        je      finish
        mov     %ax, key
        incw    turn

        movb    $1, pass_mode
        movw    $0xFFFF, bad_cell
        movw    $0, bad_seg
        movw    $0, video_bad
        call    video_check
        cmpb    $'R', mode
        jne     1f
        call    mouse_check             # leaves the pointer hidden
1:      call    screen_pass
        call    mem_pass
        cmpb    $'R', mode
        jne     1f
        mov     $0x0001, %ax            # the pointer shown again
        int     $0x33
1:
        mov     $line, %di
        mov     $msg_turn, %si
        call    put_str
        mov     turn, %ax
        call    put_dec5
        mov     $msg_key, %si
        call    put_str
        mov     key, %ax
        call    put_hex4
        mov     $msg_video, %si
        call    put_str
        cmpw    $0, video_bad
        je      2f
        orb     $4, exit_code
        mov     $msg_bad, %si
        call    put_str
        mov     video_bad, %ax
        call    put_hex4
        jmp     3f
2:      mov     $msg_ok, %si
        call    put_str
3:      mov     $msg_screen, %si
        call    put_str
        cmpw    $0xFFFF, bad_cell
        je      4f
        orb     $1, exit_code
        mov     $msg_bad, %si
        call    put_str
        mov     bad_cell, %ax
        call    put_hex4
        jmp     5f
4:      mov     $msg_ok, %si
        call    put_str
5:      mov     $msg_memory, %si
        call    put_str
        cmpw    $0, bad_seg
        je      6f
        orb     $2, exit_code
        mov     $msg_bad, %si
        call    put_str
        mov     bad_seg, %ax
        call    put_hex4
        movb    $':', (%di)
        inc     %di
        mov     bad_off, %ax
        call    put_hex4
        jmp     7f
6:      mov     $msg_ok, %si
        call    put_str
7:      call    show_line
        call    log_line
        mov     $0x40, %ax              # the checks took time: not a gap
        mov     %ax, %es
        mov     %es:0x6C, %ax
        mov     %ax, last_tick
        jmp     main_loop

finish: cmpb    $'P', mode
        jne     8f
        mov     $ticks_name, %dx
        mov     $0x3C00, %ax
        xor     %cx, %cx
        int     $0x21
        jc      8f
        mov     %ax, %bx
        mov     gap_count, %cx
        shl     $4, %cx
        mov     $gaps, %dx
        mov     $0x40, %ah
        int     $0x21
        mov     $0x3E, %ah
        int     $0x21
8:      mov     exit_code, %al
        mov     $0x4C, %ah
        int     $0x21

# The screen: rows 1 to 24, printable characters 21h..7Eh in turn, bright
# foregrounds 9..15 on backgrounds 0..5, each cycling at its own period.
# pass_mode 0 writes it, 1 compares and notes the first wrong cell.
screen_pass:
        mov     vseg, %ax
        mov     %ax, %es
        xor     %di, %di
        mov     $0x21, %dl              # character
        mov     $9, %bl                 # foreground
        xor     %bh, %bh                # background
        mov     cells, %cx
1:      mov     %bh, %ah
        shl     $4, %ah
        or      %bl, %ah
        mov     %dl, %al
        cmpb    $0, pass_mode
        jne     2f
        stosw
        jmp     3f
2:      scasw
        je      3f
        cmpw    $0xFFFF, bad_cell
        jne     3f
        lea     -2(%di), %si
        mov     %si, bad_cell
3:      inc     %dl
        cmp     $0x7F, %dl
        jne     4f
        mov     $0x21, %dl
4:      inc     %bl
        cmp     $16, %bl
        jne     5f
        mov     $9, %bl
5:      inc     %bh
        cmp     $6, %bh
        jne     6f
        xor     %bh, %bh
6:      loop    1b
        push    %cs
        pop     %es
        ret

# The memory: the word at offset o of segment s holds o xor s.
mem_pass:
        mov     %cs, %dx
        mov     $buffer, %di
        mov     $0xF800, %cx
        sub     %di, %cx
        shr     $1, %cx
        call    segment_pass
        mov     %cs, %dx
1:      add     $0x1000, %dx
        jc      3f
        mov     top, %ax
        sub     %dx, %ax
        jbe     3f
        mov     $0x8000, %cx
        cmp     $0x1000, %ax
        jae     2f
        shl     $3, %ax
        mov     %ax, %cx
2:      xor     %di, %di
        call    segment_pass
        jmp     1b
3:      push    %cs
        pop     %es
        ret

# cx words from dx:di.
segment_pass:
        mov     %dx, %es
        cmpb    $0, pass_mode
        jne     2f
1:      mov     %di, %ax
        xor     %dx, %ax
        stosw
        loop    1b
        ret
2:      mov     %di, %ax
        xor     %dx, %ax
        scasw
        jne     3f
        loop    2b
        ret
3:      cmpw    $0, bad_seg
        jne     4f
        mov     %dx, bad_seg
        lea     -2(%di), %ax
        mov     %ax, bad_off
4:      ret

# The time within a tick: bx the BIOS tick count's low word, cx the part
# of the tick gone by in timer counts (65536 a tick), from the timer's
# channel 0 as TICKPROB sets it (mode 2, counting down by one). When the
# count has just wrapped and the tick's interrupt is still pending, the
# tick is counted.
fine_time:
        pushf
        cli
        xor     %al, %al                # latch channel 0
        out     %al, $0x43
        in      $0x40, %al
        mov     %al, %cl
        in      $0x40, %al
        mov     %al, %ch
        neg     %cx
        push    %es
        mov     $0x40, %bx
        mov     %bx, %es
        mov     %es:0x6C, %bx
        pop     %es
        mov     $0x0A, %al              # the controller's request register
        out     %al, $0x20
        in      $0x20, %al
        test    $1, %al
        jz      1f
        cmp     $0x8000, %cx
        jae     1f
        inc     %bx
1:      popf
        ret

# Text into the line buffer at di.
put_str:
        lodsb
        test    %al, %al
        jz      1f
        stosb
        jmp     put_str
1:      ret

put_dec5:                               # ax as five digits
        mov     $10, %bx
        add     $5, %di
        push    %di
        mov     $5, %cx
1:      xor     %dx, %dx
        div     %bx
        add     $'0', %dl
        dec     %di
        mov     %dl, (%di)
        loop    1b
        pop     %di
        ret

put_hex4:                               # ax as four hex digits
        mov     $4, %cx
1:      rol     $4, %ax
        mov     %al, %bl
        and     $0x0F, %bl
        add     $'0', %bl
        cmp     $'9', %bl
        jbe     2f
        add     $7, %bl
2:      mov     %bl, (%di)
        inc     %di
        loop    1b
        ret

# Row 25: the line buffer up to di, then blanks; the line ends with CR LF
# in the buffer for the log.
show_line:
        mov     %di, line_end
        mov     vseg, %ax
        mov     %ax, %es
        mov     cells, %bx
        shl     $1, %bx
        mov     $line, %si
        mov     cols, %cx
1:      mov     $' ', %al
        cmp     line_end, %si
        jae     2f
        lodsb
2:      mov     %al, %es:(%bx)
        movb    $0x0F, %es:1(%bx)
        add     $2, %bx
        loop    1b
        push    %cs
        pop     %es
        mov     line_end, %di
        movw    $0x0A0D, (%di)
        add     $2, %di
        mov     %di, line_end
        ret

log_line:
        mov     $0x3D01, %ax
        mov     $log_name, %dx
        int     $0x21
        jnc     1f
        mov     $0x3C00, %ax
        xor     %cx, %cx
        int     $0x21
        jc      2f
1:      mov     %ax, %bx
        mov     $0x4202, %ax
        xor     %cx, %cx
        xor     %dx, %dx
        int     $0x21
        mov     $0x40, %ah
        mov     line_end, %cx
        sub     $line, %cx
        mov     $line, %dx
        int     $0x21
        mov     $0x3E, %ah
        int     $0x21
2:      ret

# The mode the command tail asks for, and what is kept to check it by:
# cols, cells (24 rows of them), vseg; a cursor shape of its own; on a VGA
# the border 5 and, in 40 columns, colours of its own.
set_screen:
        mov     mode, %al
        cmp     $0x10, %al              # '0' and '1' after the upper-casing
        je      1f
        cmp     $0x11, %al
        jne     2f
1:      and     $1, %al
        mov     %al, vmode
        movw    $40, cols
        jmp     3f
2:      cmp     $'M', %al
        jne     3f
        movb    $7, vmode
        movw    $0xB000, vseg
3:      xor     %ah, %ah
        mov     vmode, %al
        int     $0x10
        mov     cols, %ax
        mov     $24, %dx
        mul     %dx
        mov     %ax, cells
        # A cursor shape of its own: the bottom line alone, below every
        # glyph's pixels, so that the blinking cursor over row 25's first
        # letter never turns it into another letter on the screen shots.
        mov     $0x0100, %ax
        mov     $0x0707, %cx
        cmpb    $7, vmode
        jne     4f
        mov     $0x090C, %cx
4:      int     $0x10
        mov     $0x40, %ax
        mov     %ax, %es
        mov     %es:0x60, %ax
        mov     %ax, shape
        push    %cs
        pop     %es
        mov     $0x1A00, %ax            # a VGA?
        int     $0x10
        cmp     $0x1A, %al
        jne     5f
        cmp     $7, %bl
        jb      5f
        cmp     $8, %bl
        ja      5f
        movb    $1, vga
        mov     $0x1001, %ax            # the border
        mov     $0x0500, %bx
        int     $0x10
        cmpw    $40, cols
        jne     5f
        mov     $0x1000, %ax            # palette register 1
        mov     $0x3F01, %bx
        int     $0x10
        mov     $0x1010, %ax            # colour register 7
        mov     $7, %bx
        mov     $10, %dh
        mov     $0x141E, %cx
        int     $0x10
5:      ret

# The video state against what set_screen made it: bits in video_bad.
video_check:
        mov     $0x0F00, %ax
        int     $0x10
        and     $0x7F, %al
        cmp     vmode, %al
        jne     1f
        cmp     cols, %ah
        je      2f
1:      orw     $1, video_bad
2:      mov     $0x40, %ax
        mov     %ax, %es
        cmpw    $0x1800, %es:0x50
        je      3f
        orw     $2, video_bad
3:      mov     %es:0x63, %dx           # the CRT controller's cursor address
        mov     $0x0E, %al
        out     %al, %dx
        inc     %dx
        in      %dx, %al
        mov     %al, %ah
        dec     %dx
        mov     $0x0F, %al
        out     %al, %dx
        inc     %dx
        in      %dx, %al
        cmp     cells, %ax
        je      4f
        orw     $4, video_bad
4:      mov     %es:0x60, %ax
        cmp     shape, %ax
        je      5f
        orw     $8, video_bad
5:      push    %cs
        pop     %es
        cmpb    $0, vga
        je      9f
        mov     $0x1008, %ax
        int     $0x10
        cmp     $5, %bh
        je      6f
        orw     $0x20, video_bad
6:      cmpw    $40, cols
        jne     9f
        mov     $0x1007, %ax
        mov     $1, %bl
        int     $0x10
        cmp     $0x3F, %bh
        je      7f
        orw     $0x10, video_bad
7:      mov     $0x1015, %ax
        mov     $7, %bx
        int     $0x10
        cmp     $10, %dh
        jne     8f
        cmp     $0x141E, %cx
        je      9f
8:      orw     $0x40, video_bad
9:      ret

        .set    MOUSE_X, 320
        .set    MOUSE_Y, 96
        .set    MOUSE_MASK, 0x001F
        .set    MOUSE_CELL, (12 * 80 + 40) * 2

# The mouse: reset, an event handler of its own, the pointer placed and shown.
mouse_setup:
        xor     %ax, %ax
        int     $0x33
        mov     $0x000C, %ax
        mov     $MOUSE_MASK, %cx
        mov     $mouse_event, %dx
        int     $0x33
        mov     $0x0004, %ax
        mov     $MOUSE_X, %cx
        mov     $MOUSE_Y, %dx
        int     $0x33
        mov     $0x0001, %ax
        int     $0x33
        ret

# The mouse against what mouse_setup made it. The pointer shows in text
# mode as a changed cell: the cell differs before and after hiding it.
mouse_check:
        mov     vseg, %ax
        mov     %ax, %es
        mov     %es:MOUSE_CELL, %si
        mov     $0x0002, %ax
        int     $0x33
        cmp     %es:MOUSE_CELL, %si
        jne     1f
        orw     $0x80, video_bad
1:      push    %cs
        pop     %es
        mov     $0x0003, %ax
        int     $0x33
        cmp     $MOUSE_X, %cx
        jne     2f
        cmp     $MOUSE_Y, %dx
        je      3f
2:      orw     $0x100, video_bad
3:      mov     $0x0014, %ax            # ours for ours: the one in force
        mov     $MOUSE_MASK, %cx
        mov     $mouse_event, %dx
        int     $0x33
        push    %cs
        pop     %ax
        mov     %es, %bx
        push    %cs
        pop     %es
        cmp     %ax, %bx
        jne     4f
        cmp     $mouse_event, %dx
        jne     4f
        cmp     $MOUSE_MASK, %cx
        je      5f
4:      orw     $0x200, video_bad
5:      ret

mouse_event:
        incw    %cs:mouse_events
        lret

# Turns of a short loop until 91 ticks have passed.
bench:  mov     $0x40, %ax
        mov     %ax, %es
        mov     %es:0x6C, %ax
1:      cmp     %es:0x6C, %ax           # start on a tick's edge
        je      1b
        mov     %es:0x6C, %bx
        xor     %si, %si                # si:di the count
        xor     %di, %di
2:      mov     $100, %cx
3:      loop    3b
        add     $1, %di
        adc     $0, %si
        mov     %es:0x6C, %ax
        sub     %bx, %ax
        cmp     $91, %ax
        jb      2b
        mov     %di, count
        mov     %si, count+2
        mov     $0x3D01, %ax
        mov     $bench_name, %dx
        int     $0x21
        jnc     4f
        mov     $0x3C00, %ax
        xor     %cx, %cx
        int     $0x21
        jc      5f
4:      mov     %ax, %bx
        mov     $0x4202, %ax
        xor     %cx, %cx
        xor     %dx, %dx
        int     $0x21
        mov     $0x40, %ah
        mov     $4, %cx
        mov     $count, %dx
        int     $0x21
        mov     $0x3E, %ah
        int     $0x21
        mov     $0x4C00, %ax
        int     $0x21
5:      mov     $0x4C04, %ax
        int     $0x21

msg_ready:      .asciz  "FGCHECK TURN 00000 READY"
msg_turn:       .asciz  "FGCHECK TURN "
msg_key:        .asciz  " KEY "
msg_video:      .asciz  " VIDEO "
msg_screen:     .asciz  " SCREEN "
msg_memory:     .asciz  " MEMORY "
msg_ok:         .asciz  "OK"
msg_bad:        .asciz  "BAD "
log_name:       .asciz  "FGCHECK.LOG"
ticks_name:     .asciz  "FGTICKS.BIN"
bench_name:     .asciz  "FGBENCH.BIN"
mode:           .byte   0
vmode:          .byte   3
vga:            .byte   0
pass_mode:      .byte   0
exit_code:      .byte   0
        .p2align 1
top:            .word   0
cols:           .word   80
cells:          .word   24 * 80
vseg:           .word   0xB800
shape:          .word   0
video_bad:      .word   0
mouse_events:   .word   0
turn:           .word   0
key:            .word   0
bad_cell:       .word   0
bad_seg:        .word   0
bad_off:        .word   0
last_tick:      .word   0
last_part:      .word   0
line_end:       .word   0
gap_count:      .word   0
count:          .word   0, 0
line:           .fill   96, 1, 0
        .set    GAPS, 1200
gaps:           .fill   GAPS * 16, 1, 0
        .p2align 4
buffer:
