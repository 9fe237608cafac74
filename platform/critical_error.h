// The run-time's critical-error handler (int 24h) for the whole run: a DOS
// call that meets a critical error fails instead of DOS asking the user.
// It stays in memory with the resident kernel, below the swap image.
#pragma once
#include <stdint.h>

#include "platform/interrupt_frame.h"

// 0xFF when no critical error happened since it was last set so; otherwise
// the low byte of DI that DOS passed (0 = write-protected disk).
extern volatile uint8_t CriticalErrorCode;

// Notes the error code and answers "fail" (AL = 3): DOS then fails the call
// with error 83, which the run-time reports as 150 + the code.
void CriticalErrorHandler(InterruptFrame& frame);
