// The kernel's part of a popup: the guards, the PSP, the exchange of memory,
// vector table, serial interrupts and mouse handler; it stays resident.
#include "resident/popup_switch.h"

#include "resident/hooks.h"
#include "resident/kernel_data.h"
#include "resident/network.h"
#include "resident/service_call.h"
#include "resident/swap_exchange.h"

void (*PopupInImage)();

namespace {

constexpr uint16_t BiosDataSegment = 0x0040;
constexpr uint8_t MemoryBlockLast = 0x5A;  // 'Z': the last block of DOS's chain
constexpr uint8_t FailTheCall = 3;
constexpr uint8_t CriticalErrorBase = 150;
const char Bell = 7;

// UART registers the mask reads to clear pending conditions.
constexpr uint8_t UartInterruptEnable = 1;
constexpr uint8_t UartClearedOnMask[] = {0, 2, 5, 6};  // receive, interrupt, line, modem status

bool Has(uint16_t option) { return (Kernel.OptionWord & option) != 0; }

void DosAt(uint16_t ax, FarPointer at) {
    PointAt(at);
    Call(0x21, ax);
}

// DOS 2 counts the PSP calls as critical-error-safe only with the
// critical-error byte set.
void MarkCriticalOnDos2(uint8_t value) {
    if (Kernel.Dos3OrLater) return;
    const FarPointer critical = Kernel.CriticalErrorAddress;
    PokeByte(critical.Segment, critical.Offset, value);
}

// Makes psp the current PSP and returns the one that was.
uint16_t SwitchPsp(uint16_t psp) {
    MarkCriticalOnDos2(0xFF);
    Call(0x21, 0x5100);
    const uint16_t was = Service.BX;
    Service.BX = psp;
    Call(0x21, 0x5000);
    MarkCriticalOnDos2(0);
    return was;
}

// int 33h AX=14h: the mouse driver's event handler exchanged for the kept
// one; the driver's handler before the call becomes the kept one.
void ExchangeMouseHandler() {
    Service.CX = Kernel.KeptMouseMask;
    Service.DX = Kernel.KeptMouseHandler.Offset;
    Service.ES = Kernel.KeptMouseHandler.Segment;
    Call(0x33, 0x0014);
    Kernel.KeptMouseMask = Service.CX;
    Kernel.KeptMouseHandler = FarPointer{Service.DX, Service.ES};
}

// Break (int 1Bh), Ctrl-C (int 23h) and critical errors (int 24h) go to the
// kernel while memory is exchanged and while the popup runs.
void SetGuardVectors() {
    WriteVector(0x1B, Kernel.ImmediateReturnEntry);
    WriteVector(0x23, Kernel.ImmediateReturnEntry);
    WriteVector(0x24, Kernel.PopupCriticalEntry);
}

// The program's memory-block header (its type byte and size word).
void ExchangeBlockHeader(bool in) {
    const uint16_t block = Kernel.ProgramMemoryBlock;
    uint8_t type = Kernel.KeptBlockType;
    uint16_t size = Kernel.KeptBlockSize;
    if (in) {
        Kernel.KeptBlockType = PeekByte(block, 0);
        Kernel.KeptBlockSize = PeekWord(block, 3);
        // While the popup runs DOS sees the program's block as the last one,
        // covering the whole swapped region.
        type = MemoryBlockLast;
        size = Kernel.Store.ResidentParagraphs;
    }
    PokeByte(block, 0, type);
    PokeWord(block, 3, size);
}

// The foreground's UARTs silenced for a popup (not those marked LeaveAlone),
// or their interrupt-enable registers put back afterwards.
void SerialInterrupts(bool restore) {
    for (uint8_t i = 0; i < SerialPortCount; ++i) {
        SerialPortState& port = Kernel.SerialPorts[i];
        const uint16_t base = PeekWord(BiosDataSegment, static_cast<uint16_t>(2 * i));
        const auto enable = static_cast<uint16_t>(base + UartInterruptEnable);
        if (base == 0) continue;
        if (restore) {
            if (port.KeptInterruptEnable != 0) OutPort(enable, port.KeptInterruptEnable);
            continue;
        }
        if (port.LeaveAlone) continue;
        port.KeptInterruptEnable = InPort(enable);
        if (port.KeptInterruptEnable == 0) continue;
        OutPort(enable, 0);
        for (uint8_t r : UartClearedOnMask) (void)InPort(static_cast<uint16_t>(base + r));
    }
}

// Leaving a popup, or a refused exchange's way back (`image` false: the
// image never came in).
void SwapOut(bool image) {
    const bool swapped = Kernel.SwapResident != 0;
    if (image && Kernel.SwapMessages) ShowSwapMessage(SwappingOutMessage);
    if (swapped) {
        SetGuardVectors();
        if (image) ExchangeImage(false);
        ExchangeVectorTable();
    }
    ExchangeBlockHeader(false);
    if (Has(Option::MaskUarts)) SerialInterrupts(true);
    RestoreMessageRow();  // nothing when no message is shown
    Kernel.InMemory = 0;
    if (Has(Option::MousePresent)) ExchangeMouseHandler();
}

// False when the store could not give the image back as it was written
// (SwapOut(false) then gives the foreground the rest of its context back).
bool SwapIn() {
    const bool swapped = Kernel.SwapResident != 0;
    if (Has(Option::MousePresent)) {
        Kernel.KeptMouseMask = 0;
        Kernel.KeptMouseHandler = FarPointer{0, 0};
        ExchangeMouseHandler();
    }
    if (Kernel.SwapMessages) ShowSwapMessage(SwappingInMessage);
    if (Has(Option::MaskUarts)) SerialInterrupts(false);
    Kernel.InMemory = 0xFF;
    ExchangeBlockHeader(true);
    bool in = true;
    if (swapped) {
        ExchangeVectorTable();
        SetGuardVectors();
        in = ExchangeImage(true);
    }
    RestoreMessageRow();  // nothing when no message is shown
    return in;
}

}  // namespace

