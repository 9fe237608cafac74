// The settings record and its 16-byte file.
#include "app/settings_file.h"

#include "app/screen_frame.h"
#include "platform/console.h"
#include "platform/runtime.h"

namespace {
constexpr uint8_t ReadOnlyHiddenSystem = 0x07;
constexpr uint8_t Directory = 0x10;
// Turbo Pascal's run-time error numbers, used where DOS itself reports no error but moved fewer
// bytes than asked.
constexpr uint16_t DiskReadError = 100;
constexpr uint16_t DiskWriteError = 101;
constexpr const char* NotSaved =
    "The settings were not saved: TALVORIN.DAT or its disk cannot be written.\r\n"
    "Make the file and its folder writable, or free disk space, then start again.";
// An I/O error ends the program on the plain screen, not inside the frame.
[[noreturn]] void SettingsError(uint16_t code, const char* advice = nullptr) {
    RestoreDosScreen();
    IoErrorStop(code, SettingsFileName, advice);
}
}  // namespace

// A stored 500 stays 500, while 1000 or 65535 becomes 999, which is 999 * 20 = 19980 centiseconds.
uint16_t UsableSettleDelay() {
    return Settings.SettleDelay < LongestSettleDelay
               ? Settings.SettleDelay
               : static_cast<uint16_t>(LongestSettleDelay - 1);
}

bool SettingsUsable(bool microChannel) {
    const SettingsRecord& s = Settings;
    if (s.Port < '1' || s.Port > '4') return false;
    if (s.DialType != 'P' && s.DialType != 'T') return false;
    // Settings.Irq matters in this case alone: for the other ports PortIrq takes the line from its
    // table, so a stray value there does not reject the record.
    if (s.Port >= '3' && !microChannel) return s.Irq >= 2 && s.Irq <= 5;
    return true;
}

bool FileExists(const char* name) {
    for (const char* p = name; *p; ++p)
        if (*p == '?' || *p == '*') return false;
    // The search attributes leave out folders, so a folder of this name does not count as a file.
    // RefuseSettingsFolder relies on that.
    FindRecord found;
    return DosFindFirst(name, ReadOnlyHiddenSystem, found);
}

void RefuseSettingsFolder() {
    FindRecord found;
    // Adding the folder attribute widens the search but still lets ordinary files match, hence the
    // second test on what was found.
    if (!DosFindFirst(SettingsFileName, Directory | ReadOnlyHiddenSystem, found) ||
        (found.Attribute & Directory) == 0)
        return;
    // DOS creates no file over a folder; its error code is the exit code.
    uint16_t handle = 0;
    // The creation is attempted to obtain DOS's own error code in IoResult. Should it succeed,
    // there is nothing to refuse.
    if (DosCreate(SettingsFileName, handle)) {
        (void)DosClose(handle);
        return;
    }
    SettingsError(IoResult,
                  "TALVORIN.DAT is a folder, not a file: the settings cannot be saved in it.\r\n"
                  "Rename or remove that folder, then start again.");
}

void LoadSettings() {
    uint16_t handle = 0;
    uint16_t done = 0;
    if (!DosOpenRead(SettingsFileName, handle)) SettingsError(IoResult);
    if (!DosRead(handle, &Settings, sizeof Settings, done)) SettingsError(IoResult);
    // Reading fewer bytes at the end of a file is no error to DOS, so the count is checked here. A
    // file longer than the record passes, and its rest is ignored.
    if (done != sizeof Settings)
        SettingsError(DiskReadError,
                      "The file is damaged: delete TALVORIN.DAT and start again to set up.");
    if (!DosClose(handle)) SettingsError(IoResult);
}

void SaveSettings() {
    NewLine();
    WriteText("Saving configuration...");
    NewLine();
    uint16_t handle = 0;
    // Write protection is the one error the user can cure on the spot, so it leads to another try
    // after a key press; other errors end the program.
    while (!DosCreate(SettingsFileName, handle)) {
        if (IoResult != IoWriteProtected) SettingsError(IoResult, NotSaved);
        SetTextColour(Colour::Yellow);
        WriteText("REMOVE WRITE PROTECTION TAB FROM THE DISK! Press any key to continue.");
        NewLine();
        SetTextColour(Colour::White);
        // An extended key arrives as 0 and then its scan code. Both are taken, or the second would
        // answer the next prompt.
        if (ReadKey() == 0) (void)ReadKey();
    }
    uint16_t done = 0;
    if (!DosWrite(handle, &Settings, sizeof Settings, done)) SettingsError(IoResult, NotSaved);
    // DOS reports a full disk as a short count without an error.
    if (done != sizeof Settings) SettingsError(DiskWriteError, NotSaved);
    if (!DosClose(handle)) SettingsError(IoResult, NotSaved);
}
