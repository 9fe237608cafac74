// The scheduling hooks and the dispatch of a popup; they stay resident.
#include "resident/scheduler.h"

#include "platform/pic8259.h"
#include "resident/hooks.h"
#include "resident/kernel_data.h"
#include "resident/popup_switch.h"
#include "resident/resident_info.h"

namespace {

constexpr uint8_t KeyboardData = 0x60;
constexpr uint8_t SystemControl = 0x61;
constexpr uint8_t KeyboardAcknowledge = 0x80;
constexpr uint16_t BiosKeyboardFlags = 0x0017;  // in the BIOS data segment 0040h

bool RequestPending() { return Kernel.Request.Countdown != 0; }

uint8_t ByteAt(FarPointer p) { return PeekByte(p.Segment, p.Offset); }

// The slot's procedure and stack become the selected popup.
// Not inline: dispatch and the external entry share one copy.
[[gnu::noinline]] void Select(uint8_t index) {
    Kernel.SelectedSlot = index;
    Kernel.SelectedProcedure = Kernel.PopupSlots[index].Procedure;
    Kernel.SelectedStack = Kernel.PopupSlots[index].StackTop;
}

// One step of a waiting request's life; at its end the slot is free again.
void CountdownStep() {
    if (--Kernel.Request.Countdown == 0) Kernel.PopupSlots[Kernel.Request.Slot - 1].Active = 0;
    EnableInterrupts();
}

// The request is taken: its popup runs, and afterwards the gate opens again.
// The interrupted code's registers stay in the frame, which the entry puts
// back.
void Dispatch() {
    Kernel.Request.Countdown = 0;
    EnableInterrupts();
    const uint8_t index = static_cast<uint8_t>(Kernel.Request.Slot - 1);
    Select(index);
    RunPopup();
    InterruptsOff();
    Kernel.PopupSlots[index].Active = 0;
    Kernel.PopupGate = 1;
}

// Starts the popup when the gate is open, a request waits, no hooked service
// is busy and neither InDOS nor the critical-error byte is set.
void TryPopup() {
    InterruptsOff();
    if (Kernel.PopupGate == 0 || !RequestPending() || Kernel.BusyFlags != 0) return;
    Kernel.PopupGate = 0;
    EnableInterrupts();
    if (ByteAt(Kernel.InDosAddress) != 0 || ByteAt(Kernel.CriticalErrorAddress) != 0) {
        Kernel.PopupGate = 1;
        return;
    }
    Dispatch();
}

}  // namespace

void ExternalEntry(InterruptFrame& frame) {
    ReturnToFarCaller(frame);
    if (Kernel.ExternalSlot == 0) return;
    EnableInterrupts();
    Select(static_cast<uint8_t>(Kernel.ExternalSlot - 1));
    RunPopup();
}

void TimerHook(InterruptFrame& frame) {
    const FarPointer previous = Kernel.ChainPointers[ChainTimer];
    InterruptsOff();
    if (!RequestPending()) {
        PassOnTo(frame, previous);
        return;
    }
    if (Kernel.BusyFlags & Busy::Timer) {
        CountdownStep();
        PassOnTo(frame, previous);
        return;
    }
    CallPrevious(frame.Regs, ChainTimer);
    if (!RequestPending()) return;
    if (Kernel.BusyFlags == 0)
        TryPopup();
    else
        CountdownStep();
}

namespace {
// The keyboard handler counts as busy from its entry (interrupts off) until
// the key is read and acknowledged: a popup that a timer tick started
// inside it would find the keyboard holding a code that nobody reads, and
// no key would ever reach the popup.
void KeyboardBusy(bool on) {
    Kernel.BusyFlags = static_cast<uint16_t>(on ? Kernel.BusyFlags | Busy::KeyboardHardware
                                                : Kernel.BusyFlags & ~Busy::KeyboardHardware);
}
}  // namespace

void KeyboardHook(InterruptFrame& frame) {
    KeyboardBusy(true);
    EnableInterrupts();
    const uint8_t shift = PeekByte(0x0040, BiosKeyboardFlags) & 0x0F;
    const uint8_t scan = InPort(KeyboardData);
    // The slot whose hot key this is, 0 for none. A bound hot key's scan
    // code is never 0 (nor a key release), so a free slot's 0 cannot match.
    const uint16_t key = MakeWord(shift, scan);
    uint8_t slot = scan == 0 ? 0 : PopupSlotCount;
    while (slot != 0 && Kernel.PopupHotKeys[slot - 1] != key) --slot;
    if (slot == 0) {
        // The wrapping sets the bit again, with interrupts still off.
        InterruptsOff();
        KeyboardBusy(false);
        Wrap(frame, ChainKeyboard);
        return;
    }
    InterruptsOff();
    PopupSlot& popup = Kernel.PopupSlots[slot - 1];
    if (Kernel.PopupGate == 1 && !popup.Active && !RequestPending()) {
        popup.Active = 1;
        Kernel.Request.Slot = slot;
        Kernel.Request.Countdown = RequestLifetime;
    }
    EnableInterrupts();
    // The key is ours: acknowledge it to the keyboard and end the interrupt.
    const uint8_t control = InPort(SystemControl);
    OutPort(SystemControl, static_cast<uint8_t>(control | KeyboardAcknowledge));
    OutPort(SystemControl, control);
    OutPort(Pic::Command, Pic::NonSpecificEoi);
    InterruptsOff();
    KeyboardBusy(false);
}

void KeyboardServiceHook(InterruptFrame& frame) {
    if (AnswerIdentification(frame)) return;
    // An identification call this copy does not answer, a nested call, or
    // nothing could start a popup now (the gate is closed and no request
    // waits: a direct run, or a popup running): straight on. This keeps the
    // terminal's own key polls as cheap as without the hook.
    if (frame.Regs.AX == IdentifyCall || frame.Regs.AX == IdentifyCommonAreaCall ||
        (Kernel.BusyFlags & Busy::KeyboardBios) || (Kernel.PopupGate == 0 && !RequestPending())) {
        PassOnTo(frame, Kernel.ChainPointers[ChainKeyboardBios]);
        return;
    }
    const uint8_t function = HighByte(frame.Regs.AX);
    const bool wait = function == 0x00 || (function == 0x10 && Kernel.EnhancedKeyboard);
    if (wait) {
        // Poll until a key is there, with a chance of a popup between polls.
        const uint8_t poll = function == 0x00 ? 0x01 : 0x11;
        for (;;) {
            Registers regs = frame.Regs;
            regs.AX = MakeWord(poll, 0);
            CallPrevious(regs, ChainKeyboardBios);
            TryPopup();
            if (!(regs.Flags & ZeroFlag)) break;
        }
    }
    CallPrevious(frame.Regs, ChainKeyboardBios);
    TryPopup();
}

void DosIdleHook(InterruptFrame& frame) {
    const FarPointer previous = Kernel.ChainPointers[ChainDosIdle];
    InterruptsOff();
    if (!RequestPending() || (Kernel.BusyFlags & Busy::DosIdle)) {
        PassOnTo(frame, previous);
        return;
    }
    EnableInterrupts();
    if (ByteAt(Kernel.InDosAddress) >= 2 ||
        (Kernel.CritErrKnown && ByteAt(Kernel.CriticalErrorAddress) != 0)) {
        PassOnTo(frame, previous);
        return;
    }
    CallPrevious(frame.Regs, ChainDosIdle);
    if (!RequestPending() || (Kernel.BusyFlags & Busy::Popup)) return;
    Kernel.PopupGate = 0;
    Dispatch();
}
