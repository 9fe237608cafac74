// Compile-time proof that the constants in asm_layout.h match the records
// the assembly handlers reach into. This file produces no code.
#include <stddef.h>

#include "app/serial_port.h"
#include "platform/dos/asm_layout.h"
#include "platform/machine.h"
#include "platform/pic8259.h"

static_assert(RECEIVE_RING_SIZE_MASK + 1 == ReceiveRingSize, "ring size is a power of two");
static_assert((ReceiveRingSize & (ReceiveRingSize - 1)) == 0, "ring size is a power of two");
static_assert(offsetof(ReceiveRingRecord, Buffer) == 0, "ring buffer first");
static_assert(offsetof(ReceiveRingRecord, WriteIndex) == RECEIVE_RING_WRITE_INDEX, "ring write index");
static_assert(offsetof(ReceiveRingRecord, ReadIndex) == RECEIVE_RING_READ_INDEX, "ring read index");
static_assert(offsetof(ReceiveRingRecord, Dropped) == RECEIVE_RING_DROPPED, "ring dropped count");
static_assert(sizeof(ReceiveRingRecord::WriteIndex) == 2 && sizeof(ReceiveRingRecord::Dropped) == 2,
              "ring words");

static_assert(offsetof(SerialPortRecord, DataRegister) == SERIAL_DATA_REGISTER, "data register");
static_assert(sizeof(SerialPortRecord::DataRegister) == 2, "data register word");

static_assert(sizeof(Registers) == 20, "register record");
static_assert(offsetof(Registers, AX) == REG_AX && offsetof(Registers, BX) == REG_BX &&
                  offsetof(Registers, CX) == REG_CX && offsetof(Registers, DX) == REG_DX &&
                  offsetof(Registers, SI) == REG_SI && offsetof(Registers, DI) == REG_DI &&
                  offsetof(Registers, BP) == REG_BP && offsetof(Registers, DS) == REG_DS &&
                  offsetof(Registers, ES) == REG_ES && offsetof(Registers, Flags) == REG_FLAGS,
              "register record layout");

static_assert(offsetof(FarPointer, Offset) == 0 && offsetof(FarPointer, Segment) == 2,
              "far pointer as in the vector table");

static_assert(PIC_COMMAND == Pic::Command && PIC_NON_SPECIFIC_EOI == Pic::NonSpecificEoi,
              "end of interrupt");
