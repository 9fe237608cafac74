// Offsets and constants that the assembly files use. The C preprocessor reads
// this file from both the .S files and layout_check.cpp, where each value is
// checked against the C++ record it stands for.
#pragma once

// Registers (platform/machine.h)
#define REG_AX 0
#define REG_BX 2
#define REG_CX 4
#define REG_DX 6
#define REG_SI 8
#define REG_DI 10
#define REG_BP 12
#define REG_DS 14
#define REG_ES 16
#define REG_FLAGS 18

// InterruptFrame (platform/interrupt_frame.h): the registers as in Registers,
// then the return address, the interrupted stack and the body's decision.
#define FRAME_AX REG_AX
#define FRAME_BX REG_BX
#define FRAME_CX REG_CX
#define FRAME_DX REG_DX
#define FRAME_SI REG_SI
#define FRAME_DI REG_DI
#define FRAME_BP REG_BP
#define FRAME_DS REG_DS
#define FRAME_ES REG_ES
#define FRAME_FLAGS REG_FLAGS
#define FRAME_IP 20
#define FRAME_CS 22
#define FRAME_SP 24
#define FRAME_SS 26
#define FRAME_ACTION 28
#define FRAME_NEXT_OFFSET 30
#define FRAME_NEXT_SEGMENT 32
#define FRAME_BYTES 34

// HandlerAction
#define HANDLER_RETURN 0
#define HANDLER_RETURN_FAR 1
#define HANDLER_PASS_ON 2

// HandlerEntryCount (platform/machine.h): entry slots, each a 3-byte call
// and its body's offset.
#define HANDLER_ENTRY_COUNT 20
#define HANDLER_SLOT_BYTES 5
#define HANDLER_SLOT_BODY 3

// The stack that handler bodies run on. The deepest user is a body that
// passes a call on to a BIOS service and comes back, with nested interrupts
// on top: the keyboard service's poll with a keyboard interrupt in it. The
// deepest use measured in DOSBox over 1,000 popups a store was 338 bytes
// (tests/dosbox/test_resident_popups.py holds it under 75 % of this); the
// rest is for a real BIOS's handlers and other programs' hooks, which run
// on it when a hook calls them, and use more of it than DOSBox's.
#define KERNEL_STACK_BYTES 512
// Of the kernel stack below a call out of a body (calls.S): what the code
// called pushes there before it switches to a stack of its own and needs
// again when it comes back (DOS: the caller's registers, 18 to 24 bytes;
// another copy of this kernel: the 10 bytes of its entry).
#define CALL_OUT_ROOM 64

// Flags register bits.
#define FLAG_TRACE 0x0100
#define FLAG_INTERRUPT 0x0200
