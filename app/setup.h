// Set-up: the settings at every entry, port discovery and the dialogue.
#pragma once

extern bool PortInUse[4];

void RunSetup(bool forced);
bool SetUpDialogue();
bool ProbeSerialPort(char port);
