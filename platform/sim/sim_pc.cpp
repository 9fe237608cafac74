// The simulated PC: power-on state, virtual time and the public view.
#include "platform/sim/sim_pc.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "platform/bios_data.h"
#include "platform/pit8253.h"
#include "platform/sim/sim_internal.h"
#include "platform/uart8250.h"

namespace sim {

namespace {
SimPc* current = nullptr;

constexpr uint16_t IsaBases[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr uint16_t MicroChannelBases[4] = {0x3F8, 0x2F8, 0x3220, 0x3228};
constexpr uint8_t IsaIrqs[4] = {4, 3, 4, 3};
constexpr uint8_t MicroChannelIrqs[4] = {4, 3, 3, 3};

constexpr uint16_t BdaEquipment = 0x0010;
constexpr uint16_t BdaMemoryKb = 0x0013;
constexpr uint16_t BdaModeControl = 0x0065;
constexpr uint16_t BdaKeyboardStart = 0x0080;
constexpr uint16_t BdaKeyboardEnd = 0x0082;
}  // namespace

// Placed by program_image.ld in executables that link the program.
extern "C" {
[[gnu::weak]] extern char TalvorinImageStart[];
[[gnu::weak]] extern char TalvorinImageEnd[];
[[gnu::weak]] extern char TalvorinSwapImageStart[];
}

// ---------------------------------------------------------------------------
Machine::Machine(SimPc& owner, MachineConfig config)
    // 64 KiB beyond the megabyte, so that a service's buffer starting near
    // its top stays inside the host allocation.
    : Owner(owner), Config(std::move(config)), Mem(0x110000, 0) {
    RealStart = std::chrono::steady_clock::now();
    if (Config.RealTime) LastHostMicros = HostMicros();
    for (int slot = 0; slot < 4; ++slot) {
        auto uart = std::make_unique<Uart8250>(*this, slot);
        const bool mc = Config.BusKind == Bus::MicroChannel;
        uart->Present = Config.ComPresent[static_cast<size_t>(slot)];
        uart->Base = mc ? MicroChannelBases[slot] : IsaBases[slot];
        const uint8_t irq = Config.ComIrq[static_cast<size_t>(slot)];
        uart->Irq =
            irq ? static_cast<uint8_t>(irq & 7) : (mc ? MicroChannelIrqs[slot] : IsaIrqs[slot]);
        uart->Reset();
        Uarts.push_back(std::move(uart));
    }
    Pic.Reset();

    InstallRom();

    // BIOS data area. The COM table is positional: the present ports' bases
    // in slot order, then zeros.
    int comCount = 0;
    for (const auto& u : Uarts)
        if (u->Present)
            SetBda16(static_cast<uint16_t>(Bios::ComPortTable + 2 * comCount++), u->Base);
    const uint16_t display = Config.Adapter == VideoAdapter::Mono ? 0x0030 : 0x0020;  // 80x25
    SetBda16(BdaEquipment, static_cast<uint16_t>(display | (comCount << 9) | 0x0001 | 0x0002));
    SetBda16(BdaMemoryKb, 640);
    SetBda16(BdaKeyboardStart, Bios::KeyboardBuffer);
    SetBda16(BdaKeyboardEnd, Bios::KeyboardBufferEnd);
    SetBda16(Bios::KeyboardHead, Bios::KeyboardBuffer);
    SetBda16(Bios::KeyboardTail, Bios::KeyboardBuffer);
    SetBda8(Bios::CharacterHeight, 16);
    SetBda16(Bios::CrtcBase, Crtc::ColourIndexPort);
    SetMode(Config.Adapter == VideoAdapter::Mono ? 7 : 3, true);
    (void)BdaModeControl;

    // Time of day: the tick count follows the start time.
    TimeOfDayOffsetMicros = int64_t(Config.StartTimeCs) * 10000;
    const uint64_t ticks = uint64_t(Config.StartTimeCs) * Bios::TicksPerDay / 8640000u;
    SetBda16(Bios::TimerTicks, static_cast<uint16_t>(ticks));
    SetBda16(Bios::TimerTicks + 2, static_cast<uint16_t>(ticks >> 16));
    TickIndex = 0;
    ScheduleTick(TickTime(1), [this] { TimerTick(); });

    // The program's image above its PSP, when this executable has one.
    if (+TalvorinImageStart && +TalvorinImageEnd > +TalvorinImageStart) {
        const auto bytes = static_cast<size_t>(+TalvorinImageEnd - +TalvorinImageStart);
        if (bytes > 0x10000u - ImageOffset)
            throw std::logic_error("the program's data and bss exceed the 64 KiB segment");
        ImageHost = reinterpret_cast<uint8_t*>(TalvorinImageStart);
        ImageLinear = ProgramSegment * 16u + ImageOffset;
        ImageBytes = static_cast<uint32_t>(bytes);
        if (+TalvorinSwapImageStart)
            SwapImageOffset = static_cast<uint16_t>(
                ImageOffset + (+TalvorinSwapImageStart - +TalvorinImageStart));
    }

    // The program's PSP: int 20h at its start, an empty command tail.
    Poke8(ProgramSegment * 16u, 0xCD);
    Poke8(ProgramSegment * 16u + 1, 0x20);
    Poke8(ProgramSegment * 16u + 0x81, 0x0D);
}

Machine::~Machine() {
    for (auto& [handle, file] : Files) CloseFile(file, false);
}

void Machine::Poke8(uint32_t linear, uint8_t v) {
    linear &= 0xFFFFF;
    if (linear >= RomSegment * 16u) return;  // ROM
    *At(linear) = v;
}

// ---------------------------------------------------------------------------
// Time

void Machine::Schedule(uint64_t at, std::function<void()> action) {
    Events.push(Event{at, EventSeq++, std::move(action)});
}

void Machine::ScheduleTick(uint64_t at, std::function<void()> action) {
    Events.push(Event{at, EventSeq++, std::move(action), true});
}

uint64_t Machine::HostMicros() const {
    if (Config.HostClockMicros) return Config.HostClockMicros();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now() - RealStart)
                                     .count());
}

