// Inside the simulated PC: the chips, the event queue and the service tables.
// Only the sim's own source files include this.
#pragma once

#include <array>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <queue>
#include <set>
#include <string>
#include <vector>

#include "platform/bios_data.h"
#include "platform/crtc6845.h"
#include "platform/sim/sim_pc.h"

namespace sim {

struct Machine;  // SimPc::Impl

// ---------------------------------------------------------------------------
// 8250 UART with its cable end.
class Uart8250 {
   public:
    Uart8250(Machine& pc, int slot);
    void Reset();

    uint8_t Read(uint16_t offset);  // with the chip's read side effects
    void Write(uint16_t offset, uint8_t value);
    UartView View() const;

    // The interrupt output as it reaches the bus: INTR gated by OUT2.
    bool IrqOutput() const { return irqOutput_; }
    // The line format the chip is set for now.
    LineFormat CurrentFormat() const;
    // Whether the transmitter still holds data (THR or shift register).
    bool Transmitting() const { return transmitting_; }

    // From the far end.
    void QueueFromDevice(uint8_t data, const LineFormat& format);
    size_t PendingFromDevice() const { return pendingRx_; }
    void SetCarrier(bool on);
    void SetRing(bool on);
    void Attach(SerialDevice* device);

    bool Present = false;
    uint16_t Base = 0;
    uint8_t Irq = 0;
    std::vector<LineByte> Sent;
    // Characters the next one overwrote before they were read, of those
    // that came while the receive interrupt was on.
    uint64_t Overruns = 0;

   private:
    class Cable;
    friend class Cable;

    void UpdateIrq();
    void StartFrame();
    void FinishFrame();
    void Arrive(uint8_t data, const LineFormat& format);
    void SetModemInputs(uint8_t msrHigh);
    void ReportControlLines();

    Machine& pc_;
    int slot_;

    // Raw register bytes.
    uint8_t rbr_ = 0, thr_ = 0, ier_ = 0, iir_ = 0, lcr_ = 0, mcr_ = 0, lsr_ = 0, msr_ = 0,
            scr_ = 0, dll_ = 0, dlm_ = 0;

    uint8_t tsr_ = 0;               // transmit shift register
    bool transmitting_ = false;     // a frame is on the wire
    bool thrEmptyPending_ = false;  // THR-empty interrupt waiting to be acknowledged
    LineFormat txFormat_;
    uint64_t txGeneration_ = 0;  // invalidates frame events after a reset
    bool irqOutput_ = false;
    bool rbrAwaited_ = false;  // the receiver's character came with its interrupt on

    // Far end.
    SerialDevice* device_ = nullptr;
    uint64_t lineFreeAt_ = 0;  // when the last queued incoming frame ends
    size_t pendingRx_ = 0;
    bool carrier_ = false, ring_ = false, powered_ = false;
    bool lastDtr_ = false, lastRts_ = false;

   public:
    std::unique_ptr<SerialCable> CableEnd;
};

// ---------------------------------------------------------------------------
// The master 8259 (edge-triggered, fixed priority).
struct Pic8259 {
    uint8_t Irr = 0, Isr = 0, Imr = 0xB8;
    uint8_t Lines = 0;  // input levels
    uint8_t VectorBase = 8;
    bool ReadIsrNext = false;
    int InitStep = 0;  // 0: operational; 2..4: expecting ICW2..ICW4
    bool ExpectIcw3 = false, ExpectIcw4 = false;
    int EoiCount = 0;

