// The swap store's transfers, in the resident kernel. They run one at a time
// (inside a popup, or once when going resident), so they share one register
// record, which keeps the kernel small.
#include "resident/swap_exchange.h"

#include "resident/kernel_data.h"
#include "resident/service_call.h"

const char SwappingInMessage[] = "Swapping in...";
const char SwappingOutMessage[] = "Swapping out...";

namespace {

constexpr uint16_t EmsPageBytes = 16384;
constexpr uint16_t DiskChunkBytes = 32768;
constexpr uint16_t BiosDataSegment = 0x0040;
constexpr uint16_t BiosLastRow = 0x0084;  // rows on the screen - 1 (EGA and VGA)
constexpr uint8_t LowestBottomRow = 24;

const char FatalMessage[] =
    "Fatal error swapping between file and memory. Restart with <Ctrl>,<Alt><Del>.";

SwapStoreFields& Store() { return Kernel.Store; }

// int 67h for the store's handle; true when AH comes back 0.
bool Ems(uint16_t ax, uint16_t bx) {
    Service.BX = bx;
    Service.DX = Store().StoreHandle;
    return HighByte(Call(0x67, ax)) == 0;
}

// Walks the image in pieces of at most `piece` bytes (a power of two).
// The image lies within the program's 64 KiB segment: its count fits 16 bits.
struct Pieces {
    FarPointer At = Kernel.ImageStart;
    uint16_t Remaining = static_cast<uint16_t>(Kernel.Store.SwapByteCount);
    uint16_t Next(uint16_t piece) {
        const uint16_t n = Remaining < piece ? Remaining : piece;
        Remaining -= n;
        return n;
    }
    void Advance(uint16_t piece) { At.Segment = static_cast<uint16_t>(At.Segment + piece / 16); }
};

uint32_t EvenLength() { return (Store().SwapByteCount + 1) & ~uint32_t{1}; }

void SetAttributes(const char* name, uint16_t attributes) { FileCall(0x4301, name, attributes); }

void Delete(const char* name) {
    SetAttributes(name, 0);
    FileCall(0x4100, name);
}

Outcome XmsExchange(bool in) {
    // Slot 0 at offset 0 holds the image between popups; slot 1 at offset
    // L holds the foreground's memory during one.
    const uint32_t slot1 = EvenLength();
    const uint32_t region = ImageConventionalAddress();
    const uint16_t handle = Store().StoreHandle;
    if (XmsMoveImage(0, region, handle, in ? slot1 : 0) != 1) return Untouched;
    return XmsMoveImage(handle, in ? 0 : slot1, 0, region) == 1 ? Moved : Overwritten;
}

// An open, a transfer of the whole image and a close.
bool ReadWholeFile(const char* name) {
    const int32_t file = FileCall(0x3D00, name);
    if (file < 0) return false;
    const bool read = FileTransfer(0x3F, static_cast<uint16_t>(file));
    CloseFile(static_cast<uint16_t>(file));
    return read;
}

// Swap file 1 holds the image that is not in memory; the memory goes to
// swap file 2, file 1 comes in, and (ExchangeImage) file 2 takes file 1's
// name.
Outcome DiskExchange() {
    SwapStoreFields& s = Store();
    const int32_t out = FileCall(0x3C00, s.ExchangeFileName, s.SwapFileAttribute);
    if (out < 0) return Untouched;
    const bool written = FileTransfer(0x40, static_cast<uint16_t>(out));
    CloseFile(static_cast<uint16_t>(out));
    if (!written) return Untouched;
    return ReadWholeFile(s.ImageFileName) ? Moved : Overwritten;
}

// The store's own exchange of the image with the memory.
[[gnu::noinline]] Outcome StoreExchange(bool in, uint16_t options) {
    if (options & Option::StoreEms) return EmsTransfer(true);
    if (options & Option::StoreXms) return XmsExchange(in);
    return DiskExchange();
}

// The foreground's memory back from where the exchange put it.
[[gnu::noinline]] bool PutBackForeground(uint16_t options) {
    if (options & Option::StoreEms) return EmsTransfer(true) == Moved;
    if (options & Option::StoreXms)
        return XmsMoveImage(Store().StoreHandle, EvenLength(), 0, ImageConventionalAddress()) == 1;
    return ReadWholeFile(Store().ExchangeFileName);
}

// File 2 takes file 1's name after an exchange; after a refused one it goes.
void FinishDiskExchange(bool moved) {
    SwapStoreFields& s = Store();
    if (!moved) return Delete(s.ExchangeFileName);
    Delete(s.ImageFileName);
    SetAttributes(s.ExchangeFileName, 0);
    const FarPointer to = ProgramAddress(s.ImageFileName);
    Service.ES = to.Segment;
    Service.DI = to.Offset;
    PointAt(s.ExchangeFileName);
    Dos(0x5600);
    SetAttributes(s.ImageFileName, s.SwapFileAttribute);
}

// ---- the message row ----

uint16_t Video(uint16_t ax, uint16_t bx, uint16_t cx = 0) {
    Service.BX = bx;
    Service.CX = cx;
    return Call(0x10, ax);
}

uint16_t PageWord() { return MakeWord(Kernel.MessagePage, 0); }

void PlaceCursor(uint16_t position) {
    Service.DX = position;
    Video(0x0200, PageWord());
}

void PlaceOnRow(uint8_t column) { PlaceCursor(MakeWord(Kernel.MessageShown, column)); }

// Where the cell of a column under the message is kept.
uint16_t KeptCell(uint8_t column) {
    return static_cast<uint16_t>(MessageRowBufferOffset + column * 2);
}

// One cell at the cursor (int 10h AH=09h with CX = 1): character and attribute.
void WriteCell(uint16_t cell) {
    Video(MakeWord(0x09, LowByte(cell)), MakeWord(Kernel.MessagePage, HighByte(cell)), 1);
}

}  // namespace

