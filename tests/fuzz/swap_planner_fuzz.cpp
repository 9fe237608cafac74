// The swap planner with DOS, the expanded memory manager, the XMS driver and
// the disk answering whatever the input says. Its answers must follow from
// theirs: EMS is chosen only from a local, ready EMS device whose free pages
// hold the image; XMS only when its largest block holds two images; never
// both; a store that holds the image and is allowed is not passed over; the
// free space is the product DOS gave (capped at 2 GiB); a swap path is taken
// only when DOS let the file be made and the drive holds what it must.
#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/runtime.h"
#include "popup/video_state.h"
#include "resident/kernel_data.h"
#include "resident/manager/hook_table.h"
#include "resident/manager/manager.h"
#include "swap/swap_planning.h"
#include "swap/xms_driver.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    uint16_t Word() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
};

// What the services answer to one question to the planner: drawn from the
// input, the same for every call of the question.
struct World {
    bool FrameOk, EmsStatusOk, Opened, Ioctl0Fails, Ioctl7Fails, IoctlAFails;
    uint16_t FreePages, DeviceInfo, Ready, Remote, XmsLargestKb;
    uint8_t DiskShape;
    uint16_t FreeAx, FreeBx, FreeCx;
    uint8_t Create;  // 40h and up made; 20h to 3Fh refused with code 5; else an error

