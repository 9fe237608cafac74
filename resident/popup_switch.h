// The context switch around a popup: the foreground's PSP, vector table,
// serial interrupts, mouse handler and memory handed over to the resident
// program and back. The kernel part runs the steps that must work while the
// image is swapped out; the steps that run with the image in memory are
// image code (resident/manager/popup_image.cpp), reached through a pointer
// that the image gives the kernel at start.
#pragma once
#include <stdint.h>

#include "platform/interrupt_frame.h"

// Runs the selected popup (Kernel.SelectedProcedure on Kernel.SelectedStack)
// with the whole context switch, or returns at once when a guard refuses it.
void RunPopup();

// The popup's steps with the image in memory (DOS state, vectors, the
// procedure on its stack); nil until the image installs them.
extern void (*PopupInImage)();

// Exchanges each of the 256 vectors with its entry in the kernel's copy,
// with interrupts off.
void ExchangeVectorTable();

// int 24h during a popup: notes 150 + the error code for the filter of
// int 21h and fails the call (DOS 2 has no fail: ignore).
void PopupCriticalError(InterruptFrame& frame);
