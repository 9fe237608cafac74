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
    k.NetRequest[0] = 0x01;  // length word 0001h
    k.NetRequest[2] = 0x46;  // get bindery access level
    k.NetReply[0] = 0x05;    // length word 0005h
    return k;
}
}  // namespace

constinit KernelDataBlock Kernel = AtLoad();

void ResetKernelData() { Kernel = AtLoad(); }
