// Swap store preparation.
#include "swap/swap_store.h"

#include "platform/console.h"
#include "platform/machine.h"
#include "platform/runtime.h"
#include "resident/kernel_data.h"
#include "resident/manager/hook_table.h"
#include "resident/manager/manager.h"
#include "swap/xms_driver.h"

namespace {

constexpr uint16_t EmsPageBytes = 16384;

// The first write through the kernel's entry; a failure ends the program as
// one that has not gone resident.
void WriteInitialImageOrStop() {
    Registers r{};
    CallFar(KernelEntries.WriteInitialImage, r);
    if (LowByte(r.AX) != 0) return;
    ManagerFlags.WentResident = false;
    WriteText("Error attempting to swap memory - program aborting");
    NewLine();
    EndProgram(1);
}

void SetOption(uint16_t bit) { Kernel.OptionWord = static_cast<uint16_t>(Kernel.OptionWord | bit); }

bool PrepareEms(SwapStoreFields& s) {
    Registers r{};
    r.AX = 0x4100;
    CallInterrupt(0x67, r);
    s.FrameSegment = HighByte(r.AX) == 0 ? r.BX : 0;
    if (s.FrameSegment == 0) return false;
    s.StoreUnits = static_cast<uint16_t>((s.SwapByteCount + EmsPageBytes - 1) / EmsPageBytes);
    r = Registers{};
    r.AX = 0x4300;
    r.BX = s.StoreUnits;
    CallInterrupt(0x67, r);
    if (HighByte(r.AX) != 0) return false;
    s.StoreHandle = r.DX;
    s.EmsInUse = 1;
    SetOption(Option::StoreEms);
    return true;
}

bool PrepareXms(SwapStoreFields& s) {
    s.StoreUnits = static_cast<uint16_t>((2 * s.SwapByteCount + 1023) / 1024);
    Registers r{};
    r.AX = 0x0900;
    r.DX = s.StoreUnits;
    CallFar(XmsEntry, r);
    if (r.AX != 1) return false;
    s.StoreHandle = r.DX;
    SetOption(Option::StoreXms);
    s.XmsEntry = XmsEntry;
    return true;
}

void CopyName(char (&to)[SwapFileNameBytes], const PathText& from) {
    for (uint8_t i = 0; i < from.Length; ++i) to[i] = from[i];
    to[from.Length] = 0;
}

// The drive of the image file: its first character when its first ':' is
// the second character.
char DriveOf(const PathText& name) {
    for (uint8_t i = 0; i < name.Length; ++i)
        if (name[i] == ':') return i == 1 ? UpperCase(name[0]) : CurrentDriveLetter();
    return CurrentDriveLetter();
}

bool PrepareDisk(SwapStoreFields& s, const PathText& imageFile, const PathText& exchangeFile) {
    constexpr uint8_t Longest = SwapFileNameBytes - 1;
    if (imageFile.Empty() || exchangeFile.Empty() || imageFile.Length > Longest ||
        exchangeFile.Length > Longest)
        return false;
    CopyName(s.ImageFileName, imageFile);
    CopyName(s.ExchangeFileName, exchangeFile);
    const auto drive = static_cast<uint8_t>(DriveOf(imageFile) - 'A' + 1);
    s.DiskInUse = 2 * static_cast<int32_t>(s.SwapByteCount) < DiskFreeBytes(drive);
    return s.DiskInUse;
}

}  // namespace

void MarkBusyComPorts() {
    for (uint8_t i = 0; i < SerialPortCount; ++i) {
        const uint16_t base = PeekWord(0x0040, static_cast<uint16_t>(2 * i));
        if (base != 0 && InPort(static_cast<uint16_t>(base + 1)) != 0)
            Kernel.SerialPorts[i].LeaveAlone = 1;
    }
}

bool PrepareSwapStore(uint16_t top, const PathText& imageFile, const PathText& exchangeFile) {
    MarkBusyComPorts();
    const auto paragraphs = static_cast<uint16_t>(top - Kernel.ProgramPsp);
    const bool ems = EmsSufficient(paragraphs);
    const bool xms = !ems && XmsSufficient(paragraphs);
    SwapStoreFields& s = Kernel.Store;
    const FarPointer start = SwapImageStartAddress();
    const int32_t bytes = static_cast<int32_t>(16 * uint32_t{top}) -
                          static_cast<int32_t>(16 * uint32_t{start.Segment} + start.Offset);
    s.SwapByteCount = static_cast<uint32_t>(bytes);
    // Paragraph steps through the image need an offset below 16.
    Kernel.ImageStart = FarPointer{static_cast<uint16_t>(start.Offset & 15),
                                   static_cast<uint16_t>(start.Segment + (start.Offset >> 4))};
    // The exchange counts the image in 16 bits: it lies in the 64 KiB segment.
    if (bytes <= 0 || bytes > 0xFFFF) return false;
    // A store that refuses now falls back to the disk.
    if ((ems && PrepareEms(s)) || (xms && PrepareXms(s)) ||
        PrepareDisk(s, imageFile, exchangeFile)) {
        WriteInitialImageOrStop();
        return true;
    }
    return false;
}
