// The talvorin-modem program on 127.0.0.1, as DOSBox's nullmodem port sees it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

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
    // The first line of output, within a second.
    std::string FirstLine() {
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
        const std::string line = FirstLine();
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

int Connect(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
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

void Send(int fd, const std::string& s) { ASSERT_EQ(send(fd, s.data(), s.size(), 0), ssize_t(s.size())); }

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

}  // namespace
