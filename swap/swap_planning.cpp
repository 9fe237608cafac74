// Swap planning: sizes and the stores' capacities.
#include "swap/swap_planning.h"

#include "platform/heap.h"
#include "platform/machine.h"
#include "platform/runtime.h"
#include "resident/kernel_data.h"
#include "swap/xms_driver.h"

SwapPlannerSettings SwapPlanner = {true, true, true};

namespace {

constexpr uint16_t EmsPageBytes = 16384;
constexpr uint8_t AccessDenied = 5;

bool Dos(Registers& r) {
    CallInterrupt(0x21, r);
    return (r.Flags & CarryFlag) == 0;
}

Registers Ems(uint16_t ax) {
    Registers r{};
    r.AX = ax;
    CallInterrupt(0x67, r);
    return r;
}

bool Ioctl(uint8_t function, uint16_t handle, Registers& r) {
    r = Registers{};
    r.AX = MakeWord(0x44, function);
    r.BX = handle;
    return Dos(r);
}

bool EmsDeviceLocal(uint16_t handle) {
    Registers r{};
    if (!Ioctl(0x00, handle, r) || (r.DX & 0x0080) == 0) return false;  // not a character device
    if (!Ioctl(0x07, handle, r) || LowByte(r.AX) == 0) return false;    // not ready
    const uint16_t version = DosVersion();
    const bool remoteTest =
        LowByte(version) > 3 || (LowByte(version) == 3 && HighByte(version) >= 10);
    return !(remoteTest && Ioctl(0x0A, handle, r) && (r.DX & 0x8000));
}

uint16_t PspSegment() { return Kernel.ProgramPsp; }

}  // namespace

bool EmsPresent() {
    const FarPointer handler = GetVector(0x67);
    if (handler == FarPointer{0, 0} || PeekByte(handler.Segment, handler.Offset) == 0xCF)
        return false;
    static const char device[] = "EMMXXXX0";
    Registers r{};
    r.AX = 0x3D02;
    const FarPointer name = ProgramAddress(device);
    r.DS = name.Segment;
    r.DX = name.Offset;
    if (!Dos(r)) return false;
    const uint16_t handle = r.AX;
    const bool present = EmsDeviceLocal(handle);
    DosClose(handle);
    return present;
}

uint16_t UsedParagraphs() {
    const FarPointer top = ProgramAddress(HeapTop());
    return static_cast<uint16_t>(top.Segment + top.Offset / 16 - PspSegment() + 1);
}

uint16_t BlockParagraphs() {
    return static_cast<uint16_t>(PeekWord(PspSegment(), 2) - PspSegment());
}

int32_t SwapImageBytes(uint16_t paragraphs) {
    const FarPointer start = SwapImageStartAddress();
    return static_cast<int32_t>(16 * (uint32_t{PspSegment()} + paragraphs)) -
           static_cast<int32_t>(16 * uint32_t{start.Segment} + start.Offset);
}

bool EmsSufficient(uint16_t paragraphs) {
    if (!SwapPlanner.EmsAllowed || !EmsPresent()) return false;
    const Registers frame = Ems(0x4100);  // no page frame, or the call failed: no EMS
    if (HighByte(frame.AX) != 0 || frame.BX == 0) return false;
    if (!SwapPlanner.PreferEms && XmsSufficient(paragraphs)) return false;
    const int32_t pages = (SwapImageBytes(paragraphs) + EmsPageBytes - 1) / EmsPageBytes;
    const Registers r = Ems(0x4200);
    return HighByte(r.AX) == 0 && int32_t{r.BX} >= pages;
}

bool XmsSufficient(uint16_t paragraphs) {
    if (!SwapPlanner.XmsAllowed || !XmsPresent()) return false;
    if (SwapPlanner.PreferEms && EmsSufficient(paragraphs)) return false;
    Registers r{};
    r.AX = 0x0800;
    CallFar(XmsEntry, r);
    if (r.AX == 0) return false;
    const int32_t need = (2 * SwapImageBytes(paragraphs) + 1023) / 1024;
    return int32_t{r.AX} >= need;
}

char CurrentDriveLetter() {
    Registers r{};
    r.AX = 0x1900;
    CallInterrupt(0x21, r);
    return static_cast<char>('A' + LowByte(r.AX));
}

int32_t DiskFreeBytes(uint8_t drive) {
    Registers r{};
    r.AX = 0x3600;
    r.DX = drive;
    CallInterrupt(0x21, r);
    if (r.AX == 0xFFFF) return -1;
    // More than 2 GiB free counts as 2 GiB, not as a negative number nor as
    // what is left of a product past 32 bits.
    const uint32_t cluster = uint32_t{r.AX} * r.CX;
    if (r.BX != 0 && cluster > 0x7FFFFFFFu / r.BX) return 0x7FFFFFFF;
    const uint32_t bytes = cluster * r.BX;
    return bytes > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(bytes);
}

char DriveLetterOf(const PathText& path) {
    return path.Length >= 2 && path[1] == ':' ? UpperCase(path[0]) : CurrentDriveLetter();
}

bool CheckSwapPath(const PathText& path, const PathText& name, int32_t bytes, bool single) {
    char file[PathText::MaxLength * 2 + 1];
    uint8_t n = 0;
    for (uint8_t i = 0; i < path.Length; ++i) file[n++] = path[i];
    for (uint8_t i = 0; i < name.Length; ++i) file[n++] = name[i];
    file[n] = 0;
    // A file already there (the image of a copy that is resident) is left
    // alone: where DOS would not refuse to create it anew, that would
    // truncate it. One created to try the path goes again, so that the
    // disk is as it was whatever comes next.
    const FarPointer at = ProgramAddress(file);
    auto call = [&](uint16_t ax, Registers& r) {
        r.AX = ax;
        r.CX = 0;
        r.DS = at.Segment;
        r.DX = at.Offset;
        return Dos(r);
    };
    Registers r{};
    if (!call(0x4300, r)) {
        if (call(0x3C00, r)) {
            DosClose(r.AX);
            call(0x4100, r);
        } else if (r.AX != AccessDenied) {
            return false;
        }
    }
    const int32_t need = single ? bytes : 2 * bytes;
    return DiskFreeBytes(static_cast<uint8_t>(DriveLetterOf(path) - 'A' + 1)) >= need;
}
