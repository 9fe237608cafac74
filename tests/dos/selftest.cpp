// SELFTEST.COM: proves the DOS start-up code and machine primitives in DOSBox.
// Each check prints "ok" or "FAIL" and its name on standard output; the exit
// code is the number of the first failed check, 0 when all passed.
// With "S" on the command line it tests the serial receive handler instead:
// COM1 at 115200 baud, a peer on the line sends 1100 numbered bytes, the ring
// must keep the first 1023 in order and count the rest as dropped.
#include <stddef.h>
#include <stdint.h>

#include "app/serial_port.h"
#include "platform/critical_error.h"
#include "platform/dos/image_layout.h"
#include "platform/heap.h"
#include "platform/interrupt_frame.h"
#include "platform/machine.h"
#include "platform/pic8259.h"
#include "platform/start_record.h"
#include "platform/uart8250.h"

extern "C" void* memcpy(void* dst, const void* src, size_t n);
extern "C" void* memmove(void* dst, const void* src, size_t n);
extern "C" void* memset(void* dst, int c, size_t n);
extern "C" int memcmp(const void* a, const void* b, size_t n);

extern "C" char EchoInterrupt[];
extern "C" char KernelStackBottom[];
extern "C" char KernelStackTop[];
extern "C" char EchoFar[];
extern "C" char ForeignStackInterrupt[];
extern "C" volatile uint16_t EchoEntryFlags;

