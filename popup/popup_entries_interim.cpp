// Interim popup procedures: the terminal without the saved screen.
#include "app/terminal.h"
#include "popup/popup_entries.h"
#include "popup/video_state.h"

uint8_t InstallTextAttr;
uint8_t HomeDrive;
String255 HomeDirectory;
uint8_t* MouseStateBuffer;
uint16_t MouseStateBufferSize() { return 0; }

void PopupMainMenuEntry() { RunTerminal(RunMode::MenuPopup); }
void PopupAnswerEntry() { RunTerminal(RunMode::AnswerPopup); }
