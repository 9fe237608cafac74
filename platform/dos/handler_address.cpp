// HandlerAddress for real-mode DOS: a body gets the next free entry slot of
// interrupt_entry.S. It runs in the foreground only, so it is not part of the
// resident kernel (the slots and the body table are).
#include "platform/machine.h"

extern "C" char HandlerEntries[];
// The bodies' offsets: code lies below 64 KiB in the tiny model.
extern "C" uint16_t HandlerBodies[HandlerEntryCount];

FarPointer HandlerAddress(HandlerBody body) {
    const auto offset = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(body));
    uint8_t slot = 0;
    while (slot < HandlerEntryCount && HandlerBodies[slot] && HandlerBodies[slot] != offset) ++slot;
    if (slot == HandlerEntryCount) return FarPointer{0, 0};
    HandlerBodies[slot] = offset;
    return ProgramAddress(HandlerEntries + 4 * slot);  // CS = DS in the tiny model
}

FarPointer ProcedureAddress(StackProcedure procedure) {
    return ProgramAddress(reinterpret_cast<const void*>(procedure));
}
