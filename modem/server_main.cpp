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

void WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t w = write(fd, data, size);
        if (w <= 0) return;
        data += w;
        size -= static_cast<size_t>(w);
    }
}

// One modem with the computer connected to it (or not, between connections).
struct Station {
    std::string Number;
    std::unique_ptr<modem::HayesModem> Modem;
    int Fd = -1;
    std::string Pending;  // output not yet taken by the socket
    int LogFd = -1;       // its own log in --log-dir
};

class Server {
   public:
    Server(const Options& o, const modem::Profile& p)
        : opt_(o), profile_(p), clock_(NowMicros()), exchange_(clock_) {}
    ~Server() {
        for (auto& st : stations_) Drop(*st);
    }

    int Run();

   private:
    Station* NewStation(const std::string& number);
    void FreshModem(Station& st);
    Station* StationFor();
    void Drop(Station& st);
    void Log(Station& st, const uint8_t* data, size_t size);
    bool AnyConnected() const {
        for (const auto& st : stations_)
            if (st->Fd >= 0) return true;
        return false;
    }
    void RunTimers() {
        const uint64_t now = NowMicros();
        clock_.RunUntil(now);
        for (auto& st : stations_) st->Modem->Advance(now);
    }

    const Options& opt_;
    modem::Profile profile_;
    modem::EventClock clock_;
    std::vector<std::unique_ptr<Station>> stations_;  // outlive the exchange
    modem::Exchange exchange_;
    int logFd_ = -1;
    const Station* lastLogged_ = nullptr;
    bool hadConnection_ = false;
};

// A modem fresh from the box, under the station's number.
void Server::FreshModem(Station& st) {
    if (st.Modem) exchange_.RemoveModem(*st.Modem);
    st.Modem = std::make_unique<modem::HayesModem>(profile_);
    Station* raw = &st;
    st.Modem->ToComputer = [raw](uint8_t c) {
        if (raw->Fd >= 0) raw->Pending += static_cast<char>(c);
    };
    if (opt_.ExchangeMode || opt_.Practice) exchange_.AddModem(st.Number, *st.Modem);
}

Station* Server::NewStation(const std::string& number) {
    auto st = std::make_unique<Station>();
    st->Number = number;
    Station* raw = st.get();
    FreshModem(*st);
    if (!opt_.LogDir.empty()) {
        const std::string path = opt_.LogDir + "/" + number + ".log";
        st->LogFd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (st->LogFd < 0)
            std::fprintf(stderr, "talvorin-modem: cannot open %s: %s\n", path.c_str(),
                         std::strerror(errno));
    }
    stations_.push_back(std::move(st));
    return raw;
}

// The modem a new connection gets, or nullptr when every number is taken.
Station* Server::StationFor() {
    if (!opt_.ExchangeMode) {
        if (stations_.empty()) return NewStation("555-0001");
        Drop(*stations_[0]);  // the computer was restarted
        return stations_[0].get();
    }
    // Each connection is a computer of its own: a free number gets a new
    // modem, without the last user's settings.
    for (auto& st : stations_) {
        if (st->Fd >= 0) continue;
        FreshModem(*st);
        return st.get();
    }
    if (!opt_.Numbers.empty()) return nullptr;
    const size_t n = stations_.size() + 1;
    if (n > 9999) return nullptr;
    char number[16];
    std::snprintf(number, sizeof number, "555-%04zu", n);
    return NewStation(number);
}

void Server::Drop(Station& st) {
    if (st.Fd < 0) return;
    close(st.Fd);
    st.Fd = -1;
    st.Pending.clear();
    st.Modem->SetDtr(false, NowMicros());  // hangs up; nobody hears the result
    if (opt_.ExchangeMode) std::printf("%s disconnected\n", st.Number.c_str());
    std::fflush(stdout);
}

void Server::Log(Station& st, const uint8_t* data, size_t size) {
    if (st.LogFd >= 0) WriteAll(st.LogFd, reinterpret_cast<const char*>(data), size);
    if (logFd_ < 0) return;
    if (opt_.ExchangeMode && lastLogged_ != &st) {
        const std::string head = "<" + st.Number + ">";
        WriteAll(logFd_, head.data(), head.size());
        lastLogged_ = &st;
    }
    WriteAll(logFd_, reinterpret_cast<const char*>(data), size);
}

