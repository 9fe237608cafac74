// The talvorin-modem program on 127.0.0.1, as DOSBox's nullmodem port sees it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// One run of the server with its stdout on a pipe.
struct Server {
    explicit Server(std::vector<std::string> args) {
        int out[2];
        if (pipe(out) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            std::vector<char*> argv;
            static std::string bin = TALVORIN_MODEM_BIN;
            argv.push_back(bin.data());
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(bin.c_str(), argv.data());
            _exit(127);
        }
        close(out[1]);
        stdoutFd = out[0];
    }
    ~Server() {
        if (pid > 0 && !exited) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (stdoutFd >= 0) close(stdoutFd);
    }
    // The next line of output, within two seconds.
    std::string NextLine() {
        std::string line;
        const auto until = Clock::now() + std::chrono::seconds(2);
        while (Clock::now() < until) {
            pollfd p{stdoutFd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char c;
            if (read(stdoutFd, &c, 1) != 1) break;
            if (c == '\n') return line;
            line += c;
        }
        return line;
    }
    int Port() {
        const std::string line = NextLine();
        const std::string head = "listening on 127.0.0.1:";
        if (line.rfind(head, 0) != 0) {
            ADD_FAILURE() << "first line: " << line;
            return -1;
        }
        return std::stoi(line.substr(head.size()));
    }
    // The exit status, waiting up to the given time; -1 if it is still running.
    int WaitExit(std::chrono::milliseconds within) {
        const auto until = Clock::now() + within;
        while (Clock::now() < until) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                exited = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    pid_t pid = -1;
    int stdoutFd = -1;
    bool exited = false;
};

// receiveBuffer: the socket's receive buffer in bytes (0: the system's).
int Connect(int port, int receiveBuffer = 0) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void Send(int fd, const std::string& s) {
    ASSERT_EQ(send(fd, s.data(), s.size(), 0), ssize_t(s.size()));
}

// Reads until `count` bytes came or two seconds passed.
std::string Receive(int fd, size_t count) {
    std::string got;
    const auto until = Clock::now() + std::chrono::seconds(2);
    while (got.size() < count && Clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buf[256];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

// Reads until the text has come or the time has passed; returns all read.
std::string ReceiveUntil(int fd, const std::string& text,
                         std::chrono::milliseconds within = std::chrono::seconds(5)) {
    std::string got;
    const auto until = Clock::now() + within;
    while (got.find(text) == std::string::npos && Clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        char buf[256];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

// True when the server has closed the connection within the time.
bool ClosedByServer(int fd, std::chrono::milliseconds within) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(within.count())) <= 0) return false;
    char c;
    return recv(fd, &c, 1, 0) == 0;
}

// The server's resident memory in kB, from /proc.
long RssKb(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string word;
    while (f >> word)
        if (word == "VmRSS:") {
            long kb = -1;
            f >> kb;
            return kb;
        }
    return -1;
}

std::string Slurp(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

std::filesystem::path TempLog(const char* name) {
    auto p = std::filesystem::temp_directory_path() /
             (std::string("talvorin-modem-") + std::to_string(getpid()) + "-" + name + ".log");
    std::filesystem::remove(p);
    return p;
}

TEST(ModemServer, AnswersAtWithEchoAndLogsWhatItHears) {
    const auto log = TempLog("once");
    Server s({"--port", "0", "--once", "--max-seconds", "10", "--log", log.string()});
    const int port = s.Port();
    ASSERT_GT(port, 0);
    const int fd = Connect(port);
    ASSERT_GE(fd, 0);
    Send(fd, "AT\r");
    EXPECT_EQ(Receive(fd, 9), "AT\r\r\nOK\r\n");
    // Bit 7 is stripped before the modem and the log see it.
    Send(fd, "\xC1\xD4\xC5\xB0\r");
    EXPECT_EQ(Receive(fd, 11), "ATE0\r\r\nOK\r\n");
    EXPECT_EQ(Slurp(log), "AT\rATE0\r");  // readable while the server runs
    close(fd);
    EXPECT_EQ(s.WaitExit(std::chrono::seconds(3)), 0);
    std::filesystem::remove(log);
}

TEST(ModemServer, AcceptsAReconnectWithTheProfileItWasGiven) {
    Server s({"--port", "0", "--max-seconds", "10", "--profile", "rejects-x7"});
    const int port = s.Port();
    ASSERT_GT(port, 0);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const int fd = Connect(port);
        ASSERT_GE(fd, 0);
        Send(fd, "ATX7\r");
        EXPECT_EQ(Receive(fd, 14), "ATX7\r\r\nERROR\r\n");
        close(fd);
    }
    EXPECT_EQ(s.WaitExit(std::chrono::milliseconds(200)), -1);  // still serving
}

TEST(ModemServer, EndsAtItsTimeLimit) {
    Server s({"--port", "0", "--max-seconds", "1"});
    ASSERT_GT(s.Port(), 0);
    EXPECT_EQ(s.WaitExit(std::chrono::seconds(3)), 3);
}

TEST(ModemServer, RefusesAnyAddressButLoopbackAndUnknownProfiles) {
    {
        Server s({"--listen", "0.0.0.0", "--max-seconds", "2"});
        EXPECT_EQ(s.WaitExit(std::chrono::seconds(2)), 2);
    }
    {
        Server s({"--profile", "no-such", "--max-seconds", "2"});
        EXPECT_EQ(s.WaitExit(std::chrono::seconds(2)), 2);
    }
}

// Two computers on one exchange: the first to connect is 555-0001, the
// second 555-0002; they call each other, talk and hang up.
TEST(ModemExchangeServer, TwoClientsCallEachOther) {
    const auto dir = TempLog("exchange-dir");
    std::filesystem::remove_all(dir);
    Server s(
        {"--exchange", "--port", "0", "--once", "--max-seconds", "25", "--log-dir", dir.string()});
    const int port = s.Port();
    ASSERT_GT(port, 0);
    const int a = Connect(port);
    ASSERT_GE(a, 0);
    EXPECT_EQ(s.NextLine(), "555-0001 connected");
    const int b = Connect(port);
    ASSERT_GE(b, 0);
    EXPECT_EQ(s.NextLine(), "555-0002 connected");

    Send(a, "ATX7DT555-0002\r");
    EXPECT_EQ(ReceiveUntil(b, "RING\r\n"), "\r\nRING\r\n");
    EXPECT_EQ(ReceiveUntil(a, "RINGING\r\n"), "ATX7DT555-0002\r\r\nRINGING\r\n");
    Send(b, "ATA\r");
    EXPECT_EQ(ReceiveUntil(b, "CONNECT 1200\r\n"), "ATA\r\r\nCONNECT 1200\r\n");
    EXPECT_EQ(ReceiveUntil(a, "CONNECT 1200\r\n"), "\r\nCONNECT 1200\r\n");

    Send(a, "HELLO GA\r");
    EXPECT_EQ(ReceiveUntil(b, "GA\r"), "HELLO GA\r");
    Send(b, "HI\r");
    EXPECT_EQ(ReceiveUntil(a, "HI\r"), "HI\r");

    // b escapes to commands (guard time before and after) and hangs up.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    Send(b, "+++");
    EXPECT_EQ(ReceiveUntil(b, "OK\r\n"), "\r\nOK\r\n");
    EXPECT_EQ(ReceiveUntil(a, "+++"), "+++");
    Send(b, "ATH\r");
    EXPECT_EQ(ReceiveUntil(b, "OK\r\n"), "ATH\r\r\nOK\r\n");
    EXPECT_EQ(ReceiveUntil(a, "NO CARRIER\r\n"), "\r\nNO CARRIER\r\n");

    close(a);
    close(b);
    EXPECT_EQ(s.WaitExit(std::chrono::seconds(3)), 0);  // --once: the last one has gone
    EXPECT_EQ(Slurp(dir / "555-0001.log"), "ATX7DT555-0002\rHELLO GA\r");
    EXPECT_EQ(Slurp(dir / "555-0002.log"), "ATA\rHI\r+++ATH\r");
    std::filesystem::remove_all(dir);
}

// Given numbers, in order, and no more connections than numbers; the
// practice line is there too; one log marks whose bytes follow.
TEST(ModemExchangeServer, GivenNumbersPracticeLineAndOneLog) {
    const auto log = TempLog("exchange");
    Server s({"--exchange", "--numbers", "7001,7002", "--port", "0", "--max-seconds", "20", "--log",
              log.string()});
    const int port = s.Port();
    ASSERT_GT(port, 0);
    const int a = Connect(port);
    EXPECT_EQ(s.NextLine(), "7001 connected");
    const int b = Connect(port);
    EXPECT_EQ(s.NextLine(), "7002 connected");
    const int c = Connect(port);
    EXPECT_TRUE(ClosedByServer(c, std::chrono::seconds(2)));
    close(c);

    Send(b, "ATE0\r");
    EXPECT_EQ(ReceiveUntil(b, "OK\r\n"), "ATE0\r\r\nOK\r\n");
    Send(a, "ATE0DT555-0101\r");
    EXPECT_EQ(ReceiveUntil(a, "CONNECT 1200\r\n", std::chrono::seconds(8)),
              "ATE0DT555-0101\r\r\nCONNECT 1200\r\n");
    Send(a, "ECHO");
    EXPECT_EQ(ReceiveUntil(a, "ECHO"), "ECHO");
    EXPECT_EQ(Slurp(log), "<7002>ATE0\r<7001>ATE0DT555-0101\rECHO");

    // a leaves; the next connection gets its number again, with a modem
    // fresh from the box (echo on again).
    close(a);
    EXPECT_EQ(s.NextLine(), "7001 disconnected");
    const int d = Connect(port);
    EXPECT_EQ(s.NextLine(), "7001 connected");
    Send(d, "AT\r");
    EXPECT_EQ(ReceiveUntil(d, "OK\r\n"), "AT\r\r\nOK\r\n");
    close(d);
    close(b);
    std::filesystem::remove(log);
}

// A computer that leaves while it is being called, and another that takes
// its number before the first ring: the call rings the one there now; a
// called computer that leaves while ringing ends the call at once. The
// server lives through it all (a sanitized build stops at a use of a freed
// modem) and ends with the last connection.
TEST(ModemExchangeServer, ACalledComputerLeavesAndAnotherTakesItsNumber) {
    Server s({"--exchange", "--port", "0", "--once", "--max-seconds", "40"});
    const int port = s.Port();
    ASSERT_GT(port, 0);
    const int a = Connect(port);
    EXPECT_EQ(s.NextLine(), "555-0001 connected");
    const int b = Connect(port);
    EXPECT_EQ(s.NextLine(), "555-0002 connected");

    // Pulse dialling: seven digits take over four seconds before the first ring.
    Send(a, "ATX7DP555-0002\r");
    EXPECT_EQ(ReceiveUntil(a, "0002\r", std::chrono::seconds(2)), "ATX7DP555-0002\r");
    close(b);
    EXPECT_EQ(s.NextLine(), "555-0002 disconnected");
    const int c = Connect(port);
    EXPECT_EQ(s.NextLine(), "555-0002 connected");
    EXPECT_EQ(ReceiveUntil(c, "RING\r\n", std::chrono::seconds(15)), "\r\nRING\r\n");
    EXPECT_EQ(ReceiveUntil(a, "RINGING\r\n", std::chrono::seconds(5)), "\r\nRINGING\r\n");

    close(c);
    EXPECT_EQ(s.NextLine(), "555-0002 disconnected");
    EXPECT_EQ(ReceiveUntil(a, "NO CARRIER\r\n", std::chrono::seconds(2)), "\r\nNO CARRIER\r\n");
    Send(a, "AT\r");
    EXPECT_EQ(ReceiveUntil(a, "OK\r\n"), "AT\r\r\nOK\r\n");
    close(a);
    EXPECT_EQ(s.WaitExit(std::chrono::seconds(5)), 0);
}

// A computer that leaves with output it never took (its own echo, held up
// behind a socket it does not read, with bytes of its own still waiting for
// the modem): the next computer on its number gets nothing of it.
TEST(ModemExchangeServer, OutputLeftUntakenGoesWithTheComputer) {
    Server s({"--exchange", "--port", "0", "--max-seconds", "20"});
    const int port = s.Port();
    ASSERT_GT(port, 0);
    const int a = Connect(port, 4096);
    ASSERT_GE(a, 0);
    EXPECT_EQ(s.NextLine(), "555-0001 connected");
    fcntl(a, F_SETFL, fcntl(a, F_GETFL, 0) | O_NONBLOCK);
    const std::string chunk(65536, 'x');
    size_t sent = 0;
    auto held = Clock::now();
    const auto start = held;
    // Until the server has stopped taking them for a fifth of a second.
    while (Clock::now() - held < std::chrono::milliseconds(200) &&
           Clock::now() - start < std::chrono::seconds(5)) {
        const ssize_t w = send(a, chunk.data(), chunk.size(), MSG_NOSIGNAL);
        if (w > 0) {
            sent += static_cast<size_t>(w);
            held = Clock::now();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GT(sent, 16384u);
    close(a);  // unread: the connection is reset
    EXPECT_EQ(s.NextLine(), "555-0001 disconnected");
    const int c = Connect(port);
    EXPECT_EQ(s.NextLine(), "555-0001 connected");
    Send(c, "AT\r");
    const std::string got = ReceiveUntil(c, "OK\r\n", std::chrono::seconds(2));
    EXPECT_TRUE(got == "AT\r\r\nOK\r\n")
        << got.size() << " bytes, " << std::count(got.begin(), got.end(), 'x')
        << " of them the old computer's: " << got.substr(got.size() > 40 ? got.size() - 40 : 0);
    close(c);
}

// Two computers in a call, one sending as fast as TCP takes it: what goes
// beyond the line's rate waits in the server's bounded buffers and then in
// TCP's, so the server's memory stays where it was, before, during and
// after; the other computer gets every character, in order, at the line's
// pace; when both have gone the server answers the next at once.
TEST(ModemExchangeServer, AFloodIsHeldBackAndTheServersMemoryStaysBounded) {
    Server s({"--exchange", "--port", "0", "--max-seconds", "30"});
    const int port = s.Port();
    ASSERT_GT(port, 0);
    const int a = Connect(port);
    EXPECT_EQ(s.NextLine(), "555-0001 connected");
    const int b = Connect(port);
    EXPECT_EQ(s.NextLine(), "555-0002 connected");
    Send(a, "ATE0DT5550002\r");
    ASSERT_NE(ReceiveUntil(b, "RING\r\n").find("RING"), std::string::npos);
    Send(b, "ATE0A\r");
    ASSERT_NE(ReceiveUntil(a, "CONNECT 1200\r\n").find("CONNECT"), std::string::npos);
    ASSERT_NE(ReceiveUntil(b, "CONNECT 1200\r\n").find("CONNECT"), std::string::npos);
    const long before = RssKb(s.pid);
    ASSERT_GT(before, 0);

    fcntl(a, F_SETFL, fcntl(a, F_GETFL, 0) | O_NONBLOCK);
    const std::string digits = "0123456789";
    std::string chunk;
    while (chunk.size() < 65536) chunk += digits;
    size_t sent = 0;
    std::string got;
    long during = before;
    const auto start = Clock::now();
    auto sampled = start;
    while (Clock::now() - start < std::chrono::seconds(2)) {
        const size_t at = sent % digits.size();
        const ssize_t w = send(a, chunk.data() + at, chunk.size() - digits.size(), MSG_NOSIGNAL);
        if (w > 0) sent += static_cast<size_t>(w);
        pollfd p[2] = {{a, POLLOUT, 0}, {b, POLLIN, 0}};
        poll(p, 2, 10);
        char buf[4096];
        const ssize_t n = recv(b, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) got.append(buf, static_cast<size_t>(n));
        if (Clock::now() - sampled > std::chrono::milliseconds(100)) {
            during = std::max(during, RssKb(s.pid));
            sampled = Clock::now();
        }
    }
    during = std::max(during, RssKb(s.pid));
    // Everything the line carried came whole and in order, at about 120
    // characters a second.
    ASSERT_GT(got.size(), 100u);
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], digits[i % digits.size()]) << "at " << i;
    EXPECT_LT(got.size(), 600u);

    close(a);
    close(b);
    std::vector<std::string> gone = {s.NextLine(), s.NextLine()};
    std::sort(gone.begin(), gone.end());
    EXPECT_EQ(gone, (std::vector<std::string>{"555-0001 disconnected", "555-0002 disconnected"}));
    const int c = Connect(port);
    EXPECT_EQ(s.NextLine(), "555-0001 connected");
    Send(c, "AT\r");
    EXPECT_EQ(ReceiveUntil(c, "OK\r\n", std::chrono::seconds(2)), "AT\r\r\nOK\r\n");
    const long after = RssKb(s.pid);
    std::printf("server memory: %ld kB before, %ld kB during, %ld kB after %zu bytes sent\n",
                before, during, after, sent);
    EXPECT_LT(during - before, 8 * 1024);
    EXPECT_LT(after - before, 8 * 1024);
    close(c);
}

}  // namespace