void Machine::HostSleep(uint64_t micros) {
    if (Config.HostSleep)
        Config.HostSleep(micros);
    else
        std::this_thread::sleep_for(std::chrono::microseconds(micros));
    WaitedHostMicros += micros;
}

uint64_t Machine::StepMicros(uint64_t cost) {
    const uint64_t host = HostMicros();
    const uint64_t elapsed = host > LastHostMicros ? host - LastHostMicros : 0;
    LastHostMicros = host;
    const uint64_t rate = std::max<uint32_t>(1, Config.ClockRate);
    const uint64_t waited = std::min(WaitedHostMicros, MaxWaitStepMicros);
    WaitedHostMicros = 0;
    return std::min(elapsed * rate, cost + waited * rate);
}

void Machine::SyncRealTime() { CatchUpTo(Now + StepMicros(0)); }

bool Machine::InterruptWaiting() const { return (Pic.Irr & ~Pic.Imr) != 0; }

void Machine::CatchUpTo(uint64_t target) {
    while (!Events.empty() && Events.top().At <= target) {
        Event e = Events.top();
        Events.pop();
        if (e.At > Now) Now = e.At;
        e.Action();
        DeliverInterrupts();
        if (InterruptWaiting()) return;
    }
    if (target > Now) Now = target;
    DeliverInterrupts();
}

void Machine::Spend(uint64_t micros) {
    if (Config.RealTime)
        CatchUpTo(Now + StepMicros(micros));
    else
        AdvanceTo(Now + micros);
}

void Machine::AdvanceTo(uint64_t target) {
    while (!Events.empty() && Events.top().At <= target) {
        Event e = Events.top();
        Events.pop();
        if (e.At > Now) Now = e.At;
        e.Action();
        DeliverInterrupts();
    }
    if (target > Now) Now = target;
    DeliverInterrupts();
}

void Machine::IdleRealTime(uint64_t maxMicros) {
    uint64_t wait = maxMicros;
    if (!Events.empty()) wait = Events.top().At > Now ? std::min(wait, Events.top().At - Now) : 0;
    const uint64_t rate = std::max<uint32_t>(1, Config.ClockRate);
    if (wait > 0) HostSleep((wait + rate - 1) / rate);
    SyncRealTime();
}