    void Reset();
    void SetLine(int irq, bool level);
    // Highest-priority request that may interrupt now, or -1.
    int Pending() const;
    void Acknowledge(int irq);
    uint8_t Read(uint16_t port) const;
    void Write(uint16_t port, uint8_t value);
};

// ---------------------------------------------------------------------------
struct QueuedKey {
    uint8_t Ascii, Scan, Shift;
    uint64_t DelayMicros;
};

struct OpenFile {
    std::FILE* File = nullptr;  // none for a character device
    std::string DosPath;        // or the device's name
    uint8_t Mode = 0;           // 0 read, 1 write, 2 read/write
    bool Device = false;
    // A created file is written to a temporary file beside it and renamed
    // over the name at its close, so that the old file stays whole until the
    // new one is: the name's host path, and the temporary file's.
    std::string CommitTo;
    std::string TempPath;
};

// Closes a file; a created one replaces its name now (commit), or, when the
// program never closed it (the machine goes away), is thrown away. False
// when a created file could not take its name (the old one stays).
bool CloseFile(OpenFile& file, bool commit);

struct Search {
    struct Entry {
        std::string Name;  // DOS 8.3
        uint8_t Attribute;
        uint16_t Time, Date;
        uint32_t Size;
    };
    std::vector<Entry> Entries;
    size_t Next = 0;
};

using Service = void (Machine::*)(Registers&);

// int 21h: one function per AH. Each source file of the simulated DOS adds
// its own functions to the table.
using DosFunction = void (*)(Machine&, Registers&);
using DosFunctionTable = std::array<DosFunction, 256>;
void AddDosFileFunctions(DosFunctionTable& table);     // dos_services.cpp
void AddDosMemoryFunctions(DosFunctionTable& table);   // dos_memory.cpp
void AddDosConsoleFunctions(DosFunctionTable& table);  // dos_console.cpp

// Expanded and extended memory that the EMS and XMS drivers take from.
struct MemoryPool {
    uint32_t TotalKb = 0, FreeKb = 0;
};

struct EmsHandleData {
    std::vector<uint8_t> Bytes;  // its logical pages, 16 KiB each
    struct Mapping {
        int Handle = -1;  // -1: the physical page is unmapped
        uint16_t Page = 0;
    };
    bool MapSaved = false;
    std::array<Mapping, 4> SavedMap{};
};

struct XmsBlock {
    std::vector<uint8_t> Bytes;
    uint8_t Locks = 0;
};

struct MouseState {
    int16_t CursorCounter = -1;  // shown when 0
    uint16_t EventMask = 0;
    FarPointer EventHandler{0, 0};
};

// ---------------------------------------------------------------------------
struct Machine {
    explicit Machine(SimPc& owner, MachineConfig config);
    ~Machine();

    SimPc& Owner;
    MachineConfig Config;
    std::vector<uint8_t> Mem;

    // ---- time ----
    uint64_t Now = 0;
    struct Event {
        uint64_t At;
        uint64_t Seq;
        std::function<void()> Action;
        bool Tick = false;  // the timer's tick or the end of its pulse
        bool operator>(const Event& o) const { return At != o.At ? At > o.At : Seq > o.Seq; }
    };
    // A queue whose waiting events can be looked through, not only its first.
    struct EventQueue : std::priority_queue<Event, std::vector<Event>, std::greater<Event>> {
        const std::vector<Event>& All() const { return c; }
    };
    EventQueue Events;
    uint64_t EventSeq = 0;
    std::chrono::steady_clock::time_point RealStart;
    // The most sleep one step makes up: longer than the Linux program's
    // longest idle sleep, which ends before the next event a program could
    // see; far shorter than the receive ring's 1023 characters at 1200 baud.
    static constexpr uint64_t MaxWaitStepMicros = 1100000;
    uint64_t TickIndex = 0;             // timer ticks since power-on
    int64_t TimeOfDayOffsetMicros = 0;  // time of day = offset + Now
    uint64_t LastTickReadAt = ~0ull;    // virtual time of the last tick-count read
    uint32_t LastTickReadAddress = 0;
    int RepeatedTickReads = 0;

    void Schedule(uint64_t at, std::function<void()> action);
    void ScheduleTick(uint64_t at, std::function<void()> action);  // the timer's own events
    // Costs time as a port access, service call or time read does; in real
    // time at most that, and no more than the host's time since the last step.
    void Spend(uint64_t micros);
    void AdvanceTo(uint64_t target);

