// How copies of the program find each other. The input lays out a chain of
// resident info blocks behind this copy's own, as damaged or hostile memory
// may hold them (blocks anywhere, overlapping, looping, with any identifier),
// and makes identification calls through int 16h in any order, registered
// or not. The search for a copy ends, and finds the first block along the
// chain with exactly the identifier, before the chain comes back to a block
// it passed; a call is answered with this copy's block only while it is
// registered, and only the identification calls are answered.
#include <cstdio>
#include <set>
#include <string>

#include "platform/interrupt_frame.h"
#include "popup/video_state.h"
#include "resident/kernel_data.h"
#include "resident/manager/hook_table.h"
#include "resident/manager/manager.h"
#include "resident/resident_info.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr FarPointer Nil{0, 0};
constexpr uint16_t NameSegment = 0x2800;  // the identifiers the blocks may name
const char* const Names[] = {"TALVORIN", "TALVORIN2", "talvorin", "", "TALVORIN TALVORIN TA"};
constexpr uint16_t NameSpacing = 0x20;

struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    uint16_t Word() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
};

uint32_t Linear(FarPointer p) { return uint32_t{p.Segment} * 16u + p.Offset; }

FarPointer ReadFar(FarPointer at, uint16_t field) {
    const auto o = static_cast<uint16_t>(at.Offset + field);
    return FarPointer{PeekWord(at.Segment, o), PeekWord(at.Segment, static_cast<uint16_t>(o + 2))};
}

void WriteFar(FarPointer at, uint16_t field, FarPointer value) {
    const auto o = static_cast<uint16_t>(at.Offset + field);
    PokeWord(at.Segment, o, value.Offset);
    PokeWord(at.Segment, static_cast<uint16_t>(o + 2), value.Segment);
}

// The walk as the chain reads in memory, with every block passed
// remembered.
FarPointer ExpectedFind(FarPointer head, const ResidentIdentifier& wanted) {
    std::set<uint32_t> passed;
    for (FarPointer p = head; !(p == Nil); p = ReadFar(p, offsetof(ResidentInfoBlock, Next))) {
        if (!passed.insert(Linear(p)).second) return Nil;
        const FarPointer name = ReadFar(p, offsetof(ResidentInfoBlock, IdentifierPointer));
        const uint8_t length = PeekByte(name.Segment, name.Offset);
        if (length != wanted.Length) continue;
        bool same = true;
        for (uint8_t i = 0; i < length && same; ++i)
            same = PeekByte(name.Segment, static_cast<uint16_t>(name.Offset + 1 + i)) ==
                   static_cast<uint8_t>(wanted.Chars[i]);
        if (same) return p;
    }
    return Nil;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    for (uint8_t v : {0x05, 0x08, 0x09, 0x13, 0x16, 0x25, 0x26, 0x28})
        fuzz::AllowedVectors().insert(v);
    auto pc = fuzz::StartMachine();
    fuzz::RunProgram([&] {
        DetectMouse();
        InitialiseManager();
        InitialiseKernel();
        InstallManager();
        RegisterResident("SECOND", Nil);
        const FarPointer self = ProgramAddress(&ResidentInfo);

        for (uint16_t n = 0; n < sizeof Names / sizeof Names[0]; ++n) {
            const ResidentIdentifier id(Names[n]);
            for (uint16_t i = 0; i < sizeof id; ++i)
                PokeByte(NameSegment, static_cast<uint16_t>(n * NameSpacing + i),
                         reinterpret_cast<const uint8_t*>(&id)[i]);
        }
        // The blocks: where each lies, which name it points to (or any
        // place), and which block follows it.
        const uint8_t count = static_cast<uint8_t>(in.Byte() % 24 + 1);
        FarPointer blocks[24];
        for (uint8_t i = 0; i < count; ++i)
            blocks[i] = FarPointer{static_cast<uint16_t>(in.Byte() & 0xF0),
                                   static_cast<uint16_t>(0x3000 + in.Word() % 0x6000)};
        for (uint8_t i = 0; i < count; ++i) {
            const uint8_t name = in.Byte();
            const FarPointer pointer =
                name < 0xC0 ? FarPointer{static_cast<uint16_t>(name % 5 * NameSpacing), NameSegment}
                            : blocks[name % count];
            WriteFar(blocks[i], offsetof(ResidentInfoBlock, IdentifierPointer), pointer);
            const uint8_t next = in.Byte();
            FarPointer to = next < 0x20 ? Nil : blocks[next % count];
            if (next >= 0xF0 && to.Segment > 0) {  // the same block by another name
                to.Segment = static_cast<uint16_t>(to.Segment - 1);
                to.Offset = static_cast<uint16_t>(to.Offset + 16);
            }
            WriteFar(blocks[i], offsetof(ResidentInfoBlock, Next), to);
        }
        ResidentInfo.Next = blocks[0];

        while (in.at < in.size) {
            const uint8_t op = in.Byte();
            if (op < 0x40) {
                const ResidentIdentifier wanted(Names[op % 5]);
                const FarPointer expected =
                    ResidentInfo.Registered ? ExpectedFind(self, wanted) : Nil;
                const FarPointer found = FindResident(Names[op % 5]);
                if (!(found == expected)) {
                    std::fprintf(stderr, "found %04X:%04X, expected %04X:%04X\n", found.Segment,
                                 found.Offset, expected.Segment, expected.Offset);
                    fuzz::Fail("the search did not find the first block of that name");
                }
            } else if (op < 0x48) {
                UnlinkResident();
                ResidentInfo.Next = blocks[0];
            } else if (op < 0x50) {
                RegisterResident("SECOND", Nil);
                ResidentInfo.Next = blocks[0];
            } else {
                // An identification call, or another call of int 16h.
                const uint16_t calls[] = {IdentifyCall, IdentifyCommonAreaCall, 0x0100, 0x1100};
                Registers r{};
                r.AX = op < 0xE0 ? calls[op % 4] : static_cast<uint16_t>(0xF000 | in.Word());
                if (op & 1) r.ES = in.Word();
                if (op & 2) r.DI = in.Word();
                const Registers before = r;
                const FarPointer common = ReadFar(FarPointer{CommonAreaOffset, 0x0040}, 0);
                CallInterrupt(0x16, r);
                const bool registered = ResidentInfo.Registered != 0;
                const bool plain = before.AX == IdentifyCall && before.ES == 0 && before.DI == 0;
                const FarPointer nowCommon = ReadFar(FarPointer{CommonAreaOffset, 0x0040}, 0);
                if (registered && plain) {
                    if (r.AX != IdentifyAnswer || !(FarPointer{r.DI, r.ES} == self))
                        fuzz::Fail("the identification call not answered with the block");
                } else if (registered && before.AX == IdentifyCommonAreaCall) {
                    if (r.AX != IdentifyCommonAreaAnswer || !(nowCommon == self))
                        fuzz::Fail("the common-area call not answered with the block");
                } else {
                    if (before.AX >> 8 != 0x01 && before.AX >> 8 != 0x11 && r.AX != before.AX)
                        fuzz::Fail("a call answered that is not ours to answer");
                    if (r.AX == IdentifyAnswer || r.AX == IdentifyCommonAreaAnswer)
                        fuzz::Fail("an answer while not registered");
                    if (!(nowCommon == common)) fuzz::Fail("the common area changed");
                }
                if (Kernel.BusyFlags != 0) fuzz::Fail("a busy flag left set");
            }
        }
    });
    return 0;
}
