// The popup's steps with the image in memory.
#include "resident/manager/popup_image.h"

#include "platform/install_only.h"
#include "resident/hooks.h"
#include "resident/kernel_data.h"
#include "resident/manager/hook_table.h"
#include "resident/popup_switch.h"

namespace {

Registers Dos(uint16_t ax, uint16_t dx = 0, uint16_t ds = 0) {
    Registers r{};
    r.AX = ax;
    r.DX = dx;
    r.DS = ds;
    CallInterrupt(0x21, r);
    return r;
}

}  // namespace

INSTALL_ONLY void InstallPopupSwitch() {
    PopupInImage = RunPopupInImage;
    Kernel.ImmediateReturnEntry = HandlerAddress(ImmediateReturn);
    Kernel.PopupCriticalEntry = HandlerAddress(PopupCriticalError);
}

void RunPopupInImage() {
    Kernel.PopupDosVector = ReadVector(0x21);
    Kernel.ForegroundBreak = LowByte(Dos(0x3300).DX);
    Dos(0x3301, 0);
    for (uint8_t i = 0; i < PopupVectorCount; ++i)
        WriteVector(PopupVectorNumbers[i], Kernel.PopupVectors[i]);
    WriteVector(0x3F, Kernel.OverlayVector);
    WriteVector(0x21, HandlerAddress(DosCallFilter));
    const Registers dta = Dos(0x2F00);
    Kernel.ForegroundDta = FarPointer{dta.BX, dta.ES};
    Dos(0x1A00, Kernel.ProgramDta.Offset, Kernel.ProgramDta.Segment);
    if (Kernel.OptionWord & Option::MousePresent) {
        Registers r{};
        r.AX = 0x0002;
        CallInterrupt(0x33, r);
    }
    CallOnStack(Kernel.SelectedProcedure, Kernel.SelectedStack);
    WriteVector(0x21, Kernel.PopupDosVector);
}

void DosCallFilter(InterruptFrame& frame) {
    Kernel.PopupErrorCode = 0;
    const uint16_t callerFlags = frame.Regs.Flags;
    // DOS leaves the carry of a call that reports no error as it finds it,
    // and the caller's is whatever its compiled code left: a call that
    // succeeds comes back with carry clear.
    frame.Regs.Flags = static_cast<uint16_t>(callerFlags & ~CarryFlag);
    EnableInterrupts();
    CallHandler(Kernel.PopupDosVector, 0x21, frame.Regs);
    uint16_t carry = frame.Regs.Flags & CarryFlag;
    if (Kernel.PopupErrorCode != 0) {
        frame.Regs.AX = Kernel.PopupErrorCode;
        Kernel.PopupErrorCode = 0;
        carry = CarryFlag;
    }
    frame.Regs.Flags = static_cast<uint16_t>((callerFlags & ~CarryFlag) | carry);
}
