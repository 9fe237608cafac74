// The vectors noted at start.
#include "platform/start_record.h"

#include "platform/install_only.h"
#include "platform/runtime.h"

const uint8_t StartVectorNumbers[StartVectorCount] = {
    0x00, 0x02, 0x1B, 0x23, 0x24, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x75,
};

StartRecord StartVectors;

INSTALL_ONLY void RecordStartVectors() {
    for (uint8_t i = 0; i < StartVectorCount; ++i)
        StartVectors.Vectors[i] = GetVector(StartVectorNumbers[i]);
}

void RestoreStartVectors() {
    for (uint8_t i = 0; i < StartVectorCount; ++i)
        SetVector(StartVectorNumbers[i], StartVectors.Vectors[i]);
}
