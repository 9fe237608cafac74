// The resident course is not built yet: no copy is ever found resident, and
// going resident stops with one line.
#include "startup/resident_course.h"

#include "platform/console.h"
#include "platform/runtime.h"

bool FindResident(const char*) { return false; }

void InstallResident() {
    WriteText("TALVORIN cannot go resident yet; run it without options.");
    NewLine();
    EndProgram(1);
}
