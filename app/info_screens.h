// The about screen and the README pager.
#pragma once

void ShowAboutScreen();
// The about screen's paragraphs on what the line speaks, seven lines of at
// most 74 characters and a null: a Hayes-compatible ASCII modem's, unless a
// host's line speaks otherwise (the Linux program's sound line).
extern const char* const* AboutLineText;
void ShowInformation();
// The pager's state as at program load (ResetProgramGlobals).
void ResetPager();
