// The program's interrupt handlers on the host: the C++ equivalents of the
// assembly entries of the DOS build. They use only the machine primitives,
// as the assembly uses only the CPU.
#include "app/serial_port.h"
#include "platform/machine.h"
#include "platform/pic8259.h"
#include "platform/sim/sim_internal.h"

namespace {

// Handler::SerialReceive (platform/dos/handlers.S, SerialReceiveEntry).
// One read of the receive register always; a full ring drops the newest.
void SerialReceive(Registers&) {
    EnableInterrupts();
    const auto next = static_cast<uint16_t>((ReceiveRing.WriteIndex + 1) % ReceiveRingSize);
    const uint8_t c = InPort(SerialPort.DataRegister);
    if (next == ReceiveRing.ReadIndex) {
        ++ReceiveRing.Dropped;
    } else {
        ReceiveRing.Buffer[next] = c;
        ReceiveRing.WriteIndex = next;
    }
    OutPort(Pic::Command, Pic::NonSpecificEoi);
}

// Handler::CriticalError (CriticalErrorEntry): note the error, answer "fail".
void CriticalError(Registers& regs) {
    CriticalErrorCode = LowByte(regs.DI);
    regs.AX = MakeWord(HighByte(regs.AX), 3);
}

}  // namespace

namespace sim {

ProgramHandler ProgramHandlerFor(Handler handler) {
    switch (handler) {
        case Handler::SerialReceive: return SerialReceive;
        case Handler::CriticalError: return CriticalError;
    }
    return nullptr;
}

}  // namespace sim
