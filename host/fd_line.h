// COM1 on a descriptor: a serial device (termios) or a TCP connection.
#pragma once
#include <memory>
#include <string>

#include "host/line.h"

namespace host {

// A TCP connection to HOST:PORT, made now; raw bytes both ways.
std::unique_ptr<LineEndpoint> OpenTcpLine(const std::string& host, int port, sim::SimPc& pc,
                                          ConversationTap* tap, std::string& error);

// A serial device in raw mode, framed and clocked as the UART is, with DTR
// and RTS following the UART's modem control register.
std::unique_ptr<LineEndpoint> OpenSerialDeviceLine(const std::string& path, sim::SimPc& pc,
                                                   ConversationTap* tap, std::string& error);

}  // namespace host