int Server::Run() {
    if (!opt_.LogPath.empty()) {
        logFd_ = open(opt_.LogPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (logFd_ < 0) {
            std::fprintf(stderr, "talvorin-modem: cannot open %s: %s\n", opt_.LogPath.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }
    if (!opt_.LogDir.empty()) mkdir(opt_.LogDir.c_str(), 0755);
    if (opt_.ExchangeMode || opt_.Practice) modem::practice::AddPracticeLine(exchange_);
    // Numbers given up front exist from the start: calling one nobody has
    // connected to yet rings unanswered.
    for (const auto& number : opt_.Numbers) NewStation(number);

    const int listenFd = socket(AF_INET, SOCK_STREAM, 0);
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
    std::vector<Station*> polled;
    for (;;) {
        RunTimers();
        uint64_t now = NowMicros();
        if (limit && now >= limit) {
            std::fprintf(stderr, "talvorin-modem: time limit reached\n");
            for (auto& st : stations_) Drop(*st);
            return 3;
        }
        uint64_t wake = limit;
        auto earlier = [&wake](std::optional<uint64_t> d) {
            if (d && (!wake || *d < wake)) wake = *d;
        };
        earlier(clock_.NextEvent());
        for (auto& st : stations_) earlier(st->Modem->NextDeadline());
        int timeoutMs = -1;
        if (wake) timeoutMs = static_cast<int>(wake > now ? (wake - now + 999) / 1000 : 0);

        fds.clear();
        polled.clear();
        fds.push_back({listenFd, POLLIN, 0});
        for (auto& st : stations_) {
            if (st->Fd < 0) continue;
            short events = POLLIN;
            if (!st->Pending.empty()) events |= POLLOUT;
            fds.push_back({st->Fd, events, 0});
            polled.push_back(st.get());
        }
        if (poll(fds.data(), static_cast<nfds_t>(fds.size()), timeoutMs) < 0) {
            if (errno == EINTR) continue;
            std::perror("talvorin-modem: poll");
            return 1;
        }
        RunTimers();

        if (fds[0].revents & POLLIN) {
            const int fd = accept(listenFd, nullptr, nullptr);
            if (fd >= 0) {
                Station* st = StationFor();
                if (!st) {
                    std::fprintf(stderr, "talvorin-modem: no free number for another connection\n");
                    close(fd);
                } else {
                    st->Fd = fd;
                    SetNonBlocking(fd);
                    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
                    st->Modem->SetDtr(true, NowMicros());
                    hadConnection_ = true;
                    if (opt_.ExchangeMode) std::printf("%s connected\n", st->Number.c_str());
                    std::fflush(stdout);
                }
                continue;  // the poll set has changed
            }
        }
        bool ended = false;
        for (size_t k = 0; k < polled.size(); ++k) {
            Station& st = *polled[k];
            const short re = fds[k + 1].revents;
            if (st.Fd < 0 || !(re & (POLLIN | POLLHUP | POLLERR))) continue;
            uint8_t buf[512];
            const ssize_t got = recv(st.Fd, buf, sizeof buf, 0);
            if (got > 0) {
                for (ssize_t i = 0; i < got; ++i) buf[i] &= 0x7F;
                Log(st, buf, static_cast<size_t>(got));
                RunTimers();
                const uint64_t at = NowMicros();
                for (ssize_t i = 0; i < got; ++i) st.Modem->FromComputer(buf[i], at);
            } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                Drop(st);
                ended = true;
            }
        }
        for (auto& st : stations_) {
            if (st->Fd < 0 || st->Pending.empty()) continue;
            const ssize_t w = send(st->Fd, st->Pending.data(), st->Pending.size(), MSG_NOSIGNAL);
            if (w > 0) {
                st->Pending.erase(0, static_cast<size_t>(w));
            } else if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                Drop(*st);
                ended = true;
            }
        }
        if (ended && opt_.Once && hadConnection_ && !AnyConnected()) return 0;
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
    Server server(opt, profile);
    return server.Run();
}
