// The resident course as a whole: TALVORIN goes resident with the swap
// store the input picks (EMS, XMS or disk), and a foreign program runs in
// the foreground: it computes, calls the BIOS and DOS, changes its screen,
// and the user presses the hot keys (while it computes or waits in DOS's
// idle call); between them the store fails (EMS mappings, XMS moves, a full
// disk, from a count the input picks) or its image is spoiled, and inside a
// popup the user presses Ctrl-Break, opens a file on an empty floppy drive,
// hooks a vector or makes the store fail for the way out. Each hot key ends
// as the store's state says: the popup runs with the real terminal (its
// main menu reached over a text screen), or it is refused with one beep, or
// the machine stops with the fatal message on the message row. Whatever the
// order, nothing hangs, and after every popup and refusal the foreground
// finds its registers, memory, vector table, PSP, DTA, BREAK state and
// screen as they were; a refused disk exchange leaves no second swap file.
#include <cstring>
#include <filesystem>
#include <vector>

#include "modem/sim_modem.h"
#include "platform/runtime.h"
#include "platform/sim/foreground.h"
#include "resident/hooks.h"
#include "resident/kernel_data.h"
#include "startup/main.h"
#include "startup/program_globals.h"
#include "tests/fuzz/foreground_screen.h"
#include "tests/fuzz/popup_user.h"

namespace {

namespace fs = std::filesystem;

constexpr uint16_t ForegroundSegment = 0x3000;
// The memory watched: from the swap image's start to just below the
// foreground's stack, which interrupts write below.
constexpr uint32_t WatchedTo = ForegroundSegment * 16u + 0xFE00;
constexpr uint8_t Ctrl = 0x04;
constexpr char FatalText[] = "Fatal error swapping between file and memory.";

enum class Store { Ems, Xms, Disk };
enum class Outcome { Popup, Refused, Halt };

bool InPopup() { return (Kernel.BusyFlags & Busy::Popup) != 0; }

// What a store fault does to an exchange of the image: how many of the
// store's operations (EMS page mappings, XMS moves, bytes written to the
// disk) one direction takes, and what is left of the count after it.
struct StoreModel {
    Store Kind;
    uint32_t Bytes;  // the swap image

