// talvorin-modem: the simulated modem as a TCP server on loopback, for a DOS
// emulator's serial port in nullmodem client mode. The connection's opening
// is DTR rising, its end DTR dropping. The emulator paces its UART, so output
// goes out as soon as the modem produces it.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "modem/hayes_modem.h"
#include "modem/profile.h"

namespace {

struct Options {
    int Port = 0;
    std::string Listen = "127.0.0.1";
    std::string ProfileName = "standard";
    std::string LogPath;
    bool Once = false;
    long MaxSeconds = 0;  // 0: no limit
};

void Usage(FILE* to) {
    std::fprintf(to,
                 "usage: talvorin-modem [--port N] [--listen 127.0.0.1] [--profile NAME]\n"
                 "                      [--log FILE] [--once] [--max-seconds N]\n"
                 "profiles:");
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
        } else if (a == "--once") {
            o.Once = true;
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
        } else {
            std::fprintf(stderr, "talvorin-modem: unknown option %s\n", a.c_str());
            Usage(stderr);
            return 2;
        }
    }
    if (o.Listen != "127.0.0.1") {
        std::fprintf(stderr, "talvorin-modem: listens on 127.0.0.1 only, not %s\n", o.Listen.c_str());
        return 2;
    }
    return 0;
}

uint64_t NowMicros() {
    static const auto start = std::chrono::steady_clock::now();
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
}

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK); }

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

    int logFd = -1;
    if (!opt.LogPath.empty()) {
        logFd = open(opt.LogPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (logFd < 0) {
            std::fprintf(stderr, "talvorin-modem: cannot open %s: %s\n", opt.LogPath.c_str(), std::strerror(errno));
            return 1;
        }
    }

    const int listenFd = socket(AF_INET, SOCK_STREAM, 0);
    if (listenFd < 0) {
        std::perror("talvorin-modem: socket");
        return 1;
    }
    int yes = 1;
    setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(opt.Port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listenFd, 4) != 0) {
        std::fprintf(stderr, "talvorin-modem: cannot listen on 127.0.0.1:%d: %s\n", opt.Port, std::strerror(errno));
        return 1;
    }
    socklen_t len = sizeof addr;
    getsockname(listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
    std::printf("listening on 127.0.0.1:%u\n", unsigned(ntohs(addr.sin_port)));
    std::fflush(stdout);

    modem::HayesModem core(profile);
    std::string pending;  // output not yet taken by the socket
    core.ToComputer = [&](uint8_t c) { pending += static_cast<char>(c); };

    int client = -1;
    auto dropClient = [&] {
        if (client < 0) return;
        close(client);
        client = -1;
        pending.clear();
        core.SetDtr(false, NowMicros());
        pending.clear();  // nobody is there to hear the result
    };

    const uint64_t limit = opt.MaxSeconds > 0 ? NowMicros() + uint64_t(opt.MaxSeconds) * 1000000u : 0;
    for (;;) {
        uint64_t now = NowMicros();
        if (limit && now >= limit) {
            std::fprintf(stderr, "talvorin-modem: time limit reached\n");
            dropClient();
            return 3;
        }
        uint64_t wake = limit;
        if (auto d = core.NextDeadline(); d && (!wake || *d < wake)) wake = *d;
        int timeoutMs = -1;
        if (wake) timeoutMs = static_cast<int>(wake > now ? (wake - now + 999) / 1000 : 0);

        pollfd fds[2];
        int count = 0;
        fds[count++] = {listenFd, POLLIN, 0};
        if (client >= 0) {
            short events = POLLIN;
            if (!pending.empty()) events |= POLLOUT;
            fds[count++] = {client, events, 0};
        }
        if (poll(fds, static_cast<nfds_t>(count), timeoutMs) < 0) {
            if (errno == EINTR) continue;
            std::perror("talvorin-modem: poll");
            return 1;
        }
        now = NowMicros();
        core.Advance(now);

        if (fds[0].revents & POLLIN) {
            const int fd = accept(listenFd, nullptr, nullptr);
            if (fd >= 0) {
                // A new connection replaces the old one: the computer was restarted.
                dropClient();
                client = fd;
                SetNonBlocking(client);
                setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
                core.SetDtr(true, NowMicros());
                continue;
            }
        }
        if (count > 1 && client >= 0) {
            const short re = fds[1].revents;
            if (re & (POLLIN | POLLHUP | POLLERR)) {
                uint8_t buf[512];
                const ssize_t got = recv(client, buf, sizeof buf, 0);
                if (got > 0) {
                    for (ssize_t k = 0; k < got; ++k) buf[k] &= 0x7F;
                    if (logFd >= 0) {
                        ssize_t off = 0;
                        while (off < got) {
                            const ssize_t w = write(logFd, buf + off, static_cast<size_t>(got - off));
                            if (w <= 0) break;
                            off += w;
                        }
                    }
                    const uint64_t at = NowMicros();
                    for (ssize_t k = 0; k < got; ++k) core.FromComputer(buf[k], at);
                } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    dropClient();
                    if (opt.Once) return 0;
                    continue;
                }
            }
        }
        if (client >= 0 && !pending.empty()) {
            const ssize_t w = send(client, pending.data(), pending.size(), MSG_NOSIGNAL);
            if (w > 0) pending.erase(0, static_cast<size_t>(w));
            else if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                dropClient();
                if (opt.Once) return 0;
            }
        }
    }
}
