// Popup definitions and the gate.
#include "resident/manager/popups.h"

#include "platform/install_only.h"
#include "platform/runtime.h"
#include "resident/kernel_data.h"
#include "resident/manager/hook_table.h"

INSTALL_ONLY bool AllocatePopupSlot(FarPointer procedure, FarPointer stackTop, uint8_t& slot) {
    for (uint8_t i = 0; i < PopupSlotCount; ++i) {
        PopupSlot& s = Kernel.PopupSlots[i];
        if (!(s.Procedure == FarPointer{0, 0})) continue;
        s.Procedure = procedure;
        s.StackTop = stackTop;
        s.Active = 0;
        slot = static_cast<uint8_t>(i + 1);
        return true;
    }
    return false;
}

INSTALL_ONLY bool DefinePopup(HotKey key, FarPointer procedure, FarPointer stackTop) {
    const uint8_t scan = LowByte(key);
    if (scan == 0 || scan > HighestHotKeyScan) return false;
    for (uint8_t i = 0; i < PopupSlotCount; ++i)
        if (LowByte(Kernel.PopupHotKeys[i]) == scan) return false;
    uint8_t slot = 0;
    if (!AllocatePopupSlot(procedure, stackTop, slot)) return false;
    Kernel.PopupHotKeys[slot - 1] = key;
    return true;
}

void EnablePopups() {
    if (!ManagerFlags.OverlayVectorCaptured) {
        Kernel.OverlayVector = GetVector(0x3F);
        ManagerFlags.OverlayVectorCaptured = true;
    }
    Kernel.PopupGate = 1;
}

void DisablePopups() { Kernel.PopupGate = 0; }
