// The kernel's interrupt hooks: the bodies that sit on the BIOS and DOS
// vectors while the program runs and while it is resident. Each passes its
// call on to the handler it replaced (its chain pointer) and keeps
// BusyFlags: the bit of a service is set while that service is inside the
// previous handler, so that a popup never starts in the middle of it.
#pragma once
#include <stdint.h>

#include "platform/interrupt_frame.h"
#include "resident/kernel_data.h"

// BusyFlags bits.
namespace Busy {
constexpr uint16_t PrintScreen = 0x0001;       // int 05h
constexpr uint16_t Timer = 0x0002;             // int 08h
constexpr uint16_t KeyboardHardware = 0x0004;  // int 09h
constexpr uint16_t Video = 0x0008;             // int 10h
constexpr uint16_t Disk = 0x0010;              // int 13h
constexpr uint16_t SerialBios = 0x0020;        // int 14h
constexpr uint16_t KeyboardBios = 0x0040;      // int 16h
constexpr uint16_t Printer = 0x0080;           // int 17h
constexpr uint16_t AbsoluteRead = 0x0100;      // int 25h
constexpr uint16_t AbsoluteWrite = 0x0200;     // int 26h
constexpr uint16_t DosIdle = 0x0400;           // int 28h
constexpr uint16_t Popup = 0x0800;             // a popup is running
}  // namespace Busy

// The wrapped vectors, in the order of the kernel's chain pointers.
constexpr uint8_t ChainVectors[WrappedVectorCount] = {0x05, 0x08, 0x09, 0x10, 0x13, 0x14,
                                                      0x16, 0x17, 0x25, 0x26, 0x28};

// The kernel's chain pointers by index.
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

// A chain's BusyFlags bit: the chains are in the order of the bits.
constexpr uint16_t BusyBit(Chain chain) { return static_cast<uint16_t>(1u << chain); }
static_assert(BusyBit(ChainPrintScreen) == Busy::PrintScreen &&
                  BusyBit(ChainTimer) == Busy::Timer &&
                  BusyBit(ChainKeyboard) == Busy::KeyboardHardware &&
                  BusyBit(ChainVideo) == Busy::Video && BusyBit(ChainDisk) == Busy::Disk &&
                  BusyBit(ChainSerial) == Busy::SerialBios &&
                  BusyBit(ChainKeyboardBios) == Busy::KeyboardBios &&
                  BusyBit(ChainPrinter) == Busy::Printer &&
                  BusyBit(ChainAbsoluteRead) == Busy::AbsoluteRead &&
                  BusyBit(ChainAbsoluteWrite) == Busy::AbsoluteWrite &&
                  BusyBit(ChainDosIdle) == Busy::DosIdle,
              "chains in the order of their busy bits");

// The wrapping step for one chain, entered with interrupts off as the
// interrupt left them; and the pass-on of a call untouched.
void Wrap(InterruptFrame& frame, Chain chain);
// The previous handler of a chain with the chain's busy bit set around the
// call (the caller's flags word from regs); returns with interrupts off.
void CallPrevious(Registers& regs, Chain chain);
void PassOnTo(InterruptFrame& frame, FarPointer next);

// The hook bodies. Each runs the wrapping step for its vector: a call that
// arrives while its own bit is set is passed on untouched; otherwise the bit
// is set, the previous handler is called with the caller's flags and
// registers, the bit is cleared and the caller gets exactly the previous
// handler's results (int 25h and 26h by retf, leaving the caller's flags
// word on its stack).
void PrintScreenHook(InterruptFrame& frame);
void TimerHook(InterruptFrame& frame);
void KeyboardHook(InterruptFrame& frame);
void DiskHook(InterruptFrame& frame);
void KeyboardServiceHook(InterruptFrame& frame);
void AbsoluteReadHook(InterruptFrame& frame);
void AbsoluteWriteHook(InterruptFrame& frame);
void DosIdleHook(InterruptFrame& frame);
void VideoHook(InterruptFrame& frame);
void SerialBiosHook(InterruptFrame& frame);
void PrinterHook(InterruptFrame& frame);
// The timer, keyboard, keyboard-service and idle hooks also schedule popups
// (resident/scheduler.cpp).
// Returns from the interrupt at once (int 1Bh and 23h during a popup).
void ImmediateReturn(InterruptFrame& frame);
