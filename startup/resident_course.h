// The resident course: finding a resident copy and going resident.
#pragma once

// Installs the program as a resident copy; returns only after a failure.
void InstallResident();
