// The VectorSlot table and InitialiseKernel.
#include "resident/manager/hook_table.h"

#include "platform/bios_data.h"
#include "platform/install_only.h"
#include "platform/runtime.h"
#include "popup/video_state.h"
#include "resident/hooks.h"
#include "resident/kernel_data.h"
#include "resident/network.h"

ManagerFlagsRecord ManagerFlags;

namespace {

constexpr HandlerBody KernelHandlers[] = {
    PrintScreenHook,     TimerHook,        KeyboardHook,      DiskHook,
    KeyboardServiceHook, AbsoluteReadHook, AbsoluteWriteHook, DosIdleHook,
    VideoHook,           SerialBiosHook,   PrinterHook,       ImmediateReturn,
};
constexpr uint8_t KernelHandlerCount = sizeof KernelHandlers / sizeof KernelHandlers[0];

constexpr FarPointer Nil{0, 0};

bool ValidSlot(uint8_t slot) { return slot >= 1 && slot <= VectorSlotCount; }
VectorSlot& Slot(uint8_t slot) { return Kernel.VectorSlots[slot - 1]; }

FarPointer Offset(FarPointer p, int16_t by) {
    return FarPointer{static_cast<uint16_t>(p.Offset + by), p.Segment};
}

// The critical-error byte from the DOS version V and the InDOS address A.
INSTALL_ONLY void DeriveCriticalErrorAddress() {
    const uint16_t v = Kernel.DosVersion;
    const FarPointer a = Kernel.InDosAddress;
    Kernel.CritErrKnown = 1;
    Kernel.Dos3OrLater = 1;
    if (v < 0x0200) {
        Kernel.CriticalErrorAddress = Nil;
    } else if (v < 0x0300) {
        Kernel.CriticalErrorAddress = Offset(a, 1);
        Kernel.Dos3OrLater = 0;
    } else if (v == 0x0300) {
        Kernel.CriticalErrorAddress = a.Offset == 0x019C ? Offset(a, -1) : Offset(a, -0x01AA);
    } else if (v < 0x030A) {
        Kernel.CritErrKnown = 0;
        Kernel.CriticalErrorAddress = a;
    } else if (v <= 0x0563) {
        Kernel.CriticalErrorAddress = Offset(a, -1);
    } else {
        Kernel.CritErrKnown = 0;
        Kernel.CriticalErrorAddress = a;
    }
}

}  // namespace

INSTALL_ONLY FarPointer KernelHandler(uint8_t index) {
    if (index >= KernelHandlerCount) return Nil;
    return HandlerAddress(KernelHandlers[index]);
}

INSTALL_ONLY bool HookVector(uint8_t slot, uint8_t vector, FarPointer handler) {
    if (!ValidSlot(slot) || Slot(slot).Hooked) return false;
    VectorSlot& s = Slot(slot);
    s.Vector = vector;
    s.PreviousHandler = GetVector(vector);
    SetVector(vector, handler);
    s.OwnHandler = handler;
    s.Hooked = 1;
    return true;
}

void UnhookVector(uint8_t slot) {
    if (!ValidSlot(slot) || !Slot(slot).Hooked) return;
    VectorSlot& s = Slot(slot);
    SetVector(s.Vector, s.PreviousHandler);
    s.Hooked = 0;
    s.PreviousHandler = Nil;
}

void UnhookAll() {
    for (uint8_t slot = VectorSlotCount; slot >= 1; --slot) UnhookVector(slot);
}

void UnhookInSavedTable() {
    for (uint8_t slot = VectorSlotCount; slot >= 1; --slot) {
        const VectorSlot& s = Slot(slot);
        if (s.Hooked) Kernel.VectorTableCopy[s.Vector] = s.PreviousHandler;
    }
}

bool VectorsStillOurs() {
    if (!ManagerFlags.WentResident) return false;
    uint8_t seen[32] = {};
    for (uint8_t slot = VectorSlotCount; slot >= 1; --slot) {
        const VectorSlot& s = Slot(slot);
        if (!s.Hooked) continue;
        const uint8_t v = s.Vector;
        const bool already = seen[v / 8] & (1u << (v % 8));
        const bool passes = v == 0x05 || Kernel.VectorTableCopy[v] == s.OwnHandler || already;
        if (!passes) return false;
        seen[v / 8] = static_cast<uint8_t>(seen[v / 8] | (1u << (v % 8)));
    }
    return true;
}

INSTALL_ONLY void InitialiseKernel() {
    Registers r{};
    r.AX = 0x3000;
    CallInterrupt(0x21, r);
    Kernel.DosVersion = MakeWord(LowByte(r.AX), HighByte(r.AX));

    r = Registers{};
    r.AX = 0x3400;
    CallInterrupt(0x21, r);
    Kernel.InDosAddress = FarPointer{r.BX, r.ES};
    DeriveCriticalErrorAddress();

    Kernel.EnhancedKeyboard = (PeekByte(Bios::DataSegment, 0x96) & 0x10) ? 1 : 0;

    // The program's own PSP: a .COM's segment begins with it (DOS 2 has no
    // call that gives it).
    const uint16_t psp = ProgramAddress(&Kernel).Segment;
    Kernel.ProgramPsp = psp;
    Kernel.ProgramMemoryBlock = static_cast<uint16_t>(psp - 1);
    Kernel.ProgramBlockSize = static_cast<uint16_t>(PeekWord(psp, 2) - psp);
    Kernel.Store.ResidentParagraphs = Kernel.ProgramBlockSize;

    r = Registers{};
    r.AX = 0x2F00;
    CallInterrupt(0x21, r);
    Kernel.ProgramDta = FarPointer{r.BX, r.ES};

    if (MousePresent)  // as DetectMouse found it just before
        Kernel.OptionWord = static_cast<uint16_t>(Kernel.OptionWord | Option::MousePresent);
    Kernel.NetWareAtInstall = NetworkLoggedIn() ? 1 : 0;

    for (uint8_t i = 0; i < PopupVectorCount; ++i)
        Kernel.PopupVectors[i] = GetVector(PopupVectorNumbers[i]);
    for (uint8_t i = 0; i < WrappedVectorCount; ++i)
        Kernel.ChainPointers[i] = GetVector(ChainVectors[i]);
}
