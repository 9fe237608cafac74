// The main menu drawn whenever the terminal is idle.
#pragma once

void ShowMainMenu();
