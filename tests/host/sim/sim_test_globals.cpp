// The serial driver's globals, which the machine's receive handler fills.
// The sim tests run without the terminal, so they are defined here.
#include "app/serial_port.h"

SerialPortRecord SerialPort;
ReceiveRingRecord ReceiveRing;