    // Real time. The machine's clock moves by what the program's work costs
    // (as in virtual time, but never faster than the host's clock) and by
    // the host's sleeps while the program waits; never by the host's
    // slowness. Time the host kept the program from running (a loaded
    // machine, a stopped process, a slow terminal) is not made up: the
    // line's bytes wait, and no second byte can overrun the UART before the
    // program has taken the first.
    uint64_t HostMicros() const;
    // Sleeps on the host's clock; the time counts as the program's wait.
    void HostSleep(uint64_t micros);
    uint64_t LastHostMicros = 0;    // the host's clock at the last step
    uint64_t WaitedHostMicros = 0;  // host time slept for the program since then
    // The virtual time one step of the program moves the clock: its cost
    // plus what was slept for it, no more than the host's time since the
    // last step, at the clock rate.
    uint64_t StepMicros(uint64_t cost);
    // The program waits: the time slept for it passes.
    void SyncRealTime();
    // Runs events up to target, and stops early where an interrupt is
    // requested that the program cannot take now (interrupts off, or one of
    // the same or higher priority in service): its handler runs before more
    // time passes.
    void CatchUpTo(uint64_t target);
    bool InterruptWaiting() const;
    // Sleeps on the host until the next event or at most maxMicros (real time only).
    void IdleRealTime(uint64_t maxMicros);
    // The program has nothing to do (a key poll without a key, a key wait):
    // the owner's OnIdle runs, or in real time the host sleeps a little.
    void Idle();
    uint64_t TickTime(uint64_t index) const;
    void TimerTick();
    uint32_t TimeOfDayCs() const;

    // ---- CPU ----
    bool InterruptFlag = true;
    int DeliveryDepth = 0;
    void DeliverInterrupts();
    void UpdateIrqLine(int irq);
    // Runs whatever the far address holds: a built-in service, a program
    // handler, or ends the run. interrupt is the vector it came from, -1
    // for a far call.
    void RunAt(FarPointer address, Registers& regs, int interrupt);
    void RunInterrupt(uint8_t number, Registers& regs);
    // The copies of the program in memory, by PSP segment: the first at
    // ProgramSegment, more from StartCopy. Each has its handler bodies by
    // entry slot (HandlerAddress). The copy whose image the program's
    // variables hold is CopySegment; the others' images are plain memory.
    static constexpr size_t StackProcedureCount = 8;
    struct ProgramCopy {
        uint16_t Segment;
        HandlerBody Bodies[HandlerEntryCount];
        StackProcedure Procedures[StackProcedureCount];
    };
    std::vector<ProgramCopy> Copies{ProgramCopy{ProgramSegment, {}, {}}};
    uint16_t CopySegment = ProgramSegment;
    ProgramCopy* CopyAt(uint16_t segment);
    // Makes the copy at segment the one in the program's variables: the
    // current one's image goes out into its memory, the other's comes in.
    void SwitchCopy(uint16_t segment);
    // The code that runs now, as an interrupt finds it. The program's own
    // code has no registers of its own here; a scripted foreground program
    // (ForegroundProgram) puts its state in.
    CpuState Cpu{Registers{0, 0, 0, 0, 0, 0, 0, ProgramSegment, ProgramSegment, 0x0202}, 0x0100,
                 ProgramSegment, 0xFFFE, ProgramSegment};
    // Whether the last handler body to finish returned by retf and left its
    // caller's flags word on the stack.
    bool LastReturnLeftFlags = false;
    static constexpr uint16_t FarCallStackWord = 0x0500;  // trace and direction flags
    void RunBody(HandlerBody body, Registers& regs, int interrupt);
    // An interrupt, hardware or software, as the CPU takes it: flags, CS and
    // IP on the current stack; and back: IP and CS off it, and the flags
    // word too, unless keepLeftWord and the handler returned by retf and
    // left it (an `int` instruction; the program's CallInterrupt drops it).
    void EnterInterrupt(uint16_t flags);
    void LeaveInterrupt(bool keepLeftWord);
    bool RawInterrupt = false;  // the next CallInterrupt is an `int` instruction

