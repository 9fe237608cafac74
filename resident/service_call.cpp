// The kernel's service record and calls; they stay resident.
#include "resident/service_call.h"

Registers Service;

uint16_t Call(uint8_t number, uint16_t ax) {
    Service.AX = ax;
    CallInterrupt(number, Service);
    return Service.AX;
}

bool Dos(uint16_t ax) {
    Call(0x21, ax);
    return (Service.Flags & CarryFlag) == 0;
}

void PointAt(FarPointer p) {
    Service.DS = p.Segment;
    Service.DX = p.Offset;
}

void PointAt(const void* data) { PointAt(ProgramAddress(data)); }
