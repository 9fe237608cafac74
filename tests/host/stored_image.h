// A change that another program makes to the resident copy's stored image,
// for the tests of what the exchange does with it, and the XMS move the
// tests reach the stored image with.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "fixture.h"
#include "resident/kernel_data.h"

namespace test {

// An XMS move through the driver's entry; true where the driver took it.
inline bool MoveXms(const XmsMoveRecord& move) {
    const FarPointer record = ProgramAddress(&move);
    Registers r{};
    r.AX = 0x0B00;
    r.DS = record.Segment;
    r.SI = record.Offset;
    CallFar(Kernel.Store.XmsEntry, r);
    return r.AX == 1;
}

// Another program writes over the stored image and leaves its size: two
// bytes in the middle of it change.
inline void ChangeStoredImage(sim::SimPc& pc, const std::filesystem::path& dir) {
    const uint32_t At = Kernel.Store.SwapByteCount / 2 & ~1u;
    if (Kernel.OptionWord & Option::StoreEms) {
        Registers r{};
        r.AX = 0x4400;
        r.BX = static_cast<uint16_t>(At / 16384);
        r.DX = Kernel.Store.StoreHandle;
        CallInterrupt(0x67, r);
        const uint32_t frame = Kernel.Store.FrameSegment * 16u + At % 16384;
        pc.Memory()[frame] ^= 0x55;
        pc.Memory()[frame + 1] ^= 0xAA;
    } else if (Kernel.OptionWord & Option::StoreXms) {
        uint16_t word = 0x1234;
        const FarPointer from = ProgramAddress(&word);
        const XmsMoveRecord move{2, 0, uint32_t{from.Segment} << 16 | from.Offset,
                                 Kernel.Store.StoreHandle, At};
        EXPECT_TRUE(MoveXms(move));
    } else {
        std::vector<uint8_t> bytes = test::ReadFile(dir / "TALVO1.$$$");
        bytes[At] ^= 0x55;
        bytes[At + 1] ^= 0xAA;
        test::WriteFile(dir / "TALVO1.$$$", bytes);
    }
}

}  // namespace test
