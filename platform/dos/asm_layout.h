// Offsets and constants that the assembly files use. The C preprocessor reads
// this file from both the .S files and layout_check.cpp, where each value is
// checked against the C++ record it stands for.
#pragma once

// ReceiveRingRecord (app/serial_port.h)
#define RECEIVE_RING_SIZE_MASK 1023
#define RECEIVE_RING_WRITE_INDEX 1024
#define RECEIVE_RING_READ_INDEX 1026
#define RECEIVE_RING_DROPPED 1028

// SerialPortRecord (app/serial_port.h)
#define SERIAL_DATA_REGISTER 10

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

// The first 8259 (platform/pic8259.h)
#define PIC_COMMAND 0x20
#define PIC_NON_SPECIFIC_EOI 0x20

// The critical-error handler's answer: fail the DOS call.
#define CRITICAL_ERROR_FAIL 3
