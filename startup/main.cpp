// The program's entry: run-time support, console, then the terminal.
#include "startup/main.h"

#include "app/terminal.h"
#include "platform/console.h"
#include "platform/runtime.h"

void ProgramMain() {
    InitialiseRuntime();
    InitialiseConsole();
    RunTerminal(Direct);
    EndProgram(0);
}
