// The resident kernel as a whole: its hooks in place under a foreground
// program that the input drives (computing, BIOS and DOS calls, DOS's idle
// call, DOS busy or inside a critical error), with keys and hot keys pressed
// at times the input chooses and popups enabled and disabled. Whatever the
// order: a popup starts only when nothing hooked is busy, DOS is free (or
// waits in its idle call) and no critical error is open; the foreground gets
// its registers back from every interrupt, its memory stays as it was, it
// reads every key it was typed and never a hot key; at the end the busy
// flags are 0 and unhooking puts every vector back.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/interrupt_frame.h"
#include "platform/sim/foreground.h"
#include "resident/hooks.h"
#include "resident/kernel_data.h"
#include "resident/manager/hook_table.h"
#include "resident/manager/popups.h"
#include "resident/scheduler.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t Byte() { return at < size ? data[at++] : 0; }
};

constexpr uint16_t ForegroundSegment = 0x3000;
constexpr uint16_t ForegroundStackRoom = 0x0400;  // below FFFEh: its stack
int PopupsRun = 0;

uint8_t ByteAt(FarPointer p) { return PeekByte(p.Segment, p.Offset); }

void CheckedPopup(InterruptFrame&) {
    ++PopupsRun;
    if (Kernel.BusyFlags != Busy::Popup) fuzz::Fail("a popup while a hooked service is busy");
    if (ByteAt(Kernel.InDosAddress) > 1) fuzz::Fail("a popup inside a DOS call");
    if (ByteAt(Kernel.CriticalErrorAddress) != 0) fuzz::Fail("a popup inside a critical error");
    // What a popup does: the BIOS's keyboard and DOS's clock.
    Registers r{};
    r.AX = 0x0100;
    CallInterrupt(0x16, r);
    r = Registers{};
    r.AX = 0x2C00;
    CallInterrupt(0x21, r);
}

uint32_t Sum(sim::SimPc& pc) {
    uint32_t sum = 0;
    const uint8_t* memory = pc.Memory();
    for (uint32_t i = 0; i < 0x10000u - ForegroundStackRoom; ++i)
        sum = sum * 31 + memory[ForegroundSegment * 16u + i];
    return sum;
}

