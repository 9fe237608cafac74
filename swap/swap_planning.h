// Where the swap image can go when the program goes resident: its size, and
// whether EMS, XMS or a disk path can hold it. Nothing is allocated here.
#pragma once
#include <stdint.h>

#include "platform/pstring.h"

// Set by going resident before any of the functions below runs.
struct SwapPlannerSettings {
    bool EmsAllowed;
    bool XmsAllowed;
    bool PreferEms;  // when both can hold the image
};
extern SwapPlannerSettings SwapPlanner;

using PathText = PString<79>;

// An expanded memory manager on int 67h, reachable as a local device.
bool EmsPresent();

// Paragraphs from the PSP up to and including the heap top's paragraph.
uint16_t UsedParagraphs();
// The size of the program's DOS memory block.
uint16_t BlockParagraphs();
// Bytes of the swap image when the program keeps P paragraphs.
int32_t SwapImageBytes(uint16_t paragraphs);

bool EmsSufficient(uint16_t paragraphs);
bool XmsSufficient(uint16_t paragraphs);

// Whether path + name can be created (or exists and is refused with code 5)
// and its drive has room for one or two copies of bytes.
bool CheckSwapPath(const PathText& path, const PathText& name, int32_t bytes, bool single);

char CurrentDriveLetter();
// Free bytes of a drive (1 = A:), -1 for an invalid drive.
int32_t DiskFreeBytes(uint8_t drive);
// The drive letter a path names, or the current drive.
char DriveLetterOf(const PathText& path);
