// The program's interrupt handlers (platform/machine.h, enum class Handler).
// They are entered through the vector table with the interrupted program's
// registers and stack, so they are real 16-bit code, save what they touch and
// reach the program's data through the segment word that start-up stored in
// the code segment.

#include "platform/dos/asm_layout.h"

    .code16
    .section .text.handlers, "ax"

// Handler::SerialReceive: the serial receive interrupt (app/serial_port.h).
//   next := (ReceiveRing.WriteIndex + 1) mod 1024
//   c := in(SerialPort.DataRegister)          -- one read, always
//   if next = ReceiveRing.ReadIndex: ReceiveRing.Dropped += 1   -- full: newest dropped
//   else: ReceiveRing.Buffer[next] := c; ReceiveRing.WriteIndex := next
//   out(20h, 20h)                              -- end of interrupt
// The byte is stored before the index moves, so the slot is filled when the
// main thread can first see it.
    .globl SerialReceiveEntry
SerialReceiveEntry:
    pushw %ax
    pushw %bx
    pushw %dx
    pushw %ds
    movw %cs:ProgramSegment, %ds
    sti
    movw ReceiveRing + RECEIVE_RING_WRITE_INDEX, %bx
    incw %bx
    andw $RECEIVE_RING_SIZE_MASK, %bx
    movw SerialPort + SERIAL_DATA_REGISTER, %dx
    inb %dx, %al
    cmpw ReceiveRing + RECEIVE_RING_READ_INDEX, %bx
    je 1f
    movb %al, ReceiveRing(%bx)
    movw %bx, ReceiveRing + RECEIVE_RING_WRITE_INDEX
    jmp 2f
1:  incw ReceiveRing + RECEIVE_RING_DROPPED
2:  movb $PIC_NON_SPECIFIC_EOI, %al
    outb %al, $PIC_COMMAND
    popw %ds
    popw %dx
    popw %bx
    popw %ax
    iretw

// Handler::CriticalError: int 24h for the whole run (platform/runtime.h).
//   CriticalErrorCode := low byte of DI     -- 0 = write-protected disk
//   AL := 3                                 -- fail the DOS call
// DOS then fails the call with error 83; the run-time maps that to 150 + code.
    .globl CriticalErrorEntry
CriticalErrorEntry:
    pushw %ds
    pushw %ax
    movw %cs:ProgramSegment, %ds
    movw %di, %ax
    movb %al, CriticalErrorCode
    popw %ax
    movb $CRITICAL_ERROR_FAIL, %al
    popw %ds
    iretw

    .section .note.GNU-stack, "", @progbits
