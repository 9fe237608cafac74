// Putting the modem into the state the terminal relies on.
#pragma once

void InitialiseModem();
