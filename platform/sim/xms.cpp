// The extended memory driver: XMS 3.0, found through int 2Fh AX=4300h and
// 4310h and far-called at its entry. Blocks are host storage; moves copy
// real simulated bytes to and from conventional memory.
#include <algorithm>
#include <cstring>

#include "platform/sim/sim_internal.h"

namespace sim {

namespace {
constexpr uint16_t DriverEntry = 0x0060;  // in the ROM segment
constexpr uint8_t Installed = 0x80;
constexpr uint16_t Version = 0x0300;
constexpr uint16_t Revision = 0x0301;
constexpr uint16_t MaxHandles = 128;

// Error codes in BL.
constexpr uint8_t NotImplemented = 0x80;
constexpr uint8_t NoMemory = 0xA0;
constexpr uint8_t NoHandles = 0xA1;
constexpr uint8_t BadHandle = 0xA2;
constexpr uint8_t BadSourceHandle = 0xA3;
constexpr uint8_t BadSourceOffset = 0xA4;
constexpr uint8_t BadDestHandle = 0xA5;
constexpr uint8_t BadDestOffset = 0xA6;
constexpr uint8_t BadLength = 0xA7;
constexpr uint8_t BlockLocked = 0xAB;

// The move record at DS:SI.
struct MoveRecord {
    uint32_t Length;
    uint16_t SourceHandle;
    uint32_t SourceOffset;
    uint16_t DestHandle;
    uint32_t DestOffset;
};
constexpr uint16_t MoveRecordSize = 16;

// Conventional memory reaches up to the end of the high memory area.
constexpr uint32_t ConventionalEnd = 0x10FFF0;

void Fail(Registers& r, uint8_t code) {
    r.AX = 0;
    r.BX = MakeWord(HighByte(r.BX), code);
}
void Succeed(Registers& r) { r.AX = 1; }
}  // namespace

void Machine::InstallXms() {
    XmsPresent = Config.XmsKb > 0;
    RomServices[DriverEntry] = &Machine::XmsDriver;
    // The entry begins as a driver's does: a short jump over its hook area.
    Mem[RomSegment * 16u + DriverEntry] = 0xEB;
    Mem[RomSegment * 16u + DriverEntry + 1] = 0x03;
}

void Machine::XmsMultiplex(Registers& r) {
    if (!XmsPresent) return;  // not installed: the call comes back unchanged
    switch (LowByte(r.AX)) {
        case 0x00: r.AX = MakeWord(HighByte(r.AX), Installed); return;
        case 0x10:
            r.ES = RomSegment;
            r.BX = DriverEntry;
            return;
        default: return;
    }
}

void Machine::XmsDriver(Registers& r) {
    if (!XmsPresent) throw ProgramEnded{-1, "far call into an XMS driver that is not installed"};
    MemoryPool& pool = XmsPool();
    auto largest = [&] {
        return Config.XmsLargestKb ? std::min(pool.FreeKb, Config.XmsLargestKb) : pool.FreeKb;
    };
    auto block = [&](uint16_t handle) -> XmsBlock* {
        auto it = XmsBlocks.find(handle);
        return it == XmsBlocks.end() ? nullptr : &it->second;
    };
    switch (HighByte(r.AX)) {
        case 0x00:  // version
            r.AX = Version;
            r.BX = Revision;
            r.DX = 0;  // no high memory area
            return;
        case 0x08:  // free memory: largest block and total, in KiB
            r.AX = static_cast<uint16_t>(std::min<uint32_t>(largest(), 0xFFFF));
            r.DX = static_cast<uint16_t>(std::min<uint32_t>(pool.FreeKb, 0xFFFF));
            r.BX = MakeWord(HighByte(r.BX), pool.FreeKb ? 0 : NoMemory);
            return;
        case 0x09: {  // allocate DX KiB
            if (r.DX > largest() || !Survives(Faults.XmsAllocationsLeft)) return Fail(r, NoMemory);
            uint16_t h = 1;
            while (h <= MaxHandles && XmsBlocks.count(h)) ++h;
            if (h > MaxHandles) return Fail(r, NoHandles);
            XmsBlocks[h].Bytes.assign(r.DX * 1024u, 0);
            pool.FreeKb -= r.DX;
            r.DX = h;
            return Succeed(r);
        }
        case 0x0A: {  // free handle DX
            XmsBlock* b = block(r.DX);
            if (!b) return Fail(r, BadHandle);
            if (b->Locks) return Fail(r, BlockLocked);
            pool.FreeKb += static_cast<uint32_t>(b->Bytes.size() / 1024);
            XmsBlocks.erase(r.DX);
            return Succeed(r);
        }
        case 0x0B: {  // move by the record at DS:SI
            uint8_t raw[MoveRecordSize];
            for (uint16_t i = 0; i < MoveRecordSize; ++i)
                raw[i] = *Resolve(r.DS, static_cast<uint16_t>(r.SI + i));
            MoveRecord m{};
            std::memcpy(&m.Length, raw + 0, 4);
            std::memcpy(&m.SourceHandle, raw + 4, 2);
            std::memcpy(&m.SourceOffset, raw + 6, 4);
            std::memcpy(&m.DestHandle, raw + 10, 2);
            std::memcpy(&m.DestOffset, raw + 12, 4);
            if (!Survives(Faults.XmsMovesLeft)) return Fail(r, BadLength);
            // Odd lengths are taken, as DOSBox's driver takes them.
            struct End {
                XmsBlock* Block;
                uint32_t Offset;
            };
            auto check = [&](uint16_t handle, uint32_t offset, uint8_t badHandle, uint8_t badOffset,
                             End& end) -> uint8_t {
                if (handle == 0) {
                    const uint32_t linear = (offset >> 16) * 16u + (offset & 0xFFFF);
                    if (linear > ConventionalEnd) return badOffset;
                    if (linear + m.Length > ConventionalEnd) return BadLength;
                    end = {nullptr, offset};
                    return 0;
                }
                XmsBlock* b = block(handle);
                if (!b) return badHandle;
                if (offset > b->Bytes.size()) return badOffset;
                if (uint64_t(offset) + m.Length > b->Bytes.size()) return BadLength;
                end = {b, offset};
                return 0;
            };
            End from{}, to{};
            if (const uint8_t e =
                    check(m.SourceHandle, m.SourceOffset, BadSourceHandle, BadSourceOffset, from))
                return Fail(r, e);
            if (const uint8_t e =
                    check(m.DestHandle, m.DestOffset, BadDestHandle, BadDestOffset, to))
                return Fail(r, e);
            // A conventional address is segment:offset; past 64 KiB the
            // segment moves on, as a linear copy would.
            auto conventional = [&](uint32_t farPointer, uint32_t i) {
                const uint32_t off = (farPointer & 0xFFFF) + i;
                const auto seg = static_cast<uint16_t>((farPointer >> 16) + (off >> 16) * 0x1000);
                return Resolve(seg, static_cast<uint16_t>(off));
            };
            std::vector<uint8_t> bytes(m.Length);
            for (uint32_t i = 0; i < m.Length; ++i)
                bytes[i] =
                    from.Block ? from.Block->Bytes[from.Offset + i] : *conventional(from.Offset, i);
            for (uint32_t i = 0; i < m.Length; ++i) {
                if (to.Block)
                    to.Block->Bytes[to.Offset + i] = bytes[i];
                else
                    *conventional(to.Offset, i) = bytes[i];
            }
            return Succeed(r);
        }
        default: return Fail(r, NotImplemented);
    }
}

}  // namespace sim