uint64_t Machine::TickTime(uint64_t index) const {
    // 65536 PIT input clocks per tick, exactly.
    return index * 65536u * 1000000u / Pit::InputHz;
}

void Machine::TimerTick() {
    ++TickIndex;
    // The PIT's channel 0 output is a square wave: IRQ0 rises at the tick
    // and falls half a period later.
    Pic.SetLine(0, true);
    const uint64_t half = (TickTime(TickIndex) + TickTime(TickIndex + 1)) / 2;
    ScheduleTick(half, [this] { Pic.SetLine(0, false); });
    ScheduleTick(TickTime(TickIndex + 1), [this] { TimerTick(); });
}

uint32_t Machine::TimeOfDayCs() const {
    const int64_t cs = (TimeOfDayOffsetMicros + static_cast<int64_t>(Now)) / 10000;
    const int64_t day = 8640000;
    return static_cast<uint32_t>(((cs % day) + day) % day);
}

// ---------------------------------------------------------------------------
// Keyboard

void Machine::QueueKey(QueuedKey key) {
    if (Keys.empty()) FrontKeyReadyAt = Now + key.DelayMicros;
    Keys.push_back(key);
}

bool Machine::BufferEmpty() const { return Bda16(Bios::KeyboardHead) == Bda16(Bios::KeyboardTail); }

bool Machine::BufferPut(uint16_t word) {
    const uint16_t tail = Bda16(Bios::KeyboardTail);
    uint16_t next = static_cast<uint16_t>(tail + 2);
    if (next >= Bios::KeyboardBufferEnd) next = Bios::KeyboardBuffer;
    if (next == Bda16(Bios::KeyboardHead)) return false;  // full: a real BIOS beeps
    SetBda16(tail, word);
    SetBda16(Bios::KeyboardTail, next);
    return true;
}

uint16_t Machine::BufferPeek() const { return Bda16(Bda16(Bios::KeyboardHead)); }

uint16_t Machine::BufferTake() {
    const uint16_t head = Bda16(Bios::KeyboardHead);
    const uint16_t word = Bda16(head);
    uint16_t next = static_cast<uint16_t>(head + 2);
    if (next >= Bios::KeyboardBufferEnd) next = Bios::KeyboardBuffer;
    SetBda16(Bios::KeyboardHead, next);
    return word;
}

void Machine::PressScan(uint8_t scan, uint8_t ascii) {
    KeyboardQueue.emplace_back(scan, ascii);
    if (!KeyboardFull && !KeyboardSendScheduled) SendNextKeyCode();
}

void Machine::SendNextKeyCode() {
    // The controller holds the code until port 60h is read; IRQ1 follows its
    // output-buffer-full line.
    KeyboardSendScheduled = false;
    if (KeyboardQueue.empty()) return;
    std::tie(KeyboardData, KeyboardAscii) = KeyboardQueue.front();
    KeyboardQueue.pop_front();
    KeyboardFull = true;
    Pic.SetLine(1, true);
    DeliverInterrupts();
}

void Machine::PressKey(const QueuedKey& key) {
    struct Modifier {
        uint8_t Bit, Scan;
    };
    static constexpr Modifier Modifiers[] = {
        {0x04, 0x1D}, {0x08, 0x38}, {0x02, 0x2A}, {0x01, 0x36}};
    for (const Modifier& m : Modifiers)
        if (key.Shift & m.Bit) PressScan(m.Scan, 0);
    PressScan(key.Scan, key.Ascii);
    PressScan(static_cast<uint8_t>(key.Scan | 0x80), 0);
    for (const Modifier& m : Modifiers)
        if (key.Shift & m.Bit) PressScan(static_cast<uint8_t>(m.Scan | 0x80), 0);
}

