// The resident course on the simulated PC: TALVORIN /TSR goes resident with
// its banner and swap store, a foreign program runs in the foreground, a hot
// key pops the terminal up over it and X takes it back; the foreground finds
// its registers, stack, PSP, DTA, BREAK state, vector table and memory as
// they were. Critical errors and Ctrl-Break inside a popup, the disk store's
// missing swap file, and the end of the program inside a popup.
#include <cstring>
#include <map>
#include <memory>

#include "fixture.h"
#include "modem/exchange.h"
#include "modem/practice_line.h"
#include "modem/sim_modem.h"
#include "platform/runtime.h"
#include "platform/sim/foreground.h"
#include "resident/hooks.h"
#include "resident/kernel_data.h"
#include "startup/main.h"
#include "startup/options.h"
#include "startup/program_globals.h"
#include "stored_image.h"

namespace {

constexpr uint16_t ForegroundSegment = 0x3000;
constexpr uint8_t MScan = 0x32, XScan = 0x2D, Ctrl = 0x04;
// The memory that the tests watch: from the program's memory-block header
// to just below the foreground's stack, which interrupts write below.
constexpr uint32_t WatchedFrom = sim::ProgramSegment * 16u - 16;
constexpr uint32_t WatchedTo = ForegroundSegment * 16u + 0xFE00;

uint8_t Pattern(uint32_t linear) { return static_cast<uint8_t>(linear * 7 + (linear >> 8)); }

// A machine with the practice line's modem on COM1 and a foreground program.
struct Rig {
    explicit Rig(const sim::MachineConfig& config) : pc(config) {}
    sim::SimPc pc;
    modem::SimModem modem{pc, 0};
    modem::SimPcClock clock{pc};
    modem::Exchange exchange{clock};
    sim::ForegroundProgram fg{pc, ForegroundSegment};
};

class ResidentCourse : public ::testing::Test {
   protected:
    // A machine with the fixture's config (change it first).
    void Boot() {
        rig = std::make_unique<Rig>(config);
        ASSERT_TRUE(rig->modem.Join(rig->exchange, "555-0001"));
        modem::practice::AddPracticeLine(rig->exchange);
        rig->pc.Attach(0, &rig->modem);
        test::WriteFile(dir / "TALVORIN.DAT", test::SettingsBytes(true));
        rig->pc.OnKeyPoll = [this] { Poll(); };
        rig->pc.OnKeyWait = [this] { Poll(); };
    }
    sim::SimPc& Pc() { return rig->pc; }

    // Starts TALVORIN with a command tail; its exit code.
    int Start(const std::string& tail) {
        vectorsAtStart.assign(Pc().Memory(), Pc().Memory() + 1024);
        Pc().SetCommandLine(tail);
        Pc().MakeCurrent();
        ResetProgramGlobals();
        return test::RunToEnd([] { ProgramMain(); });
    }
    // Goes resident, and notes where the swapped image starts.
    void GoResident(const std::string& tail = " /TSR") {
        ASSERT_EQ(Start(tail), 0);
        ASSERT_TRUE(Pc().EndedResident());
        const FarPointer start = SwapImageStartAddress();
        imageStart = start.Segment * 16u + start.Offset;
    }

    static bool InPopup() { return (Kernel.BusyFlags & Busy::Popup) != 0; }

    // The program loaded into a block of `paragraphs` (its end in the PSP),
    // and all memory after it taken by another block.
    void TakeMemoryBeyond(uint16_t paragraphs) {
        Pc().MakeCurrent();
        Registers r{};
        r.AX = 0x4A00;
        r.ES = sim::ProgramSegment;
        r.BX = paragraphs;
        CallInterrupt(0x21, r);
        ASSERT_FALSE(r.Flags & CarryFlag);
        PokeWord(sim::ProgramSegment, 2, static_cast<uint16_t>(sim::ProgramSegment + paragraphs));
        r = Registers{};
        r.AX = 0x4800;
        r.BX = 0xFFFF;
        CallInterrupt(0x21, r);
        r.AX = 0x4800;
        CallInterrupt(0x21, r);
        ASSERT_FALSE(r.Flags & CarryFlag);
    }

