// The mouse driver's saved state (int 33h functions 15h to 17h).
#include "popup/mouse_state.h"

#include "platform/heap.h"
#include "platform/install_only.h"
#include "platform/machine.h"
#include "popup/video_state.h"

uint8_t* MouseStateBuffer;

namespace {

constexpr uint16_t SizeWordBytes = 2;
// Bytes with the size word, or mouse handling is off. The DOS build keeps
// this much heap below its install-only code (StartupHeapBytes in
// platform/dos/talvorin.ld).
constexpr uint16_t LargestMouseState = 1000;

uint16_t BufferBytes(const uint8_t* buffer) {
    return static_cast<uint16_t>(buffer[0] | buffer[1] << 8);
}

// Function 16h or 17h with ES:DX at the state area, past the size word.
void MouseStateCall(uint16_t function, uint8_t* buffer) {
    const FarPointer state = ProgramAddress(buffer + SizeWordBytes);
    Registers r{};
    r.AX = function;
    r.DX = state.Offset;
    r.ES = state.Segment;
    CallInterrupt(0x33, r);
}

}  // namespace

uint16_t MouseStateBufferSize() {
    if (!MousePresent) return 0;
    Registers r{};
    r.AX = 0x0015;
    CallInterrupt(0x33, r);
    if (r.BX == 0) return 0;
    // A size that leaves no room for the size word counts as too large.
    return r.BX > 0xFFFF - SizeWordBytes ? 0xFFFF : static_cast<uint16_t>(r.BX + SizeWordBytes);
}

void SaveMouseState(uint8_t*& buffer, bool allocate) {
    if (allocate) {
        buffer = nullptr;
        if (!MousePresent) return;
        const uint16_t bytes = MouseStateBufferSize();
        if (bytes == 0 || bytes > LargestFreeBlock()) return;
        buffer = static_cast<uint8_t*>(HeapAllocate(bytes));
        buffer[0] = LowByte(bytes);
        buffer[1] = HighByte(bytes);
    }
    if (MousePresent && buffer) MouseStateCall(0x0016, buffer);
}

void RestoreMouseState(uint8_t*& buffer, bool release) {
    if (!buffer) return;
    if (MousePresent) MouseStateCall(0x0017, buffer);
    if (release) {
        (void)HeapFree(buffer, BufferBytes(buffer));
        buffer = nullptr;
    }
}

INSTALL_ONLY bool ReserveMouseStateBuffer() {
    if (!MousePresent) return true;
    const uint16_t bytes = MouseStateBufferSize();
    if (bytes == 0 || bytes > LargestMouseState) {
        MousePresent = false;
        return true;
    }
    if (bytes > LargestFreeBlock()) return false;
    SaveMouseState(MouseStateBuffer, true);
    return true;
}
