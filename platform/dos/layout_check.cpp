// Compile-time proof that the constants in asm_layout.h match the records
// the assembly entries reach into. This file produces no code.
#include <stddef.h>

#include "platform/dos/asm_layout.h"
#include "platform/interrupt_frame.h"
#include "platform/machine.h"

static_assert(sizeof(Registers) == 20, "register record");
static_assert(offsetof(Registers, AX) == REG_AX && offsetof(Registers, BX) == REG_BX &&
                  offsetof(Registers, CX) == REG_CX && offsetof(Registers, DX) == REG_DX &&
                  offsetof(Registers, SI) == REG_SI && offsetof(Registers, DI) == REG_DI &&
                  offsetof(Registers, BP) == REG_BP && offsetof(Registers, DS) == REG_DS &&
                  offsetof(Registers, ES) == REG_ES && offsetof(Registers, Flags) == REG_FLAGS,
              "register record layout");

static_assert(offsetof(FarPointer, Offset) == 0 && offsetof(FarPointer, Segment) == 2,
              "far pointer as in the vector table");

static_assert(sizeof(InterruptFrame) == FRAME_BYTES, "interrupt frame size");
static_assert(offsetof(InterruptFrame, Regs) == FRAME_AX, "frame registers first");
static_assert(offsetof(InterruptFrame, IP) == FRAME_IP &&
                  offsetof(InterruptFrame, CS) == FRAME_CS &&
                  offsetof(InterruptFrame, SP) == FRAME_SP &&
                  offsetof(InterruptFrame, SS) == FRAME_SS &&
                  offsetof(InterruptFrame, Action) == FRAME_ACTION &&
                  offsetof(InterruptFrame, NextOffset) == FRAME_NEXT_OFFSET &&
                  offsetof(InterruptFrame, NextSegment) == FRAME_NEXT_SEGMENT,
              "interrupt frame layout");
static_assert(sizeof(HandlerAction) == 2 &&
                  static_cast<uint16_t>(HandlerAction::Return) == HANDLER_RETURN &&
                  static_cast<uint16_t>(HandlerAction::ReturnFar) == HANDLER_RETURN_FAR &&
                  static_cast<uint16_t>(HandlerAction::PassOn) == HANDLER_PASS_ON,
              "handler actions");
static_assert(HandlerEntryCount == HANDLER_ENTRY_COUNT, "entry slots");
static_assert(sizeof(HandlerBody) == 4, "a body's address: its offset, the high word zero");
static_assert(FLAG_INTERRUPT == InterruptFlag, "interrupt flag");
