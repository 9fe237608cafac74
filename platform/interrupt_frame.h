// What an interrupt handler's body sees of the interrupted code, and how it
// says what happens next.
//
// Every interrupt handler of the program is one C++ body, `void
// Body(InterruptFrame&)`, written once in shared code. HandlerAddress (in
// platform/machine.h) gives the far address to put into a vector. On DOS that
// address is one of the entry slots of platform/dos/interrupt_entry.S, which
//   1. puts four words of its own on the interrupted stack (below the three
//      that the interrupt pushed),
//   2. switches to the kernel stack unless the interrupted code is already
//      on it (SS = the program's segment and SP inside the kernel stack) or
//      on the stack of a popup's procedure (CallOnStack): a nested interrupt
//      stacks its frame below the outer one, which bounds nesting by the
//      kernel stack's size, and the interrupts of a popup stay on its stack,
//      below which the kernel stack holds the frames that started the popup;
//      from another stack it starts below the frames of bodies that wait
//      there on a service or another program's handler (which may have gone
//      on a stack of its own, on which this interrupt came),
//   3. builds this frame on the kernel stack, sets DS = ES = SS = the
//      program's segment, ESP's high word zero, direction flag clear, and
//      calls the body with interrupts as the interrupt left them (off),
//   4. does what the body put into Action, with the registers and flags of
//      Regs as the body left them.
// The high words of EAX, ECX, EDX, EBX, ESI, EDI and EBP, and FS and GS,
// come back as they were; ESP's high word comes back zero (real-mode code
// addresses its stack through SP). The simulated PC calls the same bodies
// with the same frame.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/machine.h"

// What the entry does once the body has returned.
enum class HandlerAction : uint16_t {
    Return = 0,     // back to the interrupted code with iret
    ReturnFar = 1,  // back with retf, leaving the caller's flags word on its stack
                    // (the int 25h/26h convention); the flags register is Regs.Flags
    PassOn = 2,     // on to Next as if the interrupt had gone there directly
};

struct InterruptFrame {
    // The interrupted registers; Regs.Flags is the flags word that the
    // interrupt pushed, which Return puts back.
    Registers Regs;
    uint16_t IP, CS;       // return address of the interrupted code
    uint16_t SP, SS;       // interrupted stack, pointing at the return address; read only
    HandlerAction Action;  // Return unless the body sets another
    uint16_t NextOffset, NextSegment;  // where PassOn goes
};

// A body entered by a far call (CallFar, an external entry): a far call
// pushes no flags word, so the frame's Regs.Flags holds whatever word lay on
// the caller's stack. This puts the caller's own flags there (interrupt and
// trace flags as the call left them) and returns by retf with them.
inline void ReturnToFarCaller(InterruptFrame& frame) {
    const uint16_t flags = DisableInterrupts();
    RestoreInterrupts(flags);
    frame.Regs.Flags = flags;
    frame.Action = HandlerAction::ReturnFar;
}

// Offsets that the DOS entry uses (platform/dos/asm_layout.h repeats them).
static_assert(sizeof(InterruptFrame) == 34, "interrupt frame");
static_assert(offsetof(InterruptFrame, Regs) == 0 && sizeof(Registers) == 20,
              "frame registers first, laid out as Registers");
static_assert(offsetof(InterruptFrame, IP) == 20 && offsetof(InterruptFrame, CS) == 22 &&
                  offsetof(InterruptFrame, SP) == 24 && offsetof(InterruptFrame, SS) == 26 &&
                  offsetof(InterruptFrame, Action) == 28 &&
                  offsetof(InterruptFrame, NextOffset) == 30 &&
                  offsetof(InterruptFrame, NextSegment) == 32,
              "frame return address, stack and decision");
