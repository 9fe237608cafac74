// The resident kernel's data: one record below SwapImageStart that stays in
// memory while the program is resident and is never swapped. Other copies of
// the program reach it through the kernel data pointer of the resident info
// block, so its layout is fixed: every offset another copy or the assembly
// uses is asserted below.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "platform/machine.h"

constexpr uint8_t PopupSlotCount = 8;
constexpr uint8_t VectorSlotCount = 15;
constexpr uint8_t HighestHotKeyScan = 0x58;
constexpr uint8_t WrappedVectorCount = 11;  // 05h 08h 09h 10h 13h 14h 16h 17h 25h 26h 28h
constexpr uint8_t PopupVectorCount = 13;    // 02h, 34h to 3Eh, 75h: put back during a popup
constexpr uint8_t SwapFileNameBytes = 68;
constexpr uint8_t SerialPortCount = 4;
// The screen row under a swap message, while one is shown, is kept in the
// program's PSP from 60h to FFh (80 cells): the FCBs and the command tail
// there are read once at start and never again.
constexpr uint16_t MessageRowBufferOffset = 0x60;
static_assert(MessageRowBufferOffset + 80 * 2 == 0x100, "the message row ends with the PSP");

// The kernel's option word bits.
namespace Option {
constexpr uint16_t MousePresent = 0x0001;
constexpr uint16_t StoreEms = 0x0008;
constexpr uint16_t StoreXms = 0x0010;
constexpr uint16_t MaskUarts = 0x0020;
constexpr uint16_t XmsToggle = 0x4000;  // the image in memory, the foreground's in XMS slot 1
}  // namespace Option

struct [[gnu::packed]] PopupSlot {
    FarPointer Procedure;  // nil: a free slot
    FarPointer StackTop;
    uint8_t Active;
};

struct [[gnu::packed]] VectorSlot {
    uint8_t Vector;
    FarPointer PreviousHandler;  // nil after unhooking
    FarPointer OwnHandler;
    uint8_t Hooked;
};

struct [[gnu::packed]] PopupRequest {
    uint8_t Slot;        // 1 to 8
    uint16_t Countdown;  // timer ticks; a request exists while it is not 0
};

// Where the swap store is and how big the image is, set when the program
// goes resident and read at every popup.
struct [[gnu::packed]] SwapStoreFields {
    uint16_t StoreUnits;  // EMS pages or XMS kilobytes
    uint32_t SwapByteCount;
    uint16_t StoreHandle;
    uint16_t FrameSegment;
    uint8_t EmsInUse;
    uint8_t DiskInUse;
    char ImageFileName[SwapFileNameBytes];     // ...TALVO1.$$$, zero-terminated
    char ExchangeFileName[SwapFileNameBytes];  // ...TALVO2.$$$
    uint16_t SwapFileAttribute;
    uint16_t ResidentParagraphs;
    FarPointer XmsEntry;
};

struct [[gnu::packed]] XmsMoveRecord {
    uint32_t Length;
    uint16_t SourceHandle;
    uint32_t SourceOffset;  // handle 0: a segment:offset pointer, offset word first
    uint16_t DestinationHandle;
    uint32_t DestinationOffset;
};

struct [[gnu::packed]] SerialPortState {
    uint8_t KeptInterruptEnable;
    uint8_t LeaveAlone;
};

struct [[gnu::packed]] KernelDataBlock {
    PopupSlot PopupSlots[PopupSlotCount];  // first: the manager reaches the rest from here
    uint8_t SwapMessages;                  // the one field that another copy writes (an unload)
    uint8_t MessageAttribute;
    uint8_t MessageRow;  // 0-based; FEh: the bottom row

    // Hot keys and scheduling. Slot i's hot key (a HotKey word: scan code
    // low, shift mask high) is PopupHotKeys[i], 0 for none; no two share a
    // scan code, and a bound one's scan code is 1 to 58h.
    uint16_t PopupHotKeys[PopupSlotCount];
    PopupRequest Request;
    uint8_t PopupGate;
    uint8_t SelectedSlot;  // zero-based
    FarPointer SelectedProcedure;
    FarPointer SelectedStack;

    // Hooks.
    uint16_t BusyFlags;
    uint16_t OptionWord;
    VectorSlot VectorSlots[VectorSlotCount];  // slots 1 to 15 at index 0 to 14
    FarPointer ChainPointers[WrappedVectorCount];
    FarPointer OverlayVector;  // int 3Fh, read at the first EnablePopups

    // System state captured at program start.
    uint16_t DosVersion;  // major in the high byte
    FarPointer InDosAddress;
    FarPointer CriticalErrorAddress;
    uint8_t CritErrKnown;
    uint8_t Dos3OrLater;
    uint8_t EnhancedKeyboard;
    uint8_t NetWareAtInstall;
    uint16_t ProgramPsp;
    uint16_t ProgramMemoryBlock;
    uint16_t ProgramBlockSize;
    FarPointer ProgramDta;
    FarPointer PopupVectors[PopupVectorCount];

    // Popup entry and exit.
    uint16_t ForegroundPsp;
    FarPointer ForegroundDta;
    uint8_t ForegroundBreak;
    FarPointer PopupDosVector;
    uint8_t InMemory;  // FFh while the resident image is in memory
    uint8_t KeptBlockType;
    uint16_t KeptBlockSize;
    uint16_t KeptMouseMask;
    FarPointer KeptMouseHandler;
    SerialPortState SerialPorts[SerialPortCount];
    uint8_t ExternalSlot;
    uint8_t UnloadRequested;
    uint8_t PopupErrorCode;  // 150 + the last critical error's code inside a popup, or 0
    // The handlers that guard a popup's context switch (int 1Bh and 23h,
    // int 24h), learned from the image at start.
    FarPointer ImmediateReturnEntry;
    FarPointer PopupCriticalEntry;
    uint8_t SwapResident;  // resident with a swap store: the image was written into it
    // The network test's buffers (int 21h E3h, subfunction 46h).
    uint8_t NetRequest[3];
    uint8_t NetReply[7];

    // The swap store and its exchange.
    SwapStoreFields Store;
    FarPointer ImageStart;  // SwapImageStart as a segment with an offset below 16
    uint16_t ImageCheck;    // the check word of the image in the store, kept when it went there
    XmsMoveRecord XmsMove;
    // A swap message, while one is shown (its row's cells are in the PSP).
    uint8_t MessageShown;  // the row shown on, or FFh for none
    uint8_t MessageColumns;
    uint8_t MessagePage;
    uint16_t MessageCursor;
    FarPointer VectorTableCopy[256];
};

// Another copy of the program finds the swap-messages flag here, whatever
// else changes in the block.
static_assert(offsetof(KernelDataBlock, PopupSlots) == 0, "popup slots first");
static_assert(sizeof(PopupSlot) == 9 && sizeof(VectorSlot) == 10, "slot records");
static_assert(offsetof(KernelDataBlock, SwapMessages) == PopupSlotCount * sizeof(PopupSlot),
              "swap-messages flag right after the popup slots");
static_assert(sizeof(PopupRequest) == 3, "popup request");
static_assert(sizeof(SwapStoreFields) == 156 && offsetof(SwapStoreFields, ImageFileName) == 12 &&
                  offsetof(SwapStoreFields, XmsEntry) == 152,
              "swap store fields");
static_assert(sizeof(XmsMoveRecord) == 16 && offsetof(XmsMoveRecord, SourceHandle) == 4 &&
                  offsetof(XmsMoveRecord, DestinationHandle) == 10,
              "the XMS driver's move record");
static_assert(offsetof(KernelDataBlock, VectorTableCopy) + 1024 == sizeof(KernelDataBlock),
              "vector-table copy last");

// The kernel's data, with the values the program is loaded with.
extern KernelDataBlock Kernel;
void ResetKernelData();  // back to those values
