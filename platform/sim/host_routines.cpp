// Host routines: far addresses in the ROM segment at which the machine runs
// a host function, as it runs its own services. A test puts one into a
// vector to stand in for a foreground program's hook.
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/sim/sim_internal.h"

namespace sim {

namespace {
constexpr uint16_t FirstRoutineEntry = 0xD000;
constexpr uint16_t RoutineSpacing = 0x10;

uint16_t EntryOf(int slot) {
    return static_cast<uint16_t>(FirstRoutineEntry + RoutineSpacing * slot);
}

template <int... N>
void AddSlots(Machine& m, std::integer_sequence<int, N...>) {
    ((m.RomServices[EntryOf(N)] = &Machine::RunHostRoutine<N>), ...);
}
}  // namespace

void Machine::InstallHostRoutines() {
    // The entries exist from power-on; an unclaimed one ends the run.
    AddSlots(*this, std::make_integer_sequence<int, HostRoutineSlots>{});
    for (int slot = 0; slot < HostRoutineSlots; ++slot) {
        Mem[RomSegment * 16u + EntryOf(slot)] = 0xCF;  // IRET, so the ROM looks like code
        HostRoutines[static_cast<size_t>(slot)] = [slot](Registers&) {
            throw ProgramEnded{
                -1, "host routine " + std::to_string(slot) + " called before it was added"};
        };
    }
}

}  // namespace sim

FarPointer sim::SimPc::AddHostRoutine(std::function<void(Registers&)> routine) {
    Machine& m = SimAccess::Of(*this);
    if (m.HostRoutineCount >= Machine::HostRoutineSlots)
        throw std::logic_error("no free host routine slot");
    const int slot = m.HostRoutineCount++;
    m.HostRoutines[static_cast<size_t>(slot)] = std::move(routine);
    return FarPointer{EntryOf(slot), RomSegment};
}