bool SameRegisters(const Registers& a, const Registers& b) {
    return a.AX == b.AX && a.BX == b.BX && a.CX == b.CX && a.DX == b.DX && a.SI == b.SI &&
           a.DI == b.DI && a.BP == b.BP && a.DS == b.DS && a.ES == b.ES;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    const uint8_t order[][3] = {{0x05, 1, 0}, {0x08, 2, 1}, {0x09, 3, 2},  {0x13, 5, 3},
                                {0x16, 7, 4}, {0x25, 9, 5}, {0x26, 10, 6}, {0x28, 11, 7}};
    for (const auto& o : order) fuzz::AllowedVectors().insert(o[0]);
    auto pc = fuzz::StartMachine();
    PopupsRun = 0;
    std::vector<FarPointer> vectors;
    for (int v = 0; v < 256; ++v) vectors.push_back(pc->Vector(static_cast<uint8_t>(v)));
    fuzz::RunProgram([&] {
        InitialiseKernel();
        for (const auto& o : order)
            if (!HookVector(o[1], o[0], KernelHandler(o[2]))) fuzz::Fail("a hook refused");
        const FarPointer stack{0xFFF0, sim::ProgramSegment};
        if (!DefinePopup(MainMenuHotKey, HandlerAddress(CheckedPopup), stack) ||
            !DefinePopup(AnswerHotKey, HandlerAddress(CheckedPopup), stack))
            fuzz::Fail("a popup refused");
        EnablePopups();
        bool enabled = true;

        sim::ForegroundProgram fg(*pc, ForegroundSegment);
        const uint32_t memory = Sum(*pc);
        // Keys as pressed: when, and the BIOS's code for it.
        std::vector<std::pair<uint64_t, uint16_t>> typed;
        std::vector<uint16_t> read;
        int hotKeys = 0;
        // One keyboard: a key is pressed 50 ms after the one before at the
        // earliest.
        uint64_t lastPress = 0;
        auto pressTime = [&](uint64_t wanted) {
            lastPress = std::max(wanted, lastPress + 50000);
            return lastPress;
        };
        fg.Run([&](sim::ForegroundProgram& p) {
            auto readKeys = [&] {
                for (int n = 0; n < 20; ++n) {
                    p.Regs().AX = 0x0100;
                    p.Int(0x16);
                    if (p.Regs().Flags & ZeroFlag) break;
                    p.Regs().AX = 0x0000;
                    p.Int(0x16);
                    read.push_back(p.Regs().AX);
                }
            };
            while (in.at < in.size) {
                const uint8_t op = in.Byte(), arg = in.Byte();
                const Registers before = p.Regs();
                switch (op % 10) {
                    case 0:
                        p.Compute(1000u + arg * 2000u);
                        if (!SameRegisters(before, p.Regs()))
                            fuzz::Fail("an interrupt changed the foreground's registers");
                        break;
                    case 1:  // a key, or a hot key (with Shift now and then: not one);
                             // no more keys than the BIOS's buffer holds
                        if (typed.size() >= 12) break;
                        if (arg & 0x80) {
                            const bool main = arg & 1;
                            const uint8_t shift = (arg & 0x06) == 0x06 ? 0x06 : 0x04;
                            const uint64_t at = pressTime(pc->NowMicros() + (arg & 0x38) * 1000u);
                            pc->PressKeyAt(at, main ? 0x0D : 0x01, main ? 0x32 : 0x1E, shift);
                            if (shift == 0x04)
                                ++hotKeys;
                            else
                                typed.emplace_back(at, main ? 0x320D : 0x1E01);
                        } else {
                            const uint8_t letter = arg % 9;  // a s d f g h j k l
                            const uint8_t ascii = "asdfghjkl"[letter];
                            const uint64_t at = pressTime(pc->NowMicros() + (arg & 0x70) * 1000u);
                            pc->PressKeyAt(at, ascii, static_cast<uint8_t>(0x1E + letter));
                            typed.emplace_back(at,
                                               static_cast<uint16_t>((0x1E + letter) << 8 | ascii));
                        }
                        break;
                    case 2: readKeys(); break;
                    case 3:  // the BIOS's disk, its video, print screen
                        p.Regs().AX = 0x0800;
                        p.Int(arg & 1 ? 0x13 : 0x10);
                        if (arg & 2) p.Int(0x05);
                        break;
                    case 4:  // DOS: the time, the keyboard status, a version
                        p.Regs().AX = arg & 1 ? 0x2C00 : arg & 2 ? 0x0B00 : 0x3000;
                        p.Int(0x21);
                        break;
                    case 5:  // DOS's idle call, as its console input makes it
                        p.Int(0x28);
                        break;
                    case 6:  // DOS busy, or a critical error open, for a while
                    {
                        const FarPointer flag =
                            arg & 1 ? Kernel.CriticalErrorAddress : Kernel.InDosAddress;
                        const uint8_t kept = ByteAt(flag);
                        PokeByte(flag.Segment, flag.Offset, static_cast<uint8_t>(1 + (arg >> 6)));
                        p.Compute(1000u + (arg & 0x3E) * 5000u);
                        if (arg & 0x80) p.Int(0x28);
                        PokeByte(flag.Segment, flag.Offset, kept);
                        break;
                    }
                    case 7:
                        if (enabled)
                            DisablePopups();
                        else
                            EnablePopups();
                        enabled = !enabled;
                        break;
                    case 8:  // an absolute disk read or write
                        p.Regs().AX = 0x0002;
                        p.Int(arg & 1 ? 0x26 : 0x25);
                        break;
                    default: p.Compute(100); break;
                }
            }
            // Time for every request to run or lapse; then the keys left.
            p.Compute(3000000);
            readKeys();
        });
        if (Kernel.BusyFlags != 0) fuzz::Fail("a busy flag left set");
        if (Sum(*pc) != memory) fuzz::Fail("the foreground's memory changed");
        std::stable_sort(typed.begin(), typed.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<uint16_t> expected;
        for (const auto& key : typed) expected.push_back(key.second);
        if (read != expected) {
            std::fprintf(stderr, "typed %zu keys, read %zu:", typed.size(), read.size());
            for (uint16_t k : read) std::fprintf(stderr, " %04X", k);
            std::fprintf(stderr, "\n");
            fuzz::Fail("the foreground did not read the keys it was typed");
        }
        if (PopupsRun > hotKeys) fuzz::Fail("more popups than hot keys");
        UnhookAll();
        for (int v = 0; v < 256; ++v)
            if (!(pc->Vector(static_cast<uint8_t>(v)) == vectors[v])) {
                std::fprintf(stderr, "vector %02Xh\n", v);
                fuzz::Fail("a vector not put back");
            }
    });
    return 0;
}
