// The globals of every part of the shared code, back to their load values.
#include "startup/program_globals.h"

#include "app/info_screens.h"
#include "app/serial_port.h"
#include "app/settings_file.h"
#include "app/setup.h"
#include "app/terminal_state.h"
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
#include "resident/popup_switch.h"
#include "resident/resident_info.h"
#include "startup/options.h"
#include "swap/swap_planning.h"
#include "swap/xms_driver.h"

void ResetProgramGlobals() {
    ResetRuntime();
    ResetHeap();
    StartVectors = {};
    ResetMainStack();
    ResetConsole();
    TerminalState = {};
    Settings = {};
    SerialPort = {};
    ReceiveRing = {};
    for (bool& inUse : PortInUse) inUse = false;
    ResetPager();
    ResetKernelData();
    PopupInImage = nullptr;
    KernelServiceBodies[0] = KernelServiceBodies[1] = nullptr;
    ResidentInfo = {};
    VideoState = {};
    SnowCheck = false;
    MousePresent = false;
    MouseStateBuffer = nullptr;
    InstallTextAttr = 0;
    HomeDrive = 0;
    HomeDirectory.Clear();
    XmsEntry = FarPointer{0, 0};
    ManagerFlags = {};
    KernelEntries = {};
    SwapPlanner = {true, true, true};
    CommandOptions = {false, false, false, SwapPathText("C:\\")};
}
