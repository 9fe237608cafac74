// Finding the XMS driver through int 2Fh.
#include "swap/xms_driver.h"

#include "platform/runtime.h"

FarPointer XmsEntry;

void DetectXmsDriver() {
    XmsEntry = FarPointer{0, 0};
    if (LowByte(DosVersion()) < 3) return;
    Registers r{};
    r.AX = 0x4300;
    CallInterrupt(0x2F, r);
    if (LowByte(r.AX) != 0x80) return;
    r = Registers{};
    r.AX = 0x4310;
    CallInterrupt(0x2F, r);
    XmsEntry = FarPointer{r.BX, r.ES};
}

bool XmsPresent() { return !(XmsEntry == FarPointer{0, 0}); }
