// The resident manager.
#include "resident/manager/manager.h"

#include "platform/console.h"
#include "platform/install_only.h"
#include "platform/runtime.h"
#include "resident/hooks.h"
#include "resident/kernel_data.h"
#include "resident/manager/hook_table.h"
#include "resident/manager/popup_image.h"
#include "resident/manager/popups.h"

namespace {

constexpr FarPointer Nil{0, 0};
ExitProcedure ReplacedExitProcedure;

bool IsNil(FarPointer p) { return p == Nil; }

FarPointer ReadFar(FarPointer at, uint16_t offset) {
    const auto o = static_cast<uint16_t>(at.Offset + offset);
    return FarPointer{PeekWord(at.Segment, o), PeekWord(at.Segment, static_cast<uint16_t>(o + 2))};
}

void WriteFar(FarPointer at, uint16_t offset, FarPointer value) {
    const auto o = static_cast<uint16_t>(at.Offset + offset);
    PokeWord(at.Segment, o, value.Offset);
    PokeWord(at.Segment, static_cast<uint16_t>(o + 2), value.Segment);
}

constexpr uint16_t NextField = offsetof(ResidentInfoBlock, Next);
constexpr uint16_t PreviousField = offsetof(ResidentInfoBlock, Previous);

FarPointer ThisBlock() { return ProgramAddress(&ResidentInfo); }

// The hooking order: vector, slot, kernel handler index; the last three only
// under a host that reports DOS 10 or later.
constexpr uint8_t HookOrder[][3] = {{0x05, 1, 0}, {0x08, 2, 1}, {0x09, 3, 2},  {0x13, 5, 3},
                                    {0x16, 7, 4}, {0x25, 9, 5}, {0x26, 10, 6}, {0x28, 11, 7},
                                    {0x10, 4, 8}, {0x14, 6, 9}, {0x17, 8, 10}};
constexpr uint8_t DosHooks = 8;

// A resident program that patches its timer handler is recognised by four
// letters before the handler; the jump after its compare is made
// unconditional so that our hook can follow it.
INSTALL_ONLY void CheckSideKick() {
    const FarPointer timer = GetVector(0x08);
    auto byteAt = [&](int16_t d) {
        return PeekByte(timer.Segment, static_cast<uint16_t>(timer.Offset + d));
    };
    ManagerFlags.SideKickPresent = byteAt(-4) == 0x53 && byteAt(-3) == 0x4B && byteAt(-2) == 0x42 &&
                                   byteAt(-1) == 0x49 && byteAt(-5) != 0xCB;
    if (!ManagerFlags.SideKickPresent) return;
    for (int16_t step = 0; step < 101; ++step) {
        if (byteAt(step) != 0x8C || byteAt(static_cast<int16_t>(step + 1)) != 0xCB ||
            byteAt(static_cast<int16_t>(step + 2)) != 0x3B ||
            byteAt(static_cast<int16_t>(step + 3)) != 0xC3)
            continue;
        const auto jump = static_cast<uint16_t>(timer.Offset + step + 4);
        const uint8_t opcode = PeekByte(timer.Segment, jump);
        if (opcode == 0x74 || opcode == 0xEB) {
            const uint16_t flags = DisableInterrupts();
            PokeByte(timer.Segment, jump, 0xEB);
            RestoreInterrupts(flags);
            ManagerFlags.SideKickPresent = false;
        }
    }
}

}  // namespace

HandlerBody KernelServiceBodies[2];

INSTALL_ONLY FarPointer KernelService(uint8_t number) {
    if (number == 2) return SwapImageStartAddress();
    if (number > 2 || !KernelServiceBodies[number]) return Nil;
    return HandlerAddress(KernelServiceBodies[number]);
}

KernelEntriesRecord KernelEntries;

void InitialiseManager() {
    ReplacedExitProcedure = ExitProc;
    ExitProc = ManagerExitProc;
}

INSTALL_ONLY void InstallManager() {
    KernelEntries.KeepResident = KernelService(0);
    KernelEntries.WriteInitialImage = KernelService(1);
    InstallPopupSwitch();
    ManagerFlags.Initialised = true;
    if (ManagerFlags.Installed) return;
    CheckSideKick();
    const uint8_t count = HighByte(Kernel.DosVersion) >= 10 ? 11 : DosHooks;
    for (uint8_t i = 0; i < count; ++i) {
        const uint8_t* h = HookOrder[i];
        if (!HookVector(h[1], h[0], KernelHandler(h[2]))) {
            WriteText("Unable to install TSR manager");
            NewLine();
            EndProgram(1);
        }
    }
    Kernel.OptionWord = static_cast<uint16_t>(Kernel.OptionWord | Option::MaskUarts);
    ManagerFlags.Installed = true;
}

void ManagerExitProc() {
    ExitProc = ReplacedExitProcedure;
    if (!ManagerFlags.Initialised) return;
    UnlinkResident();
    DisablePopups();
    if (ManagerFlags.WentResident) {
        // The end happens inside a popup of the resident copy: it unloads,
        // and the popup's return point takes the foreground back.
        if (UnloadResident()) AbandonProcedureCall();
        // A later program holds one of our vectors, so the copy cannot go:
        // it stays registered and working, and only this popup ends.
        LinkResident();
        EnablePopups();
        InitialiseManager();
        AbandonProcedureCall();
    }
    UnhookAll();
}

