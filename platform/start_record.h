// What the run-time notes at start so that it can be put back: the vectors
// it and its handlers may take over, as found before it installs any, and
// the stack position at the entry of the main procedure, on which the popups
// of a resident copy run.
#pragma once
#include <stdint.h>

#include "platform/machine.h"

// 00h, 02h, 1Bh, 23h, 24h, 34h to 3Fh and 75h, in this order.
constexpr uint8_t StartVectorCount = 18;
extern const uint8_t StartVectorNumbers[StartVectorCount];

struct StartRecord {
    FarPointer Vectors[StartVectorCount];  // in the order of StartVectorNumbers
};
extern StartRecord StartVectors;

// Notes the vectors; called first thing at start.
void RecordStartVectors();
// Puts the noted vectors back (at program end, and before going resident).
void RestoreStartVectors();

// The stack pointer with which the start-up code calls the main procedure.
// Set by the platform before it does: on DOS by crt0.S, on the host to the
// simulated program's stack.
extern FarPointer MainStack;
// Puts it back as at program load (ResetProgramGlobals).
void ResetMainStack();
