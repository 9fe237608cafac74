// The critical-error handler of the run-time support. It lives in the swap
// image: while the program is resident int 24h is the foreground's, and the
// kernel's own (PopupCriticalError) while a popup runs or memory is exchanged.
#include "platform/critical_error.h"

volatile uint8_t CriticalErrorCode = 0xFF;

namespace {
constexpr uint8_t FailTheCall = 3;
}

void CriticalErrorHandler(InterruptFrame& frame) {
    CriticalErrorCode = LowByte(frame.Regs.DI);
    frame.Regs.AX = MakeWord(HighByte(frame.Regs.AX), FailTheCall);
}