bool Machine::PressNextKey(bool wait) {
    if (Keys.empty()) return false;
    if (FrontKeyReadyAt > Now) {
        if (!wait) return false;
        if (Config.RealTime) {
            while (Now < FrontKeyReadyAt)
                IdleRealTime(std::min<uint64_t>(1000, FrontKeyReadyAt - Now));
        } else {
            AdvanceTo(FrontKeyReadyAt);
        }
        if (Keys.empty()) return false;  // an interrupt handler took it meanwhile
    }
    const QueuedKey key = Keys.front();
    Keys.pop_front();
    if (!Keys.empty()) FrontKeyReadyAt = Now + Keys.front().DelayMicros;
    PressKey(key);
    // Let the keyboard send all the key's codes while they are taken.
    while (KeyboardSendScheduled && !Events.empty()) AdvanceTo(Events.top().At);
    return true;
}

// ---------------------------------------------------------------------------
// Host pointers

FarPointer Machine::AddressOf(const void* p) {
    const auto* bytes = static_cast<const uint8_t*>(p);
    if (bytes >= ImageHost && bytes < ImageHost + ImageBytes)
        return FarPointer{static_cast<uint16_t>(ImageOffset + (bytes - ImageHost)), CopySegment};
    if (bytes >= Mem.data() && bytes < Mem.data() + 0x100000) {
        const auto linear = static_cast<uint32_t>(bytes - Mem.data());
        return FarPointer{static_cast<uint16_t>(linear & 0xF), static_cast<uint16_t>(linear >> 4)};
    }
    int slot = -1;
    for (int i = 0; i < HostSlots; ++i)
        if (HostSlot[i] == p) slot = i;
    if (slot < 0) {
        slot = NextHostSlot;
        NextHostSlot = (NextHostSlot + 1) % HostSlots;
        HostSlot[slot] = p;
    }
    return FarPointer{static_cast<uint16_t>(slot << 12), HostPointerSegment};
}

uint8_t* Machine::Resolve(uint16_t segment, uint16_t offset) {
    if (segment == HostPointerSegment) {
        const void* base = HostSlot[offset >> 12];
        if (!base) throw ProgramEnded{-1, "service given a pointer that was never lent"};
        return const_cast<uint8_t*>(static_cast<const uint8_t*>(base)) + (offset & 0xFFF);
    }
    return At(uint32_t(segment) * 16u + offset);
}

Machine::ProgramCopy* Machine::CopyAt(uint16_t segment) {
    for (auto& copy : Copies)
        if (copy.Segment == segment) return &copy;
    return nullptr;
}

void Machine::SwitchCopy(uint16_t segment) {
    if (segment == CopySegment || ImageBytes == 0) {
        CopySegment = segment;
        return;
    }
    uint8_t* out = &Mem[CopySegment * 16u + ImageOffset];
    uint8_t* in = &Mem[segment * 16u + ImageOffset];
    std::memcpy(out, ImageHost, ImageBytes);
    std::memcpy(ImageHost, in, ImageBytes);
    CopySegment = segment;
    ImageLinear = segment * 16u + ImageOffset;
}

uint16_t SimPc::StartCopy() {
    Machine& m = *impl_;
    Registers r{};
    r.AX = 0x4800;
    r.BX = 0x1000;  // a whole segment, as DOS gives a .COM
    m.Int21(r);
    if (r.Flags & CarryFlag) throw ProgramEnded{-1, "no room for another copy of the program"};
    const uint16_t psp = r.AX;
    m.Copies.push_back(Machine::ProgramCopy{psp, {}, {}});
    // The running copy's image stays behind in its memory; the program's
    // variables keep its values until the new copy's start-up sets them.
    // The window moves first: the new block may lie inside the old window
    // (the running copy kept only its kernel).
    if (m.ImageBytes)
        std::memcpy(&m.Mem[m.CopySegment * 16u + ImageOffset], m.ImageHost, m.ImageBytes);
    m.CopySegment = psp;
    m.ImageLinear = psp * 16u + ImageOffset;
    m.Poke16(uint32_t(psp - 1) * 16u + 1, psp);  // the block is its own
    for (uint32_t i = 0; i < 0x100; ++i) m.Poke8(psp * 16u + i, 0);
    m.Poke8(psp * 16u, 0xCD);
    m.Poke8(psp * 16u + 1, 0x20);
    m.Poke16(psp * 16u + 2, static_cast<uint16_t>(psp + 0x1000));
    m.Poke8(psp * 16u + 0x81, 0x0D);
    m.CurrentPsp = psp;
    m.Cpu.CS = m.Cpu.SS = m.Cpu.Regs.DS = m.Cpu.Regs.ES = psp;
    m.Exit.reset();
    m.EndedResident = false;
    return psp;
}

