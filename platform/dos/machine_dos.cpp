// The machine primitives of platform/machine.h for real-mode DOS, compiled by
// g++ -m16. Far memory goes through FS, because the compiler assumes that ES
// always equals DS. CallInterrupt, CallHandler, CallFar, FarCopy and
// FarExchange are in calls.S, the handlers' entry in interrupt_entry.S.
#include "platform/dos/image_layout.h"
#include "platform/machine.h"

namespace {

// In the tiny model every address of the program is an offset below 64 KiB.
uint16_t Offset16(const void* p) { return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p)); }

uint16_t DataSegment() {
    uint16_t ds;
    asm("movw %%ds, %0" : "=r"(ds));
    return ds;
}

}  // namespace

uint8_t InPort(uint16_t port) {
    uint8_t value;
    asm volatile("inb %w1, %b0" : "=a"(value) : "Nd"(port));
    return value;
}

void OutPort(uint16_t port, uint8_t value) {
    asm volatile("outb %b0, %w1" : : "a"(value), "Nd"(port));
}

uint16_t DisableInterrupts() {
    uint16_t flags;
    asm volatile("pushfw\n\tpopw %w0\n\tcli" : "=r"(flags) : : "memory");
    return flags;
}

void RestoreInterrupts(uint16_t flags) {
    asm volatile("pushw %w0\n\tpopfw" : : "r"(flags) : "memory", "cc");
}

void EnableInterrupts() { asm volatile("sti" : : : "memory"); }

uint8_t PeekByte(uint16_t segment, uint16_t offset) {
    uint8_t value;
    asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%k2), %b0"
                 : "=q"(value)
                 : "r"(segment), "r"(static_cast<uint32_t>(offset))
                 : "memory");
    return value;
}

uint16_t PeekWord(uint16_t segment, uint16_t offset) {
    uint16_t value;
    asm volatile("movw %w1, %%fs\n\tmovw %%fs:(%k2), %w0"
                 : "=r"(value)
                 : "r"(segment), "r"(static_cast<uint32_t>(offset))
                 : "memory");
    return value;
}

void PokeByte(uint16_t segment, uint16_t offset, uint8_t value) {
    asm volatile("movw %w0, %%fs\n\tmovb %b2, %%fs:(%k1)"
                 :
                 : "r"(segment), "r"(static_cast<uint32_t>(offset)), "q"(value)
                 : "memory");
}

void PokeWord(uint16_t segment, uint16_t offset, uint16_t value) {
    asm volatile("movw %w0, %%fs\n\tmovw %w2, %%fs:(%k1)"
                 :
                 : "r"(segment), "r"(static_cast<uint32_t>(offset)), "r"(value)
                 : "memory");
}

FarPointer ProgramAddress(const void* data) { return {Offset16(data), DataSegment()}; }

FarPointer StackPosition() {
    uint16_t sp;
    asm volatile("movw %%sp, %0" : "=r"(sp));
    return {sp, DataSegment()};
}

FarPointer SwapImageStartAddress() { return ProgramAddress(SwapImageStart); }

void HaltMachine() {
    for (;;) asm volatile("cli\n\thlt" : : : "memory");
}

FarPointer ReadVector(uint8_t number) {
    const uint16_t flags = DisableInterrupts();
    const FarPointer p{PeekWord(0, static_cast<uint16_t>(number * 4)),
                       PeekWord(0, static_cast<uint16_t>(number * 4 + 2))};
    RestoreInterrupts(flags);
    return p;
}

void WriteVector(uint8_t number, FarPointer handler) {
    const uint16_t flags = DisableInterrupts();
    PokeWord(0, static_cast<uint16_t>(number * 4), handler.Offset);
    PokeWord(0, static_cast<uint16_t>(number * 4 + 2), handler.Segment);
    RestoreInterrupts(flags);
}
