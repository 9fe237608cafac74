# Calibration screen for the DOSBox screen decoder.
#
# Layout (rows and columns counted from 0):
#   rows 0-7, columns 0-31: character codes 0..255, code c at row c/32,
#     column c%32, attribute 0Fh (white on black);
#   rows 10-17, columns 0-15: character DCh (lower half block) with
#     attributes 00h..7Fh, attribute a at row 10+a/16, column a%16, so the
#     top half shows the background colour and the bottom half the foreground.
# The cursor is hidden so that it cannot cover a glyph. After a key (int 16h)
# the program ends with exit code 0.
        .code16
        .text
        .globl _start
_start:
        mov     $0x0003, %ax            # 80x25 colour text, screen cleared
        int     $0x10
        mov     $0x01, %ah              # cursor shape: hidden
        mov     $0x2000, %cx
        int     $0x10
        mov     $0xB800, %ax
        mov     %ax, %es

        xor     %bx, %bx                # bx: character code 0..255
1:      mov     %bx, %ax
        mov     $5, %cl
        shr     %cl, %ax                # ax = code / 32 = row
        mov     $160, %dx
        mul     %dx                     # ax = row * 160
        mov     %bx, %di
        and     $31, %di
        shl     $1, %di                 # di = column * 2
        add     %ax, %di
        mov     %bl, %al
        mov     $0x0F, %ah
        mov     %ax, %es:(%di)
        inc     %bx
        cmp     $256, %bx
        jb      1b

        xor     %bx, %bx                # bx: attribute 0..127
2:      mov     %bx, %ax
        mov     $4, %cl
        shr     %cl, %ax                # ax = attribute / 16
        add     $10, %ax                # row
        mov     $160, %dx
        mul     %dx
        mov     %bx, %di
        and     $15, %di
        shl     $1, %di
        add     %ax, %di
        mov     $0xDC, %al
        mov     %bl, %ah
        mov     %ax, %es:(%di)
        inc     %bx
        cmp     $128, %bx
        jb      2b

        xor     %ah, %ah                # wait for a key
        int     $0x16
        mov     $0x4C00, %ax
        int     $0x21