uint16_t SimPc::CopySegment() const { return impl_->CopySegment; }

std::string Machine::ReadAsciiz(uint16_t segment, uint16_t offset) {
    const uint8_t* p = Resolve(segment, offset);
    std::string s;
    while (*p && s.size() < 128) s.push_back(static_cast<char>(*p++));
    return s;
}

// ---------------------------------------------------------------------------
// SimPc

SimPc::SimPc(MachineConfig config) : impl_(std::make_unique<Impl>(*this, std::move(config))) {
    MakeCurrent();
}

SimPc::~SimPc() {
    if (current == this) current = nullptr;
}

SimPc& SimPc::Current() {
    if (!current) throw std::logic_error("no simulated PC is current");
    return *current;
}

void SimPc::MakeCurrent() { current = this; }

const MachineConfig& SimPc::Config() const { return impl_->Config; }

uint8_t* SimPc::Memory() { return impl_->Mem.data(); }
uint8_t SimPc::Read8(uint32_t linear) const { return impl_->Peek8(linear); }
uint16_t SimPc::Read16(uint32_t linear) const { return impl_->Peek16(linear); }
FarPointer SimPc::Vector(uint8_t number) const { return impl_->VectorAt(number); }
CpuState& SimPc::Cpu() { return impl_->Cpu; }
void SimPc::IntInstruction(uint8_t number, Registers& regs) {
    impl_->RawInterrupt = true;
    CallInterrupt(number, regs);
}
bool SimPc::Halted() const { return impl_->Halted; }
InjectedFaults& SimPc::Faults() { return impl_->Faults; }
FarPointer SimPc::SwapImageStart() const {
    return FarPointer{impl_->SwapImageOffset, impl_->CopySegment};
}
SimPc::ImageArea SimPc::Image() const {
    return ImageArea{FarPointer{ImageOffset, impl_->CopySegment}, impl_->ImageBytes};
}

uint64_t SimPc::NowMicros() const { return impl_->Now; }
void SimPc::Advance(uint64_t micros) { impl_->AdvanceTo(impl_->Now + micros); }
void SimPc::WaitedOnHost(uint64_t micros) { impl_->WaitedHostMicros += micros; }
std::optional<uint64_t> SimPc::NextEventBesideTicks() const {
    std::optional<uint64_t> next;
    for (const Machine::Event& e : impl_->Events.All())
        if (!e.Tick && (!next || e.At < *next)) next = e.At;
    return next;
}
void SimPc::Schedule(uint64_t atMicros, std::function<void()> action) {
    impl_->Schedule(atMicros, std::move(action));
}

// The keyboard BIOS calls int 1Bh, whose handler (DOS's, or one the
// program put there) decides what the break does.
void SimPc::PressCtrlBreak() {
    Registers r{};
    r.Flags = 0x0002;
    impl_->EnterInterrupt(r.Flags);
    impl_->RunInterrupt(0x1B, r);
    impl_->LeaveInterrupt(false);
}
int SimPc::ConsoleBells() const { return impl_->ConsoleBells; }
void SimPc::SetBreak(bool on) { impl_->BreakOn = on; }
int SimPc::CtrlBreaksDelivered() const { return impl_->BreakChecks; }

void SimPc::SetTimeOfDayCs(uint32_t centiseconds) {
    Machine& m = *impl_;
    m.TimeOfDayOffsetMicros =
        int64_t(centiseconds % 8640000u) * 10000 - static_cast<int64_t>(m.Now);
    const uint64_t ticks = uint64_t(centiseconds % 8640000u) * Bios::TicksPerDay / 8640000u;
    m.SetBda16(Bios::TimerTicks, static_cast<uint16_t>(ticks));
    m.SetBda16(Bios::TimerTicks + 2, static_cast<uint16_t>(ticks >> 16));
}

