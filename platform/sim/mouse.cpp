// The mouse driver on int 33h: reset, cursor show and hide, the user event
// handler, and the driver state that a program saves and restores around
// its own use of the mouse. Without a mouse the vector is nil.
#include <algorithm>

#include "platform/sim/sim_internal.h"

namespace sim {

namespace {
constexpr uint16_t Int33Entry = 0x0080;  // in the ROM segment
constexpr uint16_t Installed = 0xFFFF;
constexpr uint16_t Buttons = 2;

// The saved state, at the start of the driver's state area.
constexpr uint16_t StateCounter = 0;
constexpr uint16_t StateMask = 2;
constexpr uint16_t StateHandlerOffset = 4;
constexpr uint16_t StateHandlerSegment = 6;
constexpr uint16_t StateUsed = 8;
}  // namespace

void Machine::InstallMouse() {
    Mouse = {};
    if (!Config.MousePresent) {
        SetVectorAt(0x33, {0, 0});
        return;
    }
    RomServices[Int33Entry] = &Machine::Int33;
    Mem[RomSegment * 16u + Int33Entry] = 0xCF;
    SetVectorAt(0x33, {Int33Entry, RomSegment});
}

void Machine::Int33(Registers& r) {
    // The state area, by offset, within what the driver says its size is.
    auto state = [&](uint16_t offset) -> uint8_t* {
        return offset < Config.MouseStateSize ? Resolve(r.ES, static_cast<uint16_t>(r.DX + offset))
                                              : nullptr;
    };
    auto putWord = [&](uint16_t offset, uint16_t value) {
        if (uint8_t* p = state(offset)) p[0] = LowByte(value);
        if (uint8_t* p = state(static_cast<uint16_t>(offset + 1))) p[0] = HighByte(value);
    };
    auto getWord = [&](uint16_t offset, uint16_t keep) -> uint16_t {
        const uint8_t* lo = state(offset);
        const uint8_t* hi = state(static_cast<uint16_t>(offset + 1));
        return lo && hi ? MakeWord(*hi, *lo) : keep;
    };
    switch (r.AX) {
        case 0x0000:  // reset
            Mouse = {};
            r.AX = Installed;
            r.BX = Buttons;
            return;
        case 0x0001:  // show the cursor
            if (Mouse.CursorCounter < 0) ++Mouse.CursorCounter;
            return;
        case 0x0002:  // hide it
            --Mouse.CursorCounter;
            return;
        case 0x0003:  // position and buttons
            r.BX = 0;
            r.CX = 0;
            r.DX = 0;
            return;
        case 0x0014: {  // exchange the user event handler
            const MouseState old = Mouse;
            Mouse.EventMask = r.CX;
            Mouse.EventHandler = FarPointer{r.DX, r.ES};
            r.CX = old.EventMask;
            r.DX = old.EventHandler.Offset;
            r.ES = old.EventHandler.Segment;
            return;
        }
        case 0x0015:  // size of the state
            r.BX = Config.MouseStateSize;
            return;
        case 0x0016:  // save the state at ES:DX
            putWord(StateCounter, static_cast<uint16_t>(Mouse.CursorCounter));
            putWord(StateMask, Mouse.EventMask);
            putWord(StateHandlerOffset, Mouse.EventHandler.Offset);
            putWord(StateHandlerSegment, Mouse.EventHandler.Segment);
            for (uint16_t i = StateUsed; i < Config.MouseStateSize; ++i) *state(i) = 0;
            return;
        case 0x0017:  // restore it from ES:DX
            Mouse.CursorCounter = static_cast<int16_t>(
                getWord(StateCounter, static_cast<uint16_t>(Mouse.CursorCounter)));
            Mouse.EventMask = getWord(StateMask, Mouse.EventMask);
            Mouse.EventHandler.Offset = getWord(StateHandlerOffset, Mouse.EventHandler.Offset);
            Mouse.EventHandler.Segment = getWord(StateHandlerSegment, Mouse.EventHandler.Segment);
            return;
        default: return;
    }
}

}  // namespace sim

bool sim::SimPc::MouseCursorVisible() const {
    const Machine& m = SimAccess::Of(*this);
    return m.Config.MousePresent && m.Mouse.CursorCounter >= 0;
}
