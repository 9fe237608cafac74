// The popup's steps that run with the program's image in memory: DOS's
// BREAK state, the vectors in force during a popup, the DTA, the mouse
// cursor, and the popup procedure on its own stack.
#pragma once

#include "platform/interrupt_frame.h"

// Gives the kernel these steps and the handlers that guard a popup; called
// at every start.
void InstallPopupSwitch();
void RunPopupInImage();
// int 21h during a popup: the installation-time handler, with a critical
// error turned into a failed call (carry, AX = 150 + the code).
void DosCallFilter(InterruptFrame& frame);
