// talvorin-modem's connection handling, as the sockets drive it: computers
// connect and leave in any order, send any bytes and let time pass, on the
// exchange or on the single modem. A call never outlives a modem: once every
// computer has gone no call is left on the exchange (the single modem keeps
// at most its own), and a computer that is not connected is sent nothing.
//
// Input: the first byte chooses the set-up (bit 0: the exchange, bit 1:
// given numbers); then operations, each a byte whose top three bits say
// what: 0 connect, 1 leave, 2 and 3 time passes, 4 to 7 a run of bytes (the
// low five bits and one: its length) from one of the connected computers.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "modem/modem_server.h"
#include "modem/profile.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "exchange_fuzz: %s\n", what);
    std::abort();
}

constexpr uint64_t Ms = 1000;
constexpr uint64_t Second = 1000000;

void CheckQuiet(modem::ModemServer& server) {
    for (size_t id = 0; id < server.Stations(); ++id) {
        const int station = static_cast<int>(id);
        if (!server.Connected(station) && !server.Output(station).empty())
            Fail("output for a computer that is not connected");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    modem::ServerConfig config;
    config.ExchangeMode = data[0] & 1;
    config.Practice = !config.ExchangeMode;
    if (config.ExchangeMode && (data[0] & 2)) config.Numbers = {"7001", "7002", "7003"};
    uint64_t now = 1000;
    modem::ModemServer server(config, modem::StandardProfile(), now);
    std::string error;
    if (!server.Start(error)) Fail("start");

    std::vector<int> open;  // the stations of the connected computers
    size_t i = 1;
    while (i < size) {
        const int op = data[i] >> 5;
        const int arg = data[i] & 31;
        ++i;
        if (op == 0) {
            if (open.size() >= 6) continue;
            const int id = server.Connect(now);
            if (id < 0) {
                if (config.Numbers.empty()) Fail("no number for a connection");
                if (open.size() < config.Numbers.size()) Fail("a free number not given");
                continue;
            }
            bool known = false;
            for (int k : open) known = known || k == id;
            if (known && config.ExchangeMode) Fail("two computers on one modem");
            if (!known) open.push_back(id);
        } else if (op == 1) {
            if (open.empty()) continue;
            const size_t k = static_cast<size_t>(arg) % open.size();
            server.Disconnect(open[k], now);
            open.erase(open.begin() + static_cast<long>(k));
        } else if (op == 2 || op == 3) {
            now += op == 2 ? uint64_t(arg) * 100 * Ms + 1 : uint64_t(arg) * 4 * Second;
            server.RunTimers(now);
        } else {
            const size_t length = std::min<size_t>(static_cast<size_t>(arg) + 1, size - i);
            if (!open.empty()) {
                const int id = open[static_cast<size_t>(op - 4) % open.size()];
                now += length * 33 * Ms;  // the characters' time at 300 baud
                server.Received(id, data + i, length, now);
            }
            i += length;
        }
        CheckQuiet(server);
        // What the sockets do: take the output.
        for (int id : open) server.Output(id).clear();
    }
    for (int id : open) server.Disconnect(id, now);
    // On the exchange a computer that leaves takes its modem with it. The
    // single modem stays, and may keep its one call when DTR drops (&D0,
    // &D1), as a modem on a desk does.
    const size_t most = config.ExchangeMode ? 0 : 1;
    if (server.GetExchange().ActiveCalls() > most) Fail("a call outlived its modems");
    server.RunTimers(now + 1000 * Second);
    CheckQuiet(server);
    if (server.GetExchange().ActiveCalls() > most) Fail("a call came back");
    return 0;
}
