// talvorin-modem: the simulated modem as a TCP server on loopback, for a DOS
// emulator's serial port in nullmodem client mode. A connection's opening is
// DTR rising, its end DTR dropping. The emulator paces its UART, so output
// goes out as soon as the modem produces it.
//
// One modem (the default): a new connection replaces the old one, as when
// the computer is restarted. With --practice it can dial the practice line.
//
// --exchange: every connection is a modem of its own (fresh, with its
// factory settings) on one phone exchange,
// under its own number (555-0001, 555-0002, ... in the order of connecting,
// the lowest free number first, or the numbers given with --numbers), with
// the practice line beside them: two emulators can call each other.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "modem/clock.h"
#include "modem/exchange.h"
#include "modem/hayes_modem.h"
#include "modem/modem_server.h"
#include "modem/practice_line.h"
#include "modem/profile.h"

namespace {

struct Options {
    int Port = 0;
    std::string Listen = "127.0.0.1";
    std::string ProfileName = "standard";
    std::string LogPath;
    std::string LogDir;
    bool Once = false;
    long MaxSeconds = 0;  // 0: no limit
    bool ExchangeMode = false;
    bool Practice = false;
    std::vector<std::string> Numbers;
};

void Usage(FILE* to) {
    std::fprintf(
        to,
        "usage: talvorin-modem [--port N] [--listen 127.0.0.1] [--profile NAME]\n"
        "                      [--log FILE] [--once] [--max-seconds N]\n"
        "                      [--practice] [--version]\n"
        "       talvorin-modem --exchange [--numbers A,B,...] [--log-dir DIR] [options above]\n"
        "\n"
        "  --exchange      each connection is its own modem on one phone exchange;\n"
        "                  numbers 555-0001, 555-0002, ... in the order of connecting\n"
        "  --numbers A,B   the numbers to give, in order (no more connections than these)\n"
        "  --log FILE      bytes received from the computers; in exchange mode a run of\n"
        "                  bytes from another connection starts with <NUMBER>\n"
        "  --log-dir DIR   one log per number: DIR/555-0001.log\n"
        "  --once          end when the last connection closes\n"
        "  --max-seconds N end with exit code 3 after N seconds\n"
        "  --practice      the single modem can dial the practice line\n"
        "\n"
        "practice line:\n");
    for (const auto& e : modem::practice::Numbers())
        std::fprintf(to, "  %s  %s\n", e.Number, e.What);
    std::fprintf(to, "profiles:");
    for (const auto& name : modem::ProfileNames()) std::fprintf(to, " %s", name.c_str());
    std::fprintf(to, "\n");
}

bool ParseNumber(const char* text, long low, long high, long& out) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < low || v > high) return false;
    out = v;
    return true;
}

std::vector<std::string> SplitList(const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t comma = s.find(',', start);
        out.push_back(
            s.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

// Returns 0 to go on, or an exit code.
int ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char*& v) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "talvorin-modem: %s needs a value\n", a.c_str());
                return false;
            }
            v = argv[++i];
            return true;
        };
        const char* v = nullptr;
        long n = 0;
        if (a == "--help" || a == "-h") {
            Usage(stdout);
            return -1;
        } else if (a == "--version") {
            std::printf("talvorin-modem %s\n", TALVORIN_VERSION);
            return -1;
        } else if (a == "--once") {
            o.Once = true;
        } else if (a == "--exchange") {
            o.ExchangeMode = true;
        } else if (a == "--practice") {
            o.Practice = true;
        } else if (a == "--port") {
            if (!value(v) || !ParseNumber(v, 0, 65535, n)) {
                std::fprintf(stderr, "talvorin-modem: bad port\n");
                return 2;
            }
            o.Port = static_cast<int>(n);
        } else if (a == "--max-seconds") {
            if (!value(v) || !ParseNumber(v, 0, 1000000, n)) {
                std::fprintf(stderr, "talvorin-modem: bad time limit\n");
                return 2;
            }
            o.MaxSeconds = n;
        } else if (a == "--listen") {
            if (!value(v)) return 2;
            o.Listen = v;
        } else if (a == "--profile") {
            if (!value(v)) return 2;
            o.ProfileName = v;
        } else if (a == "--log") {
            if (!value(v)) return 2;
            o.LogPath = v;
        } else if (a == "--log-dir") {
            if (!value(v)) return 2;
            o.LogDir = v;
        } else if (a == "--numbers") {
            if (!value(v)) return 2;
            o.Numbers = SplitList(v);
        } else {
            std::fprintf(stderr, "talvorin-modem: unknown option %s\n", a.c_str());
            Usage(stderr);
            return 2;
        }
    }
    if (o.Listen != "127.0.0.1") {
        std::fprintf(stderr, "talvorin-modem: listens on 127.0.0.1 only, not %s\n",
                     o.Listen.c_str());
        return 2;
    }
    if (!o.ExchangeMode && (!o.Numbers.empty() || !o.LogDir.empty())) {
        std::fprintf(stderr, "talvorin-modem: --numbers and --log-dir need --exchange\n");
        return 2;
    }
    std::set<std::string> seen;
    for (const auto& e : modem::practice::Numbers())
        seen.insert(modem::Exchange::Normalise(e.Number));
    for (const auto& number : o.Numbers) {
        const std::string n = modem::Exchange::Normalise(number);
        if (n.empty() || !seen.insert(n).second) {
            std::fprintf(stderr, "talvorin-modem: bad or repeated number \"%s\"\n", number.c_str());
            return 2;
        }
    }
    return 0;
}

uint64_t NowMicros() {
    static const auto start = std::chrono::steady_clock::now();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now() - start)
                                     .count());
}

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK); }

