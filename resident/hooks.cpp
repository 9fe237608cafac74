// The kernel's wrapping hook bodies; they stay resident.
#include "resident/hooks.h"

void PassOnTo(InterruptFrame& frame, FarPointer next) {
    frame.NextOffset = next.Offset;
    frame.NextSegment = next.Segment;
    frame.Action = HandlerAction::PassOn;
}

void CallPrevious(Registers& regs, Chain chain) {
    const uint16_t bit = BusyBit(chain);
    InterruptsOff();
    Kernel.BusyFlags = static_cast<uint16_t>(Kernel.BusyFlags | bit);
    CallHandler(Kernel.ChainPointers[chain], ChainVectors[chain], regs);
    InterruptsOff();
    Kernel.BusyFlags = static_cast<uint16_t>(Kernel.BusyFlags & ~bit);
}

void Wrap(InterruptFrame& frame, Chain chain) {
    InterruptsOff();
    if (Kernel.BusyFlags & BusyBit(chain)) {
        PassOnTo(frame, Kernel.ChainPointers[chain]);
        return;
    }
    CallPrevious(frame.Regs, chain);
    if (chain == ChainAbsoluteRead || chain == ChainAbsoluteWrite)
        frame.Action = HandlerAction::ReturnFar;
}

void PrintScreenHook(InterruptFrame& frame) { Wrap(frame, ChainPrintScreen); }
void DiskHook(InterruptFrame& frame) { Wrap(frame, ChainDisk); }
void AbsoluteReadHook(InterruptFrame& frame) { Wrap(frame, ChainAbsoluteRead); }
void AbsoluteWriteHook(InterruptFrame& frame) { Wrap(frame, ChainAbsoluteWrite); }
void VideoHook(InterruptFrame& frame) { Wrap(frame, ChainVideo); }
void SerialBiosHook(InterruptFrame& frame) { Wrap(frame, ChainSerial); }
void PrinterHook(InterruptFrame& frame) { Wrap(frame, ChainPrinter); }
void ImmediateReturn(InterruptFrame&) {}
