// The two popup procedures and the values going resident records for them.
#pragma once
#include <stdint.h>

#include "platform/pstring.h"

void PopupMainMenuEntry();
void PopupAnswerEntry();

extern uint8_t InstallTextAttr;
extern uint8_t HomeDrive;  // 0 = A
extern String255 HomeDirectory;
extern uint8_t* MouseStateBuffer;  // size word, then the driver's state
uint16_t MouseStateBufferSize();
