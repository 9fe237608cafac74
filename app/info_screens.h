// The about screen and the README pager.
#pragma once

void ShowAboutScreen();
void ShowInformation();
