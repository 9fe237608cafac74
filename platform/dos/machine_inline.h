// The machine primitives of platform/machine.h that are a few instructions
// each, for real-mode DOS, inline at every call: a call with its arguments
// on the stack costs more bytes than the instructions themselves. Included
// by platform/machine.h in the DOS build only.
//
// Far memory goes through FS, because the compiler assumes that ES always
// equals DS. An offset known at compile time becomes a direct address
// (%fs:0x46C); any other goes through a register. Every access clobbers
// "memory", so the compiler keeps the program's own loads and stores in
// their order around it, as around the call it replaces.
#pragma once

#define TALVORIN_DOS_INLINE [[gnu::always_inline]] inline

TALVORIN_DOS_INLINE uint8_t InPort(uint16_t port) {
    uint8_t value;
    asm volatile("inb %w1, %b0" : "=a"(value) : "Nd"(port));
    return value;
}

TALVORIN_DOS_INLINE void OutPort(uint16_t port, uint8_t value) {
    asm volatile("outb %b0, %w1" : : "a"(value), "Nd"(port));
}

TALVORIN_DOS_INLINE uint16_t DisableInterrupts() {
    uint16_t flags;
    asm volatile("pushfw\n\tpopw %w0\n\tcli" : "=r"(flags) : : "memory");
    return flags;
}

TALVORIN_DOS_INLINE void RestoreInterrupts(uint16_t flags) {
    asm volatile("pushw %w0\n\tpopfw" : : "g"(flags) : "memory", "cc");
}

TALVORIN_DOS_INLINE void InterruptsOff() { asm volatile("cli" : : : "memory"); }

TALVORIN_DOS_INLINE void EnableInterrupts() { asm volatile("sti" : : : "memory"); }

TALVORIN_DOS_INLINE uint8_t PeekByte(uint16_t segment, uint16_t offset) {
    uint8_t value;
    asm volatile("movw %w1, %%fs\n\tmovb %%fs:%a2, %b0"
                 : "=q"(value)
                 : "rm"(segment), "ri"(static_cast<uint32_t>(offset))
                 : "memory");
    return value;
}

TALVORIN_DOS_INLINE uint16_t PeekWord(uint16_t segment, uint16_t offset) {
    uint16_t value;
    asm volatile("movw %w1, %%fs\n\tmovw %%fs:%a2, %w0"
                 : "=r"(value)
                 : "rm"(segment), "ri"(static_cast<uint32_t>(offset))
                 : "memory");
    return value;
}

TALVORIN_DOS_INLINE void PokeByte(uint16_t segment, uint16_t offset, uint8_t value) {
    asm volatile("movw %w0, %%fs\n\tmovb %b2, %%fs:%a1"
                 :
                 : "rm"(segment), "ri"(static_cast<uint32_t>(offset)), "qi"(value)
                 : "memory");
}

TALVORIN_DOS_INLINE void PokeWord(uint16_t segment, uint16_t offset, uint16_t value) {
    asm volatile("movw %w0, %%fs\n\tmovw %w2, %%fs:%a1"
                 :
                 : "rm"(segment), "ri"(static_cast<uint32_t>(offset)), "ri"(value)
                 : "memory");
}

// In the tiny model every address of the program is an offset below 64 KiB
// in the segment that DS holds.
TALVORIN_DOS_INLINE FarPointer ProgramAddress(const void* data) {
    uint16_t ds;
    asm("movw %%ds, %w0" : "=r"(ds));
    return {static_cast<uint16_t>(reinterpret_cast<uintptr_t>(data)), ds};
}

#undef TALVORIN_DOS_INLINE
