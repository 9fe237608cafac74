// The simulated PC: a machine model on which the shared code runs in the host
// build. The primitives of platform/machine.h act on the current machine.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/sim/serial_line.h"

namespace sim {

// Virtual time each kind of machine access costs the program.
constexpr uint64_t PortAccessMicros =
    10;  // one IN or OUT (a slow bus: keeps calibrated delay loops short)
constexpr uint64_t ServiceCallMicros = 50;     // one BIOS or DOS service call
constexpr uint64_t TimeOfDayCallMicros = 100;  // int 21h AH=2Ch (instead of the service cost)
// Memory reads are free; a loop that reads only the BIOS tick count
// (0040:006C) jumps to the next event instead of spinning.

// Fixed places of the simulated machine.
constexpr uint16_t RomSegment = 0xF000;          // the built-in services' entry points
constexpr uint16_t ProgramSegment = 0x1000;      // the program: PSP, its interrupt handlers
constexpr uint16_t ImageOffset = 0x0100;         // the program's image follows its PSP
constexpr uint16_t HostPointerSegment = 0xA000;  // host stack pointers lent by ProgramAddress
constexpr uint16_t ProgramStackOffset = 0xFFFE;  // SP of a .COM at load, SS = ProgramSegment
constexpr uint16_t ConfigTableOffset = 0xE6F5;   // int 15h C0h table in the ROM segment

enum class Bus { Isa, MicroChannel };
// Which video BIOS answers the adapter queries (int 10h 1Ah, 1Ch, 12h).
// Mono is a monochrome adapter, in mode 7 from power-on.
enum class VideoAdapter { Mono, Cga, Ega, Mcga, Vga };
// What int 15h AH=C0h answers.
enum class ConfigTable { Unsupported, Present };

struct MachineConfig {
    // Which of the four UART slots hold a UART (COM1..COM4).
    std::array<bool, 4> ComPresent{true, true, false, false};
    Bus BusKind = Bus::Isa;  // COM3/COM4 at 3E8h/2E8h (ISA) or 3220h/3228h (Micro Channel)
    ConfigTable Int15C0 = ConfigTable::Present;  // feature byte has bit 1 set on Micro Channel
    uint8_t DosMajor = 5, DosMinor = 0;
    uint16_t InDosOffset = 0x0100;             // where int 21h 34h puts InDOS, in segment 0070h
    VideoAdapter Adapter = VideoAdapter::Vga;  // which adapter queries the video BIOS answers
    std::string DiskFolder;    // host folder that is the current directory of drive C:
    std::string DriveDFolder;  // host folder that is the root of drive D: (empty: no D:)
    // Read-only files that show in the root of drive C: when the folder has
    // none of that name (DOS name, host path): the Linux program's own
    // documentation.
    std::vector<std::pair<std::string, std::string>> FallbackFiles;
    // What a file opened for reading holds for the program, given its DOS
    // path and its bytes on the host; nothing: the bytes as they are. The
    // Linux program gives its README. in the PC's character set.
    std::function<std::optional<std::string>(const std::string& dosPath, const std::string& bytes)>
        ReadView;
    uint32_t StartTimeCs = 12 * 360000u;  // time of day at power-on, centiseconds since midnight
    bool RealTime = false;                // the Linux program: virtual time follows the host clock
    // In real time: how many times as fast as the host's clock the machine's
    // waits run (a test's faster machine); 1 for the Linux program.
    uint32_t ClockRate = 1;
    // In real time: the host's clock in microseconds and a sleep on it;
    // empty, the steady clock and a real sleep. A test puts its own here to
    // play a host that is slow at the moments it chooses.
    std::function<uint64_t()> HostClockMicros;
    std::function<void(uint64_t micros)> HostSleep;
    // Interrupt line of each slot; 0 takes the bus default (ISA: 4, 3, 4, 3;
    // Micro Channel: 4, 3, 3, 3).
    std::array<uint8_t, 4> ComIrq{0, 0, 0, 0};
    // Drive A: is a floppy drive without a disk: a file call on it raises a
    // "drive not ready" critical error.
    bool EmptyDriveA = false;
    std::string VolumeLabel;  // drive C:'s label for a search with attribute 08h alone
    uint32_t FreeDiskBytes = 20u * 1024 * 1024;
    // What the machine's own int 24h handler answers (DOS would ask the
    // user): 3 fail, 1 retry, 0 or 2 abort.
    uint8_t CriticalErrorAnswer = 3;

