// The two popup procedures that the resident kernel calls, with the
// program's image in memory and DOS safe to use, and what going resident
// records for them.
#pragma once
#include <stdint.h>

#include "platform/pstring.h"

// The text attribute in force when going resident began: the attribute
// under the cursor at start, without the blink bit.
extern uint8_t InstallTextAttr;
// The current drive (0 = A) and its current directory, with drive letter, at
// installation: where the popups find the settings file and "README.".
extern uint8_t HomeDrive;
extern PString<255> HomeDirectory;
// Sets HomeDrive and HomeDirectory from the current drive and directory.
void RecordHomeDirectory();

// Each saves the interrupted program's screen, cursor, mouse and current
// directory, runs the terminal (main menu, or answering at once) and puts
// them all back. Over a graphics mode, or without heap for the screen copy,
// it returns at once and shows nothing.
void PopupMainMenuEntry();
void PopupAnswerEntry();