void SimPc::Attach(int slot, SerialDevice* device) {
    impl_->Uarts.at(static_cast<size_t>(slot))->Attach(device);
}
SerialCable& SimPc::Cable(int slot) {
    return *impl_->Uarts.at(static_cast<size_t>(slot))->CableEnd;
}
UartView SimPc::Uart(int slot) const { return impl_->Uarts.at(static_cast<size_t>(slot))->View(); }
const std::vector<LineByte>& SimPc::SentBytes(int slot) const {
    return impl_->Uarts.at(static_cast<size_t>(slot))->Sent;
}
std::string SimPc::SentText(int slot) const {
    std::string s;
    for (const LineByte& b : SentBytes(slot)) s.push_back(static_cast<char>(b.Data));
    return s;
}
uint64_t SimPc::Overruns(int slot) const {
    return impl_->Uarts.at(static_cast<size_t>(slot))->Overruns;
}
void SimPc::ClearSentBytes(int slot) { impl_->Uarts.at(static_cast<size_t>(slot))->Sent.clear(); }
uint16_t SimPc::UartBase(int slot) const {
    return impl_->Uarts.at(static_cast<size_t>(slot))->Base;
}

uint8_t SimPc::PicMask() const { return impl_->Pic.Imr; }
uint8_t SimPc::PicInService() const { return impl_->Pic.Isr; }
uint8_t SimPc::PicRequests() const { return impl_->Pic.Irr; }
int SimPc::EndOfInterruptCount() const { return impl_->Pic.EoiCount; }

namespace {
// Scan codes of the US layout, by unshifted and shifted character.
struct KeyCode {
    uint8_t Scan;
    bool Shift;
};
KeyCode ScanFor(char c) {
    static const char* const rows[][2] = {
        {"1234567890-=", "!@#$%^&*()_+"},
        {"qwertyuiop[]", "QWERTYUIOP{}"},
        {"asdfghjkl;'`", "ASDFGHJKL:\"~"},
        {"\\zxcvbnm,./", "|ZXCVBNM<>?"},
    };
    static const uint8_t firstScan[] = {0x02, 0x10, 0x1E, 0x2B};
    for (int r = 0; r < 4; ++r)
        for (int shifted = 0; shifted < 2; ++shifted) {
            const char* row = rows[r][shifted];
            for (int i = 0; row[i]; ++i)
                if (row[i] == c) return {static_cast<uint8_t>(firstScan[r] + i), shifted == 1};
        }
    switch (c) {
        case ' ': return {0x39, false};
        case '\r': return {0x1C, false};
        case '\n': return {0x24, false};  // Ctrl-J
        case '\b': return {0x0E, false};
        case '\t': return {0x0F, false};
        case 27: return {0x01, false};
        default: break;
    }
    if (c >= 1 && c <= 26) return ScanFor(static_cast<char>('a' + c - 1));
    return {0x00, false};
}
}  // namespace

void SimPc::TypeKey(uint8_t ascii, uint8_t scan, uint64_t delayMicros) {
    uint8_t shift = 0;
    if (ascii >= 1 && ascii <= 26 && ascii != 8 && ascii != 9 && ascii != 13 &&
        ScanFor(static_cast<char>('a' + ascii - 1)).Scan == scan)
        shift = 0x04;
    TypeShiftedKey(ascii, scan, shift, delayMicros);
}

void SimPc::TypeShiftedKey(uint8_t ascii, uint8_t scan, uint8_t shiftFlags, uint64_t delayMicros) {
    impl_->QueueKey(QueuedKey{ascii, scan, shiftFlags, delayMicros});
}

void SimPc::TypeText(const std::string& text) {
    for (char c : text) {
        const KeyCode k = ScanFor(c);
        const auto ascii = static_cast<uint8_t>(c);
        uint8_t shift = k.Shift ? 0x02 : 0;
        if (ascii >= 1 && ascii <= 26 && c != '\b' && c != '\t' && c != '\r') shift = 0x04;
        TypeShiftedKey(ascii, k.Scan, shift);
    }
}

void SimPc::TypeExtended(uint8_t scan) { TypeShiftedKey(0, scan, 0); }

