// Set-up: the settings at every entry, port discovery and the dialogue.
#pragma once
#include <stdint.h>

extern bool PortInUse[4];

void RunSetup(bool forced);
bool SetUpDialogue();
bool ProbeSerialPort(char port);
void PortStatusLine(uint8_t n);
