// The program's entry: run-time support, console, then the chosen course.
#include "startup/main.h"

#include "app/terminal.h"
#include "platform/console.h"
#include "platform/heap.h"
#include "platform/runtime.h"
#include "popup/video_state.h"
#include "resident/manager/hook_table.h"
#include "resident/manager/manager.h"
#include "startup/options.h"
#include "startup/resident_course.h"
#include "swap/initial_image.h"
#include "swap/xms_driver.h"

void ProgramMain() {
    InitialiseRuntime();
    InitialiseConsole();
    QueryVideoState();
    DetectMouse();
    DetectXmsDriver();
    // The kernel's hooks, at every start: transparent in a direct run, and
    // removed again at its end.
    InitialiseManager();
    OfferKernelServices();
    InitialiseKernel();
    InstallManager();
    CommandTail tail;
    ReadCommandTail(tail);
    const bool direct = ParseOptions(tail);
    // A terminal beside a resident copy: the two kernels' hooks, one set
    // over the other, are not kept up for a whole run.
    if (direct && IsResident(ResidentId))
        StopWithMessage("TALVORIN is already resident: use Ctrl-M, or unload it with /U",
                        DirectRefused);
    // The commands that end at once have ended; the terminal and the
    // resident course need all of the program's memory.
    if (!ProgramMemoryComplete())
        StopWithMessage("Not enough memory", direct ? NotEnoughMemory : InstallRefused);
    if (direct) {
        RunTerminal(RunMode::Direct);
        EndProgram(0);
    }
    InstallResident();  // returns only after "Error going resident"
    EndProgram(InstallRefused);
}
