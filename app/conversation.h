// The conversation display: typed text out, both sides shown.
#pragma once
#include <stdint.h>

enum class Side : uint8_t { Remote = 0, Local = 1 };

void SendTypedChar(char c);
void ShowConversationChar(char c, Side side);
void PutConversationChar(char c, Side side);