Outcome EmsTransfer(bool exchange) {
    if (!Ems(0x4700, 0)) return Untouched;
    const FarPointer frame{0, Store().FrameSegment};
    Pieces image;
    Outcome outcome = Moved;
    for (uint16_t page = 0; image.Remaining != 0; ++page) {
        if (!Ems(0x4400, page)) {
            outcome = page == 0 ? Untouched : Broken;
            break;
        }
        const uint16_t n = image.Next(EmsPageBytes);
        if (exchange)
            FarExchange(image.At, frame, n);
        else
            FarCopy(frame, image.At, n);
        image.Advance(EmsPageBytes);
    }
    Ems(0x4800, 0);
    return outcome;
}

uint32_t ImageConventionalAddress() {
    return uint32_t{Kernel.ImageStart.Segment} << 16 | Kernel.ImageStart.Offset;
}

uint16_t XmsMoveImage(uint16_t fromHandle, uint32_t from, uint16_t toHandle, uint32_t to) {
    Kernel.XmsMove = XmsMoveRecord{EvenLength(), fromHandle, from, toHandle, to};
    const FarPointer record = ProgramAddress(&Kernel.XmsMove);
    Service.AX = 0x0B00;
    Service.DS = record.Segment;
    Service.SI = record.Offset;
    CallFar(Store().XmsEntry, Service);
    return Service.AX;
}

int32_t FileCall(uint16_t ax, const char* name, uint16_t cx) {
    Service.CX = cx;
    PointAt(name);
    return Dos(ax) ? Service.AX : -1;
}

void CloseFile(uint16_t handle) {
    Service.BX = handle;
    Dos(0x3E00);
}

bool FileTransfer(uint8_t function, uint16_t handle) {
    Pieces image;
    while (image.Remaining != 0) {
        const uint16_t n = image.Next(DiskChunkBytes);
        Service.BX = handle;
        Service.CX = n;
        PointAt(image.At);
        if (!Dos(MakeWord(function, 0)) || Service.AX != n) return false;
        image.Advance(DiskChunkBytes);
    }
    return true;
}

