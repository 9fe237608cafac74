// The program's interrupt handlers on the host: the C++ equivalents of the
// assembly entries of the DOS build. They use only the machine primitives,
// as the assembly uses only the CPU.
#include "app/serial_port.h"
#include "platform/machine.h"
#include "platform/pic8259.h"
#include "platform/sim/sim_internal.h"

namespace {

// void ReceiveInterrupt();  (the serial driver's IRQ handler)
void SerialReceive(Registers&) {
    EnableInterrupts();
    ReceiveRing.WriteIndex = static_cast<uint16_t>((ReceiveRing.WriteIndex + 1) % RingSize);
    ReceiveRing.Buffer[ReceiveRing.WriteIndex] = InPort(SerialPort.DataRegister);
    OutPort(Pic::Command, Pic::NonSpecificEoi);
}

// The run-time's int 24h handler: note the error, answer "fail".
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
