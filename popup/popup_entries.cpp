// The popup procedures: the interrupted program's context around a run of
// the terminal.
#include "popup/popup_entries.h"

#include "app/terminal.h"
#include "platform/console.h"
#include "platform/install_only.h"
#include "platform/machine.h"
#include "popup/mouse_state.h"
#include "popup/video_state.h"

uint8_t InstallTextAttr;
uint8_t HomeDrive;
PString<255> HomeDirectory;

namespace {

// "X:\" and the directory (at most 64 bytes with its zero, from DOS).
constexpr uint8_t DirectoryBytes = 3 + 64;
using DirectoryPath = char[DirectoryBytes];

uint8_t Dos(uint16_t ax, uint8_t dl = 0) {
    Registers r{};
    r.AX = ax;
    r.DX = dl;
    CallInterrupt(0x21, r);
    return LowByte(r.AX);
}

uint8_t CurrentDrive() { return Dos(0x1900); }
void SelectDrive(uint8_t drive) { (void)Dos(0x0E00, drive); }

// A failed change leaves the directory as it was.
void ChangeDirectory(const char* path) {
    const FarPointer p = ProgramAddress(path);
    Registers r{};
    r.AX = 0x3B00;
    r.DS = p.Segment;
    r.DX = p.Offset;
    CallInterrupt(0x21, r);
}

// The current directory of a drive, zero-terminated, with drive letter.
void ReadCurrentDirectory(uint8_t drive, DirectoryPath& path) {
    path[0] = static_cast<char>('A' + drive);
    path[1] = ':';
    path[2] = '\\';
    path[3] = 0;
    Registers r{};
    r.AX = 0x4700;
    r.DX = static_cast<uint8_t>(drive + 1);
    const FarPointer p = ProgramAddress(path + 3);
    r.DS = p.Segment;
    r.SI = p.Offset;
    CallInterrupt(0x21, r);
    if (r.Flags & CarryFlag) path[3] = 0;
}

void RunPopup(RunMode mode) {
    QueryVideoState();
    if (!VideoState.TextModeOk) return;
    const uint8_t columns = VideoState.Columns;
    const uint8_t rows = VideoState.Rows;
    uint8_t* screen;
    if (!SaveScreenRect(1, 1, columns, rows, true, screen)) return;
    const uint8_t videoMode = VideoState.Mode;
    const CursorPlace cursor = ReadCursorPosition();
    const CursorLines shape = GetCursorShape();
    // The terminal's screens are 80 columns wide: over a 40-column mode (0
    // or 1) it runs in the 80-column mode of the same kind (2 or 3).
    const bool narrow = columns < 80;
    KeptVideo colours;
    if (!KeepForegroundVideo(colours, narrow)) {
        RestoreScreenRect(1, 1, columns, rows, true, screen);
        return;
    }
    if (MousePresent) {
        SaveMouseState(MouseStateBuffer, false);
        DetectMouse();  // its reset hides the pointer
    }
    if (narrow) {
        SetTextMode(static_cast<uint8_t>(videoMode + 2));
        QueryVideoState();
    }
    SetNormalCursor();
    SetTextAttribute(InstallTextAttr);
    SetScreenLimit(VideoState.Columns, VideoState.Rows);

    const uint8_t drive = CurrentDrive();
    DirectoryPath directory;
    ReadCurrentDirectory(drive, directory);
    SelectDrive(HomeDrive);
    DirectoryPath home;
    uint8_t n = 0;
    for (; n < HomeDirectory.Length && n < DirectoryBytes - 1; ++n) home[n] = HomeDirectory[n];
    home[n] = 0;
    ChangeDirectory(home);

    RunTerminal(mode);

    SelectDrive(drive);
    ChangeDirectory(directory);
    QueryVideoState();
    if (VideoState.Mode != videoMode) {
        SetTextMode(videoMode);
        QueryVideoState();
    }
    PutForegroundVideoBack(colours);
    // The saved corners, so that the copy is freed with the size it was
    // reserved with.
    RestoreScreenRect(1, 1, columns, rows, true, screen);
    SetCursorShape(shape);
    SetCursorPosition(cursor);
    if (MousePresent) RestoreMouseState(MouseStateBuffer, false);
}

}  // namespace

INSTALL_ONLY void RecordHomeDirectory() {
    HomeDrive = CurrentDrive();
    DirectoryPath path;
    ReadCurrentDirectory(HomeDrive, path);
    HomeDirectory.Assign(path);
}

void PopupMainMenuEntry() { RunPopup(RunMode::MenuPopup); }
void PopupAnswerEntry() { RunPopup(RunMode::AnswerPopup); }
