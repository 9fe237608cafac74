// The block through which copies of the program find each other: 48 bytes
// in the kernel, the same layout in every copy, linked newest first into
// the chain of all registered copies. The kernel's int 16h handler answers
// the identification calls with its address while it is registered.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "platform/interrupt_frame.h"
#include "platform/pstring.h"

using ResidentIdentifier = PString<20>;  // up to 20 characters

struct ResidentInfoBlock {
    FarPointer IdentifierPointer;  // at Identifier below
    uint16_t Signature;            // 0400h once registered
    FarPointer ExternalEntry;      // nil: no external procedure
    FarPointer Next;               // the copy registered before this one
    FarPointer Previous;           // the copy registered after this one
    FarPointer KernelData;
    uint8_t ExternalResult;  // 1 unloaded, 0 refused
    uint8_t Resident0;       // cleared when the program goes resident
    uint8_t Reserved[2];
    ResidentIdentifier Identifier;
    uint8_t Registered;
};
static_assert(sizeof(ResidentInfoBlock) == 48, "resident info block");
static_assert(offsetof(ResidentInfoBlock, Signature) == 0x04 &&
                  offsetof(ResidentInfoBlock, ExternalEntry) == 0x06 &&
                  offsetof(ResidentInfoBlock, Next) == 0x0A &&
                  offsetof(ResidentInfoBlock, Previous) == 0x0E &&
                  offsetof(ResidentInfoBlock, KernelData) == 0x12 &&
                  offsetof(ResidentInfoBlock, ExternalResult) == 0x16 &&
                  offsetof(ResidentInfoBlock, Resident0) == 0x17 &&
                  offsetof(ResidentInfoBlock, Identifier) == 0x1A &&
                  offsetof(ResidentInfoBlock, Registered) == 0x2F,
              "resident info block fields at their offsets");

extern ResidentInfoBlock ResidentInfo;

constexpr uint16_t IdentifyCall = 0xF0F0, IdentifyAnswer = 0x0F0F;
constexpr uint16_t IdentifyCommonAreaCall = 0xE0E0, IdentifyCommonAreaAnswer = 0x1F1F;
constexpr uint16_t CommonAreaOffset = 0x00F0;  // 0040:00F0h, the inter-application area

// Answers an identification call in the frame when this copy is registered;
// false for any other call, and for either call while not registered.
bool AnswerIdentification(InterruptFrame& frame);
