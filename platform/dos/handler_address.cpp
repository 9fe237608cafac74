// HandlerAddress for real-mode DOS: a body gets the next free entry slot of
// interrupt_entry.S. It runs in the foreground only, so it is not part of the
// resident kernel (the slots and the body table are).
#include "platform/machine.h"

extern "C" char HandlerEntries[];
extern "C" HandlerBody HandlerBodies[HandlerEntryCount];

FarPointer HandlerAddress(HandlerBody body) {
    uint8_t slot = 0;
    while (slot < HandlerEntryCount && HandlerBodies[slot] && HandlerBodies[slot] != body) ++slot;
    if (slot == HandlerEntryCount) return FarPointer{0, 0};
    HandlerBodies[slot] = body;
    return ProgramAddress(HandlerEntries + 4 * slot);  // CS = DS in the tiny model
}

FarPointer ProcedureAddress(StackProcedure procedure) {
    return ProgramAddress(reinterpret_cast<const void*>(procedure));
}
