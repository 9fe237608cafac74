// Going resident is not built yet: it stops with one line.
#include "startup/resident_course.h"

#include "platform/console.h"
#include "platform/runtime.h"

void InstallResident() {
    WriteText("TALVORIN cannot go resident yet; run it without options.");
    NewLine();
    EndProgram(1);
}
