// The boundary to the machine. Shared code reaches ports, interrupts, far
// memory and BIOS/DOS services only through these primitives. This header is
// the only place that knows which platform the build is for: the DOS build
// defines TALVORIN_DOS, the host build runs everything on the simulated PC.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The DOS build passes the first three arguments of a call in registers;
// this marks an assembly routine that takes all of its on the stack.
#ifdef TALVORIN_DOS
#define STACK_ARGS [[gnu::regparm(0)]]
#else
#define STACK_ARGS
#endif

// A real-mode far address, laid out as in the interrupt vector table.
struct FarPointer {
    uint16_t Offset;
    uint16_t Segment;
};
static_assert(sizeof(FarPointer) == 4, "vector table entry");

inline bool operator==(FarPointer a, FarPointer b) {
    return a.Offset == b.Offset && a.Segment == b.Segment;
}

// Register record for software interrupts and far calls.
struct Registers {
    uint16_t AX, BX, CX, DX, SI, DI, BP, DS, ES, Flags;
};

constexpr uint16_t CarryFlag = 0x0001;
constexpr uint16_t ZeroFlag = 0x0040;
constexpr uint16_t InterruptFlag = 0x0200;

inline uint8_t HighByte(uint16_t w) { return static_cast<uint8_t>(w >> 8); }
inline uint8_t LowByte(uint16_t w) { return static_cast<uint8_t>(w & 0xFF); }
inline uint16_t MakeWord(uint8_t high, uint8_t low) {
    return static_cast<uint16_t>((high << 8) | low);
}

// Port input and output of one byte.
uint8_t InPort(uint16_t port);
void OutPort(uint16_t port, uint8_t value);

// Interrupt flag. DisableInterrupts returns the flags as they were, for
// RestoreInterrupts; InterruptsOff only clears the flag, where nothing puts
// the old state back.
[[nodiscard]] uint16_t DisableInterrupts();
void RestoreInterrupts(uint16_t flags);
void InterruptsOff();
void EnableInterrupts();

// Far memory by segment and offset (vector table, BIOS data area, video
// memory, PSP).
uint8_t PeekByte(uint16_t segment, uint16_t offset);
uint16_t PeekWord(uint16_t segment, uint16_t offset);
void PokeByte(uint16_t segment, uint16_t offset, uint8_t value);
void PokeWord(uint16_t segment, uint16_t offset, uint16_t value);

// Software interrupt with a register record; all fields go in and come back.
STACK_ARGS void CallInterrupt(uint8_t number, Registers& regs);
// Passes a call of interrupt `number` on to a handler at a given address (a
// previous handler), as the interrupt would reach it: regs.Flags (the
// interrupted caller's flags) as the flags word on the stack, far call,
// interrupts off. An iret puts that word back; for 25h and 26h the handler
// returns by retf and leaves it, and this drops it. All fields go in and
// come back.
STACK_ARGS void CallHandler(FarPointer handler, uint8_t number, Registers& regs);
// Far call of a driver entry (XMS) or a far procedure with the same register
// record; the flags come back in regs.Flags.
STACK_ARGS void CallFar(FarPointer entry, Registers& regs);

// Far address of the program's own data, for services that take DS:DX or
// ES:DI.
FarPointer ProgramAddress(const void* data);

// The stack position of the caller (SS:SP).
FarPointer StackPosition();

// The first byte of the swap image: the end of the resident kernel, on a
// paragraph. Everything of the program from here on is swapped out while it
// is resident.
FarPointer SwapImageStartAddress();

// Stops the machine for good (interrupts off, the processor halted): for a
// failure that leaves memory in a state no code may run in.
[[noreturn]] void HaltMachine();

// Ends the program with the DOS keep call (int 21h AH=31h), leaving its
// first `paragraphs` in memory. DOS does not come back, so the kernel stack
// the caller may run on is all free again for the interrupts that follow.
[[noreturn]] void KeepProgram(uint8_t exitCode, uint16_t paragraphs);

// Bulk far memory: copy (the areas may overlap, as memmove) and exchange.
STACK_ARGS void FarCopy(FarPointer to, FarPointer from, uint16_t bytes);
STACK_ARGS void FarExchange(FarPointer a, FarPointer b, uint16_t bytes);
// A check word of far memory: over each double word in turn, the 32-bit sum
// so far rotated left by one bit plus the double word; then its two halves
// added. The last bytes that make no whole double word are left out.
STACK_ARGS uint16_t FarCheckWord(FarPointer at, uint16_t bytes);

// The interrupt vector table itself, read and written with interrupts off:
// for code that may not call DOS (a handler while DOS is busy).
FarPointer ReadVector(uint8_t number);
void WriteVector(uint8_t number, FarPointer handler);

// A procedure of the program that runs on a stack of its own: a popup's.
using StackProcedure = void (*)();
// Its far address, for a popup slot.
FarPointer ProcedureAddress(StackProcedure procedure);
// Calls the procedure at a far address from ProcedureAddress with SS:SP at
// `stack` (in the program's segment), and comes back on the caller's stack
// when it returns or when AbandonProcedureCall runs inside it. Interrupts
// that arrive meanwhile get the kernel stack below the caller's frames.
STACK_ARGS void CallOnStack(FarPointer procedure, FarPointer stack);
// Leaves the procedure that CallOnStack runs, from any depth inside it, as
// if it had returned.
[[noreturn]] void AbandonProcedureCall();

// The program's interrupt handlers: one body each (platform/interrupt_frame.h
// describes the frame and how a body is entered). HandlerAddress gives the
// far address that enters a body, for a vector; asked again for the same body
// it gives the same address. At most HandlerEntryCount bodies.
struct InterruptFrame;
using HandlerBody = void (*)(InterruptFrame&);
constexpr uint8_t HandlerEntryCount = 20;
FarPointer HandlerAddress(HandlerBody body);

#ifdef TALVORIN_DOS
// Port I/O, the interrupt flag, peek and poke and ProgramAddress inline.
#include "platform/dos/machine_inline.h"
#endif
