// Set-up's modem probe and the dialling question.
#pragma once

bool ProbeModem();
void AskDialType();
