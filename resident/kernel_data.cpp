// The kernel's data record, below SwapImageStart.
#include "resident/kernel_data.h"

namespace {
constexpr KernelDataBlock AtLoad() {
    KernelDataBlock k{};
    k.SwapMessages = 1;
    k.MessageAttribute = 0x70;      // black on light grey
    k.MessageRow = 0x18;            // the 25th row
    k.Store.SwapFileAttribute = 6;  // hidden and system
    k.MessageShown = 0xFF;
    return k;
}
}  // namespace

constinit KernelDataBlock Kernel = AtLoad();

void ResetKernelData() { Kernel = AtLoad(); }