uint16_t ImageCheckWord() {
    // The image lies within the program's 64 KiB segment.
    return FarCheckWord(Kernel.ImageStart, static_cast<uint16_t>(Store().SwapByteCount));
}

bool ExchangeImage(bool in) {
    const uint16_t options = Kernel.OptionWord;
    if (!in) Kernel.ImageCheck = ImageCheckWord();
    Outcome outcome = StoreExchange(in, options);
    if (in) {
        if (outcome == Moved && ImageCheckWord() != Kernel.ImageCheck) outcome = Overwritten;
        if (outcome == Overwritten) outcome = PutBackForeground(options) ? Untouched : Broken;
    }
    if (outcome != Moved && (outcome != Untouched || !in)) FatalSwapError();
    const bool moved = outcome == Moved;
    if (options & Option::StoreXms) {
        if (moved) Kernel.OptionWord = static_cast<uint16_t>(options ^ Option::XmsToggle);
    } else if (!(options & Option::StoreEms)) {
        FinishDiskExchange(moved);
    }
    return moved;
}

void ShowSwapMessage(const char* message) {
    Kernel.MessageShown = 0xFF;
    const uint16_t state = Call(0x10, 0x0F00);
    const uint8_t mode = LowByte(state) & 0x7F;
    if (mode > 3 && mode != 7) return;
    uint8_t columns = HighByte(state);
    if (columns > 80) columns = 80;
    uint8_t row = Kernel.MessageRow;
    if (row == 0xFE) {
        row = PeekByte(BiosDataSegment, BiosLastRow);
        if (row < LowestBottomRow) row = LowestBottomRow;
    }
    Kernel.MessageShown = row;
    Kernel.MessageColumns = columns;
    Kernel.MessagePage = HighByte(Service.BX);
    Video(0x0300, PageWord());
    Kernel.MessageCursor = Service.DX;
    for (uint8_t column = 0; column < columns; ++column) {
        PlaceOnRow(column);
        PokeWord(Kernel.ProgramPsp, KeptCell(column), Video(0x0800, PageWord()));
    }
    PlaceOnRow(0);
    const uint8_t attribute = Kernel.MessageAttribute;
    Video(0x0920, MakeWord(Kernel.MessagePage, attribute), columns);
    for (uint8_t column = 2; *message != 0 && column < columns; ++column) {
        PlaceOnRow(column);
        WriteCell(MakeWord(attribute, static_cast<uint8_t>(*message++)));
    }
    PlaceCursor(Kernel.MessageCursor);
}

void RestoreMessageRow() {
    if (Kernel.MessageShown == 0xFF) return;
    for (uint8_t column = 0; column < Kernel.MessageColumns; ++column) {
        PlaceOnRow(column);
        WriteCell(PeekWord(Kernel.ProgramPsp, KeptCell(column)));
    }
    PlaceCursor(Kernel.MessageCursor);
    Kernel.MessageShown = 0xFF;
}

void FatalSwapError() {
    ShowSwapMessage(FatalMessage);
    HaltMachine();
}

void ReleaseSwapStore() {
    if (!Kernel.SwapResident) return;
    const uint16_t options = Kernel.OptionWord;
    if (options & Option::StoreEms) {
        Ems(0x4500, 0);
    } else if (options & Option::StoreXms) {
        Service.AX = 0x0A00;
        Service.DX = Store().StoreHandle;
        CallFar(Store().XmsEntry, Service);
    } else {
        Delete(Store().ImageFileName);
        Delete(Store().ExchangeFileName);
    }
    Kernel.SwapResident = 0;
}

void ReleaseResident() {
    const uint16_t psp = Kernel.ProgramPsp;
    Service.ES = PeekWord(psp, 0x2C);
    Dos(0x4900);
    ReleaseSwapStore();
    Service.ES = psp;
    Dos(0x4900);
}
