# MEMREC.COM n: writes what a resident program could leak to MEMn.BIN, so
# that two records taken before and after can be compared byte for byte.
# The program first shrinks its own block to 6 KB, so that the largest free
# block it sees is the one that any program started in its place would get.
#
# MEMn.BIN, little-endian:
#   0     1024  the interrupt vector table
#   1024  2     largest free conventional block, paragraphs (int 21h 48h)
#   1026  2     EMS present (1) or not (0)
#   1028  2     EMS handles in use (int 67h 4Bh)
#   1030  2     EMS free pages (int 67h 42h)
#   1032  2     EMS total pages
#   1034  2     XMS present (1) or not (0)
#   1036  2     XMS largest free block, KB (XMS 08h)
#   1038  2     XMS total free, KB
#   1040  2     files this program could open at once (at most its 20
#               handles minus the 5 standard ones)
#   1042  2     memory blocks in the chain (at most 64)
#   1044  2     first memory block (segment of its header)
#   1046  ...   per block 32 bytes: header segment, owner, paragraphs, the
#               8-byte name of the header, then when the owner is the block
#               itself (a PSP) the 20-byte handle table of that PSP, else
#               20 bytes FFh
        .code16
        .text
        .globl _start
_start:
        mov     $0x17FE, %sp
        mov     $0x4A00, %ax            # keep 4 KB (es is the PSP)
        mov     $0x180, %bx
        int     $0x21

        mov     $0x4800, %ax            # fails and gives the largest block
        mov     $0xFFFF, %bx
        int     $0x21
        mov     %bx, rec_free

        push    %ds                     # the vector table
        xor     %si, %si
        mov     %si, %ds
        mov     $ivt, %di
        push    %cs
        pop     %es
        mov     $512, %cx
        cld
        rep movsw
        pop     %ds

        # EMS: a driver whose device header names EMMXXXX0.
        mov     $0x3567, %ax
        int     $0x21
        mov     $0x0A, %di
        mov     $emm_name, %si
        mov     $8, %cx
        repe cmpsb
        push    %cs
        pop     %es
        jne     1f
        movw    $1, rec_ems
        mov     $0x4B, %ah
        int     $0x67
        mov     %bx, rec_ems_handles
        mov     $0x42, %ah
        int     $0x67
        mov     %bx, rec_ems_free
        mov     %dx, rec_ems_total
1:
        # XMS through its driver's entry.
        mov     $0x4300, %ax
        int     $0x2F
        cmp     $0x80, %al
        jne     2f
        movw    $1, rec_xms
        mov     $0x4310, %ax
        int     $0x2F
        mov     %bx, xms_entry
        mov     %es, xms_entry+2
        push    %cs
        pop     %es
        mov     $0x08, %ah
        xor     %bl, %bl
        lcall   *xms_entry
        mov     %ax, rec_xms_largest
        mov     %dx, rec_xms_free
2:
        # Files: open this program until DOS refuses, then close them all.
        mov     $handles, %di
3:      mov     $0x3D00, %ax
        mov     $self_name, %dx
        int     $0x21
        jc      4f
        stosw
        incw    rec_files
        cmpw    $32, rec_files
        jb      3b
4:      cmp     $handles, %di
        je      5f
        sub     $2, %di
        mov     (%di), %bx
        mov     $0x3E, %ah
        int     $0x21
        jmp     4b
5:
        # The memory block chain, from DOS's list of lists.
        mov     $0x52, %ah
        int     $0x21
        mov     %es:-2(%bx), %ax
        mov     %ax, rec_first
        push    %cs
        pop     %es
        mov     $blocks, %di
6:      cmpw    $64, rec_blocks
        jae     9f
        push    %ds
        mov     %ax, %ds                # ds: the block header
        mov     %ax, %es:(%di)
        mov     1, %bx                  # owner
        mov     %bx, %es:2(%di)
        mov     3, %cx                  # paragraphs
        mov     %cx, %es:4(%di)
        mov     $8, %si
        push    %di
        add     $6, %di
        movsw
        movsw
        movsw
        movsw
        mov     %ax, %dx
        inc     %dx                     # the block's first paragraph
        mov     $0xFFFF, %bp
        cmp     %dx, %bx
        jne     7f
        mov     %dx, %ds                # a PSP: its handle table
        mov     $0x18, %si
        mov     $10, %bp
        push    %cx
        mov     %bp, %cx
        rep movsw
        pop     %cx
        jmp     8f
7:      push    %cx
        mov     $10, %cx
        mov     %bp, %ax
        rep stosw
        pop     %cx
8:      pop     %di
        pop     %ds
        add     $32, %di
        incw    rec_blocks
        push    %ds
        mov     %dx, %ax
        sub     $1, %ax
        mov     %ax, %ds
        mov     0, %bl                  # 'M' for more, 'Z' for the last
        pop     %ds
        cmp     $'Z', %bl
        je      9f
        add     %cx, %dx                # the next header follows the block
        mov     %dx, %ax
        jmp     6b
9:
        # MEMn.BIN, n the first character of the command tail.
        mov     $0x81, %si
10:     lodsb
        cmp     $' ', %al
        je      10b
        mov     %al, out_name+3
        mov     $0x3C00, %ax
        xor     %cx, %cx
        mov     $out_name, %dx
        int     $0x21
        jc      11f
        mov     %ax, %bx
        mov     $0x40, %ah
        mov     $(record_end - ivt), %cx
        mov     $ivt, %dx
        int     $0x21
        jc      11f
        mov     $0x3E, %ah
        int     $0x21
        mov     $0x4C00, %ax
        int     $0x21
11:     mov     $0x4C04, %ax
        int     $0x21

emm_name:       .ascii  "EMMXXXX0"
self_name:      .asciz  "MEMREC.COM"
out_name:       .asciz  "MEM?.BIN"
        .p2align 1
xms_entry:      .word   0, 0
handles:        .fill   32, 2, 0

ivt:            .fill   1024, 1, 0
rec_free:       .word   0
rec_ems:        .word   0
rec_ems_handles: .word  0
rec_ems_free:   .word   0
rec_ems_total:  .word   0
rec_xms:        .word   0
rec_xms_largest: .word  0
rec_xms_free:   .word   0
rec_files:      .word   0
rec_blocks:     .word   0
rec_first:      .word   0
blocks:         .fill   64 * 32, 1, 0
record_end:
