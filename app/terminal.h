// The terminal's entry and main loop.
#pragma once
#include "app/terminal_state.h"

void RunTerminal(RunMode mode);
void HandleKey();
void ShutdownModem();