void ExchangeVectorTable() {
    InterruptsOff();
    FarExchange(ProgramAddress(Kernel.VectorTableCopy), FarPointer{0, 0},
                sizeof Kernel.VectorTableCopy);
    EnableInterrupts();
}

void PopupCriticalError(InterruptFrame& frame) {
    Kernel.PopupErrorCode = static_cast<uint8_t>(CriticalErrorBase + (frame.Regs.DI & 0x1F));
    frame.Regs.AX = MakeWord(HighByte(frame.Regs.AX), Kernel.Dos3OrLater ? FailTheCall : 0);
}

void RunPopup() {
    if (Kernel.NetWareAtInstall != 1 && NetworkLoggedIn()) return;
    Kernel.BusyFlags = static_cast<uint16_t>(Kernel.BusyFlags | Busy::Popup);
    Kernel.ForegroundPsp = SwitchPsp(Kernel.ProgramPsp);
    // Refused: a swap file gone or cut short, a full disk, a changed image.
    const bool in = SwapIn();
    if (in && PopupInImage) PopupInImage();
    SwapOut(in);
    if (!in) {
        Service.BX = 1;  // standard output
        Service.CX = 1;
        PointAt(&Bell);
        Call(0x21, 0x4000);
    } else {
        if (Has(Option::MousePresent)) Call(0x33, 0x0001);  // the cursor shown again
        DosAt(0x1A00, Kernel.ForegroundDta);
        Service.DX = Kernel.ForegroundBreak;
        Call(0x21, 0x3301);
    }
    SwitchPsp(Kernel.ForegroundPsp);
    InterruptsOff();
    Kernel.BusyFlags = static_cast<uint16_t>(Kernel.BusyFlags & ~Busy::Popup);
    EnableInterrupts();
    if (Kernel.UnloadRequested) {
        Kernel.UnloadRequested = 0;
        ReleaseResident();
    }
}