    // Expanded memory: an EMS 4.0 driver on int 67h with this many
    // kilobytes (0: no driver) and its page frame of four 16 KiB pages.
    uint32_t EmsKb = 15360;
    uint16_t EmsFrameSegment = 0xE000;
    // Extended memory: an XMS 3.0 driver (int 2Fh AX=4300h) with this many
    // kilobytes (0: no driver).
    uint32_t XmsKb = 15360;
    // The largest free XMS block in kilobytes when the free memory is in
    // pieces (0: all of it in one block).
    uint32_t XmsLargestKb = 0;
    // The EMS driver's device is on a network drive (IOCTL 440Ah: remote).
    bool EmsRemote = false;
    // EMS pages and XMS blocks come out of one pool (of the larger size),
    // so that either allocation lowers what both report free.
    bool SharedEmsXmsPool = true;
    // A mouse driver on int 33h (absent: the vector is nil) and the size of
    // the state its functions 15h-17h save and restore.
    bool MousePresent = true;
    uint16_t MouseStateSize = 496;
};

// The registers and position of the code that runs, as an interrupt finds
// it: the handler's frame gets these, and the CPU's three words go on the
// stack at SS:SP.
struct CpuState {
    Registers Regs;
    uint16_t IP, CS, SP, SS;
};

// An 8250 as the program sees it, with its far end.
struct UartView {
    uint8_t Ier, Iir, Lcr, Mcr, Lsr, Msr, Scratch;
    uint16_t Divisor;
};

// One character the computer sent, with the frame it went out in.
struct LineByte {
    uint8_t Data;
    LineFormat Format;
    uint64_t AtMicros;
};

// Failures to inject: each counts the operations that still succeed (-1:
// never fail); the one after them fails, and every later one too.
struct InjectedFaults {
    int EmsMapsLeft = -1;         // int 67h AH=44h: AH=8Ah (logical page out of range)
    int XmsMovesLeft = -1;        // XMS function 0Bh: AX=0, BL=A7h (invalid length)
    int EmsAllocationsLeft = -1;  // int 67h AH=43h: AH=88h (not enough pages)
    int XmsAllocationsLeft = -1;  // XMS function 09h: AX=0, BL=A0h (no memory)
    int64_t DiskBytesLeft = -1;   // bytes written to files before the disk is full
};

struct ScreenCell {
    uint8_t Char;
    uint8_t Attr;
};

class SimPc {
   public:
    explicit SimPc(MachineConfig config = {});
    ~SimPc();
    SimPc(const SimPc&) = delete;
    SimPc& operator=(const SimPc&) = delete;

    // The machine that the primitives of platform/machine.h act on.
    static SimPc& Current();
    void MakeCurrent();

    const MachineConfig& Config() const;

    // ---- memory ----
    uint8_t* Memory();  // 1 MiB, linear
    uint8_t Read8(uint32_t linear) const;
    uint16_t Read16(uint32_t linear) const;
    FarPointer Vector(uint8_t number) const;
    // Where the program's image (its data and bss) sits in memory: from
    // ProgramSegment:ImageOffset, Bytes long; 0 bytes when this executable
    // does not link the program.
    struct ImageArea {
        FarPointer Start;
        uint32_t Bytes;
    };
    ImageArea Image() const;
    // Where SwapImageStartAddress points: the image's first byte after the
    // kernel's data, which program_image.ld puts first.
    FarPointer SwapImageStart() const;
    // Starts another copy of the program at a PSP of its own in a free
    // memory block (the first copy must have given memory back, as going
    // resident does) and returns its segment. The running copy's image
    // stays in its memory as plain bytes; the program's variables, the image
    // window and HandlerAddress are the new copy's from now on. A call of a
    // handler entry of another copy runs on that copy's variables. The
    // caller starts the new copy as a program starts (its start-up sets the
    // variables).
    uint16_t StartCopy();
    uint16_t CopySegment() const;  // the copy whose image the variables hold