// The sockets of the computers, each beside the station its modem is in.
class SocketServer {
   public:
    SocketServer(const Options& o, const modem::Profile& p)
        : opt_(o), core_(Config(o), p, NowMicros()) {
        core_.Say = [](const std::string& line) {
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        };
    }
    ~SocketServer() {
        for (size_t id = 0; id < fds_.size(); ++id) Close(static_cast<int>(id));
    }

    int Run();

   private:
    static modem::ServerConfig Config(const Options& o) {
        modem::ServerConfig c;
        c.ExchangeMode = o.ExchangeMode;
        c.Practice = o.Practice;
        c.Numbers = o.Numbers;
        c.LogPath = o.LogPath;
        c.LogDir = o.LogDir;
        return c;
    }
    int& FdOf(int id) {
        if (fds_.size() <= static_cast<size_t>(id)) fds_.resize(static_cast<size_t>(id) + 1, -1);
        return fds_[static_cast<size_t>(id)];
    }
    void Close(int id) {
        int& fd = FdOf(id);
        if (fd < 0) return;
        close(fd);
        fd = -1;
        core_.Disconnect(id, NowMicros());
    }

    const Options& opt_;
    modem::ModemServer core_;
    std::vector<int> fds_;  // by station; -1 when none is connected there
    bool hadConnection_ = false;
};

int SocketServer::Run() {
    std::string error;
    if (!core_.Start(error)) {
        std::fprintf(stderr, "talvorin-modem: %s\n", error.c_str());
        return 1;
    }
    const int listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd < 0) {
        std::perror("talvorin-modem: socket");
        return 1;
    }
    int yes = 1;
    setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(opt_.Port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listenFd, 8) != 0) {
        std::fprintf(stderr, "talvorin-modem: cannot listen on 127.0.0.1:%d: %s\n", opt_.Port,
                     std::strerror(errno));
        return 1;
    }
    socklen_t len = sizeof addr;
    getsockname(listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
    std::printf("listening on 127.0.0.1:%u\n", unsigned(ntohs(addr.sin_port)));
    std::fflush(stdout);

    const uint64_t limit =
        opt_.MaxSeconds > 0 ? NowMicros() + uint64_t(opt_.MaxSeconds) * 1000000u : 0;
    std::vector<pollfd> fds;
    std::vector<int> polled;
    for (;;) {
        core_.RunTimers(NowMicros());
        const uint64_t now = NowMicros();
        if (limit && now >= limit) {
            std::fprintf(stderr, "talvorin-modem: time limit reached\n");
            for (size_t id = 0; id < fds_.size(); ++id) Close(static_cast<int>(id));
            return 3;
        }
        uint64_t wake = limit;
        if (const auto d = core_.NextWake(); d && (!wake || *d < wake)) wake = *d;
        int timeoutMs = -1;
        if (wake) timeoutMs = static_cast<int>(wake > now ? (wake - now + 999) / 1000 : 0);

        fds.clear();
        polled.clear();
        fds.push_back({listenFd, POLLIN, 0});
        for (size_t id = 0; id < fds_.size(); ++id) {
            if (fds_[id] < 0) continue;
            short events = POLLIN;
            if (!core_.Output(static_cast<int>(id)).empty()) events |= POLLOUT;
            fds.push_back({fds_[id], events, 0});
            polled.push_back(static_cast<int>(id));
        }
        if (poll(fds.data(), static_cast<nfds_t>(fds.size()), timeoutMs) < 0) {
            if (errno == EINTR) continue;
            std::perror("talvorin-modem: poll");
            return 1;
        }
        core_.RunTimers(NowMicros());

        if (fds[0].revents & POLLIN) {
            const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                const int id = core_.Connect(NowMicros());
                if (id < 0) {
                    std::fprintf(stderr, "talvorin-modem: no free number for another connection\n");
                    close(fd);
                } else {
                    // A computer still there on the single modem was restarted.
                    int& slot = FdOf(id);
                    if (slot >= 0) close(slot);
                    slot = fd;
                    SetNonBlocking(fd);
                    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
                    hadConnection_ = true;
                }
                continue;  // the poll set has changed
            }
        }
        bool ended = false;
        for (size_t k = 0; k < polled.size(); ++k) {
            const int id = polled[k];
            const short re = fds[k + 1].revents;
            if (FdOf(id) < 0 || !(re & (POLLIN | POLLHUP | POLLERR))) continue;
            uint8_t buf[512];
            const ssize_t got = recv(FdOf(id), buf, sizeof buf, 0);
            if (got > 0) {
                core_.Received(id, buf, static_cast<size_t>(got), NowMicros());
            } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                Close(id);
                ended = true;
            }
        }
        for (size_t id = 0; id < fds_.size(); ++id) {
            std::string& pending = core_.Output(static_cast<int>(id));
            if (fds_[id] < 0 || pending.empty()) continue;
            const ssize_t w = send(fds_[id], pending.data(), pending.size(), MSG_NOSIGNAL);
            if (w > 0) {
                pending.erase(0, static_cast<size_t>(w));
            } else if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                Close(static_cast<int>(id));
                ended = true;
            }
        }
        if (ended && opt_.Once && hadConnection_ && !core_.AnyConnected()) return 0;
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    if (int rc = ParseOptions(argc, argv, opt); rc != 0) return rc < 0 ? 0 : rc;

    modem::Profile profile;
    if (!modem::FindProfile(opt.ProfileName, profile)) {
        std::fprintf(stderr, "talvorin-modem: no profile named %s\n", opt.ProfileName.c_str());
        Usage(stderr);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    SocketServer server(opt, profile);
    return server.Run();
}
