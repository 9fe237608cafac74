// Test routines for SELFTEST.COM: they change every register in a way the
// test can see, so that the register record is proven in both directions.

    .code16
    .section .text.echo, "ax"

// Interrupt handler (installed on a free vector by the test):
//   EchoEntryFlags := the flags at entry (interrupts must be off, as after int)
//   AX BX CX DX SI DI BP += 1, DS and ES exchanged, carry set in the flags
//   that the iret restores.
    .globl EchoInterrupt
EchoInterrupt:
    pushw %ax
    pushfw
    popw %ax
    movw %ax, %cs:EchoEntryFlags
    popw %ax
    pushw %bp
    movw %sp, %bp
    orw $0x0001, 6(%bp)
    popw %bp
    call Change
    iretw

    .globl EchoEntryFlags
    .balign 2
EchoEntryFlags:
    .word 0

// Far routine for CallFar: the same changes, returned by retf with the
// carry flag set in the live flags.
    .globl EchoFar
EchoFar:
    call Change
    stc
    lretw

// Interrupt handler that runs on a stack of its own, as DOS does, and
// raises int 61h there: ForeignStack under a segment one paragraph below
// the program's, which the handlers' entry takes for a foreign stack. As DOS
// does, it keeps the caller's registers on the caller's stack meanwhile and
// returns with what it finds there.
    .globl ForeignStackInterrupt
ForeignStackInterrupt:
    pushw %ax
    pushw %bx
    pushw %cx
    pushw %dx
    pushw %si
    pushw %di
    pushw %bp
    pushw %ds
    pushw %es
    movw %ss, %cs:ForeignSavedSs
    movw %sp, %cs:ForeignSavedSp
    movw %cs, %ax
    decw %ax
    movw %ax, %ss
    movw $ForeignStackTop + 16, %sp
    int $0x61
    movw %cs:ForeignSavedSs, %ss
    movw %cs:ForeignSavedSp, %sp
    popw %es
    popw %ds
    popw %bp
    popw %di
    popw %si
    popw %dx
    popw %cx
    popw %bx
    popw %ax
    iretw

Change:
    incw %ax
    incw %bx
    incw %cx
    incw %dx
    incw %si
    incw %di
    incw %bp
    pushw %ds
    pushw %es
    popw %ds
    popw %es
    retw

    .section .bss.echo, "aw", @nobits
    .balign 2
ForeignSavedSs:
    .skip 2
ForeignSavedSp:
    .skip 2
    .skip 128
ForeignStackTop:

    .section .note.GNU-stack, "", @progbits
