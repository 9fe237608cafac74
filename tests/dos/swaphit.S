# SWAPHIT.COM: what another program may do to a resident copy's swap file
# A:\TALVO1.$$$ between two popups, or to the disk it is on:
#   SWAPHIT C   cuts the file to its first 1,024 bytes (hidden and system
#               still; written anew, as DOSBox's FAT drives do not cut a
#               file at a write of 0 bytes)
#   SWAPHIT X   writes two bytes over the middle of it (its size stays)
#   SWAPHIT F   fills drive A: with A:\FILL.DAT up to 3,584 bytes free
# The exit code is 0, or 1 when a DOS call failed.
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
        cmp     $'F', %al
        je      fill
        cmp     $'C', %al
        je      cut

        mov     $0x3D02, %ax            # X: the swap file, for reading and writing
        call    open
        mov     $0x4200, %ax            # to its offset 20,000
        xor     %cx, %cx
        mov     $20000, %dx
        int     $0x21
        jc      failed
        mov     $2, %cx
        mov     $bytes, %dx
        call    write
        jmp     close

cut:    mov     $0x3D00, %ax            # C: its first 1,024 bytes
        call    open
        mov     $0x3F00, %ax
        mov     $1024, %cx
        mov     $buffer, %dx
        int     $0x21
        jc      failed
        cmp     %cx, %ax
        jne     failed
        call    close_file
        mov     $0x4301, %ax            # the file goes
        xor     %cx, %cx
        mov     $swap_name, %dx
        int     $0x21
        jc      failed
        mov     $0x4100, %ax
        int     $0x21
        jc      failed
        mov     $0x3C00, %ax            # and comes back with them alone
        mov     $6, %cx
        int     $0x21
        jc      failed
        mov     %ax, handle
        mov     $1024, %cx
        mov     $buffer, %dx
        call    write
        jmp     close

fill:   mov     $0x3600, %ax            # free space of A:
        mov     $1, %dl
        int     $0x21
        mul     %cx                     # bytes a cluster, in AX
        mul     %bx                     # free bytes, DX:AX
        sub     $3584, %ax
        sbb     $0, %dx
        mov     %ax, left
        mov     %dx, left + 2
        mov     $0x3C00, %ax
        xor     %cx, %cx
        mov     $fill_name, %dx
        int     $0x21
        jc      failed
        mov     %ax, handle
2:      mov     $0x8000, %cx            # 32 KB a write, or what is left
        cmpw    $0, left + 2
        jne     3f
        cmp     left, %cx
        jbe     3f
        mov     left, %cx
3:      jcxz    close
        mov     $buffer, %dx
        call    write
        sub     %cx, left
        sbbw    $0, left + 2
        jmp     2b

close:  call    close_file
        mov     $0x4C00, %ax
        int     $0x21
failed: mov     $0x4C01, %ax
        int     $0x21

# The swap file opened with mode AX; its handle kept.
open:   mov     $swap_name, %dx
        int     $0x21
        jc      failed
        mov     %ax, handle
        mov     %ax, %bx
        ret

# CX bytes from DX written to the kept handle, all of them.
write:  mov     handle, %bx
        mov     $0x4000, %ax
        int     $0x21
        jc      failed
        cmp     %cx, %ax
        jne     failed
        ret

close_file:
        mov     handle, %bx
        mov     $0x3E00, %ax
        int     $0x21
        jc      failed
        ret

swap_name:  .asciz "A:\\TALVO1.$$$"
fill_name:  .asciz "A:\\FILL.DAT"
bytes:      .ascii "XY"
handle:     .word 0
left:       .long 0
buffer:
