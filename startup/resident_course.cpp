// Going resident: the checks, the popups, the banner and the keep.
#include "startup/resident_course.h"

#include "platform/console.h"
#include "platform/heap.h"
#include "platform/runtime.h"
#include "platform/start_record.h"
#include "popup/mouse_state.h"
#include "popup/popup_entries.h"
#include "popup/video_state.h"
#include "resident/kernel_data.h"
#include "resident/manager/hook_table.h"
#include "resident/manager/manager.h"
#include "resident/manager/popups.h"
#include "startup/options.h"
#include "swap/initial_image.h"
#include "swap/swap_planning.h"
#include "swap/swap_store.h"

namespace {

constexpr uint16_t PopupHeapRoom = 250;  // paragraphs: an 80 x 25 screen copy
constexpr uint8_t BannerColumn = 18;
constexpr uint8_t BannerEnd = 64;  // the bar's blanks stop before this column
constexpr const char* ImageFile = "TALVO1.$$$";
constexpr const char* ExchangeFile = "TALVO2.$$$";
constexpr uint16_t PspEnvironment = 0x2C;  // the environment block's segment
constexpr uint16_t McbParagraphs = 3;      // in a memory block's header: its size

struct HotKeyDefinition {
    HotKey Key;
    const char* Help;
    StackProcedure Procedure;
};
constexpr HotKeyDefinition Popups[] = {
    {MainMenuHotKey, "Use Ctrl-M to go to MAIN MENU.", PopupMainMenuEntry},
    {AnswerHotKey, "Use Ctrl-A to answer the phone now.", PopupAnswerEntry},
};

// The heap a resident copy keeps for its popups: room for the screen copy of
// the largest text screen the adapter shows (80 x 43 on an EGA, 80 x 50 on a
// VGA), so that a popup over such a screen is not refused for want of heap.
uint16_t PopupRoom() {
    uint8_t rows = 25;
    if (VideoState.Adapter == AdapterType::Vga) rows = 50;
    if (VideoState.Adapter == AdapterType::Ega) rows = 43;
    const auto paragraphs = static_cast<uint16_t>((80u * rows * 2 + 15) / 16);
    return paragraphs > PopupHeapRoom ? paragraphs : PopupHeapRoom;
}

// A refused installation: its line, and the exit code that says nothing
// went resident.
[[noreturn]] void Refuse(const char* text) { StopWithMessage(text, InstallRefused); }

// Whether a command that ends at once, /U above all, still starts once this
// copy is resident: in the part of its block that it gives back or in the
// largest other free block, with an environment as large as this copy's
// below it (DOS may take that from the same block).
bool RoomToUnloadLater() {
    const auto freed = static_cast<uint16_t>(BlockParagraphs() - KeptParagraphs() - 1);
    Registers r{};
    r.AX = 0x4800;
    r.BX = 0xFFFF;  // more than DOS has: it answers with its largest block
    CallInterrupt(0x21, r);
    const uint16_t largest = freed > r.BX ? freed : r.BX;
    const uint16_t environment = PeekWord(Kernel.ProgramPsp, PspEnvironment);
    const uint16_t environmentParagraphs =
        environment == 0 ? 0
                         : static_cast<uint16_t>(
                               PeekWord(static_cast<uint16_t>(environment - 1), McbParagraphs) + 1);
    return uint32_t{largest} >= uint32_t{environmentParagraphs} + CommandParagraphs();
}

PathText SwapFileName(const char* name) {
    PathText file;
    file.Append(CommandOptions.SwapPath);
    file.Append(name);
    return file;
}

void ShowBanner(bool emsOk, bool xmsOk) {
    ClearWindow();
    GoTo(BannerColumn, 1);
    SetTextColour(15);
    SetBackground(1);
    WriteText("                TAL-VORIN TSR                 ");
    SetTextColour(7);
    SetBackground(0);
    NewLine();
    for (const HotKeyDefinition& popup : Popups) BannerLine(popup.Help);
    BannerLine("");
    BannerLine("Type \"TALVORIN /U\" to unload.");
    String255 storage;
    if (emsOk) {
        storage.Assign("Using EMS memory for swap.");
    } else if (xmsOk) {
        storage.Assign("Using XMS memory for swap.");
    } else {
        storage.Assign("Swapping to ");
        storage.Append(SwapFileName(ImageFile));
        storage.Append('.');
    }
    BannerLine(storage);
    NewLine();
}

}  // namespace

void BannerLine(const String255& text) {
    GoTo(BannerColumn, WhereRow());
    SetTextColour(0);
    SetBackground(3);
    WriteChar(' ');
    WriteText(text);
    while (WhereColumn() < BannerEnd) WriteChar(' ');
    SetTextColour(7);
    SetBackground(0);
    NewLine();
}

bool GoResident(uint16_t paragraphs, uint8_t exitCode, const PathText& imageFile,
                const PathText& exchangeFile, bool swap) {
    uint8_t* const keptEnd = HeapEnd();
    const uint8_t keptGate = Kernel.PopupGate;
    Kernel.PopupGate = 0;  // no popup while the image is written
    const auto top = static_cast<uint16_t>(Kernel.ProgramPsp + paragraphs);
    bool ready = !ManagerFlags.SideKickPresent && UsedParagraphs() <= paragraphs &&
                 BlockParagraphs() >= paragraphs;
    if (ready) {
        Kernel.Store.ResidentParagraphs = paragraphs;
        // The heap ends at the top: a popup's blocks come from its room.
        const FarPointer heapTop = ProgramAddress(HeapTop());
        const int32_t room = 16 * int32_t{top} - (16 * int32_t{heapTop.Segment} + heapTop.Offset);
        ready = SetHeapEnd(HeapTop() + room);
    }
    if (ready) {
        ManagerFlags.WentResident = true;
        // No vector may lead into the swapped image.
        RestoreStartVectors();
        if (swap) {
            ManagerFlags.SwapRequested = true;
            ready = PrepareSwapStore(top, imageFile, exchangeFile);
        }
    }
    if (!ready) {
        SetHeapEnd(keptEnd);
        ManagerFlags.WentResident = false;
        Kernel.PopupGate = keptGate;
        return false;
    }
    Kernel.PopupGate = keptGate;
    Registers r{};
    r.AX = exitCode;
    CallFar(KernelEntries.KeepResident, r);
    return false;  // the keep does not come back
}

void InstallResident() {
    InstallTextAttr = TextAttribute() & 0x7F;
    if (Kernel.DosVersion < 0x0300) Refuse("Requires DOS version 3.0 or later");
    RecordHomeDirectory();
    if (!ReserveMouseStateBuffer()) Refuse("Insufficient memory");
    // A mouse without a buffer is left alone by the kernel's popups too.
    if (!MousePresent)
        Kernel.OptionWord = static_cast<uint16_t>(Kernel.OptionWord & ~Option::MousePresent);
    const auto paragraphs = static_cast<uint16_t>(UsedParagraphs() + PopupRoom());
    SwapPlanner.EmsAllowed = !CommandOptions.ForceDisk;
    SwapPlanner.XmsAllowed = !CommandOptions.ForceDisk;
    SwapPlanner.PreferEms = !CommandOptions.ForceXms;
    const bool emsOk = EmsSufficient(paragraphs);
    const bool xmsOk = XmsSufficient(paragraphs);
    if (CommandOptions.ForceEms && !emsOk) Refuse("Not enough EMS or EMS not present.");
    if (CommandOptions.ForceXms && !xmsOk) Refuse("Not enough XMS or XMS not present.");
    const bool disk = !emsOk && !xmsOk;
    SetSwapMessages(disk);
    const AdapterType adapter = VideoState.Adapter;
    if (adapter == AdapterType::Ega || adapter == AdapterType::Mcga || adapter == AdapterType::Vga)
        SetMessageRow(255);
    PathText swapPath;
    swapPath.Append(CommandOptions.SwapPath);
    if (disk && !CheckSwapPath(swapPath, ImageFile, SwapImageBytes(paragraphs), false))
        Refuse("Swap file path is invalid or drive has insufficient free space");
    if (ManagerFlags.SideKickPresent) Refuse("Can't be loaded after SideKick!");
    if (IsResident(ResidentId)) {
        String255 message(ResidentId);
        message.Append(" already installed");
        StopWithMessage(message, 0);
    }
    if (!RoomToUnloadLater()) Refuse("Not enough memory to unload TALVORIN once resident");
    for (const HotKeyDefinition& popup : Popups)
        if (!DefinePopup(popup.Key, ProcedureAddress(popup.Procedure), MainStack))
            Refuse("Error defining popup PROCEDURE");
    RegisterResident(ResidentId, ProcedureAddress(UnloadProcedure));
    ShowBanner(emsOk, xmsOk);
    ResidentInfo.Resident0 = 0;
    EnablePopups();
    GoResident(paragraphs, 0, SwapFileName(ImageFile), SwapFileName(ExchangeFile), true);
    WriteText("Error going resident");
    NewLine();
}
