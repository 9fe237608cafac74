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

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "modem/exchange.h"
#include "modem/modem_server.h"
#include "modem/practice_line.h"
#include "modem/profile.h"
#include "modem/socket_server.h"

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
    modem::SocketOptions so;
    so.Port = opt.Port;
    so.Once = opt.Once;
    so.Now = NowMicros;
    if (opt.MaxSeconds > 0) so.LimitMicros = NowMicros() + uint64_t(opt.MaxSeconds) * 1000000u;
    so.Say = [](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };
    modem::ServerConfig config;
    config.ExchangeMode = opt.ExchangeMode;
    config.Practice = opt.Practice;
    config.Numbers = opt.Numbers;
    config.LogPath = opt.LogPath;
    config.LogDir = opt.LogDir;
    modem::SocketServer server(so, config, profile);
    std::string error;
    if (!server.Start(error)) {
        std::fprintf(stderr, "talvorin-modem: %s\n", error.c_str());
        return 1;
    }
    std::printf("listening on 127.0.0.1:%d\n", server.Port());
    std::fflush(stdout);
    return server.Run();
}