    // The user in a popup: once the main menu shows, whatever the test
    // wants done there, then X.
    void Poll() {
        if (!InPopup() || leaving || !test::Shows(Pc(), "MAIN MENU")) return;
        ++menusSeen;
        leaving = true;
        if (inPopup) inPopup();
        Pc().TypeKey('x', XScan);
    }

    // The foreground fills the memory above the resident kernel and runs:
    // its own PSP, DTA and BREAK on, then it computes while the user
    // presses the hot key, `popups` times.
    void RunForeground(uint8_t scan, int popups = 1) {
        uint8_t* memory = Pc().Memory();
        for (uint32_t a = imageStart; a < WatchedTo; ++a) memory[a] = Pattern(a);
        before.clear();
        for (uint32_t a = WatchedFrom; a < WatchedFrom + 16; ++a) before[a] = memory[a];
        for (uint32_t a = imageStart; a < WatchedTo; ++a) before[a] = memory[a];
        vectorsBefore.assign(memory, memory + 1024);
        rig->fg.Run([&](sim::ForegroundProgram& p) {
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
            regsBefore = p.Regs();
            spBefore = p.StackPointer();
            for (int i = 0; i < popups; ++i) {
                leaving = false;
                Pc().PressKeyAt(Pc().NowMicros() + 100000, 0x0D, scan, Ctrl);
                p.Compute(1000000);
            }
            regsAfter = p.Regs();
            spAfter = p.StackPointer();
            dos(0x6200);
            pspAfter = p.Regs().BX;
            dos(0x2F00);
            dtaAfter = FarPointer{p.Regs().BX, p.Regs().ES};
            dos(0x3300);
            breakAfter = LowByte(p.Regs().DX);
        });
    }

    // After an unload the vector table is the one from before the program
    // started, and the program's memory block is free.
    void ExpectForegroundIntact(bool unloaded = false) {
        EXPECT_EQ(std::memcmp(&regsBefore, &regsAfter, sizeof regsBefore), 0)
            << "registers and flags as they were";
        EXPECT_EQ(spAfter, spBefore);
        EXPECT_EQ(pspAfter, ForegroundSegment);
        EXPECT_TRUE(dtaAfter == (FarPointer{0x0080, ForegroundSegment}));
        EXPECT_EQ(breakAfter, 1);
        const std::vector<uint8_t>& vectors = unloaded ? vectorsAtStart : vectorsBefore;
        EXPECT_TRUE(std::equal(vectors.begin(), vectors.end(), Pc().Memory()))
            << "the foreground's vector table";
        int wrong = 0;
        uint32_t first = 0;
        for (const auto& [a, v] : before)
            if (!(unloaded && a < WatchedFrom + 16) && Pc().Memory()[a] != v && wrong++ == 0)
                first = a;
        EXPECT_EQ(wrong, 0) << "bytes changed, the first at " << std::hex << first;
        EXPECT_EQ(Kernel.BusyFlags, 0);
        EXPECT_EQ(Kernel.InMemory, 0);
    }

