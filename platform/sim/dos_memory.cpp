// The simulated DOS's memory: a chain of memory control blocks in simulated
// memory as DOS lays it out, the allocation functions, keep-resident, the
// current PSP and the extended error of the last failed call.
#include "platform/sim/sim_internal.h"

namespace sim {

namespace {
// A memory control block, one paragraph just below the block it describes.
constexpr uint16_t McbType = 0;   // 'M', or 'Z' for the last block
constexpr uint16_t McbOwner = 1;  // PSP segment of the owner; 0 free
constexpr uint16_t McbSize = 3;   // paragraphs, not counting the MCB
constexpr uint16_t McbName = 8;   // owner's program name (DOS 4 and later)
constexpr uint8_t TypeMiddle = 'M';
constexpr uint8_t TypeLast = 'Z';
constexpr uint16_t FreeOwner = 0;

constexpr uint16_t ErrArenaTrashed = 7;
constexpr uint16_t ErrNoMemory = 8;
constexpr uint16_t ErrBadBlock = 9;

// The arena ends where video memory begins.
constexpr uint16_t ArenaEnd = 0xA000;
// DOS's keep-resident never keeps less than the PSP.
constexpr uint16_t MinResidentParagraphs = 6;

// The environment: one block below the program's, as DOS gives it.
constexpr uint16_t EnvironmentMcb = ProgramSegment - 0x10;
constexpr uint16_t EnvironmentParagraphs = 0x0E;
constexpr uint16_t PspEnvironment = 0x2C;
constexpr uint16_t PspTopOfMemory = 0x02;
constexpr char EnvironmentText[] = "COMSPEC=C:\\COMMAND.COM\0PATH=C:\\\0";

uint32_t McbAt(uint16_t mcb, uint16_t field) { return mcb * 16u + field; }

// Reading the chain.
struct ArenaView {
    const Machine& m;

    uint8_t Type(uint16_t mcb) const { return m.Peek8(McbAt(mcb, McbType)); }
    uint16_t Owner(uint16_t mcb) const { return m.Peek16(McbAt(mcb, McbOwner)); }
    uint16_t Size(uint16_t mcb) const { return m.Peek16(McbAt(mcb, McbSize)); }
    uint16_t Next(uint16_t mcb) const { return static_cast<uint16_t>(mcb + Size(mcb) + 1); }
    bool Valid(uint16_t mcb) const { return Type(mcb) == TypeMiddle || Type(mcb) == TypeLast; }

    // The MCB of the block at segment, if the chain holds one there.
    bool Find(uint16_t segment, uint16_t& found) const {
        for (uint16_t mcb = m.FirstMcb;; mcb = Next(mcb)) {
            if (!Valid(mcb)) return false;
            if (mcb + 1 == segment) {
                found = mcb;
                return true;
            }
            if (Type(mcb) == TypeLast || mcb + 1 > segment) return false;
        }
    }
};

// Changing it.
struct Arena : ArenaView {
    Machine& w;
    explicit Arena(Machine& machine) : ArenaView{machine}, w(machine) {}

    void Write(uint16_t mcb, uint8_t type, uint16_t owner, uint16_t size) {
        w.Poke8(McbAt(mcb, McbType), type);
        w.Poke16(McbAt(mcb, McbOwner), owner);
        w.Poke16(McbAt(mcb, McbSize), size);
        for (uint16_t i = 5; i < 16; ++i) w.Poke8(McbAt(mcb, i), 0);
    }
    void SetOwner(uint16_t mcb, uint16_t owner) { w.Poke16(McbAt(mcb, McbOwner), owner); }
    void SetSize(uint16_t mcb, uint16_t size) { w.Poke16(McbAt(mcb, McbSize), size); }
    void SetType(uint16_t mcb, uint8_t type) { w.Poke8(McbAt(mcb, McbType), type); }

