// The first write of the image and the keep-resident end.
#include "swap/initial_image.h"

#include "platform/install_only.h"
#include "resident/kernel_data.h"
#include "resident/manager/manager.h"
#include "resident/swap_exchange.h"

namespace {

void DeleteImageFile() {
    FileCall(0x4301, Kernel.Store.ImageFileName, 0);
    FileCall(0x4100, Kernel.Store.ImageFileName);
}

bool DiskWrite() {
    SwapStoreFields& s = Kernel.Store;
    // Neither file need exist. One left by an earlier copy goes first: DOS
    // may keep an existing file's attributes when it creates it anew, and
    // the image is hidden and system from its first byte on.
    FileCall(0x4301, s.ExchangeFileName, 0);
    DeleteImageFile();
    const int32_t file = FileCall(0x3C00, s.ImageFileName, s.SwapFileAttribute);
    if (file < 0) return false;
    const bool written = FileTransfer(0x40, static_cast<uint16_t>(file));
    CloseFile(static_cast<uint16_t>(file));
    if (!written) DeleteImageFile();  // the installation ends: no part of an image stays
    return written;
}

}  // namespace

bool WriteInitialImage() {
    Kernel.ImageCheck = ImageCheckWord();
    bool written;
    if (Kernel.Store.EmsInUse)
        written = EmsTransfer(false) == Moved;
    else if (Kernel.OptionWord & Option::StoreXms)
        written = XmsMoveImage(0, ImageConventionalAddress(), Kernel.Store.StoreHandle, 0) & 1;
    else
        written = DiskWrite();
    if (written) Kernel.SwapResident = 1;  // the image is in the store; not marked in memory
    SaveVectorTable();
    return written;
}

void SaveVectorTable() {
    const uint16_t flags = DisableInterrupts();
    FarCopy(ProgramAddress(Kernel.VectorTableCopy), FarPointer{0, 0},
            sizeof Kernel.VectorTableCopy);
    RestoreInterrupts(flags);
}

uint16_t KeptParagraphs() {
    const FarPointer end = SwapImageStartAddress();
    return static_cast<uint16_t>(end.Segment - Kernel.ProgramPsp + (end.Offset + 15u) / 16u);
}

INSTALL_ENTRY void KeepResidentEntry(InterruptFrame& frame) {
    KeepProgram(LowByte(frame.Regs.AX), KeptParagraphs());
}

INSTALL_ENTRY void WriteInitialImageEntry(InterruptFrame& frame) {
    ReturnToFarCaller(frame);
    EnableInterrupts();
    frame.Regs.AX = MakeWord(HighByte(frame.Regs.AX), WriteInitialImage() ? 1 : 0);
}

void OfferKernelServices() {
    KernelServiceBodies[0] = KeepResidentEntry;
    KernelServiceBodies[1] = WriteInitialImageEntry;
}