    explicit World(Input& in) {
        FrameOk = in.Byte() >= 0x10;
        EmsStatusOk = in.Byte() >= 0x10;
        FreePages = in.Byte() % 64;
        Opened = in.Byte() >= 0x20;
        DeviceInfo = in.Word();
        Ready = in.Byte();
        Remote = in.Word();
        const uint8_t fails = in.Byte();
        Ioctl0Fails = (fails & 0x07) == 0x07;
        Ioctl7Fails = (fails & 0x38) == 0x38;
        IoctlAFails = (fails & 0xC0) == 0xC0;
        XmsLargestKb = in.Word() % 512;
        DiskShape = in.Byte();
        // Sectors a cluster, free clusters, bytes a sector: any, or the
        // sizes disks have; FFFFh sectors: no such drive.
        FreeAx = DiskShape < 0x08   ? 0xFFFF
                 : DiskShape & 0x80 ? in.Word()
                                    : static_cast<uint16_t>(1u << (DiskShape & 7));
        FreeBx = in.Word();
        FreeCx = DiskShape & 0x40 ? in.Word() : static_cast<uint16_t>(512u << (DiskShape >> 3 & 3));
        Create = in.Byte();
    }
    bool EmsLocal() const {
        if (!Opened || Ioctl0Fails || !(DeviceInfo & 0x0080)) return false;
        if (Ioctl7Fails || (Ready & 0xFF) == 0) return false;
        return IoctlAFails || !(Remote & 0x8000);
    }
    uint64_t FreeBytes() const { return FreeAx == 0xFFFF ? 0 : uint64_t{FreeAx} * FreeBx * FreeCx; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    for (uint8_t v : {0x05, 0x08, 0x09, 0x13, 0x16, 0x25, 0x26, 0x28})
        fuzz::AllowedVectors().insert(v);
    auto pc = fuzz::StartMachine();
    fuzz::RunProgram([&] {
        DetectXmsDriver();
        InitialiseManager();
        InitialiseKernel();
        InstallManager();
        if (!XmsPresent()) fuzz::Fail("no XMS driver on the simulated PC");
        World world(in);
        std::string createdName;
        // Everything below: the input's answers.
        fuzz::Answer() = [&](uint8_t number, Registers& r) {
            const World& w = world;
            const uint8_t ah = HighByte(r.AX), al = LowByte(r.AX);
            auto carry = [&](bool set) {
                r.Flags = static_cast<uint16_t>(set ? r.Flags | CarryFlag : r.Flags & ~CarryFlag);
            };
            if (number == 0x67 && ah == 0x41) {
                r.AX = w.FrameOk ? 0 : 0x8000;
                r.BX = w.FrameOk ? 0xE000 : 0xD000;  // an error's BX means nothing
                return true;
            }
            if (number == 0x67 && ah == 0x42) {
                r.AX = w.EmsStatusOk ? 0 : 0x8000;
                r.BX = w.FreePages;
                r.DX = 64;
                return true;
            }
            if (number == 0 && ah == 0x08) {
                r.AX = w.XmsLargestKb;
                r.DX = r.AX;
                r.BX = r.AX == 0 ? 0x00A0 : 0;
                return true;
            }
            if (number != 0x21) return false;
            if (ah == 0x3D) {
                carry(!w.Opened);
                r.AX = w.Opened ? 5 : 2;
                return true;
            }
            if (ah == 0x44 && (al == 0x00 || al == 0x07 || al == 0x0A)) {
                const bool fails = al == 0x00   ? w.Ioctl0Fails
                                   : al == 0x07 ? w.Ioctl7Fails
                                                : w.IoctlAFails;
                carry(fails);
                if (fails)
                    r.AX = 1;
                else if (al == 0x00)
                    r.DX = w.DeviceInfo;
                else if (al == 0x07)
                    r.AX = static_cast<uint16_t>(0x4400 | (w.Ready & 0xFF));
                else
                    r.DX = w.Remote;
                return true;
            }
            if (ah == 0x3E) {
                carry(false);
                return true;
            }
            if (ah == 0x36) {
                r.AX = w.FreeAx;
                r.BX = w.FreeBx;
                r.CX = w.FreeCx;
                r.DX = w.FreeBx;
                return true;
            }
            if (ah == 0x3C) {
                // The name, a byte at a time: it may be in memory lent by
                // the host, which only the far copy reaches.
                createdName.clear();
                for (uint16_t o = r.DX; createdName.size() < 300; ++o) {
                    char c = 0;
                    FarCopy(ProgramAddress(&c), FarPointer{o, r.DS}, 1);
                    if (c == 0) break;
                    createdName += c;
                }
                carry(w.Create < 0x40);
                r.AX = w.Create >= 0x40 ? 6 : w.Create >= 0x20 ? 5 : 3;
                return true;
            }
            return false;
        };

        while (in.at < in.size) {
            const uint8_t op = in.Byte();
            SwapPlanner = {(op & 1) != 0, (op & 2) != 0, (op & 4) != 0};
            const uint16_t paragraphs =
                static_cast<uint16_t>(std::max<uint16_t>(UsedParagraphs(), in.Word() % 0x1000));
            const int32_t bytes = SwapImageBytes(paragraphs);
            if (bytes <= 0) fuzz::Fail("a swap image of no bytes");
            const int32_t pages = (bytes + 16383) / 16384;
            const int32_t xmsNeed = (2 * bytes + 1023) / 1024;
            world = World(in);
            const World& w = world;
            if ((op & 0x18) == 0) {
                const bool emsHolds = SwapPlanner.EmsAllowed && w.EmsLocal() && w.FrameOk &&
                                      w.EmsStatusOk && w.FreePages >= pages;
                const bool xmsHolds = SwapPlanner.XmsAllowed && w.XmsLargestKb >= xmsNeed;
                const bool ems = EmsSufficient(paragraphs), xms = XmsSufficient(paragraphs);
                if (ems != (emsHolds && (SwapPlanner.PreferEms || !xmsHolds)) ||
                    xms != (xmsHolds && (!SwapPlanner.PreferEms || !emsHolds))) {
                    std::fprintf(stderr,
                                 "EMS holds %d, XMS holds %d, prefer EMS %d: EMS %d XMS %d\n",
                                 emsHolds, xmsHolds, SwapPlanner.PreferEms, ems, xms);
                    fuzz::Fail("the store chosen is not the one that holds the image");
                }
            } else if ((op & 0x18) == 0x08) {
                const auto drive = static_cast<uint8_t>(in.Byte() % 27);
                const int32_t free = DiskFreeBytes(drive);
                const int32_t expected =
                    w.FreeAx == 0xFFFF
                        ? -1
                        : static_cast<int32_t>(std::min<uint64_t>(w.FreeBytes(), 0x7FFFFFFF));
                if (free != expected) {
                    std::fprintf(stderr, "%u x %u x %u gave %d\n", w.FreeAx, w.FreeBx, w.FreeCx,
                                 free);
                    fuzz::Fail("the free space is not what DOS said");
                }
            } else {
                PathText path, name;
                const uint8_t pathLength = in.Byte() % 80, nameLength = in.Byte() % 80;
                for (uint8_t i = 0; i < pathLength; ++i)
                    path.Append(static_cast<char>(in.Byte() % 94 + 33));
                for (uint8_t i = 0; i < nameLength; ++i)
                    name.Append(static_cast<char>(in.Byte() % 94 + 33));
                const bool single = (op & 0x20) != 0;
                createdName = "(not asked)";
                const bool taken = CheckSwapPath(path, name, bytes, single);
                std::string whole(path.Chars, path.Length);
                whole.append(name.Chars, name.Length);
                if (createdName != whole) fuzz::Fail("DOS was asked for another file");
                const bool made = w.Create >= 0x20;  // or there already, refused with code 5
                const bool room = std::min<uint64_t>(w.FreeBytes(), 0x7FFFFFFF) >=
                                  uint64_t(single ? 1 : 2) * uint64_t(bytes);
                if (taken != (made && room)) fuzz::Fail("the swap path's answer is not DOS's");
            }
        }
        fuzz::Answer() = nullptr;
    });
    return 0;
}
