#include "app/terminal_state.h"

#include "app/settings_file.h"

TerminalStateRecord TerminalState;
SettingsRecord Settings;
