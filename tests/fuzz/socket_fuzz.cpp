// talvorin-modem's sockets as the computers meet them: clients on
// 127.0.0.1 connect, send commands, flood, stop reading and leave in any
// order, on the exchange or on the single modem, while virtual time passes.
// The server's buffers and timers stay bounded whatever they send, and a
// connection never receives a byte of a client that left before it came.
//
// Each client sends its own mark (a lower-case letter the server never
// says) beside commands in capitals. Input: the first byte chooses the
// set-up (bit 0: the exchange, bit 1: given numbers); then operations, each
// a byte whose top three bits say what: 0 connect, 1 leave, 2 and 3 time
// passes, 4 a command (the next byte chooses it), 5 a flood (the next byte
// and one: its kilobytes), 6 a run of its mark, 7 a client stops or starts
// reading; the low five bits choose the client or the amount.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "modem/profile.h"
#include "modem/socket_server.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "socket_fuzz: %s\n", what);
    std::abort();
}

constexpr uint64_t Ms = 1000;
constexpr uint64_t Second = 1000000;
constexpr size_t MostClients = 8;
constexpr size_t MostTimers = 200;

// What the server may hold: each station its two buffers (4 KiB from the
// computer, 8 KiB to it at most), each call 4 KiB and the character on the
// line each way.
size_t MostBuffered(modem::ModemServer& core) {
    return core.Stations() * (4096 + 8192) + core.GetExchange().ActiveCalls() * 2 * 4097;
}

const char* const Commands[] = {
    "AT\r",          "ATE0\r",        "ATE1\r",        "ATA\r",         "ATH\r",
    "+++",           "ATO\r",         "ATZ\r",         "AT&D0\r",       "ATS0=1\r",
    "ATDT5550001\r", "ATDT5550002\r", "ATDT5550003\r", "ATDT5550101\r", "ATDT5550100\r",
    "ATDT7001\r",    "ATDT7002\r",    "ATX7DT7003\r",  "ATDP5550002\r", "ATQ1V0\r",
};

struct Client {
    int Fd = -1;
    char Mark = 0;
    bool Reads = true;
    std::set<char> Forbidden;  // the marks of the clients gone before it came
};

struct Run {
    uint64_t Now = 1000;
    std::vector<Client> Live;
    std::set<char> Gone;
    char NextMark = 'a';
};

int ConnectTo(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Loopback: the handshake is done, or in progress, when connect returns.
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    pollfd p{fd, POLLOUT, 0};
    poll(&p, 1, 1000);
    return fd;
}

void SendAll(Client& c, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t w = send(c.Fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (w <= 0) return;  // full (the server holds it back) or gone
        done += static_cast<size_t>(w);
    }
}

void Leave(Run& run, size_t k) {
    close(run.Live[k].Fd);
    run.Gone.insert(run.Live[k].Mark);
    run.Live.erase(run.Live.begin() + static_cast<long>(k));
}

// Serves what is ready, then lets the clients that read take their bytes.
void Serve(modem::SocketServer& server, Run& run) {
    for (int i = 0; i < 16; ++i) {
        if (server.Step(0)) Fail("the server stopped");
        if (server.Core().Buffered() > MostBuffered(server.Core()))
            Fail("the buffers grew without bound");
        if (server.Core().Timers() > MostTimers) Fail("the timers grew without bound");
    }
    for (size_t k = 0; k < run.Live.size();) {
        Client& c = run.Live[k];
        bool closed = false;
        char buf[4096];
        while (c.Reads) {
            const ssize_t n = recv(c.Fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) closed = true;
            if (n <= 0) break;
            for (ssize_t i = 0; i < n; ++i)
                if (c.Forbidden.count(buf[i])) Fail("a client that had left reached a new one");
        }
        // Closed by the server: refused (no free number) or replaced.
        if (closed)
            Leave(run, k);
        else
            ++k;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Run run;
    modem::ServerConfig config;
    config.ExchangeMode = data[0] & 1;
    config.Practice = !config.ExchangeMode;
    if (config.ExchangeMode && (data[0] & 2)) config.Numbers = {"7001", "7002", "7003"};
    modem::SocketOptions options;
    options.Now = [&run] { return run.Now; };
    modem::SocketServer server(options, config, modem::StandardProfile());
    std::string error;
    if (!server.Start(error)) Fail(error.c_str());

    size_t i = 1;
    while (i < size) {
        const int op = data[i] >> 5;
        const size_t arg = data[i] & 31;
        const size_t next = i + 1 < size ? data[i + 1] : 0;
        ++i;
        Client* c = run.Live.empty() ? nullptr : &run.Live[arg % run.Live.size()];
        switch (op) {
            case 0:
                if (run.Live.size() < MostClients && run.NextMark <= 'z') {
                    Client fresh;
                    fresh.Fd = ConnectTo(server.Port());
                    if (fresh.Fd < 0) Fail("connect");
                    fresh.Mark = run.NextMark++;
                    fresh.Forbidden = run.Gone;
                    // On the single modem the newcomer replaces whoever is there.
                    if (!config.ExchangeMode)
                        for (const Client& old : run.Live) fresh.Forbidden.insert(old.Mark);
                    run.Live.push_back(fresh);
                }
                break;
            case 1:
                if (c) Leave(run, arg % run.Live.size());
                break;
            case 2: run.Now += arg * 100 * Ms + 1; break;
            case 3: run.Now += arg * 2 * Second; break;
            case 4:
                ++i;
                if (c) SendAll(*c, Commands[next % std::size(Commands)]);
                break;
            case 5:
                ++i;
                if (c) SendAll(*c, std::string((next + 1) * 1024, c->Mark));
                break;
            case 6:
                if (c) SendAll(*c, std::string(arg + 1, c->Mark));
                break;
            default:
                if (c) c->Reads = !c->Reads;
                break;
        }
        Serve(server, run);
    }
    while (!run.Live.empty()) Leave(run, 0);
    Serve(server, run);
    return 0;
}
