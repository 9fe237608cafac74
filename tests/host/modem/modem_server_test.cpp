// talvorin-modem's connection handling without sockets, on virtual time:
// what a computer gives beyond the line's rate, and what a computer leaves
// untaken, wait in bounded buffers that hold the sender back.
#include "modem/modem_server.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr uint64_t Ms = 1000;
constexpr uint64_t Second = 1000000;

class ModemServerTest : public ::testing::Test {
   protected:
    ModemServerTest() : server(Config(), modem::StandardProfile(), now) {
        std::string error;
        EXPECT_TRUE(server.Start(error)) << error;
    }
    static modem::ServerConfig Config() {
        modem::ServerConfig c;
        c.ExchangeMode = true;
        return c;
    }
    // Gives the whole text, as a socket that is read only while there is
    // room would, letting time pass between tries.
    void Give(int station, const std::string& text) {
        size_t done = 0;
        while (done < text.size()) {
            done += server.Received(station, reinterpret_cast<const uint8_t*>(text.data()) + done,
                                    text.size() - done, now);
            if (done < text.size()) Pass(100 * Ms);
        }
    }
    void Pass(uint64_t micros) {
        now += micros;
        server.RunTimers(now);
    }
    bool WaitFor(int station, const std::string& text) {
        for (int i = 0; i < 200 && server.Output(station).find(text) == std::string::npos; ++i)
            Pass(100 * Ms);
        return server.Output(station).find(text) != std::string::npos;
    }

    uint64_t now = 1000;
    modem::ModemServer server;
};

// A computer that floods a call whose far computer takes nothing for a
// while: the far side's output fills, the line holds back, the sender's
// room falls to nothing; once the far computer reads again everything
// comes, whole and in order. Memory and timers stay bounded throughout,
// and a computer that leaves frees the buffers of its call.
TEST_F(ModemServerTest, AFloodIsHeldBackWhileTheFarComputerTakesNothing) {
    const int a = server.Connect(now);
    const int b = server.Connect(now);
    Give(a, "ATE0DT5550002\r");
    ASSERT_TRUE(WaitFor(b, "RING"));
    Give(b, "ATE0A\r");
    ASSERT_TRUE(WaitFor(a, "CONNECT 1200"));
    ASSERT_TRUE(WaitFor(b, "CONNECT 1200"));
    server.Output(a).clear();
    server.Output(b).clear();

    auto pattern = [](size_t i) { return static_cast<char>('0' + i % 10); };
    size_t given = 0;
    std::string got;
    bool held = false;
    size_t most = 0;
    for (uint64_t t = 0; t < 400 * Second; t += 100 * Ms) {
        if (t < 200 * Second) {
            std::string chunk;
            for (size_t n = server.Room(a); n > 0; --n) chunk += pattern(given + chunk.size());
            given += server.Received(a, reinterpret_cast<const uint8_t*>(chunk.data()),
                                     chunk.size(), now);
        }
        held = held || server.Room(a) == 0;
        if (t >= 100 * Second) {
            got += server.Output(b);
            server.Output(b).clear();
        }
        most = std::max(most, server.Buffered());
        ASSERT_LT(server.Timers(), 20u);
        Pass(100 * Ms);
    }
    EXPECT_TRUE(held);
    EXPECT_LE(most, size_t{20000});
    ASSERT_GT(given, size_t{20000});
    ASSERT_EQ(got.size(), given);
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], pattern(i)) << "at " << i;

    Give(a, "0123456789");
    server.Disconnect(a, now);
    EXPECT_EQ(server.GetExchange().ActiveCalls(), 0u);
    EXPECT_EQ(server.GetExchange().Buffered(), 0u);
}

}  // namespace
