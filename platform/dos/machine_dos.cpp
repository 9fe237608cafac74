// The machine primitives of platform/machine.h for real-mode DOS, compiled by
// g++ -m16, that are not inline (platform/dos/machine_inline.h has those).
// CallInterrupt, CallHandler, CallFar, FarCopy and FarExchange are in
// calls.S, the handlers' entry in interrupt_entry.S.
#include "platform/dos/image_layout.h"
#include "platform/machine.h"

FarPointer StackPosition() {
    uint16_t sp;
    asm volatile("movw %%sp, %0" : "=r"(sp));
    return {sp, ProgramAddress(nullptr).Segment};  // SS equals DS in the tiny model
}

FarPointer SwapImageStartAddress() { return ProgramAddress(SwapImageStart); }

void HaltMachine() {
    for (;;) asm volatile("cli\n\thlt" : : : "memory");
}

FarPointer ReadVector(uint8_t number) {
    const uint16_t flags = DisableInterrupts();
    const FarPointer p{PeekWord(0, static_cast<uint16_t>(number * 4)),
                       PeekWord(0, static_cast<uint16_t>(number * 4 + 2))};
    RestoreInterrupts(flags);
    return p;
}

void WriteVector(uint8_t number, FarPointer handler) {
    const uint16_t flags = DisableInterrupts();
    PokeWord(0, static_cast<uint16_t>(number * 4), handler.Offset);
    PokeWord(0, static_cast<uint16_t>(number * 4 + 2), handler.Segment);
    RestoreInterrupts(flags);
}
