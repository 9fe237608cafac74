// The settings record and its 16-byte file.
#include "app/settings_file.h"

#include "app/screen_frame.h"
#include "platform/console.h"
#include "platform/runtime.h"

namespace {
constexpr uint8_t ReadOnlyHiddenSystem = 0x07;
constexpr uint16_t DiskReadError = 100;
constexpr uint16_t DiskWriteError = 101;
}  // namespace

bool FileExists(const char* name) {
    for (const char* p = name; *p; ++p)
        if (*p == '?' || *p == '*') return false;
    FindRecord found;
    return DosFindFirst(name, ReadOnlyHiddenSystem, found);
}

void LoadSettings() {
    uint16_t handle = 0;
    uint16_t done = 0;
    if (!DosOpenRead(SettingsFileName, handle)) IoErrorStop(IoResult, SettingsFileName);
    if (!DosRead(handle, &Settings, sizeof Settings, done)) IoErrorStop(IoResult, SettingsFileName);
    if (done != sizeof Settings) IoErrorStop(DiskReadError, SettingsFileName);
    if (!DosClose(handle)) IoErrorStop(IoResult, SettingsFileName);
}

void SaveSettings() {
    NewLine();
    WriteText("Saving configuration...");
    NewLine();
    uint16_t handle = 0;
    while (!DosCreate(SettingsFileName, handle)) {
        if (IoResult != IoWriteProtected) IoErrorStop(IoResult, SettingsFileName);
        SetTextColour(Colour::Yellow);
        WriteText("REMOVE WRITE PROTECTION TAB FROM THE DISK! Press any key to continue.");
        NewLine();
        SetTextColour(Colour::White);
        if (ReadKey() == 0) (void)ReadKey();
    }
    uint16_t done = 0;
    if (!DosWrite(handle, &Settings, sizeof Settings, done))
        IoErrorStop(IoResult, SettingsFileName);
    if (done != sizeof Settings) IoErrorStop(DiskWriteError, SettingsFileName);
    if (!DosClose(handle)) IoErrorStop(IoResult, SettingsFileName);
}
