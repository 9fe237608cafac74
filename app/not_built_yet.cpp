// Operations of the terminal that are not built yet. Each does nothing, so
// the rest of the terminal runs around it; none of them claims behaviour.
#include "app/call_control.h"
#include "app/conversation.h"
#include "app/screen_frame.h"
#include "app/settings_file.h"
#include "app/setup.h"
#include "platform/console.h"
#include "platform/runtime.h"

void ReportResult() {}
void Dial() {}
void Answer() {}
void HangUp() {}
void RingAlert() {}
void SendTypedChar(char) {}
void ShowConversationChar(char, Side) {}
void PutConversationChar(char, Side) {}
