# Harness self-test program: clears the screen, shows "READY" on the bottom
# row, then each typed key's character on the top row (yellow on blue, from
# column 1) until Return, and ends with the number of characters shown as its
# exit code. Started with a number in its command
# tail ("TYPED 77") it ends at once with that number as exit code.
        .code16
        .text
        .globl _start
_start:
        mov     $0x81, %si              # command tail
        xor     %bx, %bx                # bx: the number
        xor     %cx, %cx                # cx: digits seen
1:      lodsb
        cmp     $' ', %al
        je      1b
        cmp     $'0', %al
        jb      2f
        cmp     $'9', %al
        ja      2f
        sub     $'0', %al
        xor     %ah, %ah
        imul    $10, %bx, %bx
        add     %ax, %bx
        inc     %cx
        jmp     1b
2:      test    %cx, %cx
        jz      3f
        mov     %bl, %al
        mov     $0x4C, %ah
        int     $0x21

3:      mov     $0x0003, %ax            # 80x25 colour text, cleared
        int     $0x10
        mov     $0xB800, %ax
        mov     %ax, %es
        mov     $(24*160), %di
        mov     $ready, %si
        mov     $0x07, %ah
6:      lodsb
        test    %al, %al
        jz      7f
        stosw
        jmp     6b
7:      xor     %di, %di
4:      xor     %ah, %ah                # wait for a key
        int     $0x16
        cmp     $0x0D, %al
        je      5f
        mov     $0x1E, %ah
        stosw
        jmp     4b
5:      mov     %di, %ax
        shr     $1, %ax
        mov     $0x4C, %ah
        int     $0x21
ready:  .asciz  "READY"
