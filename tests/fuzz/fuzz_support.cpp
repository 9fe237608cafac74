#include "tests/fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/console.h"
#include "platform/runtime.h"
#include "startup/program_globals.h"

namespace fuzz {

namespace {
bool Checking = false;

constexpr uint32_t ColourText = 0xB8000, MonoText = 0xB0000;

// The shown page of a text mode as the BIOS data area describes it now;
// in a graphics mode the program has no business in video memory at all.
bool InShownPage(uint32_t linear, uint32_t bytes) {
    const sim::SimPc& pc = sim::SimPc::Current();
    const uint8_t mode = pc.Read8(0x449);
    if (mode > 3 && mode != 7) return false;
    const uint32_t base = (mode == 7 ? MonoText : ColourText) + pc.Read16(0x44E);
    const uint32_t size = pc.Read16(0x44A) * (pc.Read8(0x484) + 1u) * 2;
    return linear >= base && linear + bytes <= base + size;
}

void CheckWrite(uint16_t segment, uint16_t offset, uint32_t bytes) {
    // Segment A000h also names the host memory that ProgramAddress lends.
    if (!Checking || segment == sim::HostPointerSegment) return;
    const uint32_t linear = uint32_t{segment} * 16u + offset;
    // Only the video memory is watched here: the program also writes the
    // BIOS data area and its own memory.
    if (linear < 0xA0000 || linear >= 0xC0000) return;
    if (!InShownPage(linear, bytes)) Fail("a screen write outside the shown text page");
}

void CheckVector(uint8_t number) {
    if (Checking && !AllowedVectors().count(number)) {
        std::fprintf(stderr, "vector %02Xh\n", number);
        Fail("a vector set that the program does not own");
    }
}
}  // namespace

std::set<uint8_t>& AllowedVectors() {
    static std::set<uint8_t> allowed = [] {
        std::set<uint8_t> s{0x0A, 0x0B, 0x0C, 0x0D, 0x00, 0x02, 0x1B, 0x23, 0x24, 0x75};
        for (uint8_t v = 0x34; v <= 0x3F; ++v) s.insert(v);
        return s;
    }();
    return allowed;
}

std::function<bool(uint8_t, Registers&)>& Answer() {
    static std::function<bool(uint8_t, Registers&)> answer;
    return answer;
}

const char* DiskFolder() {
    static const std::string dir = [] {
        auto d = std::filesystem::temp_directory_path() /
                 ("talvorin-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d.string();
    }();
    return dir.c_str();
}

std::unique_ptr<sim::SimPc> StartMachine(sim::MachineConfig config) {
    if (config.DiskFolder.empty()) config.DiskFolder = DiskFolder();
    Checking = false;
    Answer() = nullptr;
    auto pc = std::make_unique<sim::SimPc>(config);
    pc->MakeCurrent();
    ResetProgramGlobals();
    InitialiseRuntime();
    InitialiseConsole();
    Checking = true;
    return pc;
}

void Fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

}  // namespace fuzz

// The wrapped primitives (-Wl,--wrap on their mangled names).
extern "C" {
void __real__Z8PokeBytetth(uint16_t, uint16_t, uint8_t);
void __real__Z8PokeWordttt(uint16_t, uint16_t, uint16_t);
void __real__Z7FarCopy10FarPointerS_t(FarPointer, FarPointer, uint16_t);
void __real__Z11WriteVectorh10FarPointer(uint8_t, FarPointer);
void __real__Z13CallInterrupthR9Registers(uint8_t, Registers&);
void __real__Z7CallFar10FarPointerR9Registers(FarPointer, Registers&);

void __wrap__Z8PokeBytetth(uint16_t segment, uint16_t offset, uint8_t value) {
    fuzz::CheckWrite(segment, offset, 1);
    __real__Z8PokeBytetth(segment, offset, value);
}
void __wrap__Z8PokeWordttt(uint16_t segment, uint16_t offset, uint16_t value) {
    fuzz::CheckWrite(segment, offset, 2);
    __real__Z8PokeWordttt(segment, offset, value);
}
void __wrap__Z7FarCopy10FarPointerS_t(FarPointer to, FarPointer from, uint16_t bytes) {
    fuzz::CheckWrite(to.Segment, to.Offset, bytes);
    __real__Z7FarCopy10FarPointerS_t(to, from, bytes);
}
void __wrap__Z11WriteVectorh10FarPointer(uint8_t number, FarPointer handler) {
    fuzz::CheckVector(number);
    __real__Z11WriteVectorh10FarPointer(number, handler);
}
void __wrap__Z13CallInterrupthR9Registers(uint8_t number, Registers& regs) {
    if (number == 0x21 && HighByte(regs.AX) == 0x25) fuzz::CheckVector(LowByte(regs.AX));
    if (fuzz::Answer() && fuzz::Answer()(number, regs)) return;
    __real__Z13CallInterrupthR9Registers(number, regs);
}
void __wrap__Z7CallFar10FarPointerR9Registers(FarPointer entry, Registers& regs) {
    if (fuzz::Answer() && fuzz::Answer()(0, regs)) return;
    __real__Z7CallFar10FarPointerR9Registers(entry, regs);
}
}
