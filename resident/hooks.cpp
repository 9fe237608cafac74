// The kernel's wrapping hook bodies; they stay resident.
#include "resident/hooks.h"

void PassOnTo(InterruptFrame& frame, FarPointer next) {
    frame.NextOffset = next.Offset;
    frame.NextSegment = next.Segment;
    frame.Action = HandlerAction::PassOn;
}

void CallPrevious(Registers& regs, uint16_t bit, Chain chain) {
    InterruptsOff();
    Kernel.BusyFlags = static_cast<uint16_t>(Kernel.BusyFlags | bit);
    CallHandler(Kernel.ChainPointers[chain], ChainVectors[chain], regs);
    InterruptsOff();
    Kernel.BusyFlags = static_cast<uint16_t>(Kernel.BusyFlags & ~bit);
}

void Wrap(InterruptFrame& frame, uint16_t bit, Chain chain) {
    InterruptsOff();
    if (Kernel.BusyFlags & bit) {
        PassOnTo(frame, Kernel.ChainPointers[chain]);
        return;
    }
    CallPrevious(frame.Regs, bit, chain);
    if (chain == ChainAbsoluteRead || chain == ChainAbsoluteWrite)
        frame.Action = HandlerAction::ReturnFar;
}

void PrintScreenHook(InterruptFrame& frame) { Wrap(frame, Busy::PrintScreen, ChainPrintScreen); }
void DiskHook(InterruptFrame& frame) { Wrap(frame, Busy::Disk, ChainDisk); }
void AbsoluteReadHook(InterruptFrame& frame) { Wrap(frame, Busy::AbsoluteRead, ChainAbsoluteRead); }
void AbsoluteWriteHook(InterruptFrame& frame) {
    Wrap(frame, Busy::AbsoluteWrite, ChainAbsoluteWrite);
}
void VideoHook(InterruptFrame& frame) { Wrap(frame, Busy::Video, ChainVideo); }
void SerialBiosHook(InterruptFrame& frame) { Wrap(frame, Busy::SerialBios, ChainSerial); }
void PrinterHook(InterruptFrame& frame) { Wrap(frame, Busy::Printer, ChainPrinter); }
void ImmediateReturn(InterruptFrame&) {}