void SimPc::PressKeyAt(uint64_t atMicros, uint8_t ascii, uint8_t scan, uint8_t shiftFlags) {
    Machine& m = *impl_;
    m.Schedule(atMicros, [&m, key = QueuedKey{ascii, scan, shiftFlags, 0}] { m.PressKey(key); });
}
size_t SimPc::KeysQueued() const { return impl_->Keys.size(); }
void SimPc::DropQueuedKeys() {
    Machine& m = *impl_;
    m.Keys.clear();
    m.SetBda16(Bios::KeyboardHead, m.Bda16(Bios::KeyboardTail));
}

ScreenCell SimPc::Cell(int column, int row) const {
    const Machine& m = *impl_;
    const uint32_t at =
        m.PageBase() + static_cast<uint32_t>(((row - 1) * m.Columns() + (column - 1)) * 2);
    return ScreenCell{m.Peek8(at), m.Peek8(at + 1)};
}

std::string SimPc::RowText(int row) const {
    std::string s;
    for (int c = 1; c <= impl_->Columns(); ++c) s.push_back(static_cast<char>(Cell(c, row).Char));
    return s;
}

uint8_t SimPc::BorderColour() const { return impl_->Border; }
uint8_t SimPc::PaletteRegister(int index) const { return impl_->Palette[index & 15]; }
int SimPc::CursorColumn() const {
    const Machine& m = *impl_;
    return LowByte(m.Bda16(
               static_cast<uint16_t>(Bios::CursorPositions + 2 * m.Bda8(Bios::ActivePage)))) +
           1;
}
int SimPc::CursorRow() const {
    const Machine& m = *impl_;
    return HighByte(m.Bda16(
               static_cast<uint16_t>(Bios::CursorPositions + 2 * m.Bda8(Bios::ActivePage)))) +
           1;
}
bool SimPc::CursorVisible() const { return (HighByte(CursorShape()) & 0x20) == 0; }
uint16_t SimPc::CursorShape() const { return impl_->Bda16(Bios::CursorShape); }
uint8_t SimPc::VideoMode() const { return impl_->Bda8(Bios::VideoMode); }
uint16_t SimPc::CrtcCursorAddress() const {
    return MakeWord(impl_->Crtc[Crtc::CursorHigh], impl_->Crtc[Crtc::CursorLow]);
}
int SimPc::SnowyAccesses() const { return impl_->SnowyAccesses; }
uint8_t SimPc::CurrentDrive() const { return impl_->CurrentDrive; }
std::string SimPc::CurrentDirectory(uint8_t drive) const {
    return drive == 3 ? impl_->CurrentDirD : impl_->CurrentDir;
}

bool SimPc::SpeakerOn() const { return impl_->SpeakerWasOn; }
uint32_t SimPc::SpeakerHertz() const { return impl_->SpeakerWasOn ? impl_->SpeakerWasHertz : 0; }
const std::vector<SimPc::ToneSpan>& SimPc::Tones() const {
    // A tone still sounding is listed last, ending now.
    if (impl_->ToneOpen) impl_->ToneList.back().ToMicros = impl_->Now;
    return impl_->ToneList;
}

void SimPc::SetWriteProtected(bool on) { impl_->WriteProtected = on; }
bool SimPc::WriteProtected() const { return impl_->WriteProtected; }
int SimPc::CriticalErrorCount() const { return impl_->CriticalErrors; }

std::optional<int> SimPc::ExitCode() const { return impl_->Exit; }
bool SimPc::InterruptsEnabled() const { return impl_->InterruptFlag; }

void SimPc::SetCommandLine(const std::string& tail) {
    Machine& m = *impl_;
    const uint32_t psp = m.CopySegment * 16u;
    const size_t n = std::min<size_t>(tail.size(), 126);
    m.Poke8(psp + 0x80, static_cast<uint8_t>(n));
    for (size_t i = 0; i < n; ++i)
        m.Poke8(psp + 0x81 + static_cast<uint32_t>(i), static_cast<uint8_t>(tail[i]));
    m.Poke8(psp + 0x81 + static_cast<uint32_t>(n), 0x0D);
}

}  // namespace sim