    // Joins the free blocks that follow a block into it, as DOS does
    // before it allocates or grows one.
    bool JoinFollowing(uint16_t mcb) {
        while (Type(mcb) == TypeMiddle) {
            const uint16_t next = Next(mcb);
            if (!Valid(next)) return false;
            if (Owner(next) != FreeOwner) break;
            SetSize(mcb, static_cast<uint16_t>(Size(mcb) + Size(next) + 1));
            SetType(mcb, Type(next));
        }
        return true;
    }

    // Cuts a block to size paragraphs; the rest becomes a free block.
    void Split(uint16_t mcb, uint16_t size) {
        const uint16_t have = Size(mcb);
        if (size >= have) return;
        const auto rest = static_cast<uint16_t>(mcb + size + 1);
        Write(rest, Type(mcb), FreeOwner, static_cast<uint16_t>(have - size - 1));
        SetType(mcb, TypeMiddle);
        SetSize(mcb, size);
    }
};

void Allocate(Machine& m, Registers& r) {
    Arena a(m);
    uint16_t largest = 0;
    for (uint16_t mcb = m.FirstMcb;; mcb = a.Next(mcb)) {
        if (!a.Valid(mcb)) return m.DosError(r, ErrArenaTrashed);
        if (a.Owner(mcb) == FreeOwner) {
            if (!a.JoinFollowing(mcb)) return m.DosError(r, ErrArenaTrashed);
            if (a.Size(mcb) >= r.BX) {
                a.Split(mcb, r.BX);
                a.SetOwner(mcb, m.CurrentPsp);
                r.AX = static_cast<uint16_t>(mcb + 1);
                return m.DosOk(r);
            }
            largest = std::max(largest, a.Size(mcb));
        }
        if (a.Type(mcb) == TypeLast) break;
    }
    m.DosError(r, ErrNoMemory);
    r.BX = largest;
}

void Free(Machine& m, Registers& r) {
    Arena a(m);
    uint16_t mcb = 0;
    if (!a.Find(r.ES, mcb)) return m.DosError(r, ErrBadBlock);
    a.SetOwner(mcb, FreeOwner);
    m.DosOk(r);
}

// Resizes the block at segment; on failure the error and, for lack of
// memory, the most the block can have, which it then has (as in DOS).
bool Resize(Machine& m, Registers& r, uint16_t segment, uint16_t paragraphs) {
    Arena a(m);
    uint16_t mcb = 0;
    if (!a.Find(segment, mcb)) {
        m.DosError(r, ErrBadBlock);
        return false;
    }
    if (!a.JoinFollowing(mcb)) {
        m.DosError(r, ErrArenaTrashed);
        return false;
    }
    if (paragraphs > a.Size(mcb)) {
        const uint16_t most = a.Size(mcb);
        m.DosError(r, ErrNoMemory);
        r.BX = most;
        return false;
    }
    a.Split(mcb, paragraphs);
    return true;
}

void ResizeBlock(Machine& m, Registers& r) {
    if (Resize(m, r, r.ES, r.BX)) m.DosOk(r);
}

void KeepResident(Machine& m, Registers& r) {
    const uint8_t code = LowByte(r.AX);
    const uint16_t keep = std::max(r.DX, MinResidentParagraphs);
    if (!Resize(m, r, m.CurrentPsp, keep))
        throw ProgramEnded{-1, "keep resident: the PSP's block cannot be resized"};
    m.EndedResident = true;
    m.Exit = code;
    throw ProgramEnded{code, ""};
}

void SetPsp(Machine& m, Registers& r) { m.CurrentPsp = r.BX; }

void GetPsp(Machine& m, Registers& r) { r.BX = m.CurrentPsp; }

// int 21h AH=59h: class, suggested action and locus of the last error.
void ExtendedError(Machine& m, Registers& r) {
    struct Info {
        uint16_t Code;
        uint8_t Class, Action, Locus;
    };
    // Class: 1 out of resource, 3 authorization, 4 internal, 5 hardware,
    // 7 application, 8 not found, 11 media, 13 unknown. Action: 3 ask the
    // user again, 4 abort after cleaning up, 5 abort at once, 7 retry after
    // the user has acted. Locus: 1 unknown, 2 block device, 5 memory.
    static constexpr Info Table[] = {
        {1, 7, 4, 1},  {2, 8, 3, 2},   {3, 8, 3, 2},   {4, 1, 4, 1},   {5, 3, 3, 2},
        {6, 7, 4, 1},  {7, 4, 5, 5},   {8, 1, 4, 5},   {9, 7, 4, 5},   {12, 7, 4, 1},
        {18, 8, 3, 2}, {19, 11, 7, 2}, {25, 11, 4, 2}, {83, 13, 4, 1},
    };
    Info info{m.LastError, 13, 4, 1};
    if (m.LastError == 0) info = Info{0, 0, 0, 0};
    for (const Info& i : Table)
        if (i.Code == m.LastError) info = i;
    r.AX = info.Code;
    r.BX = MakeWord(info.Class, info.Action);
    r.CX = MakeWord(info.Locus, LowByte(r.CX));
}

}  // namespace

void AddDosMemoryFunctions(DosFunctionTable& t) {
    t[0x31] = KeepResident;
    t[0x48] = Allocate;
    t[0x49] = Free;
    t[0x4A] = ResizeBlock;
    t[0x50] = SetPsp;
    t[0x51] = GetPsp;
    t[0x59] = ExtendedError;
    t[0x62] = GetPsp;
}

void Machine::InitArena() {
    // The environment block, then the program's block, which owns all the
    // memory up to A000h, as DOS starts a .COM program.
    Arena a(*this);
    FirstMcb = EnvironmentMcb;
    a.Write(EnvironmentMcb, TypeMiddle, ProgramSegment, EnvironmentParagraphs);
    const auto env = static_cast<uint16_t>(EnvironmentMcb + 1);
    for (size_t i = 0; i < sizeof EnvironmentText; ++i)
        Poke8(env * 16u + static_cast<uint32_t>(i), static_cast<uint8_t>(EnvironmentText[i]));
    const uint16_t programMcb = ProgramSegment - 1;
    a.Write(programMcb, TypeLast, ProgramSegment, static_cast<uint16_t>(ArenaEnd - ProgramSegment));
    const char name[8] = {'T', 'A', 'L', 'V', 'O', 'R', 'I', 'N'};
    for (uint16_t i = 0; i < 8; ++i)
        Poke8(McbAt(programMcb, static_cast<uint16_t>(McbName + i)), static_cast<uint8_t>(name[i]));
    Poke16(ProgramSegment * 16u + PspEnvironment, env);
    Poke16(ProgramSegment * 16u + PspTopOfMemory, ArenaEnd);
    CurrentPsp = ProgramSegment;
}

uint16_t Machine::LargestFreeParagraphs() const {
    // Counts runs of free blocks as DOS would join them, without joining.
    const ArenaView a{*this};
    uint16_t largest = 0;
    uint32_t run = 0;
    bool inRun = false;
    for (uint16_t mcb = FirstMcb;; mcb = a.Next(mcb)) {
        if (!a.Valid(mcb)) break;
        if (a.Owner(mcb) == FreeOwner) {
            run = inRun ? run + 1 + a.Size(mcb) : a.Size(mcb);
            inRun = true;
            largest = static_cast<uint16_t>(std::max<uint32_t>(largest, run));
        } else {
            inRun = false;
        }
        if (a.Type(mcb) == TypeLast) break;
    }
    return largest;
}

void Machine::FreeBlocksOf(uint16_t psp) {
    Arena a(*this);
    for (uint16_t mcb = FirstMcb;; mcb = a.Next(mcb)) {
        if (!a.Valid(mcb)) return;
        if (a.Owner(mcb) == psp) a.SetOwner(mcb, FreeOwner);
        if (a.Type(mcb) == TypeLast) return;
    }
}

}  // namespace sim

bool sim::SimPc::EndedResident() const { return SimAccess::Of(*this).EndedResident; }
uint16_t sim::SimPc::LargestFreeParagraphs() const {
    return SimAccess::Of(*this).LargestFreeParagraphs();
}
uint16_t sim::SimPc::CurrentPsp() const { return SimAccess::Of(*this).CurrentPsp; }
