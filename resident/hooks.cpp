// The kernel's hook bodies; they stay resident.
#include "resident/hooks.h"

namespace {

enum Chain : uint8_t {
    ChainPrintScreen,
    ChainTimer,
    ChainKeyboard,
    ChainVideo,
    ChainDisk,
    ChainSerial,
    ChainKeyboardBios,
    ChainPrinter,
    ChainAbsoluteRead,
    ChainAbsoluteWrite,
    ChainDosIdle,
};

void PassOnTo(InterruptFrame& frame, FarPointer next) {
    frame.NextOffset = next.Offset;
    frame.NextSegment = next.Segment;
    frame.Action = HandlerAction::PassOn;
}

// Entered with interrupts off, as the interrupt left them.
void Wrap(InterruptFrame& frame, uint16_t bit, Chain chain) {
    const FarPointer previous = Kernel.ChainPointers[chain];
    DisableInterrupts();
    if (Kernel.BusyFlags & bit) {
        PassOnTo(frame, previous);
        return;
    }
    Kernel.BusyFlags = static_cast<uint16_t>(Kernel.BusyFlags | bit);
    CallHandler(previous, ChainVectors[chain], frame.Regs);
    DisableInterrupts();
    Kernel.BusyFlags = static_cast<uint16_t>(Kernel.BusyFlags & ~bit);
    if (chain == ChainAbsoluteRead || chain == ChainAbsoluteWrite)
        frame.Action = HandlerAction::ReturnFar;
}

}  // namespace

void PrintScreenHook(InterruptFrame& frame) { Wrap(frame, Busy::PrintScreen, ChainPrintScreen); }
void TimerHook(InterruptFrame& frame) { Wrap(frame, Busy::Timer, ChainTimer); }
void KeyboardHook(InterruptFrame& frame) {
    EnableInterrupts();
    Wrap(frame, Busy::KeyboardHardware, ChainKeyboard);
}
void DiskHook(InterruptFrame& frame) { Wrap(frame, Busy::Disk, ChainDisk); }
void KeyboardServiceHook(InterruptFrame& frame) {
    Wrap(frame, Busy::KeyboardBios, ChainKeyboardBios);
}
void AbsoluteReadHook(InterruptFrame& frame) { Wrap(frame, Busy::AbsoluteRead, ChainAbsoluteRead); }
void AbsoluteWriteHook(InterruptFrame& frame) {
    Wrap(frame, Busy::AbsoluteWrite, ChainAbsoluteWrite);
}
void DosIdleHook(InterruptFrame& frame) { Wrap(frame, Busy::DosIdle, ChainDosIdle); }
void VideoHook(InterruptFrame& frame) { Wrap(frame, Busy::Video, ChainVideo); }
void SerialBiosHook(InterruptFrame& frame) { Wrap(frame, Busy::SerialBios, ChainSerial); }
void PrinterHook(InterruptFrame& frame) { Wrap(frame, Busy::Printer, ChainPrinter); }
void ImmediateReturn(InterruptFrame&) {}
