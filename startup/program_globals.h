// Every global of the shared code back to its value at program load, so that
// one process can start the program again and again (the host tests).
#pragma once

void ResetProgramGlobals();
