// The critical-error handler's body; built into the resident kernel.
#include "platform/critical_error.h"

volatile uint8_t CriticalErrorCode = 0xFF;

namespace {
constexpr uint8_t FailTheCall = 3;
}

void CriticalErrorHandler(InterruptFrame& frame) {
    CriticalErrorCode = LowByte(frame.Regs.DI);
    frame.Regs.AX = MakeWord(HighByte(frame.Regs.AX), FailTheCall);
}
