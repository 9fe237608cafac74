// The program's entry after the platform's start-up code.
#pragma once

void ProgramMain();