    // ---- time ----
    uint64_t NowMicros() const;
    // Runs scheduled events and delivers interrupts up to now + micros.
    void Advance(uint64_t micros);
    // In real time: the host slept this long for the program at an idle
    // point (OnIdle, OnKeyPoll, OnKeyWait); that much of the host's time is
    // the program's wait. Host time not slept is the host's own (drawing, a
    // loaded machine) and does not move the machine's clock.
    void WaitedOnHost(uint64_t micros);
    // When the next scheduled event is due other than the timer's own ticks
    // (a byte on the line, the modem's answer, a key's code); nothing when
    // none is waiting. A host that knows the ticks change nothing the
    // program shows sleeps until this one.
    std::optional<uint64_t> NextEventBesideTicks() const;
    // Calls action when virtual time reaches atMicros.
    void Schedule(uint64_t atMicros, std::function<void()> action);
    void SetTimeOfDayCs(uint32_t centiseconds);

    // ---- serial ----
    // Slot 0..3 is COM1..COM4. Attaching a device plugs it into the cable.
    void Attach(int slot, SerialDevice* device);
    SerialCable& Cable(int slot);
    UartView Uart(int slot) const;
    // Every character sent by the computer on this slot so far.
    const std::vector<LineByte>& SentBytes(int slot) const;
    std::string SentText(int slot) const;  // data bytes as text
    void ClearSentBytes(int slot);
    // Characters received on this slot that the next one overwrote before
    // the program read them (an overrun), since power-on.
    uint64_t Overruns(int slot) const;
    uint16_t UartBase(int slot) const;

    // ---- 8259 ----
    uint8_t PicMask() const;
    uint8_t PicInService() const;
    uint8_t PicRequests() const;
    int EndOfInterruptCount() const;

    // ---- keyboard ----
    // Keys typed by the user: each goes into the BIOS buffer when the program
    // looks for a key and the buffer is empty (after any delay given).
    // A Ctrl letter (ascii 1..26 with the letter's scan code) is typed with Ctrl
    // held. The delay counts from the moment the key before it was pressed (or
    // from now, when nothing is queued).
    void TypeKey(uint8_t ascii, uint8_t scan, uint64_t delayMicros = 0);
    // With shift keys held: the BIOS shift bits (01h right Shift, 02h left
    // Shift, 04h Ctrl, 08h Alt); their make and break codes go through port 60h.
    void TypeShiftedKey(uint8_t ascii, uint8_t scan, uint8_t shiftFlags, uint64_t delayMicros = 0);
    void TypeText(const std::string& text);  // ASCII, with plausible scan codes
    void TypeExtended(uint8_t scan);         // arrow or function key: ascii 0
    // A key pressed at a given virtual time whatever the program does then
    // (a hot key over a busy program): its codes go through port 60h and
    // IRQ1 at that moment.
    void PressKeyAt(uint64_t atMicros, uint8_t ascii, uint8_t scan, uint8_t shiftFlags = 0);
    // Ctrl-Break: the BIOS tells DOS, which calls int 23h at its next check
    // (every int 21h call with BREAK=ON, else the character I/O calls). A
    // Ctrl-C (character 03h) that is the next key in the BIOS buffer at such
    // a check is taken from there and reaches int 23h the same way.
    void PressCtrlBreak();
    void SetBreak(bool on);           // BREAK=ON or OFF
    int CtrlBreaksDelivered() const;  // how many Ctrl-Breaks and Ctrl-Cs reached int 23h
    size_t KeysQueued() const;
    // Forgets the keys typed but not yet taken: those still queued and those
    // in the BIOS buffer (a paste the user ends with ESC).
    void DropQueuedKeys();
    // Called when the program waits for a key and nothing is queued; it may
    // type keys. A wait with nothing typed then ends the run with a failure.
    // In real time a wait calls it again and again until a key comes. DOS's
    // console input (int 21h 01h, 07h, 08h, 0Ah) waits the same way, calling
    // int 28h between its key checks through int 16h.
    std::function<void()> OnKeyWait;
    // Called when a key poll (int 16h 01h/11h, also DOS's own checks while
    // it waits for console input) finds no key, in place of OnIdle; it may
    // type keys.
    std::function<void()> OnKeyPoll;
    // Called at the program's idle points: a key poll that finds no key, a
    // key wait, and the clock read or advanced while the program waits. The
    // Linux program draws the screen, reads the host keyboard (TypeKey) and
    // sleeps a few milliseconds here (telling WaitedOnHost); it may throw
    // ProgramEnded. In real time without it the machine sleeps up to 1 ms at
    // a key poll or wait.
    std::function<void()> OnIdle;