    // ---- memory ----
    // The program's image (its data and bss, gathered by program_image.ld)
    // is what the memory holds from ProgramSegment:0100 on: the window
    // reads and writes the program's own variables.
    uint8_t* ImageHost = nullptr;
    uint32_t ImageLinear = 0, ImageBytes = 0;
    uint16_t SwapImageOffset = ImageOffset;  // the end of the kernel's data in the image
    bool Halted = false;                     // HaltMachine stopped the processor
    InjectedFaults Faults;
    // Counts one operation against a fault counter: false when it fails.
    // Once the count is used up it stays at 0: every later operation fails.
    static bool Survives(int& left) { return left < 0 || (left > 0 && left-- > 0); }
    uint8_t* At(uint32_t linear) {
        linear &= 0xFFFFF;
        if (linear - ImageLinear < ImageBytes) return ImageHost + (linear - ImageLinear);
        return &Mem[linear];
    }
    const uint8_t* At(uint32_t linear) const { return const_cast<Machine*>(this)->At(linear); }
    uint8_t Peek8(uint32_t linear) const { return *At(linear); }
    uint16_t Peek16(uint32_t linear) const {
        return static_cast<uint16_t>(Peek8(linear) | (Peek8(linear + 1) << 8));
    }
    void Poke8(uint32_t linear, uint8_t v);
    void Poke16(uint32_t linear, uint16_t v) {
        Poke8(linear, LowByte(v));
        Poke8(linear + 1, HighByte(v));
    }
    uint8_t Bda8(uint16_t offset) const { return Peek8(0x400u + offset); }
    uint16_t Bda16(uint16_t offset) const { return Peek16(0x400u + offset); }
    void SetBda8(uint16_t offset, uint8_t v) { Poke8(0x400u + offset, v); }
    void SetBda16(uint16_t offset, uint16_t v) { Poke16(0x400u + offset, v); }
    FarPointer VectorAt(uint8_t n) const { return FarPointer{Peek16(n * 4u), Peek16(n * 4u + 2)}; }
    void SetVectorAt(uint8_t n, FarPointer p) {
        Poke16(n * 4u, p.Offset);
        Poke16(n * 4u + 2, p.Segment);
    }

    // Host pointers lent to the program for DS:DX and ES:DI: the image's own
    // addresses, and slots at HostPointerSegment for the rest (the host
    // stack's locals, which are not part of the image).
    static constexpr int HostSlots = 16;
    const void* HostSlot[HostSlots] = {};
    int NextHostSlot = 0;
    FarPointer AddressOf(const void* p);
    uint8_t* Resolve(uint16_t segment, uint16_t offset);
    std::string ReadAsciiz(uint16_t segment, uint16_t offset);

    // ---- devices ----
    std::vector<std::unique_ptr<Uart8250>> Uarts;
    Pic8259 Pic;
    uint8_t Port61 = 0;
    uint16_t Pit2Count = 0;
    uint16_t Pit0Latch = 0;
    bool Pit0Latched = false, Pit0HighNext = false;
    uint8_t Pit2Access = 3;  // 1 low only, 2 high only, 3 low then high
    bool Pit2HighNext = false;
    uint8_t Pit2LowPending = 0;
    uint8_t CrtcIndex = 0;
    uint8_t Crtc[32] = {};
    uint8_t KeyboardData = 0;
    bool KeyboardFull = false;
    uint8_t KeyboardAscii = 0;  // character of the key in KeyboardData
    // Codes the keyboard still holds: the next is sent a while after the
    // controller's buffer is read.
    std::deque<std::pair<uint8_t, uint8_t>> KeyboardQueue;
    bool KeyboardSendScheduled = false;
    void SendNextKeyCode();
    bool SpeakerWasOn = false;
    uint32_t SpeakerWasHertz = 0;
    mutable std::vector<SimPc::ToneSpan> ToneList;
    bool ToneOpen = false;

