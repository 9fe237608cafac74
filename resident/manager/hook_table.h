// The table of hooked vectors (VectorSlot) and the system state the kernel
// captures at start. These run in the program's foreground (at start, at
// the end, inside a popup), never at interrupt time, so they live in the
// swappable image.
#pragma once
#include <stdint.h>

#include "platform/machine.h"
#include "resident/kernel_data.h"

// The kernel's handlers by their fixed index: 0 int 05h, 1 int 08h, 2 int
// 09h, 3 int 13h, 4 int 16h, 5 int 25h, 6 int 26h, 7 int 28h, 8 int 10h,
// 9 int 14h, 10 int 17h, 11 the immediate return. Nil for another index.
FarPointer KernelHandler(uint8_t index);

// Slots 1 to 15. False for slot 0, above 15, or one already hooked.
bool HookVector(uint8_t slot, uint8_t vector, FarPointer handler);
void UnhookVector(uint8_t slot);
void UnhookAll();  // slots 15 down to 1
// Puts the previous handlers into the kernel's copy of the vector table
// instead of the live table; the slots stay hooked.
void UnhookInSavedTable();
// Whether every hooked vector still leads to this program (or is int 05h,
// or was hooked again by a higher slot); false unless gone resident.
bool VectorsStillOurs();

// Vectors that a popup puts back to their values at start: 02h, 34h to
// 3Eh, 75h (Kernel.PopupVectors, in this order).
inline constexpr uint8_t PopupVectorNumbers[PopupVectorCount] = {
    0x02, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x75};

// Fills the kernel's record of the system (DOS version, InDOS and
// critical-error addresses, keyboard, PSP, memory block, DTA, mouse as
// DetectMouse found it, the network, the vectors put back during popups,
// the chain pointers).
void InitialiseKernel();

// The manager's flags kept in the program's data.
struct ManagerFlagsRecord {
    bool Initialised;
    bool Installed;
    bool WentResident;
    bool SwapRequested;
    bool SideKickPresent;
    bool OverlayVectorCaptured;
};
extern ManagerFlagsRecord ManagerFlags;
