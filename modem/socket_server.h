// talvorin-modem's sockets: a listening socket on 127.0.0.1 and one
// connection a computer, each beside the station its modem is in
// (modem_server.h). A connection is read only while its station has room,
// so a computer that sends faster than the line takes is held back by TCP
// itself.
#pragma once

#include <poll.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "modem/modem_server.h"
#include "modem/profile.h"

namespace modem {

struct SocketOptions {
    int Port = 0;                                 // 0: any free port
    bool Once = false;                            // end when the last connection has closed
    uint64_t LimitMicros = 0;                     // end with 3 at this time; 0: never
    std::function<uint64_t()> Now;                // the time in microseconds
    std::function<void(const std::string&)> Say;  // one line for the operator
};

class SocketServer {
   public:
    SocketServer(SocketOptions options, ServerConfig config, Profile profile);
    ~SocketServer();
    SocketServer(const SocketServer&) = delete;
    SocketServer& operator=(const SocketServer&) = delete;

    // Starts the station's core and listens; false with the reason.
    bool Start(std::string& error);
    int Port() const { return port_; }
    // One round: waits for a socket or a timer, at most timeoutMs (-1: as
    // long as the next timer lets it), and serves what is ready. An exit
    // code when the server is done.
    std::optional<int> Step(int timeoutMs);
    // Steps until done.
    int Run();

    ModemServer& Core() { return core_; }

   private:
    int& FdOf(int id);
    void Close(int id);
    void Accept();

    SocketOptions opt_;
    ModemServer core_;
    int listenFd_ = -1;
    int port_ = 0;
    std::vector<int> fds_;  // by station; -1 when none is connected there
    bool hadConnection_ = false;
    std::vector<pollfd> polls_;
    std::vector<int> polled_;
};

}  // namespace modem
