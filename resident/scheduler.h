// Hot keys and popup scheduling: the keyboard handler turns a hot key into a
// PopupRequest, and the timer, keyboard-service and DOS-idle handlers start
// the popup at a moment when no hooked service and not DOS is busy.
#pragma once
#include <stdint.h>

#include "platform/interrupt_frame.h"

constexpr uint16_t RequestLifetime = 36;  // timer ticks

// The resident copy's external entry, far-called by another copy (it
// returns by retf): runs the external slot's procedure as a popup, whatever
// the gate, BusyFlags or InDOS say; nothing when no external procedure is
// registered.
void ExternalEntry(InterruptFrame& frame);
