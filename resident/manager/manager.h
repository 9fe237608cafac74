// The resident manager: installing the kernel's hooks at program start,
// registering this copy where other copies find it, finding and unloading a
// resident copy, and cleaning up at every program end.
#pragma once
#include <stdint.h>

#include "platform/interrupt_frame.h"
#include "resident/resident_info.h"
#include "resident/scheduler.h"

// Far pointers into the kernel: 0 the entry that ends the program keeping
// only the kernel (exit code in AL), 1 the entry that writes the image into
// the swap store (result in AL), 2 where the swap image starts; nil for
// other numbers.
FarPointer KernelService(uint8_t number);
// Entries 0 and 1, fetched at program start for going resident.
struct KernelEntriesRecord {
    FarPointer KeepResident;
    FarPointer WriteInitialImage;
};
extern KernelEntriesRecord KernelEntries;

// The bodies of entries 0 and 1, given by the part of the image that
// writes the swap store (before InstallManager).
extern HandlerBody KernelServiceBodies[2];

// Installs ManagerExitProc as the program's exit procedure (before
// InitialiseKernel).
void InitialiseManager();
// Hooks the kernel's handlers (once a run); a hook that cannot be placed
// ends the program with "Unable to install TSR manager" and exit code 1.
void InstallManager();
void ManagerExitProc();

// The newest registered copy's block, or nil.
FarPointer FindChainHead();
// Links this copy's block in front of the chain under the identifier (its
// first 20 characters) and registers the external procedure (nil for none).
void RegisterResident(const char* identifier, FarPointer externalProcedure);
// Links this copy's block in front of the chain under the identifier it
// holds (nothing when it is linked already).
void LinkResident();
void SetExternalProcedure(FarPointer procedure);
// The block of the registered copy with exactly this identifier, or nil.
FarPointer FindResident(const char* identifier);
bool IsResident(const char* identifier);
void UnlinkResident();
// Inside the resident copy, in a popup: false (nothing changed) when a
// later program holds one of our vectors other than int 05h.
bool UnloadResident();
// The program's external procedure: unloads and stores the result in the
// block.
void UnloadProcedure();
void SetSwapMessages(bool on);
void SetMessageRow(uint8_t row);  // counted from 1; 255: the bottom row
