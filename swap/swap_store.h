// Preparing the swap store when the program goes resident: one store
// allocated (EMS, XMS or the disk), described to the kernel, and the image
// written into it for the first time.
#pragma once
#include <stdint.h>

#include "swap/swap_planning.h"

// top: the paragraph PSP + P up to which the program keeps its memory.
// False when no store can take the image. Does not return when the first
// write fails: the message, and exit code 1.
bool PrepareSwapStore(uint16_t top, const PathText& imageFile, const PathText& exchangeFile);

// Marks the COM ports whose interrupts are in use already, for popups to
// leave running.
void MarkBusyComPorts();