    // ---- screen ----
    ScreenCell Cell(int column, int row) const;  // 1-based screen coordinates
    std::string RowText(int row) const;          // 80 characters, CP437 codes as bytes
    uint8_t BorderColour() const;
    uint8_t PaletteRegister(int index) const;  // 0..15
    int CursorColumn() const;                  // 1-based
    int CursorRow() const;
    bool CursorVisible() const;  // BIOS cursor shape without bit 5 of the start line
    uint16_t CursorShape() const;
    uint8_t VideoMode() const;
    // The CRT controller's cursor address (registers 0Eh and 0Fh), in cells.
    uint16_t CrtcCursorAddress() const;
    // Reads and writes of CGA video memory through the program's memory
    // primitives while the display was not in retrace (each shows as snow).
    int SnowyAccesses() const;

    // ---- speaker ----
    // Bell characters written to the screen through the BIOS teletype (DOS's
    // standard output): each sounds a beep.
    int ConsoleBells() const;
    bool SpeakerOn() const;
    uint32_t SpeakerHertz() const;  // from PIT channel 2 while on
    struct ToneSpan {
        uint32_t Hertz;
        uint64_t FromMicros, ToMicros;
    };
    const std::vector<ToneSpan>& Tones() const;

    // ---- disk ----
    InjectedFaults& Faults();
    void SetWriteProtected(bool on);
    bool WriteProtected() const;
    // Called at every critical error the disk raises; return true to lift
    // the write protection (the user moved the tab).
    std::function<void(int count)> OnCriticalError;
    int CriticalErrorCount() const;
    // DOS attributes of a file in the disk folder (read-only 1, hidden 2, system 4).
    void SetAttributes(const std::string& dosName, uint8_t attributes);
    uint8_t Attributes(const std::string& dosName) const;

    // ---- program end ----
    std::optional<int> ExitCode() const;
    // HaltMachine stopped the processor (the run ended with ProgramEnded).
    bool Halted() const;
    // The program ended with int 21h AH=31h (keep resident); its memory
    // block keeps the paragraphs it asked for.
    bool EndedResident() const;

    // ---- DOS drives ----
    uint8_t CurrentDrive() const;  // 0 = A
    // The current directory of drive C: (2) or D: (3), without drive and
    // leading backslash.
    std::string CurrentDirectory(uint8_t drive) const;

    // ---- DOS memory ----
    // The largest block int 21h AH=48h could allocate now, in paragraphs
    // (free neighbours counted as one block, as DOS joins them).
    uint16_t LargestFreeParagraphs() const;
    // The PSP that int 21h AH=62h reports.
    uint16_t CurrentPsp() const;

    // ---- mouse ----
    bool MouseCursorVisible() const;  // shown more often than hidden since the reset

    // ---- host routines ----
    // A far address at which the machine runs the routine, as it runs its
    // own services: a stand-in for a foreground program's or a test's
    // handler, to put into a vector or to far-call. At most 16 a machine.
    FarPointer AddHostRoutine(std::function<void(Registers&)> routine);

    // ---- CPU ----
    bool InterruptsEnabled() const;
    CpuState& Cpu();
    // Calls an interrupt as the `int` instruction does, with the registers
    // given: where the handler returns by retf (int 25h, 26h), its flags
    // word stays on the stack.
    void IntInstruction(uint8_t number, Registers& regs);
    // Puts a command tail (" /TSR") into the PSP of the copy that runs now
    // (ProgramSegment:0080 for the first), at offset 80h.
    void SetCommandLine(const std::string& tail);

   private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    friend struct SimAccess;
};

// Thrown through the program when it ends (int 21h AH=4Ch) or when the
// simulation cannot go on (a key wait that nobody answers, a jump into an
// unknown vector). The host program and the tests catch it.
struct ProgramEnded {
    int ExitCode;
    std::string Reason;  // empty for a normal end
};

}  // namespace sim