FarPointer FindChainHead() {
    const FarPointer kept = ReadFar(FarPointer{CommonAreaOffset, 0x0040}, 0);
    WriteFar(FarPointer{CommonAreaOffset, 0x0040}, 0, Nil);
    FarPointer head = Nil;
    Registers r{};
    r.AX = IdentifyCall;
    CallInterrupt(0x16, r);
    if (r.AX == IdentifyAnswer) {
        head = FarPointer{r.DI, r.ES};
        if (IsNil(head)) {
            r = Registers{};
            r.AX = IdentifyCommonAreaCall;
            CallInterrupt(0x16, r);
            if (r.AX == IdentifyCommonAreaAnswer)
                head = ReadFar(FarPointer{CommonAreaOffset, 0x0040}, 0);
        }
    }
    WriteFar(FarPointer{CommonAreaOffset, 0x0040}, 0, kept);
    return head;
}

void LinkResident() {
    if (ResidentInfo.Registered) return;
    const FarPointer head = FindChainHead();
    if (!IsNil(head)) {
        WriteFar(head, PreviousField, ThisBlock());
        ResidentInfo.Next = head;
    } else {
        ResidentInfo.Next = Nil;
    }
    ResidentInfo.IdentifierPointer = ProgramAddress(&ResidentInfo.Identifier);
    ResidentInfo.Previous = Nil;
    ResidentInfo.Signature = 0x0400;
    ResidentInfo.KernelData = ProgramAddress(&Kernel);
    ResidentInfo.Registered = 1;
}

INSTALL_ONLY void RegisterResident(const char* identifier, FarPointer externalProcedure) {
    if (!ResidentInfo.Registered) {
        ResidentInfo.Identifier.Assign(identifier);
        LinkResident();
    }
    SetExternalProcedure(externalProcedure);
}

INSTALL_ONLY void SetExternalProcedure(FarPointer procedure) {
    if (IsNil(procedure)) {
        ResidentInfo.ExternalEntry = Nil;
        return;
    }
    ResidentInfo.ExternalEntry = HandlerAddress(ExternalEntry);
    uint8_t slot = 0;
    if (AllocatePopupSlot(procedure, StackPosition(), slot))
        Kernel.ExternalSlot = slot;
    else
        ResidentInfo.ExternalEntry = Nil;
}

namespace {
// No more blocks than conventional memory holds can be registered.
constexpr uint16_t MostBlocks = static_cast<uint16_t>(640ul * 1024ul / sizeof(ResidentInfoBlock));

uint32_t Linear(FarPointer p) { return uint32_t{p.Segment} * 16u + p.Offset; }
}  // namespace

INSTALL_ONLY FarPointer FindResident(const char* identifier) {
    const ResidentIdentifier wanted(identifier);
    // A damaged chain (one that comes back to a block already passed, or
    // longer than memory can hold) ends the walk with nothing found. A loop
    // is seen by keeping a mark that moves up to the current block after
    // 1, 2, 4, ... steps: once inside the loop, the walk meets the mark again.
    uint32_t mark = 0xFFFFFFFFul;
    uint16_t sinceMark = 0, markInterval = 1;
    FarPointer p = FindChainHead();
    for (uint16_t steps = 0; !IsNil(p); ++steps) {
        const uint32_t here = Linear(p);
        if (steps == MostBlocks || here == mark) return Nil;
        ResidentInfoBlock other;
        FarCopy(ProgramAddress(&other), p, sizeof other);
        ResidentIdentifier id;
        FarCopy(ProgramAddress(&id), other.IdentifierPointer, sizeof id);
        if (id.Length <= ResidentIdentifier::MaxLength && id.Equals(wanted)) return p;
        if (++sinceMark == markInterval) {
            mark = here;
            sinceMark = 0;
            markInterval = static_cast<uint16_t>(markInterval * 2u);
        }
        p = other.Next;
    }
    return Nil;
}

INSTALL_ONLY bool IsResident(const char* identifier) { return !IsNil(FindResident(identifier)); }

void UnlinkResident() {
    if (!ResidentInfo.Registered) return;
    if (!IsNil(ResidentInfo.Next))
        WriteFar(ResidentInfo.Next, PreviousField, ResidentInfo.Previous);
    if (!IsNil(ResidentInfo.Previous))
        WriteFar(ResidentInfo.Previous, NextField, ResidentInfo.Next);
    ResidentInfo.Registered = 0;
}

bool UnloadResident() {
    if (!VectorsStillOurs()) return false;
    DisablePopups();
    ManagerFlags.Initialised = false;
    if (ManagerFlags.WentResident && ManagerFlags.SwapRequested)
        UnhookInSavedTable();
    else
        UnhookAll();
    UnlinkResident();
    Kernel.UnloadRequested = 1;
    for (uint16_t handle = 0; handle < 20; ++handle) {
        Registers r{};
        r.AX = 0x3E00;
        r.BX = handle;
        CallInterrupt(0x21, r);
    }
    return true;
}

void UnloadProcedure() { ResidentInfo.ExternalResult = UnloadResident() ? 1 : 0; }

void SetSwapMessages(bool on) { Kernel.SwapMessages = on ? 1 : 0; }

void SetMessageRow(uint8_t row) {
    Kernel.MessageRow = row == 255 ? 0xFE : static_cast<uint8_t>(row - 1);
}
