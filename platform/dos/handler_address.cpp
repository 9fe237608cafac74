// HandlerAddress for real-mode DOS: a body gets the next free entry slot of
// interrupt_entry.S. It runs in the foreground only, so it is not part of the
// resident kernel (the slots are).
#include "platform/dos/asm_layout.h"
#include "platform/machine.h"

extern "C" char HandlerEntries[];

namespace {
// The body's offset in slot i (code lies below 64 KiB in the tiny model);
// 0 for a free slot.
uint16_t& SlotBody(uint8_t slot) {
    return *reinterpret_cast<uint16_t*>(HandlerEntries + HANDLER_SLOT_BYTES * slot +
                                        HANDLER_SLOT_BODY);
}
}  // namespace

FarPointer HandlerAddress(HandlerBody body) {
    const auto offset = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(body));
    uint8_t slot = 0;
    while (slot < HandlerEntryCount && SlotBody(slot) && SlotBody(slot) != offset) ++slot;
    if (slot == HandlerEntryCount) return FarPointer{0, 0};
    SlotBody(slot) = offset;
    // CS = DS in the tiny model.
    return ProgramAddress(HandlerEntries + HANDLER_SLOT_BYTES * slot);
}

FarPointer ProcedureAddress(StackProcedure procedure) {
    return ProgramAddress(reinterpret_cast<const void*>(procedure));
}