    uint8_t In(uint16_t port);  // ports.cpp: which device answers
    void Out(uint16_t port, uint8_t value);
    uint8_t PitIn(uint16_t port);  // pit.cpp
    void PitOut(uint16_t port, uint8_t value);
    uint8_t KeyboardControllerIn(uint16_t port);  // keyboard_controller.cpp
    uint8_t VideoPortIn(uint16_t port);           // video_ports.cpp
    void VideoPortOut(uint16_t port, uint8_t value);
    void SpeakerChanged();
    uint32_t CurrentSpeakerHertz() const;
    uint16_t Pit0Counter() const;

    // ---- keyboard ----
    std::deque<QueuedKey> Keys;
    uint64_t FrontKeyReadyAt = 0;
    void QueueKey(QueuedKey key);
    // Presses the next typed key if its time has come (or, with wait, after
    // letting time pass until it has). False when no key is queued.
    bool PressNextKey(bool wait);
    void PressScan(uint8_t scan, uint8_t ascii);
    void PressKey(const QueuedKey& key);  // modifiers, make and break codes
    bool BufferEmpty() const;
    bool BufferPut(uint16_t word);
    uint16_t BufferPeek() const;
    uint16_t BufferTake();

    // ---- video ----
    uint8_t Border = 0;
    uint8_t Palette[16] = {};  // the EGA and VGA attribute controller's colours
    int SnowyAccesses = 0;
    uint16_t VideoSegment() const;
    // The first byte of the shown page.
    uint32_t PageBase() const { return VideoSegment() * 16u + Bda16(Bios::ActivePageStart); }
    uint8_t CgaStatus() const;
    // Counts an access of the program to video memory that shows as snow.
    void NoteVideoAccess(uint32_t linear, uint32_t bytes);
    void SelectPage(uint8_t page);
    void LoadFont(uint8_t scanLines);
    uint8_t Columns() const { return static_cast<uint8_t>(Bda16(Bios::ScreenColumns)); }
    uint8_t Rows() const { return static_cast<uint8_t>(Bda8(Bios::ScreenRowsLess1) + 1); }
    void SetMode(uint8_t mode, bool clear);
    // The VGA's video state save area: the palette, the border, the CRT
    // controller and the BIOS's video data.
    void SaveVideoState(uint32_t at);
    void RestoreVideoState(uint32_t at);
    void SetCursor(uint8_t page, uint8_t row, uint8_t column);
    void Scroll(bool up, uint8_t lines, uint8_t attr, uint8_t top, uint8_t left, uint8_t bottom,
                uint8_t right);
    void Teletype(uint8_t c);

    // ---- disk ----
    bool WriteProtected = false;
    int CriticalErrors = 0;
    std::map<std::string, uint8_t> FileAttributes;  // by DOS path, e.g. "TALVORIN.DAT"
    std::map<uint16_t, OpenFile> Files;
    std::map<uint32_t, Search> Searches;
    uint32_t NextSearchId = 1;
    std::string CurrentDir;   // of drive C: DOS path below the root, no leading backslash
    std::string CurrentDirD;  // of drive D:
    uint8_t CurrentDrive = 2;
    FarPointer Dta{0x0080, 0x1000};
    uint8_t* DtaHost = nullptr;

    std::optional<int> Exit;

    // ---- services ----
    std::map<uint16_t, Service> RomServices;  // by offset in the ROM segment
    void InstallRom();
    void Int08(Registers&);
    void Int09(Registers&);
    void Int10(Registers&);
    void Int11(Registers&);
    void Int12(Registers&);
    void Int15(Registers&);
    void Int16(Registers&);
    void Int1A(Registers&);
    void Int21(Registers&);
    void Int23(Registers&);
    void Int1B(Registers&);
    int ConsoleBells = 0;
    bool BreakOn = false;       // DOS's BREAK setting
    bool BreakPending = false;  // Ctrl-Break pressed, not yet seen by DOS
    int BreakChecks = 0;
    void Int24(Registers&);
    void Int2F(Registers&);
    void IretOnly(Registers&);
    void UnexpectedIrq(Registers&);

