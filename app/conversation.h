// The conversation display: typed text out, both sides shown.
#pragma once
#include <stdint.h>

// Echo: the far end's echo of local typing, shown as local text; a line
// break made for it is the display's own and is not sent (the far end echoes
// what it is sent, so a sent break would come back inside the next word).
enum class Side : uint8_t { Remote = 0, Local = 1, Echo = 2 };

void SendTypedChar(char c);
void ShowConversationChar(char c, Side side);
void PutConversationChar(char c, Side side);
