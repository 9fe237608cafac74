// The first write of the swap image into the prepared store, and the end
// of the program that keeps only the resident kernel. Both run once, when
// the program goes resident, with the image still in memory; the manager
// hands them to going resident as far entries (KernelService 0 and 1),
// which OfferKernelServices gives the manager at start.
#pragma once
#include <stdint.h>

#include "platform/interrupt_frame.h"

// Writes the image into the store and saves the vector table; false when a
// transfer failed.
bool WriteInitialImage();
// Copies the live interrupt vector table into the kernel's copy.
void SaveVectorTable();
// Paragraphs from the PSP up to SwapImageStart: what stays resident.
uint16_t KeptParagraphs();

// Far-called: KeepResidentEntry ends the program with the DOS keep call and
// the exit code in AL (only the paragraphs up to SwapImageStart stay);
// WriteInitialImage with its result in AL (1 written, 0 failed).
void KeepResidentEntry(InterruptFrame& frame);
void WriteInitialImageEntry(InterruptFrame& frame);
// Makes the two entries the manager's KernelService 0 and 1 (before
// InstallManager).
void OfferKernelServices();
