// The machine primitives of platform/machine.h for real-mode DOS, compiled by
// g++ -m16, that are not inline (platform/dos/machine_inline.h has those)
// and that the kernel uses (platform/dos/program_memory.cpp has the others).
// CallInterrupt, CallHandler, CallFar, FarCopy and FarExchange are in
// calls.S, the handlers' entry in interrupt_entry.S.
#include "platform/machine.h"

void HaltMachine() {
    for (;;) asm volatile("cli\n\thlt" : : : "memory");
}

// Both words of a vector in one 32-bit access (offset low, segment high, as
// FarPointer is laid out), with interrupts off around it.
FarPointer ReadVector(uint8_t number) {
    const uint16_t flags = DisableInterrupts();
    uint32_t handler;
    asm volatile("movw %w1, %%fs\n\tmovl %%fs:(,%k2,4), %k0"
                 : "=r"(handler)
                 : "r"(uint16_t{0}), "r"(uint32_t{number})
                 : "memory");
    RestoreInterrupts(flags);
    return {static_cast<uint16_t>(handler), static_cast<uint16_t>(handler >> 16)};
}

void WriteVector(uint8_t number, FarPointer handler) {
    const uint32_t value = uint32_t{handler.Segment} << 16 | handler.Offset;
    const uint16_t flags = DisableInterrupts();
    asm volatile("movw %w0, %%fs\n\tmovl %k2, %%fs:(,%k1,4)"
                 :
                 : "r"(uint16_t{0}), "r"(uint32_t{number}), "r"(value)
                 : "memory");
    RestoreInterrupts(flags);
}
