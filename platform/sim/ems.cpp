// The expanded memory manager: a LIM EMS 4.0 driver on int 67h with its
// page frame of four 16 KiB physical pages in simulated memory, and its
// character device "EMMXXXX0". A mapped page's bytes are in the frame while
// it is mapped and go back to the handle when another page takes its place.
#include <algorithm>
#include <cstring>

#include "platform/sim/sim_internal.h"

namespace sim {

namespace {
// The driver's device header sits at offset 0 of the int 67h vector's
// segment, its name at offset 0Ah: the classic test for the driver.
constexpr uint16_t DeviceHeader = 0x0000;
constexpr uint16_t DeviceNameOffset = 0x000A;
constexpr char DeviceName[8] = {'E', 'M', 'M', 'X', 'X', 'X', 'X', '0'};
constexpr uint16_t DeviceAttributes = 0xC000;  // character device, IOCTL
constexpr uint16_t Int67Entry = 0x0040;
constexpr uint16_t IretEntry = 0xFF53;

constexpr uint32_t PageBytes = 16384;
constexpr uint32_t PageKb = 16;
constexpr int PhysicalPages = 4;
constexpr uint16_t MaxHandles = 255;
constexpr uint16_t Unmap = 0xFFFF;

// LIM status codes in AH.
constexpr uint8_t Ok = 0x00;
constexpr uint8_t BadHandle = 0x83;
constexpr uint8_t BadFunction = 0x84;
constexpr uint8_t NoHandles = 0x85;
constexpr uint8_t MapContextError = 0x86;  // deallocating a handle whose map is saved
constexpr uint8_t MoreThanTotal = 0x87;
constexpr uint8_t MoreThanFree = 0x88;
constexpr uint8_t ZeroPages = 0x89;
constexpr uint8_t LogicalOutOfRange = 0x8A;
constexpr uint8_t PhysicalOutOfRange = 0x8B;
constexpr uint8_t MapAlreadySaved = 0x8D;
constexpr uint8_t NoSavedMap = 0x8E;
constexpr uint8_t Version40 = 0x40;

void Status(Registers& r, uint8_t code) { r.AX = MakeWord(code, LowByte(r.AX)); }
}  // namespace

MemoryPool& Machine::EmsPool() { return EmsPoolStorage; }
MemoryPool& Machine::XmsPool() {
    return Config.SharedEmsXmsPool && Config.EmsKb && Config.XmsKb ? EmsPoolStorage
                                                                   : XmsPoolStorage;
}

void Machine::InstallEms() {
    const uint32_t shared = std::max(Config.EmsKb, Config.XmsKb);
    const bool sharing = Config.SharedEmsXmsPool && Config.EmsKb && Config.XmsKb;
    EmsPoolStorage.TotalKb = EmsPoolStorage.FreeKb = sharing ? shared : Config.EmsKb;
    XmsPoolStorage.TotalKb = XmsPoolStorage.FreeKb = sharing ? 0 : Config.XmsKb;

    EmsPresent = Config.EmsKb >= PageKb;
    if (!EmsPresent) {
        SetVectorAt(0x67, {IretEntry, RomSegment});
        return;
    }
    const uint32_t header = RomSegment * 16u + DeviceHeader;
    const uint8_t bytes[10] = {0xFF,
                               0xFF,
                               0xFF,
                               0xFF,
                               LowByte(DeviceAttributes),
                               HighByte(DeviceAttributes),
                               LowByte(IretEntry),
                               HighByte(IretEntry),
                               LowByte(IretEntry),
                               HighByte(IretEntry)};
    std::memcpy(&Mem[header], bytes, sizeof bytes);
    std::memcpy(&Mem[RomSegment * 16u + DeviceNameOffset], DeviceName, sizeof DeviceName);
    RomServices[Int67Entry] = &Machine::Int67;
    // Code, not a bare IRET, as a presence test expects.
    Mem[RomSegment * 16u + Int67Entry] = 0xFB;  // STI
    Mem[RomSegment * 16u + Int67Entry + 1] = 0xCF;
    SetVectorAt(0x67, {Int67Entry, RomSegment});
    EmsHandles[0] = {};  // the operating system's handle, always open
}

bool Machine::IsEmsDeviceName(const std::string& dosName) const {
    return EmsPresent && dosName == std::string(DeviceName, sizeof DeviceName);
}

void Machine::EmsFlushFrame() {
    for (int p = 0; p < PhysicalPages; ++p) {
        const EmsHandleData::Mapping& map = EmsMap[static_cast<size_t>(p)];
        if (map.Handle < 0) continue;
        uint8_t* page = &EmsHandles[static_cast<uint16_t>(map.Handle)].Bytes[map.Page * PageBytes];
        for (uint32_t i = 0; i < PageBytes; ++i)
            page[i] = *Resolve(Config.EmsFrameSegment, static_cast<uint16_t>(p * PageBytes + i));
    }
}

void Machine::EmsMapPage(int physical, EmsHandleData::Mapping mapping) {
    EmsFlushFrame();
    EmsMap[static_cast<size_t>(physical)] = mapping;
    if (mapping.Handle < 0) return;  // the frame keeps what was there
    const uint8_t* page =
        &EmsHandles[static_cast<uint16_t>(mapping.Handle)].Bytes[mapping.Page * PageBytes];
    for (uint32_t i = 0; i < PageBytes; ++i)
        *Resolve(Config.EmsFrameSegment, static_cast<uint16_t>(physical * PageBytes + i)) = page[i];
}

void Machine::Int67(Registers& r) {
    const uint8_t ah = HighByte(r.AX), al = LowByte(r.AX);
    auto handle = [&]() -> EmsHandleData* {
        auto it = EmsHandles.find(r.DX);
        return it == EmsHandles.end() ? nullptr : &it->second;
    };
    auto pagesOf = [](const EmsHandleData& h) {
        return static_cast<uint16_t>(h.Bytes.size() / PageBytes);
    };
    switch (ah) {
        case 0x40:  // status
            return Status(r, Ok);
        case 0x41:  // page frame segment
            r.BX = Config.EmsFrameSegment;
            return Status(r, Ok);
        case 0x42:  // unallocated and total pages
            r.BX = static_cast<uint16_t>(EmsPool().FreeKb / PageKb);
            r.DX = static_cast<uint16_t>(EmsPool().TotalKb / PageKb);
            return Status(r, Ok);
        case 0x43: {  // allocate BX pages, handle in DX
            if (r.BX == 0) return Status(r, ZeroPages);
            if (r.BX > EmsPool().TotalKb / PageKb) return Status(r, MoreThanTotal);
            if (r.BX > EmsPool().FreeKb / PageKb || !Survives(Faults.EmsAllocationsLeft))
                return Status(r, MoreThanFree);
            uint16_t h = 1;
            while (h < MaxHandles && EmsHandles.count(h)) ++h;
            if (h >= MaxHandles) return Status(r, NoHandles);
            EmsHandles[h].Bytes.assign(r.BX * PageBytes, 0);
            EmsPool().FreeKb -= r.BX * PageKb;
            r.DX = h;
            return Status(r, Ok);
        }
        case 0x44: {  // map logical page BX of handle DX to physical page AL
            EmsHandleData* h = handle();
            if (!h) return Status(r, BadHandle);
            if (al >= PhysicalPages) return Status(r, PhysicalOutOfRange);
            if (r.BX == Unmap) {
                EmsMapPage(al, {});
                return Status(r, Ok);
            }
            if (r.BX >= pagesOf(*h) || !Survives(Faults.EmsMapsLeft))
                return Status(r, LogicalOutOfRange);
            EmsMapPage(al, {r.DX, r.BX});
            return Status(r, Ok);
        }
        case 0x45: {  // deallocate handle DX
            EmsHandleData* h = handle();
            if (!h) return Status(r, BadHandle);
            if (h->MapSaved) return Status(r, MapContextError);
            EmsFlushFrame();
            for (auto& map : EmsMap)
                if (map.Handle == r.DX) map = {};
            EmsPool().FreeKb += pagesOf(*h) * PageKb;
            if (r.DX == 0)
                h->Bytes.clear();  // the system handle stays open with no pages
            else
                EmsHandles.erase(r.DX);
            return Status(r, Ok);
        }
        case 0x46:  // version
            r.AX = MakeWord(Ok, Version40);
            return;
        case 0x47: {  // save the page map in handle DX
            EmsHandleData* h = handle();
            if (!h) return Status(r, BadHandle);
            if (h->MapSaved) return Status(r, MapAlreadySaved);
            h->SavedMap = EmsMap;
            h->MapSaved = true;
            return Status(r, Ok);
        }
        case 0x48: {  // restore the page map saved in handle DX
            EmsHandleData* h = handle();
            if (!h) return Status(r, BadHandle);
            if (!h->MapSaved) return Status(r, NoSavedMap);
            const auto saved = h->SavedMap;
            h->MapSaved = false;
            for (int p = 0; p < PhysicalPages; ++p) {
                EmsHandleData::Mapping map = saved[static_cast<size_t>(p)];
                // A page of a handle freed since then stays unmapped.
                if (map.Handle >= 0 && !EmsHandles.count(static_cast<uint16_t>(map.Handle)))
                    map = {};
                EmsMapPage(p, map);
            }
            return Status(r, Ok);
        }
        case 0x4B:  // open handles
            r.BX = static_cast<uint16_t>(EmsHandles.size());
            return Status(r, Ok);
        case 0x4C: {  // pages of handle DX
            EmsHandleData* h = handle();
            if (!h) return Status(r, BadHandle);
            r.BX = pagesOf(*h);
            return Status(r, Ok);
        }
        default: return Status(r, BadFunction);
    }
}

}  // namespace sim
