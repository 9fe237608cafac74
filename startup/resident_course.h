// The resident course: finding a resident copy and going resident.
#pragma once

// The address of the resident copy's info block, or false when none is found.
bool FindResident(const char* id);
// Installs the program as a resident copy; returns only after a failure.
void InstallResident();
