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

    .section .note.GNU-stack, "", @progbits