    std::filesystem::path dir = test::FreshFolder();
    sim::MachineConfig config = test::Config(dir);
    std::unique_ptr<Rig> rig;
    uint32_t imageStart = 0;
    std::function<void()> inPopup;
    bool leaving = false;
    int menusSeen = 0;
    std::map<uint32_t, uint8_t> before;
    std::vector<uint8_t> vectorsBefore, vectorsAtStart;
    Registers regsBefore{}, regsAfter{};
    uint16_t spBefore = 0, spAfter = 0, pspAfter = 0;
    FarPointer dtaAfter{};
    uint8_t breakAfter = 0;
};

TEST_F(ResidentCourse, APopupOverAForegroundProgramLeavesItAsItWas) {
    Boot();
    GoResident();
    EXPECT_TRUE(test::Shows(Pc(), "Using EMS memory for swap."));
    // The first popup hooks a vector through DOS and writes another
    // directly; the second finds both as the first left them.
    std::vector<FarPointer> seenInSecond;
    int popup = 0;
    inPopup = [&] {
        if (++popup == 1) {
            SetVector(0x60, FarPointer{0x1234, 0x5678});
            WriteVector(0x61, FarPointer{0x9ABC, 0xDEF0});
        } else {
            seenInSecond = {ReadVector(0x60), ReadVector(0x61)};
        }
    };
    RunForeground(MScan, 2);
    EXPECT_EQ(menusSeen, 2);
    ExpectForegroundIntact();
    ASSERT_EQ(seenInSecond.size(), 2u);
    EXPECT_TRUE(seenInSecond[0] == (FarPointer{0x1234, 0x5678}));
    EXPECT_TRUE(seenInSecond[1] == (FarPointer{0x9ABC, 0xDEF0}));
}

TEST_F(ResidentCourse, ACriticalErrorInsideAPopupFailsTheCallWithoutAPrompt) {
    config.EmptyDriveA = true;
    config.CriticalErrorAnswer = 0;  // DOS's own prompt, answered "abort": never reached
    Boot();
    GoResident();
    bool opened = true;
    uint16_t result = 0;
    inPopup = [&] {
        uint16_t handle = 0;
        opened = DosOpenRead("A:\\NOTES.TXT", handle);
        result = IoResult;
    };
    RunForeground(MScan);
    EXPECT_EQ(menusSeen, 1);
    EXPECT_FALSE(opened);
    EXPECT_EQ(result, 152) << "150 + 2, drive not ready";
    EXPECT_EQ(Pc().CriticalErrorCount(), 1);
    ExpectForegroundIntact();
}

// Ctrl-Break and Ctrl-C inside a popup have no effect. A break never
// reaches DOS (with BREAK on in the foreground, one that did would end it
// at its next DOS call); a Ctrl-C that DOS takes from the keyboard buffer
// at a character call meets the kernel's int 23h, where DOS's own would end
// the program whose PSP is current: the resident one.
TEST_F(ResidentCourse, CtrlBreakAndCtrlCDuringAPopupHaveNoEffect) {
    struct Case {
        const char* What;
        void (*Press)(sim::SimPc&);
        int ReachingInt23;
    };
    const Case cases[] = {
        {"Ctrl-Break", [](sim::SimPc& pc) { pc.PressCtrlBreak(); }, 0},
        {"Ctrl-C, then a character call",
         [](sim::SimPc&) {
             Registers r{};
             r.AX = 0x0500;  // the key into the BIOS buffer, as typed
             r.CX = 0x2E03;
             CallInterrupt(0x16, r);
             r = Registers{};
             r.AX = 0x0B00;
             CallInterrupt(0x21, r);
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        dir = test::FreshFolder();
        config = test::Config(dir);
        menusSeen = 0;
        Boot();
        GoResident();
        inPopup = [&] { c.Press(Pc()); };
        EXPECT_EQ(test::RunToEnd([&] { RunForeground(MScan); }), -2) << "nothing ended";
        EXPECT_EQ(menusSeen, 1);
        EXPECT_EQ(Pc().CtrlBreaksDelivered(), c.ReachingInt23);
        ExpectForegroundIntact();
    }
}

// Inside a popup DOS serves the resident program: BREAK is off and int 23h
// is the kernel's, whatever the foreground had; the program's memory block
// ends DOS's chain, so an allocation finds no memory rather than a broken
// chain in the swapped region; and a call that succeeds comes back with
// carry clear whatever carry it was made with (the compiled code's carry is
// anything), one that fails with carry set and its error.
TEST_F(ResidentCourse, InsideAPopupDosServesTheResidentProgram) {
    Boot();
    GoResident();
    struct DosCase {
        const char* What;
        uint16_t Ax, Bx;
        const char* Name;  // at DS:DX, if any
        uint16_t CarryIn;
        bool CarryOut;
        uint16_t Error;  // AX after a failed call
    };
    const DosCase cases[] = {
        {"version, which reports nothing in carry", 0x3000, 0, nullptr, CarryFlag, false, 0},
        {"get the DTA", 0x2F00, 0, nullptr, CarryFlag, false, 0},
        {"attributes of the settings file", 0x4300, 0, "C:\\TALVORIN.DAT", CarryFlag, false, 0},
        {"attributes of a missing file", 0x4300, 0, "C:\\NONE.DAT", 0, true, 2},
        {"all the memory there is", 0x4800, 0xFFFF, nullptr, 0, true, 8},
    };
    std::vector<Registers> results;
    uint8_t breakInPopup = 0xFF;
    FarPointer ctrlCInPopup{};
    inPopup = [&] {
        for (const DosCase& c : cases) {
            Registers r{};
            r.AX = c.Ax;
            r.BX = c.Bx;
            if (c.Name) {
                const FarPointer name = ProgramAddress(c.Name);
                r.DS = name.Segment;
                r.DX = name.Offset;
            }
            r.Flags = static_cast<uint16_t>(0x0202 | c.CarryIn);
            CallInterrupt(0x21, r);
            results.push_back(r);
        }
        Registers r{};
        r.AX = 0x3300;
        CallInterrupt(0x21, r);
        breakInPopup = LowByte(r.DX);
        ctrlCInPopup = ReadVector(0x23);
    };
    RunForeground(MScan);
    EXPECT_EQ(menusSeen, 1);
    ASSERT_EQ(results.size(), std::size(cases));
    for (size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(cases[i].What);
        EXPECT_EQ((results[i].Flags & CarryFlag) != 0, cases[i].CarryOut);
        if (cases[i].CarryOut) EXPECT_EQ(results[i].AX, cases[i].Error);
        EXPECT_EQ(results[i].Flags & 0x0200, 0x0200) << "the other flags as the caller had them";
    }
    EXPECT_EQ(breakInPopup, 0) << "BREAK off while the popup runs";
    EXPECT_TRUE(ctrlCInPopup == HandlerAddress(ImmediateReturn)) << "int 23h the kernel's";
    ExpectForegroundIntact();
}

// A mouse driver whose state needs more room than going resident reserves
// is left alone: the kernel makes no int 33h call around the popup and the
// popup none inside it.
TEST_F(ResidentCourse, AMouseWhoseStateNeedsMoreThanTheBufferIsLeftAlone) {
    config.MouseStateSize = 1200;
    Boot();
    sim::SimPc& pc = Pc();
    int mouseCalls = 0;
    const FarPointer driver = pc.Vector(0x33);
    const FarPointer counting = pc.AddHostRoutine([&pc, &mouseCalls, driver](Registers& regs) {
        ++mouseCalls;
        pc.MakeCurrent();
        CallHandler(driver, 0x33, regs);
    });
    pc.MakeCurrent();
    WriteVector(0x33, counting);
    GoResident();
    const int atInstall = mouseCalls;
    EXPECT_GT(atInstall, 0) << "the driver was asked for its state's size";
    RunForeground(MScan);
    EXPECT_EQ(menusSeen, 1);
    EXPECT_EQ(mouseCalls, atInstall) << "no int 33h call from the popup";
    ExpectForegroundIntact();
}

// The popup's last transfer runs under the kernel's critical-error handler,
// not the foreground's: a disk store that turns write-protected during the
// popup stops the machine with the fatal message, and the foreground's own
// handler is never asked.
TEST_F(ResidentCourse, ACriticalErrorInThePopupsLastTransferMeetsTheKernelsHandler) {
    Boot();
    GoResident(" /D");
    int foregroundAsked = 0;
    const FarPointer own = Pc().AddHostRoutine([&foregroundAsked](Registers& regs) {
        ++foregroundAsked;
        regs.AX = MakeWord(HighByte(regs.AX), 3);  // fail
    });
    WriteVector(0x24, own);
    inPopup = [&] { Pc().SetWriteProtected(true); };
    try {
        RunForeground(MScan);
        ADD_FAILURE() << "the popup came back";
    } catch (const sim::ProgramEnded&) {
    }
    EXPECT_EQ(menusSeen, 1);
    EXPECT_TRUE(Pc().Halted());
    EXPECT_TRUE(test::Shows(Pc(), "Fatal error swapping between file and memory."));
    EXPECT_EQ(Pc().CriticalErrorCount(), 1) << "swap file 2 not created";
    EXPECT_EQ(foregroundAsked, 0);
}

// A store that cannot give the image back as it was written refuses the
// popup with one beep: the foreground goes on as it was, the swap files stay
// as they were, and where the fault passes the next hot key pops up.
TEST_F(ResidentCourse, AStoreThatCannotGiveTheImageBackGivesOneBeepAndNoPopup) {
    namespace fs = std::filesystem;
    struct Case {
        const char* What;
        const char* Tail;
        void (*Fault)(sim::SimPc&, const std::filesystem::path&);
        bool Passes;  // the fault is gone by the second hot key
    };
    const Case cases[] = {
        {"swap file deleted", " /D",
         [](sim::SimPc&, const fs::path& d) { fs::remove(d / "TALVO1.$$$"); }, false},
        {"swap file cut to 1,024 bytes", " /D",
         [](sim::SimPc&, const fs::path& d) { fs::resize_file(d / "TALVO1.$$$", 1024); }, false},
        {"3,584 bytes free on the disk", " /D",
         [](sim::SimPc& pc, const fs::path&) { pc.Faults().DiskBytesLeft = 3584; }, true},
        {"swap file changed, same size", " /D", test::ChangeStoredImage, false},
        {"EMS pages changed", " /TSR", test::ChangeStoredImage, false},
        {"XMS block changed", " /X", test::ChangeStoredImage, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        dir = test::FreshFolder();
        config = test::Config(dir);
        menusSeen = 0;
        Boot();
        GoResident(c.Tail);
        c.Fault(Pc(), dir);
        auto swapFiles = [&] {
            std::map<std::string, std::pair<uint8_t, std::vector<uint8_t>>> files;
            for (const auto& e : fs::directory_iterator(dir)) {
                const std::string name = e.path().filename().string();
                if (name.rfind("TALVO", 0) == 0)
                    files[name] = {Pc().Attributes(name), test::ReadFile(e.path())};
            }
            return files;
        };
        const auto filesBefore = swapFiles();
        const int bells = Pc().ConsoleBells();
        if (c.Passes) Pc().Schedule(Pc().NowMicros() + 600000, [this] { Pc().Faults() = {}; });
        RunForeground(MScan, 2);
        EXPECT_EQ(menusSeen, c.Passes ? 1 : 0);
        EXPECT_EQ(Pc().ConsoleBells(), bells + (c.Passes ? 1 : 2));
        EXPECT_FALSE(Pc().Halted());
        ExpectForegroundIntact();
        if (!c.Passes) EXPECT_TRUE(swapFiles() == filesBefore) << "the swap files as they were";
        EXPECT_FALSE(fs::exists(dir / "TALVO2.$$$"));
    }
}

TEST_F(ResidentCourse, AnEndInsideAPopupUnloadsAndTheForegroundGoesOn) {
    Boot();
    const Registers handles = [] {
        Registers r{};
        r.AX = 0x4B00;
        CallInterrupt(0x67, r);
        return r;
    }();
    GoResident();
    // The terminal's fatal end (a failed modem check left with X).
    inPopup = [] { EndProgram(1); };
    RunForeground(MScan);
    EXPECT_EQ(menusSeen, 1);
    ExpectForegroundIntact(true);
    EXPECT_EQ(Pc().Memory()[WatchedFrom + 1] | Pc().Memory()[WatchedFrom + 2], 0)
        << "the program's memory block is free";
    Registers r{};
    r.AX = 0x4B00;
    CallInterrupt(0x67, r);
    EXPECT_EQ(r.BX, handles.BX) << "the EMS pages given back";
    r = Registers{};
    r.AX = 0xF0F0;
    CallInterrupt(0x16, r);
    EXPECT_NE(r.AX, 0x0F0F) << "no copy answers any more";
}

// A second copy started with the command tail, as DOS starts a program
// after the resident one; its exit code.
int StartSecondCopy(sim::SimPc& pc, const std::string& tail) {
    pc.StartCopy();
    pc.SetCommandLine(tail);
    ResetProgramGlobals();
    return test::RunToEnd([] { ProgramMain(); });
}

TEST_F(ResidentCourse, UnloadFromASecondCopyGivesEverythingBack) {
    Boot();
    const uint16_t freeAtStart = [] {
        Registers r{};
        r.AX = 0x4B00;
        CallInterrupt(0x67, r);
        return r.BX;
    }();
    GoResident();
    const uint16_t freeResident = Pc().LargestFreeParagraphs();
    EXPECT_EQ(StartSecondCopy(Pc(), " /U"), 0);
    EXPECT_TRUE(test::Shows(Pc(), "TALVORIN unloaded"));
    EXPECT_FALSE(test::Shows(Pc(), "Swapping")) << "no swap messages during an unload";
    EXPECT_GT(Pc().LargestFreeParagraphs(), freeResident) << "the resident copy's memory is free";
    EXPECT_TRUE(std::equal(vectorsAtStart.begin(), vectorsAtStart.end(), Pc().Memory()))
        << "every vector as before the first copy started";
    Registers r{};
    r.AX = 0x4B00;
    CallInterrupt(0x67, r);
    EXPECT_EQ(r.BX, freeAtStart) << "EMS handles";
    // And again: nothing is resident any more.
    EXPECT_EQ(StartSecondCopy(Pc(), " /U"), 0);
    EXPECT_TRUE(test::Shows(Pc(), "TALVORIN is not currently resident"));
}

TEST_F(ResidentCourse, AnUnloadRefusedForALaterHookLeavesTheCopyWorking) {
    Boot();
    GoResident();
    // A later resident program hooks the keyboard interrupt and chains on.
    const FarPointer ours = Pc().Vector(0x09);
    sim::SimPc& pc = Pc();
    const FarPointer later = pc.AddHostRoutine([&pc, ours](Registers& regs) {
        pc.MakeCurrent();
        CallHandler(ours, 0x09, regs);
    });
    WriteVector(0x09, later);
    EXPECT_EQ(StartSecondCopy(Pc(), " /U"), UnloadRefused);
    EXPECT_TRUE(test::Shows(Pc(), "Unable to unload TALVORIN"));
    EXPECT_TRUE(ReadVector(0x09) == later);
    // (The ended second copy's variables still shadow its memory here, so
    // only the popup and the foreground's registers are looked at.)
    RunForeground(MScan);
    EXPECT_EQ(menusSeen, 1) << "the copy still pops up";
    EXPECT_EQ(std::memcmp(&regsBefore, &regsAfter, sizeof regsBefore), 0);
    EXPECT_EQ(pspAfter, ForegroundSegment);
}

TEST_F(ResidentCourse, ADirectRunBesideAResidentCopySaysSoAndLeavesItWorking) {
    Boot();
    GoResident();
    const std::vector<uint8_t> vectors(Pc().Memory(), Pc().Memory() + 1024);
    EXPECT_EQ(StartSecondCopy(Pc(), ""), DirectRefused);
    EXPECT_TRUE(
        test::Shows(Pc(), "TALVORIN is already resident: use Ctrl-M, or unload it with /U"));
    EXPECT_FALSE(test::Shows(Pc(), "Press any key")) << "no about screen";
    EXPECT_TRUE(std::equal(vectors.begin(), vectors.end(), Pc().Memory()))
        << "the second copy's hooks came off again";
    RunForeground(MScan);
    EXPECT_EQ(menusSeen, 1) << "the resident copy still pops up";
}

TEST_F(ResidentCourse, ASecondInstallationIsRefusedAfterTheStorageChecks) {
    Boot();
    GoResident();
    EXPECT_EQ(StartSecondCopy(Pc(), " /TSR"), 0);
    EXPECT_TRUE(test::Shows(Pc(), "TALVORIN already installed"));
}

struct RefusalCase {
    const char* Tail;
    uint8_t DosMajor, DosMinor;
    uint32_t EmsKb, XmsKb;
    uint16_t Block;  // the program's memory block in paragraphs, 0: all up to A000h
    const char* Text;
    uint32_t FreeDiskBytes = 20u << 20;
};

// Each refusal with its text, in the order the checks run: the later ones
// are only reached when the earlier pass. Every one ends with the same
// exit code, which says that nothing went resident, and leaves the disk as
// it was: no swap file in the swap path.
TEST_F(ResidentCourse, RefusalsInTheirOrder) {
    const RefusalCase cases[] = {
        {" /TSR", 2, 11, 15360, 15360, 0, "Requires DOS version 3.0 or later"},
        {" /E /X", 5, 0, 15360, 15360, 0, "Not enough EMS or EMS not present."},
        {" /D /E", 5, 0, 15360, 15360, 0, "Not enough EMS or EMS not present."},
        {" /X", 5, 0, 15360, 0, 0, "Not enough XMS or XMS not present."},
        {" /E", 5, 0, 0, 15360, 0, "Not enough EMS or EMS not present."},
        {" /S Q:\\", 5, 0, 0, 0, 0,
         "Swap file path is invalid or drive has insufficient free space"},
        {" /S C:\\", 5, 0, 0, 0, 0,
         "Swap file path is invalid or drive has insufficient free space", 20000},
        // The block the program's 64 KiB segment needs, the rest of memory
        // taken: what going resident gives back could not hold a /U.
        {" /TSR", 5, 0, 15360, 15360, 0x1000, "Not enough memory to unload TALVORIN once resident"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.Tail);
        config.DosMajor = c.DosMajor;
        config.DosMinor = c.DosMinor;
        config.EmsKb = c.EmsKb;
        config.XmsKb = c.XmsKb;
        config.FreeDiskBytes = c.FreeDiskBytes;
        Boot();
        if (c.Block) TakeMemoryBeyond(c.Block);
        EXPECT_EQ(Start(c.Tail), InstallRefused);
        EXPECT_FALSE(Pc().EndedResident());
        EXPECT_TRUE(test::Shows(Pc(), c.Text));
        EXPECT_FALSE(test::Shows(Pc(), "TAL-VORIN TSR")) << "no banner";
        EXPECT_FALSE(std::filesystem::exists(dir / "TALVO1.$$$"));
        EXPECT_TRUE(std::equal(vectorsAtStart.begin(), vectorsAtStart.end(), Pc().Memory()))
            << "every hook removed again";
    }
}

TEST_F(ResidentCourse, AlreadyInstalledComesAfterTheStorageChecks) {
    config.EmsKb = 0;
    Boot();
    GoResident(" /X");
    EXPECT_EQ(StartSecondCopy(Pc(), " /E"), InstallRefused);
    EXPECT_TRUE(test::Shows(Pc(), "Not enough EMS or EMS not present."));
    EXPECT_FALSE(test::Shows(Pc(), "already installed"));
}

TEST_F(ResidentCourse, APopupThatCannotBeDefinedStopsTheInstallation) {
    Boot();
    // Seven slots taken before: the main-menu popup gets the last, the
    // answer popup none.
    Pc().SetCommandLine(" /TSR");
    Pc().MakeCurrent();
    ResetProgramGlobals();
    for (uint8_t scan = 0x10; scan < 0x17; ++scan)
        Kernel.PopupSlots[scan - 0x10].Procedure = FarPointer{0x0100, 0x2000};
    EXPECT_EQ(test::RunToEnd([] { ProgramMain(); }), InstallRefused);
    EXPECT_TRUE(test::Shows(Pc(), "Error defining popup PROCEDURE"));
    EXPECT_FALSE(Pc().EndedResident());
}

// The banner cell by cell: the title in white on blue and each line a cyan
// bar from column 18 to 63; a storage line that reaches column 64 runs on
// without trailing blanks.
TEST_F(ResidentCourse, TheBannerWithA22And23CharacterSwapPath) {
    const std::pair<std::string, std::string> paths[] = {
        {"C:\\SWAP\\FILES\\FOLDER2\\", "SWAP/FILES/FOLDER2"},
        {"C:\\SWAP\\FILES\\FOLDER23\\", "SWAP/FILES/FOLDER23"}};
    for (const auto& [path, folder] : paths) {
        SCOPED_TRACE(path);
        std::filesystem::create_directories(dir / folder);
        Boot();
        GoResident(" /S " + path);
        const std::string title = "                TAL-VORIN TSR                 ";
        EXPECT_EQ(test::Text(Pc(), 1, 18, 63), title);
        for (int col = 18; col <= 63; ++col) EXPECT_EQ(Pc().Cell(col, 1).Attr, 0x1F);
        const std::string lines[] = {
            "Use Ctrl-M to go to MAIN MENU.", "Use Ctrl-A to answer the phone now.", "",
            "Type \"TALVORIN /U\" to unload.", "Swapping to " + path + "TALVO1.$$$."};
        for (int i = 0; i < 5; ++i) {
            const int row = 2 + i;
            std::string bar = " " + lines[i];
            bar.resize(std::max<size_t>(bar.size(), 46), ' ');
            EXPECT_EQ(test::Text(Pc(), row, 18, 17 + static_cast<int>(bar.size())), bar) << row;
            for (int col = 18; col < 18 + static_cast<int>(bar.size()); ++col)
                EXPECT_EQ(Pc().Cell(col, row).Attr, 0x30) << row << "," << col;
            EXPECT_NE(Pc().Cell(18 + static_cast<int>(bar.size()), row).Attr, 0x30) << row;
        }
        EXPECT_EQ(Pc().Cell(64, 6).Char, path.size() == 22 ? ' ' : '.');
        EXPECT_EQ(test::Text(Pc(), 7), std::string(80, ' ')) << "an empty line after it";
    }
}

// A serial mouse on COM2 had its UART's interrupts on when the program went
// resident: it keeps them during popups. The communication programs that
// the foreground runs later on COM3 and COM4 are silenced during a popup
// and get them back after it.
TEST_F(ResidentCourse, TheForegroundsUartsAreSilencedDuringAPopupExceptThoseInUseBefore) {
    config.ComPresent = {true, true, true, true};
    Boot();
    const uint16_t mouse = Pc().UartBase(1);
    Pc().MakeCurrent();
    OutPort(static_cast<uint16_t>(mouse + 1), 0x01);
    GoResident();
    // COM2 to COM4 as the foreground has them (COM1 is the popup's modem).
    const uint8_t enabled[] = {0x01, 0x0F, 0x05};
    for (int slot : {2, 3})
        OutPort(static_cast<uint16_t>(Pc().UartBase(slot) + 1), enabled[slot - 1]);
    std::vector<uint8_t> during;
    inPopup = [&] {
        for (int slot = 1; slot < 4; ++slot) during.push_back(Pc().Uart(slot).Ier);
    };
    RunForeground(MScan);
    EXPECT_EQ(menusSeen, 1);
    EXPECT_EQ(during, (std::vector<uint8_t>{0x01, 0x00, 0x00}));
    for (int slot = 1; slot < 4; ++slot)
        EXPECT_EQ(Pc().Uart(slot).Ier, enabled[slot - 1]) << "COM" << slot + 1;
    ExpectForegroundIntact();
}

// Over an 80 x 50 text screen the popup has the heap for a copy of it and
// puts all 4,000 cells back.
TEST_F(ResidentCourse, APopupOverA50RowScreenPutsItAllBack) {
    Boot();
    GoResident();
    Registers r{};
    r.AX = 0x1112;  // the 8x8 font: 50 rows
    CallInterrupt(0x10, r);
    ASSERT_EQ(Pc().Memory()[0x484], 49);
    for (uint32_t i = 0; i < 80 * 50; ++i) {
        Pc().Memory()[0xB8000 + 2 * i] = static_cast<uint8_t>('A' + i % 26);
        Pc().Memory()[0xB8000 + 2 * i + 1] = static_cast<uint8_t>(i % 127 + 1);
    }
    const std::vector<uint8_t> screen(Pc().Memory() + 0xB8000, Pc().Memory() + 0xB8000 + 8000);
    RunForeground(MScan);
    EXPECT_EQ(menusSeen, 1);
    EXPECT_TRUE(std::equal(screen.begin(), screen.end(), Pc().Memory() + 0xB8000))
        << "the 50-row screen as it was";
    ExpectForegroundIntact();
}

struct StoreCase {
    const char* Name;
    const char* Tail;
    uint32_t EmsKb, XmsKb;
    const char* Banner;
};

class EveryStore : public ResidentCourse, public ::testing::WithParamInterface<StoreCase> {};

TEST_P(EveryStore, CarriesTheForegroundThroughAPopup) {
    config.EmsKb = GetParam().EmsKb;
    config.XmsKb = GetParam().XmsKb;
    Boot();
    GoResident(GetParam().Tail);
    EXPECT_TRUE(test::Shows(Pc(), GetParam().Banner));
    RunForeground(MScan);
    EXPECT_EQ(menusSeen, 1);
    ExpectForegroundIntact();
}

INSTANTIATE_TEST_SUITE_P(
    Stores, EveryStore,
    ::testing::Values(StoreCase{"Ems", " /TSR", 15360, 15360, "Using EMS memory"},
                      StoreCase{"Xms", " /TSR", 0, 15360, "Using XMS memory"},
                      StoreCase{"Disk", " /D", 15360, 15360, "Swapping to C:\\TALVO1.$$$."}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