namespace {

uint8_t CheckNumber = 0;
uint8_t FirstFailure = 0;

// Start-up must clear this (the test dirties it before it ends, for a second run).
uint8_t BssProbe[64];
uint16_t DataProbe = 0x5A5A;

// A global with a constructor: start-up runs .init_array.
volatile uint16_t ConstructorInput = 0x1234;
struct Constructed {
    uint16_t Value;
    Constructed() : Value(ConstructorInput) {}
};
Constructed ConstructedProbe;

size_t Length(const char* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

void Print(const char* text) {
    Registers r{};
    FarPointer p = ProgramAddress(text);
    r.AX = 0x4000;
    r.BX = 1;  // standard output
    r.CX = static_cast<uint16_t>(Length(text));
    r.DX = p.Offset;
    r.DS = p.Segment;
    CallInterrupt(0x21, r);
}

void PrintHex(uint16_t value) {
    char text[6];
    for (int i = 0; i < 4; ++i) {
        const uint8_t nibble = static_cast<uint8_t>((value >> (12 - 4 * i)) & 0xF);
        text[i] = static_cast<char>(nibble < 10 ? '0' + nibble : 'A' + nibble - 10);
    }
    text[4] = ' ';
    text[5] = 0;
    Print(text);
}

void Check(bool ok, const char* what) {
    ++CheckNumber;
    Print(ok ? "ok   " : "FAIL ");
    Print(what);
    Print("\r\n");
    if (!ok && FirstFailure == 0) FirstFailure = CheckNumber;
}

[[noreturn]] void Exit(uint8_t code) {
    Registers r{};
    r.AX = MakeWord(0x4C, code);
    CallInterrupt(0x21, r);
    for (;;) {
    }
}

FarPointer GetVector(uint8_t number) {
    Registers r{};
    r.AX = MakeWord(0x35, number);
    CallInterrupt(0x21, r);
    return {r.BX, r.ES};
}

void SetVector(uint8_t number, FarPointer handler) {
    Registers r{};
    r.AX = MakeWord(0x25, number);
    r.DX = handler.Offset;
    r.DS = handler.Segment;
    CallInterrupt(0x21, r);
}

FarPointer CodeAddress(const char* entry) {
    uint16_t cs;
    asm("movw %%cs, %0" : "=r"(cs));
    return FarPointer{static_cast<uint16_t>(reinterpret_cast<uintptr_t>(entry)), cs};
}

uint16_t Ticks() { return PeekWord(0x40, 0x6C); }

// ---- start-up ----
void CheckStartup() {
    bool clear = true;
    for (uint8_t b : BssProbe) clear = clear && b == 0;
    Check(clear, "bss cleared at start");
    Check(DataProbe == 0x5A5A, "initialised data loaded");
    Check(ConstructedProbe.Value == 0x1234, "global constructor ran");

    uint32_t esp, ebp;
    asm volatile("movl %%esp, %0\n\tmovl %%ebp, %1" : "=r"(esp), "=r"(ebp));
    const uint32_t bottom = reinterpret_cast<uintptr_t>(StackBottom);
    const uint32_t top = reinterpret_cast<uintptr_t>(StackTop);
    Check(esp > bottom && esp < top && (ebp >> 16) == 0, "stack between bss and heap");

    uint16_t cs, ds, es, ss;
    asm volatile("movw %%cs, %0\n\tmovw %%ds, %1\n\tmovw %%es, %2\n\tmovw %%ss, %3"
                 : "=r"(cs), "=r"(ds), "=r"(es), "=r"(ss));
    Check(cs == ds && ds == es && es == ss, "CS = DS = ES = SS");
    // The PSP begins with int 20h.
    Check(PeekWord(ds, 0) == 0x20CD, "PSP at offset 0");

    Check(MainStack.Segment == ss && MainStack.Offset == static_cast<uint16_t>(top),
          "main stack noted: the top of the program's stack");
    // DOSBox gives a .COM the largest block, more than 64 KiB: the heap runs
    // to the end of the segment.
    uint8_t* heap = nullptr;
    uint16_t heapBytes = 0, startupBytes = 0;
    GetHeapArea(heap, heapBytes, startupBytes);
    Check(heap == reinterpret_cast<uint8_t*>(HeapStart) &&
              reinterpret_cast<uintptr_t>(heap) + heapBytes == 0x10000u,
          "heap area from HeapStart to the end of the segment");
    Check(heap + startupBytes == reinterpret_cast<uint8_t*>(InstallStart),
          "start-up's heap ends where the install-only section begins");
}

// ---- memory functions ----
void CheckMemoryFunctions() {
    char a[16] = "0123456789";
    char b[16];
    memset(b, 'x', sizeof b);
    Check(b[0] == 'x' && b[15] == 'x', "memset");
    memcpy(b, a, 11);
    Check(memcmp(a, b, 11) == 0, "memcpy, memcmp equal");
    b[4] = '9';
    Check(memcmp(a, b, 11) < 0 && memcmp(b, a, 11) > 0 && memcmp(a, b, 4) == 0, "memcmp order");
    memmove(a + 2, a, 8);  // overlap, copy upwards
    Check(memcmp(a, "0101234567", 10) == 0, "memmove up");
    memmove(a, a + 2, 8);  // overlap, copy downwards
    Check(memcmp(a, "0123456767", 10) == 0, "memmove down");
}

// ---- interrupts and far calls ----
void CheckInterrupts() {
    Registers r{};
    r.AX = 0x3000;
    CallInterrupt(0x21, r);
    Check(LowByte(r.AX) >= 3, "int 21h 30h: DOS version");

    // A failing call: open a file that is not there.
    static const char missing[] = "NOSUCH.FIL";
    const FarPointer name = ProgramAddress(missing);
    r = Registers{};
    r.AX = 0x3D00;
    r.DX = name.Offset;
    r.DS = name.Segment;
    CallInterrupt(0x21, r);
    Check((r.Flags & CarryFlag) != 0 && r.AX == 2, "int 21h 3Dh: carry and error code");
    r.AX = 0x3000;
    CallInterrupt(0x21, r);
    Check((r.Flags & CarryFlag) == 0, "carry clear after a good call");

    // Every field in and out, through a handler of our own on vector 60h.
    const FarPointer saved = GetVector(0x60);
    SetVector(0x60, CodeAddress(EchoInterrupt));
    Check(GetVector(0x60) == CodeAddress(EchoInterrupt), "int 21h 25h/35h: vector set");
    r = Registers{0x1000, 0x2000, 0x3000, 0x4000, 0x5000, 0x6000, 0x7000, 0x1234, 0x5678, 0};
    DataProbe = 0xA5A5;
    CallInterrupt(0x60, r);
    Check(r.AX == 0x1001 && r.BX == 0x2001 && r.CX == 0x3001 && r.DX == 0x4001 && r.SI == 0x5001 &&
              r.DI == 0x6001 && r.BP == 0x7001,
          "CallInterrupt: general registers both ways");
    Check(r.DS == 0x5678 && r.ES == 0x1234, "CallInterrupt: DS and ES both ways");
    Check((r.Flags & CarryFlag) != 0 && (r.Flags & InterruptFlag) != 0,
          "CallInterrupt: flags of the iret");
    Check((EchoEntryFlags & InterruptFlag) == 0, "CallInterrupt: interrupts off at entry");
    Check(DataProbe == 0xA5A5, "program's DS back after CallInterrupt");
    SetVector(0x60, saved);

    // Absolute disk read (25h) returns by retf with the caller's flags still
    // on the stack: our far routine stands in for it.
    const FarPointer saved25 = GetVector(0x25);
    SetVector(0x25, CodeAddress(EchoFar));
    r = Registers{0x1000, 0x2000, 0x3000, 0x4000, 0x5000, 0x6000, 0x7000, 0x1234, 0x5678, 0};
    CallInterrupt(0x25, r);
    SetVector(0x25, saved25);
    Check(r.AX == 0x1001 && r.DI == 0x6001 && r.DS == 0x5678 && (r.Flags & CarryFlag) != 0 &&
              (r.Flags & InterruptFlag) != 0,
          "CallInterrupt 25h: flags word left by the service dropped");

    // CallFar through our own far routine, then the real XMS driver.
    r = Registers{0x1000, 0x2000, 0x3000, 0x4000, 0x5000, 0x6000, 0x7000, 0x1234, 0x5678, 0};
    CallFar(CodeAddress(EchoFar), r);
    Check(r.AX == 0x1001 && r.BP == 0x7001 && r.DS == 0x5678 && r.ES == 0x1234 &&
              (r.Flags & CarryFlag) != 0,
          "CallFar: registers and flags both ways");

    r = Registers{};
    r.AX = 0x4300;
    CallInterrupt(0x2F, r);
    if (LowByte(r.AX) == 0x80) {
        r.AX = 0x4310;
        CallInterrupt(0x2F, r);
        const FarPointer xms{r.BX, r.ES};
        r = Registers{};
        r.AX = 0x0000;  // version
        CallFar(xms, r);
        Print("XMS version ");
        PrintHex(r.AX);
        Print("\r\n");
        Check(r.AX >= 0x0200, "CallFar: XMS version");
    }

    // The critical-error handler: DOS passes the error code in DI.
    CriticalErrorCode = 0xFF;
    const FarPointer saved24 = GetVector(0x24);
    SetVector(0x24, HandlerAddress(CriticalErrorHandler));
    r = Registers{};
    r.AX = 0x1A00;
    r.DI = 0x170C;
    CallInterrupt(0x24, r);
    Check(LowByte(r.AX) == 3 && CriticalErrorCode == 0x0C && r.DI == 0x170C,
          "critical-error handler: code kept, call failed");
    SetVector(0x24, saved24);

    const uint16_t flags = DisableInterrupts();
    const uint16_t inside = DisableInterrupts();
    RestoreInterrupts(flags);
    const uint16_t after = DisableInterrupts();
    EnableInterrupts();
    InterruptsOff();
    const uint16_t off = DisableInterrupts();
    EnableInterrupts();
    Check((flags & InterruptFlag) != 0 && (inside & InterruptFlag) == 0 &&
              (after & InterruptFlag) != 0 && (off & InterruptFlag) == 0,
          "DisableInterrupts, RestoreInterrupts, InterruptsOff");
}

// ---- far memory ----
void CheckFarMemory() {
    Check(PeekWord(0x40, 0x13) >= 256, "BIOS data area: memory size");
    // Bottom right cell of the colour text screen.
    const uint16_t cell = 0x0F9E;
    const uint16_t before = PeekWord(0xB800, cell);
    PokeByte(0xB800, cell, 'T');
    PokeByte(0xB800, cell + 1, 0x1E);
    Check(PeekWord(0xB800, cell) == 0x1E54, "video memory: PokeByte, PeekWord");
    PokeWord(0xB800, cell, 0x4F21);
    Check(PeekByte(0xB800, cell) == 0x21 && PeekByte(0xB800, cell + 1) == 0x4F,
          "video memory: PokeWord, PeekByte");
    PokeWord(0xB800, cell, before);
    const FarPointer p = ProgramAddress(&DataProbe);
    Check(PeekWord(p.Segment, p.Offset) == DataProbe, "ProgramAddress reaches the data");
}

// ---- serial receive handler ----
constexpr uint16_t SerialCount = 1100;

uint8_t Pattern(uint16_t i) { return static_cast<uint8_t>(i % 251); }

void SendSerial(uint8_t b) {
    while ((InPort(0x3F8 + Uart::LineStatus) & Uart::LsrTransmitHoldingEmpty) == 0) {
    }
    OutPort(0x3F8 + Uart::Data, b);
}

void SerialTest() {
    SerialPort.Base = 0x3F8;
    SerialPort.Irq = 4;
    SerialPort.Vector = Pic::VectorBase + 4;
    SerialPort.IrqMask = 1 << 4;
    SerialPort.DataRegister = 0x3F8 + Uart::Data;
    ReceiveRing.WriteIndex = 1;
    ReceiveRing.ReadIndex = 1;
    ReceiveRing.Dropped = 0;

    const FarPointer saved = GetVector(SerialPort.Vector);
    SetVector(SerialPort.Vector, HandlerAddress(SerialReceive));
    OutPort(0x3F8 + Uart::LineControl, Uart::LcrDivisorLatch);
    OutPort(0x3F8 + Uart::DivisorLow, 1);
    OutPort(0x3F8 + Uart::DivisorHigh, 0);
    OutPort(0x3F8 + Uart::LineControl, 0x03);
    OutPort(0x3F8 + Uart::ModemControl, Uart::McrDtr | Uart::McrRts | Uart::McrOut2);
    (void)InPort(0x3F8 + Uart::Data);
    OutPort(0x3F8 + Uart::InterruptEnable, Uart::IerReceivedData);
    OutPort(Pic::Mask, static_cast<uint8_t>(InPort(Pic::Mask) & ~SerialPort.IrqMask));
    OutPort(Pic::Command, Pic::NonSpecificEoi);

    SendSerial('R');  // ready: the peer starts sending

    // Wait until the line has been quiet for about a second.
    uint16_t start = Ticks();
    uint16_t lastChange = start;
    uint16_t lastIndex = ReceiveRing.WriteIndex;
    uint16_t lastDropped = 0;
    for (;;) {
        const uint16_t now = Ticks();
        if (ReceiveRing.WriteIndex != lastIndex || ReceiveRing.Dropped != lastDropped) {
            lastIndex = ReceiveRing.WriteIndex;
            lastDropped = ReceiveRing.Dropped;
            lastChange = now;
        }
        const bool anything = lastIndex != ReceiveRing.ReadIndex || lastDropped != 0;
        if (anything && static_cast<uint16_t>(now - lastChange) > 18) break;
        if (static_cast<uint16_t>(now - start) > 180) break;
    }

    const uint16_t waiting =
        static_cast<uint16_t>((ReceiveRing.WriteIndex - ReceiveRing.ReadIndex) & 1023);
    Print("waiting ");
    PrintHex(waiting);
    Print("dropped ");
    PrintHex(ReceiveRing.Dropped);
    Print("\r\n");
    Check(waiting == 1023, "ring full at 1023 characters");
    Check(ReceiveRing.Dropped == SerialCount - 1023, "the rest counted as dropped");
    bool inOrder = true;
    for (uint16_t i = 0; i < 1023; ++i) {
        ReceiveRing.ReadIndex = static_cast<uint16_t>((ReceiveRing.ReadIndex + 1) & 1023);
        inOrder = inOrder && ReceiveRing.Buffer[ReceiveRing.ReadIndex] == Pattern(i);
    }
    Check(inOrder, "first 1023 characters kept in order");

    OutPort(0x3F8 + Uart::InterruptEnable, 0);
    OutPort(Pic::Mask, static_cast<uint8_t>(InPort(Pic::Mask) | SerialPort.IrqMask));
    SetVector(SerialPort.Vector, saved);
    SendSerial(FirstFailure == 0 ? 'K' : 'F');
    // Let the last byte leave before DOSBox ends.
    start = Ticks();
    while (static_cast<uint16_t>(Ticks() - start) < 4) {
    }
}

// ---- handler bodies through the one entry ----
// What the probe body saw: its frame and where its own stack was.
InterruptFrame Seen;
uint32_t SeenEsp;
uint16_t SeenSs;
InterruptFrame NestedSeen;
uint32_t NestedEsp;

uint32_t StackPointer() {
    uint32_t esp;
    asm volatile("movl %%esp, %0" : "=r"(esp));
    return esp;
}

// Changes every register as EchoInterrupt does, and sets the carry flag.
void Change(InterruptFrame& f) {
    ++f.Regs.AX;
    ++f.Regs.BX;
    ++f.Regs.CX;
    ++f.Regs.DX;
    ++f.Regs.SI;
    ++f.Regs.DI;
    ++f.Regs.BP;
    const uint16_t ds = f.Regs.DS;
    f.Regs.DS = f.Regs.ES;
    f.Regs.ES = ds;
    f.Regs.Flags |= CarryFlag;
}

void ProbeBody(InterruptFrame& f) {
    Seen = f;
    SeenEsp = StackPointer();
    asm volatile("movw %%ss, %0" : "=r"(SeenSs));
    Change(f);
}

void NestedBody(InterruptFrame& f) {
    NestedSeen = f;
    NestedEsp = StackPointer();
}

// Calls vector 61h (NestedBody) from inside a body: the nested frame stays
// on the kernel stack, below this body's.
void OuterBody(InterruptFrame& f) {
    Registers r{};
    CallInterrupt(0x61, r);
    Seen = f;
    SeenEsp = StackPointer();
}

// Calls vector 62h (ForeignStackInterrupt), which raises 61h (NestedBody)
// from another stack: the nested frame goes on the kernel stack below this
// body's and below the registers that 62h keeps on this stack, not over them.
Registers ForeignRegs;
void ForeignOuterBody(InterruptFrame& f) {
    ForeignRegs =
        Registers{0x1000, 0x2000, 0x3000, 0x4000, 0x5000, 0x6000, 0x7000, 0x1234, 0x5678, 0};
    SeenEsp = StackPointer();
    CallInterrupt(0x62, ForeignRegs);
    Seen = f;
}

void PassOnBody(InterruptFrame& f) {
    f.Regs.AX = static_cast<uint16_t>(f.Regs.AX + 0x10);
    const FarPointer echo = CodeAddress(EchoInterrupt);
    f.NextOffset = echo.Offset;
    f.NextSegment = echo.Segment;
    f.Action = HandlerAction::PassOn;
}

void ReturnFarBody(InterruptFrame& f) {
    Change(f);
    f.Action = HandlerAction::ReturnFar;
}

bool OnKernelStack(uint32_t esp) {
    return esp >= reinterpret_cast<uintptr_t>(KernelStackBottom) &&
           esp < reinterpret_cast<uintptr_t>(KernelStackTop);
}

void CheckHandlerEntry() {
    uint16_t cs, ss;
    asm volatile("movw %%cs, %0\n\tmovw %%ss, %1" : "=r"(cs), "=r"(ss));
    const FarPointer saved60 = GetVector(0x60);
    const FarPointer saved61 = GetVector(0x61);
    const FarPointer saved25 = GetVector(0x25);

    const FarPointer probe = HandlerAddress(ProbeBody);
    Check(probe.Segment == cs && HandlerAddress(ProbeBody) == probe &&
              !(HandlerAddress(NestedBody) == probe),
          "HandlerAddress: one entry a body");
    SetVector(0x60, probe);
    Registers r{0x1000, 0x2000, 0x3000, 0x4000, 0x5000, 0x6000, 0x7000, 0x1234, 0x5678, 0};
    DataProbe = 0xA5A5;
    CallInterrupt(0x60, r);
    Check(Seen.Regs.AX == 0x1000 && Seen.Regs.BX == 0x2000 && Seen.Regs.CX == 0x3000 &&
              Seen.Regs.DX == 0x4000 && Seen.Regs.SI == 0x5000 && Seen.Regs.DI == 0x6000 &&
              Seen.Regs.BP == 0x7000 && Seen.Regs.DS == 0x1234 && Seen.Regs.ES == 0x5678,
          "entry: the frame holds the interrupted registers");
    Check((Seen.Regs.Flags & InterruptFlag) != 0 && Seen.CS == cs && Seen.SS == ss &&
              Seen.Action == HandlerAction::Return,
          "entry: flags, return address and stack of the interrupted code");
    Check(OnKernelStack(SeenEsp) && SeenSs == ss && !OnKernelStack(Seen.SP),
          "entry: the body runs on the kernel stack");
    Check(r.AX == 0x1001 && r.BX == 0x2001 && r.CX == 0x3001 && r.DX == 0x4001 && r.SI == 0x5001 &&
              r.DI == 0x6001 && r.BP == 0x7001 && r.DS == 0x5678 && r.ES == 0x1234 &&
              (r.Flags & CarryFlag) != 0 && DataProbe == 0xA5A5,
          "entry: the body's registers and flags come back");

    // The high words of the 32-bit registers, FS and GS survive a body.
    uint32_t eax = 0xABCD0010, ecx = 0x12340020, edx = 0x56780030, esi = 0x9ABC0040;
    uint32_t fs = 0x1111, gs = 0x2222;
    asm volatile(
        "movw %w4, %%fs\n\t"
        "movw %w5, %%gs\n\t"
        "pushl %%ebp\n\t"  // the body changes BP as it changes every register
        "int $0x60\n\t"
        "popl %%ebp\n\t"
        "movw %%fs, %w4\n\t"
        "movw %%gs, %w5"
        : "+a"(eax), "+c"(ecx), "+d"(edx), "+S"(esi), "+b"(fs), "+D"(gs)
        :
        : "memory", "cc");
    Check(eax == 0xABCD0011 && ecx == 0x12340021 && edx == 0x56780031 && esi == 0x9ABC0041 &&
              (fs & 0xFFFF) == 0x1111 && (gs & 0xFFFF) == 0x2222,
          "entry: high words of EAX ECX EDX ESI, FS and GS kept");

    // A call from inside a body nests on the kernel stack.
    SetVector(0x60, HandlerAddress(OuterBody));
    SetVector(0x61, HandlerAddress(NestedBody));
    r = Registers{};
    CallInterrupt(0x60, r);
    Check(OnKernelStack(NestedEsp) && OnKernelStack(NestedSeen.SP) && NestedSeen.SS == ss &&
              NestedEsp < SeenEsp && !OnKernelStack(Seen.SP),
          "entry: a nested interrupt stays on the kernel stack");

    // So does an interrupt that comes from another stack while a body has
    // called out (DOS on its own stack, a disk cache on its own).
    const FarPointer saved62 = GetVector(0x62);
    SetVector(0x60, HandlerAddress(ForeignOuterBody));
    SetVector(0x62, CodeAddress(ForeignStackInterrupt));
    r = Registers{};
    NestedEsp = 0;
    CallInterrupt(0x60, r);
    Check(OnKernelStack(NestedEsp) && NestedEsp < SeenEsp && NestedSeen.SS == ss - 1 &&
              Seen.SS == ss && !OnKernelStack(Seen.SP) && ForeignRegs.AX == 0x1000 &&
              ForeignRegs.CX == 0x3000 && ForeignRegs.SI == 0x5000 && ForeignRegs.BP == 0x7000 &&
              ForeignRegs.DS == 0x1234 && ForeignRegs.ES == 0x5678,
          "entry: an interrupt from another stack inside a body's call nests below it and "
          "below what the call keeps on the body's stack");
    SetVector(0x62, saved62);

    // PassOn reaches the next handler with the body's registers.
    SetVector(0x60, HandlerAddress(PassOnBody));
    r = Registers{0x1000, 0x2000, 0x3000, 0x4000, 0x5000, 0x6000, 0x7000, 0x1234, 0x5678, 0};
    EchoEntryFlags = 0xFFFF;
    CallInterrupt(0x60, r);
    Check(r.AX == 0x1011 && r.BX == 0x2001 && r.DI == 0x6001 && r.DS == 0x5678 && r.ES == 0x1234 &&
              (r.Flags & CarryFlag) != 0 && (EchoEntryFlags & InterruptFlag) == 0 &&
              DataProbe == 0xA5A5,
          "entry: PassOn enters the next handler as the interrupt would");

    // ReturnFar leaves the caller's flags word on its stack (int 25h).
    SetVector(0x25, HandlerAddress(ReturnFarBody));
    r = Registers{0x1000, 0x2000, 0x3000, 0x4000, 0x5000, 0x6000, 0x7000, 0x1234, 0x5678, 0};
    CallInterrupt(0x25, r);
    Check(r.AX == 0x1001 && r.BP == 0x7001 && r.DS == 0x5678 && (r.Flags & CarryFlag) != 0 &&
              DataProbe == 0xA5A5,
          "entry: ReturnFar returns by retf with the flags in the register");

    SetVector(0x60, saved60);
    SetVector(0x61, saved61);
    SetVector(0x25, saved25);

    // CallHandler: the record's flags are the flags word the handler's iret
    // puts back, whatever the caller's own flags are.
    const uint16_t flagWords[] = {0x0002, 0x0202};
    for (const uint16_t given : flagWords) {
        r = Registers{0x1000, 0x2000, 0x3000, 0x4000, 0x5000,
                      0x6000, 0x7000, 0x1234, 0x5678, given};
        EchoEntryFlags = 0xFFFF;
        CallHandler(CodeAddress(EchoInterrupt), 0x60, r);
        Check(r.AX == 0x1001 && r.ES == 0x1234 && (r.Flags & CarryFlag) != 0 &&
                  (r.Flags & InterruptFlag) == (given & InterruptFlag) &&
                  (EchoEntryFlags & InterruptFlag) == 0,
              "CallHandler: registers, and the given flags word back from the iret");
    }

    // The vector table directly.
    const FarPointer v = ReadVector(0x60);
    Check(v == saved60, "ReadVector");
    WriteVector(0x60, probe);
    Check(GetVector(0x60) == probe, "WriteVector");
    WriteVector(0x60, saved60);
}

// ---- far copy and exchange ----
void CheckFarCopy() {
    static char a[12] = "abcdefghijk";
    static char b[12] = "ABCDEFGHIJK";
    FarExchange(ProgramAddress(a), ProgramAddress(b), 11);
    Check(memcmp(a, "ABCDEFGHIJK", 11) == 0 && memcmp(b, "abcdefghijk", 11) == 0,
          "FarExchange: odd length");
    FarCopy(ProgramAddress(a + 2), ProgramAddress(a), 6);  // overlapping upwards
    Check(memcmp(a, "ABABCDEFIJK", 11) == 0, "FarCopy up, overlapping");
    FarCopy(ProgramAddress(a), ProgramAddress(a + 2), 6);  // overlapping downwards
    Check(memcmp(a, "ABCDEFEFIJK", 11) == 0, "FarCopy down, overlapping");
    // Through video memory and back: another segment.
    const uint16_t cell = 0x0F80;
    char saved[8];
    FarCopy(ProgramAddress(saved), FarPointer{cell, 0xB800}, 8);
    FarCopy(FarPointer{cell, 0xB800}, ProgramAddress(b), 8);
    Check(PeekByte(0xB800, cell) == 'a' && PeekByte(0xB800, cell + 7) == 'h',
          "FarCopy to another segment");
    FarCopy(FarPointer{cell, 0xB800}, ProgramAddress(saved), 8);
    // The check word: each double word added to the sum rotated left by
    // one, the last bytes short of a double word left out, the halves added.
    static const uint8_t words[] = {0x01, 0x00, 0x00, 0x80, 0x02, 0x00, 0x01, 0x00, 0xFF};
    const uint32_t two = ((0x80000001u << 1 | 1) & 0xFFFFFFFFu) + 0x00010002u;  // 00010005h
    Check(FarCheckWord(ProgramAddress(words), 4) == 0x8001 &&
              FarCheckWord(ProgramAddress(words), 9) == static_cast<uint16_t>(two + (two >> 16)) &&
              FarCheckWord(ProgramAddress(words), 3) == 0,
          "FarCheckWord");
}

bool SerialRequested() {
    // The command tail in the PSP: length at 80h, text from 81h.
    const FarPointer psp = ProgramAddress(nullptr);
    const uint8_t length = PeekByte(psp.Segment, 0x80);
    for (uint16_t i = 0; i < length; ++i) {
        const uint8_t c = PeekByte(psp.Segment, static_cast<uint16_t>(0x81 + i));
        if (c == 'S' || c == 's') return true;
    }
    return false;
}

}  // namespace

void ProgramMain() {
    if (SerialRequested()) {
        SerialTest();
    } else {
        CheckStartup();
        CheckMemoryFunctions();
        CheckInterrupts();
        CheckHandlerEntry();
        CheckFarCopy();
        CheckFarMemory();
    }
    memset(BssProbe, 0xAA, sizeof BssProbe);
    if (FirstFailure != 0) Exit(FirstFailure);
    // All passed: return, and start-up ends the program with exit code 0.
}
