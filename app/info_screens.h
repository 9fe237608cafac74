// The about screen and the README pager.
#pragma once

void ShowAboutScreen();
void ShowInformation();
// The pager's state as at program load (ResetProgramGlobals).
void ResetPager();
