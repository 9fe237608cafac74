// The terminal's side of the dialogue with a Hayes modem: commands out,
// reply lines in, result codes recognised.
#pragma once
#include <stdint.h>

#include "app/cs_clock.h"
#include "app/modem_result.h"
#include "platform/pstring.h"

// The result a complete reply line stands for; None when it matches nothing.
ModemResult LookUpResult(const String255& line);

void SendString(const char* text);
void SendString(const String255& text);
void PollModem(bool show);
void WaitForResult(uint16_t timeout);
ModemResult SendCommand(const char* text);
ModemResult SendCommand(const String255& text);