    int64_t Needed() const {
        if (Kind == Store::Ems) return (Bytes + 16383) / 16384;
        if (Kind == Store::Xms) return 2;
        return Bytes;
    }
    // The count as the machine holds it (-1: no fault).
    int64_t Left(sim::SimPc& pc) const {
        if (Kind == Store::Ems) return pc.Faults().EmsMapsLeft;
        if (Kind == Store::Xms) return pc.Faults().XmsMovesLeft;
        return pc.Faults().DiskBytesLeft;
    }
    void SetLeft(sim::SimPc& pc, int64_t n) const {
        if (Kind == Store::Ems) pc.Faults().EmsMapsLeft = static_cast<int>(n);
        if (Kind == Store::Xms) pc.Faults().XmsMovesLeft = static_cast<int>(n);
        if (Kind == Store::Disk) pc.Faults().DiskBytesLeft = n;
    }
    // Coming in with `left` operations to go: the first operation failing
    // leaves the foreground's memory as it was (refused); a later one leaves
    // it overwritten, and the put-back fails too (the count stays spent).
    // A disk's short write of the foreground is refused whatever its length.
    Outcome In(int64_t left) const {
        if (left < 0 || left >= Needed()) return Outcome::Popup;
        if (left == 0 || Kind == Store::Disk) return Outcome::Refused;
        return Outcome::Halt;
    }
    // Going out, any failure stops the machine.
    Outcome Out(int64_t left) const {
        return left < 0 || left >= Needed() ? Outcome::Popup : Outcome::Halt;
    }
    int64_t After(int64_t left) const { return left < 0 ? left : left - Needed(); }
};

// A spoiled image (changed in the store, or the swap file cut short): the
// exchange comes in, finds it, and puts the foreground's memory back.
Outcome InSpoiled(const StoreModel& m, int64_t left) {
    const Outcome in = m.In(left);
    if (in != Outcome::Popup) return in;
    if (m.Kind == Store::Disk) return Outcome::Refused;  // the put-back only reads
    const int64_t back = m.Kind == Store::Ems ? m.Needed() : 1;
    const int64_t rest = m.After(left);
    return rest < 0 || rest >= back ? Outcome::Refused : Outcome::Halt;
}

// Changes a byte of the image in the store, as a program that wrote into
// another's expanded or extended memory, or a disk tool, would (with the
// store's faults held off meanwhile).
void SpoilStoredImage(sim::SimPc& pc, Store kind, const fs::path& dir) {
    const sim::InjectedFaults faults = pc.Faults();
    pc.Faults() = {};
    const uint32_t at = Kernel.Store.SwapByteCount / 2 & ~1u;
    if (kind == Store::Ems) {
        Registers r{};
        r.AX = 0x4400;
        r.BX = static_cast<uint16_t>(at / 16384);
        r.DX = Kernel.Store.StoreHandle;
        CallInterrupt(0x67, r);
        pc.Memory()[Kernel.Store.FrameSegment * 16u + at % 16384] ^= 0x55;
    } else if (kind == Store::Xms) {
        // Through a word of conventional memory (the foreground's PSP's
        // last), which gets its bytes back.
        constexpr uint32_t Word = ForegroundSegment * 16u + 0xFE;
        uint8_t* memory = pc.Memory();
        const uint8_t kept[2] = {memory[Word], memory[Word + 1]};
        auto move = [&](bool out) {
            const uint32_t conventional = uint32_t{ForegroundSegment} << 16 | 0xFE;
            XmsMoveRecord record =
                out ? XmsMoveRecord{2, Kernel.Store.StoreHandle, at, 0, conventional}
                    : XmsMoveRecord{2, 0, conventional, Kernel.Store.StoreHandle, at};
            const FarPointer p = ProgramAddress(&record);
            Registers r{};
            r.AX = 0x0B00;
            r.DS = p.Segment;
            r.SI = p.Offset;
            CallFar(Kernel.Store.XmsEntry, r);
        };
        move(true);
        memory[Word] ^= 0x55;
        move(false);
        memory[Word] = kept[0];
        memory[Word + 1] = kept[1];
    } else {
        std::FILE* f = std::fopen((dir / "TALVO1.$$$").c_str(), "r+b");
        if (f) {
            std::fseek(f, at, SEEK_SET);
            const int c = std::fgetc(f);
            std::fseek(f, at, SEEK_SET);
            std::fputc(c ^ 0x55, f);
            std::fclose(f);
        }
    }
    pc.Faults() = faults;
}

void RemoveSwapFiles(const fs::path& dir) {
    fs::remove(dir / "TALVO1.$$$");
    fs::remove(dir / "TALVO2.$$$");
}

// The message row as the kernel finds it: the bottom row on an EGA, MCGA
// or VGA (at least the 25th), else the 25th.
int MessageRow(sim::SimPc& pc) {
    const sim::VideoAdapter a = pc.Config().Adapter;
    if (a == sim::VideoAdapter::Mono || a == sim::VideoAdapter::Cga) return 25;
    const int row = pc.Read8(0x484) + 1;
    return row < 25 ? 25 : row;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    for (int v = 0; v < 256; ++v) fuzz::AllowedVectors().insert(static_cast<uint8_t>(v));
    const uint8_t machine = in.Byte();
    static const char* const tails[] = {" /TSR", " /X", " /D"};
    const Store kind = static_cast<Store>(machine % 3);
    sim::MachineConfig config;
    config.Adapter = fuzz::AdapterFrom(static_cast<uint8_t>(machine / 3));
    config.MousePresent = machine & 0x80;
    config.EmptyDriveA = true;
    const fs::path dir = fuzz::DiskFolder();
    RemoveSwapFiles(dir);
    {
        std::FILE* f = std::fopen((dir / "TALVORIN.DAT").c_str(), "wb");
        const uint8_t settings[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 'T', '1', 4, 0, 0};
        std::fwrite(settings, 1, sizeof settings, f);
        std::fclose(f);
    }
    auto pc = fuzz::StartMachine(config);
    modem::SimModem modem(*pc, 0);
    pc->Attach(0, &modem);
    fuzz::PopupUser user{*pc, modem};
    uint64_t popupEnd = 0;
    pc->OnKeyPoll = [&] {
        if (!InPopup()) return;
        if (popupEnd == 0) popupEnd = pc->NowMicros() + 120000000;
        if (pc->NowMicros() > popupEnd) {
            fuzz::DumpScreen(*pc);
            fuzz::Fail("the popup did not end");
        }
        user.Act();
    };
    pc->OnKeyWait = [&] {
        if (!InPopup() || !user.Act(true)) {
            fuzz::DumpScreen(*pc);
            fuzz::Fail("a key waited for that nobody types");
        }
    };

    pc->SetCommandLine(tails[static_cast<int>(kind)]);
    ResetProgramGlobals();
    fuzz::RunProgram([] { ProgramMain(); });
    if (!pc->EndedResident()) fuzz::Fail("the program did not go resident");
    const FarPointer start = pc->SwapImageStart();
    const uint32_t imageStart = start.Segment * 16u + start.Offset;
    const StoreModel model{kind, Kernel.Store.SwapByteCount};
    bool spoiled = false, deleted = false;
    bool halted = false, haltAllowed = false;

    uint8_t* memory = pc->Memory();
    for (uint32_t a = imageStart; a < WatchedTo; ++a)
        memory[a] = static_cast<uint8_t>(a * 7 + (a >> 8));
    sim::ForegroundProgram fg(*pc, ForegroundSegment);
    const bool ended = !fuzz::RunProgram([&] {
        fg.Run([&](sim::ForegroundProgram& p) {
            auto dos = [&](uint16_t ax, uint16_t bx = 0, uint16_t dx = 0) {
                p.Regs().AX = ax;
                p.Regs().BX = bx;
                p.Regs().DX = dx;
                p.Int(0x21);
            };
            dos(0x5000, ForegroundSegment);
            dos(0x1A00, 0, 0x0080);
            dos(0x3301, 0, 1);
            p.Regs() =
                Registers{0x1234, 0x5678, 0x9ABC, 0xDEF0, 0x1357, 0x2468, 0x3579, ForegroundSegment,
                          0x4000, 0x0A93};
            while (in.Left()) {
                const uint8_t op = in.Byte(), arg = in.Byte();
                switch (op % 8) {
                    case 0: {
                        const Registers before = p.Regs();
                        p.Compute(1000u + arg * 1000u);
                        if (std::memcmp(&before, &p.Regs(), sizeof before) != 0)
                            fuzz::Fail("an interrupt changed the foreground's registers");
                        break;
                    }
                    case 1: {  // the BIOS and DOS, with registers of their own
                        const Registers kept = p.Regs();
                        static const std::pair<uint8_t, uint16_t> calls[] = {
                            {0x10, 0x0F00}, {0x16, 0x0100}, {0x21, 0x2C00},
                            {0x21, 0x3000}, {0x28, 0},      {0x13, 0x0800}};
                        const auto& c = calls[arg % 6];
                        p.Regs().AX = c.second;
                        p.Int(c.first);
                        p.Regs() = kept;
                        break;
                    }
                    case 2: fuzz::SetForegroundScreen(in, *pc); break;
                    case 3: {  // the store fails from a count on
                        const int64_t n = model.Needed();
                        const int64_t counts[] = {0, 1, n - 1, n, n + 1, 2 * n - 1, 2 * n, 3 * n};
                        model.SetLeft(*pc, std::max<int64_t>(0, counts[arg % 8]));
                        break;
                    }
                    case 4: pc->Faults() = {}; break;
                    case 5:  // the image spoiled, or the swap file gone or cut
                        if (kind == Store::Disk && (arg & 3) == 1) {
                            fs::remove(dir / "TALVO1.$$$");
                            deleted = true;
                        } else if (kind == Store::Disk && (arg & 3) == 2) {
                            if (!fs::exists(dir / "TALVO1.$$$")) break;
                            fs::resize_file(dir / "TALVO1.$$$", Kernel.Store.SwapByteCount / 2);
                            spoiled = true;
                        } else if (!spoiled) {  // (a second change could undo the first)
                            SpoilStoredImage(*pc, kind, dir);
                            spoiled = true;
                        }
                        break;
                    default: {  // a hot key, and what the user does in the popup
                        const bool main = arg & 1;
                        const uint8_t action = static_cast<uint8_t>((arg >> 1) % 5);
                        const fuzz::ScreenSnapshot screen = fuzz::ScreenSnapshot::Take(*pc);
                        const std::vector<uint8_t> watched(memory + imageStart, memory + WatchedTo);
                        const std::vector<uint8_t> vectors(memory, memory + 1024);
                        const Registers regs = p.Regs();
                        const uint16_t sp = p.StackPointer();
                        const int bells = pc->ConsoleBells();
                        const int64_t left = model.Left(*pc);
                        const Outcome expected = deleted   ? Outcome::Refused
                                                 : spoiled ? InSpoiled(model, left)
                                                           : model.In(left);
                        int64_t outLeft = model.After(left);
                        uint16_t errorCode = 0;
                        user.Start();
                        popupEnd = 0;
                        user.AtMenu = [&] {
                            switch (action) {
                                case 1: pc->PressCtrlBreak(); break;
                                case 2: {
                                    uint16_t handle = 0;
                                    if (!DosOpenRead("A:\\NOTES.TXT", handle)) errorCode = IoResult;
                                    break;
                                }
                                case 3: SetVector(0x60, FarPointer{0x1234, 0x5678}); break;
                                case 4:
                                    outLeft = arg >> 4 & 1 ? 0 : model.Needed() - 1;
                                    model.SetLeft(*pc, outLeft);
                                    break;
                                default: break;
                            }
                        };
                        const int breaks = pc->CtrlBreaksDelivered();
                        const uint8_t mode = pc->VideoMode();
                        // Ctrl-M or Ctrl-A.
                        pc->PressKeyAt(pc->NowMicros() + 20000, main ? 0x0D : 0x01,
                                       main ? 0x32 : 0x1E, Ctrl);
                        try {
                            if (arg & 0x40) {
                                // The foreground waits for console input inside
                                // DOS, which calls its idle interrupt: the popup
                                // comes from there.
                                const FarPointer inDos = Kernel.InDosAddress;
                                PokeByte(inDos.Segment, inDos.Offset, 1);
                                for (int n = 0; n < 100; ++n) {
                                    p.Int(0x28);
                                    p.Compute(10000);
                                }
                                PokeByte(inDos.Segment, inDos.Offset, 0);
                            } else {
                                p.Compute(1000000);
                            }
                        } catch (const sim::ProgramEnded&) {
                            halted = true;
                            haltAllowed =
                                expected == Outcome::Halt ||
                                (expected == Outcome::Popup && model.Out(outLeft) == Outcome::Halt);
                            throw;
                        }
                        if (expected == Outcome::Popup && model.Out(outLeft) == Outcome::Halt)
                            fuzz::Fail("the way out failed and the machine went on");
                        if (expected == Outcome::Halt) fuzz::Fail("a failed exchange went on");
                        const bool text = fuzz::TextMode(mode);
                        const bool refused = pc->ConsoleBells() != bells;
                        if (refused != (expected == Outcome::Refused)) {
                            std::fprintf(stderr, "store %d, count %lld, spoiled %d, deleted %d\n",
                                         static_cast<int>(kind), static_cast<long long>(left),
                                         spoiled, deleted);
                            fuzz::Fail(refused ? "a popup refused" : "no beep for a refused popup");
                        }
                        if (pc->ConsoleBells() > bells + 1) fuzz::Fail("more than one beep");
                        if (!refused && text && !user.Menu) {
                            fuzz::DumpScreen(*pc);
                            fuzz::Fail("no main menu in a popup over a text screen");
                        }
                        if ((refused || !text) && user.Menu)
                            fuzz::Fail("a menu where none belongs");
                        if (action == 2 && user.Menu && errorCode != 152)
                            fuzz::Fail("a critical error in a popup not failed with 152");
                        if (pc->CtrlBreaksDelivered() != breaks)
                            fuzz::Fail("a Ctrl-Break let through");
                        if (std::memcmp(&regs, &p.Regs(), sizeof regs) != 0 ||
                            p.StackPointer() != sp)
                            fuzz::Fail("the foreground's registers changed by a popup");
                        if (!std::equal(watched.begin(), watched.end(), memory + imageStart))
                            fuzz::Fail("the foreground's memory changed by a popup");
                        if (!std::equal(vectors.begin(), vectors.end(), memory))
                            fuzz::Fail("the foreground's vector table changed by a popup");
                        const bool narrow = pc->Read8(0x44A) < 80;
                        fuzz::ExpectScreenBack(screen, fuzz::ScreenSnapshot::Take(*pc),
                                               config.Adapter, user.Menu && narrow);
                        if (Kernel.BusyFlags != 0 || Kernel.InMemory != 0)
                            fuzz::Fail("the kernel left busy or the image in");
                        if (kind == Store::Disk && fs::exists(dir / "TALVO2.$$$"))
                            fuzz::Fail("a second swap file left");
                        const Registers kept = p.Regs();
                        dos(0x6200);
                        const uint16_t psp = p.Regs().BX;
                        dos(0x2F00);
                        const FarPointer dta{p.Regs().BX, p.Regs().ES};
                        dos(0x3300);
                        const uint8_t breakState = LowByte(p.Regs().DX);
                        p.Regs() = kept;
                        if (psp != ForegroundSegment ||
                            !(dta == FarPointer{0x0080, ForegroundSegment}) || breakState != 1)
                            fuzz::Fail("the foreground's PSP, DTA or BREAK state not put back");
                        break;
                    }
                }
            }
        });
    });
    if (ended) {
        if (!halted || !pc->Halted()) fuzz::Fail("the program ended");
        if (!haltAllowed) fuzz::Fail("the machine stopped where the store did not fail");
        // The fatal message on the message row of a text screen.
        if (fuzz::TextMode(pc->VideoMode()) &&
            pc->RowText(MessageRow(*pc)).find(FatalText) == std::string::npos) {
            fuzz::DumpScreen(*pc);
            fuzz::Fail("the machine stopped without the fatal message");
        }
    }
    RemoveSwapFiles(dir);
    return 0;
}