    // ---- DOS kernel (dos_services.cpp, dos_memory.cpp, dos_console.cpp) ----
    DosFunctionTable DosFunctions{};
    void InstallDos();
    uint16_t CurrentPsp = ProgramSegment;
    uint16_t LastError = 0;  // for int 21h AH=59h
    bool EndedResident = false;
    uint8_t PendingScan = 0;  // second half of an extended key read through DOS
    // The InDOS and critical-error bytes in the DOS data area.
    uint32_t InDosAddress() const;
    uint32_t ErrorModeAddress() const;
    // The memory arena: the first memory control block's segment.
    uint16_t FirstMcb = 0;
    void InitArena();
    uint16_t LargestFreeParagraphs() const;
    void FreeBlocksOf(uint16_t psp);
    // Like an INT instruction from inside DOS or a driver: IF off for a
    // handler outside the ROM, back on after its IRET.
    void CallVector(uint8_t number, Registers& regs);

    // ---- EMS (ems.cpp) ----
    MemoryPool EmsPoolStorage, XmsPoolStorage;
    MemoryPool& EmsPool();
    MemoryPool& XmsPool();
    bool EmsPresent = false;
    std::map<uint16_t, EmsHandleData> EmsHandles;
    std::array<EmsHandleData::Mapping, 4> EmsMap{};
    void InstallEms();
    void Int67(Registers&);
    void EmsFlushFrame();  // the frame's mapped pages back into their handles
    void EmsMapPage(int physical, EmsHandleData::Mapping mapping);
    bool IsEmsDeviceName(const std::string& dosName) const;

    // ---- XMS (xms.cpp) ----
    bool XmsPresent = false;
    std::map<uint16_t, XmsBlock> XmsBlocks;
    void InstallXms();
    void XmsMultiplex(Registers&);  // int 2Fh AH=43h
    void XmsDriver(Registers&);     // the far-called entry

    // ---- mouse (mouse.cpp) ----
    MouseState Mouse;
    void InstallMouse();
    void Int33(Registers&);

    // ---- host routines (host_routines.cpp) ----
    static constexpr int HostRoutineSlots = 16;
    std::array<std::function<void(Registers&)>, HostRoutineSlots> HostRoutines;
    int HostRoutineCount = 0;
    template <int N>
    void RunHostRoutine(Registers& regs) {
        HostRoutines[N](regs);
    }
    void InstallHostRoutines();

    // DOS helpers (dos_services.cpp).
    bool CheckWritable(Registers& regs);  // raises critical errors while write-protected
    void DosError(Registers& regs, uint16_t code);
    void DosOk(Registers& regs);
    std::optional<std::string> HostPath(const std::string& dosPath, bool mustExist) const;
    // The host file that stands for a missing name in the root, if any.
    std::optional<std::string> FallbackFile(const std::string& dosPath) const;
    std::optional<std::string> DosPathOf(const std::string& name) const;
};

}  // namespace sim

struct sim::SimPc::Impl : sim::Machine {
    using Machine::Machine;
};

namespace sim {
struct SimAccess {
    static Machine& Of(SimPc& pc) { return *pc.impl_; }
    static const Machine& Of(const SimPc& pc) { return *pc.impl_; }
};

constexpr uint16_t KeyboardDataPort = 0x60;
constexpr uint16_t KeyboardStatusPort = 0x64;
constexpr uint16_t CrtcIndexPort = Crtc::ColourIndexPort;
constexpr uint16_t CrtcDataPort = Crtc::ColourIndexPort + 1;
constexpr uint16_t MonoCrtcIndexPort = Crtc::MonoIndexPort;
constexpr uint16_t MonoCrtcDataPort = Crtc::MonoIndexPort + 1;
constexpr uint16_t CgaStatusPort = Cga::StatusPort;
constexpr uint64_t FrameMicros = 14286;  // one 70 Hz text mode frame
constexpr uint64_t VerticalRetraceMicros = 1000;
constexpr uint64_t LineMicros = 32;  // one 31.5 kHz scan line
constexpr uint64_t HorizontalBlankMicros = 6;
}  // namespace sim
