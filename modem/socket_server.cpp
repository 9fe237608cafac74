#include "modem/socket_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace modem {

SocketServer::SocketServer(SocketOptions options, ServerConfig config, Profile profile)
    : opt_(std::move(options)), core_(std::move(config), std::move(profile), opt_.Now()) {
    core_.Say = opt_.Say;
}

SocketServer::~SocketServer() {
    for (size_t id = 0; id < fds_.size(); ++id) Close(static_cast<int>(id));
    if (listenFd_ >= 0) close(listenFd_);
}

bool SocketServer::Start(std::string& error) {
    if (!core_.Start(error)) return false;
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd_ < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    int yes = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(opt_.Port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listenFd_, 8) != 0) {
        error =
            "cannot listen on 127.0.0.1:" + std::to_string(opt_.Port) + ": " + std::strerror(errno);
        return false;
    }
    socklen_t len = sizeof addr;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    return true;
}

int& SocketServer::FdOf(int id) {
    if (fds_.size() <= static_cast<size_t>(id)) fds_.resize(static_cast<size_t>(id) + 1, -1);
    return fds_[static_cast<size_t>(id)];
}

void SocketServer::Close(int id) {
    int& fd = FdOf(id);
    if (fd < 0) return;
    close(fd);
    fd = -1;
    core_.Disconnect(id, opt_.Now());
}

void SocketServer::Accept() {
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    const int id = core_.Connect(opt_.Now());
    if (id < 0) {
        std::fprintf(stderr, "talvorin-modem: no free number for another connection\n");
        close(fd);
        return;
    }
    // A computer still there on the single modem was restarted.
    int& slot = FdOf(id);
    if (slot >= 0) close(slot);
    slot = fd;
    int yes = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    hadConnection_ = true;
}

std::optional<int> SocketServer::Step(int timeoutMs) {
    core_.RunTimers(opt_.Now());
    const uint64_t now = opt_.Now();
    if (opt_.LimitMicros && now >= opt_.LimitMicros) {
        std::fprintf(stderr, "talvorin-modem: time limit reached\n");
        for (size_t id = 0; id < fds_.size(); ++id) Close(static_cast<int>(id));
        return 3;
    }
    uint64_t wake = opt_.LimitMicros;
    if (const auto d = core_.NextWake(); d && (!wake || *d < wake)) wake = *d;
    if (wake) {
        const int due = static_cast<int>(wake > now ? (wake - now + 999) / 1000 : 0);
        timeoutMs = timeoutMs < 0 ? due : std::min(timeoutMs, due);
    }

    polls_.clear();
    polled_.clear();
    polls_.push_back({listenFd_, POLLIN, 0});
    for (size_t id = 0; id < fds_.size(); ++id) {
        if (fds_[id] < 0) continue;
        const int station = static_cast<int>(id);
        // A hang-up is seen while the connection is not read.
        short events = POLLRDHUP;
        if (core_.Room(station) > 0) events |= POLLIN;
        if (!core_.Output(station).empty()) events |= POLLOUT;
        polls_.push_back({fds_[id], events, 0});
        polled_.push_back(station);
    }
    if (poll(polls_.data(), static_cast<nfds_t>(polls_.size()), timeoutMs) < 0) {
        if (errno == EINTR) return std::nullopt;
        std::fprintf(stderr, "talvorin-modem: poll: %s\n", std::strerror(errno));
        return 1;
    }
    core_.RunTimers(opt_.Now());

    if (polls_[0].revents & POLLIN) {
        Accept();
        return std::nullopt;  // the poll set has changed
    }
    bool ended = false;
    for (size_t k = 0; k < polled_.size(); ++k) {
        const int id = polled_[k];
        const short re = polls_[k + 1].revents;
        if (FdOf(id) < 0 || !(re & (POLLIN | POLLHUP | POLLERR | POLLRDHUP))) continue;
        const size_t room = core_.Room(id);
        if (room == 0) {
            // The computer has gone: what it sent beyond the room is not taken.
            Close(id);
            ended = true;
            continue;
        }
        uint8_t buf[4096];
        const ssize_t got = recv(FdOf(id), buf, std::min(room, sizeof buf), 0);
        if (got > 0) {
            core_.Received(id, buf, static_cast<size_t>(got), opt_.Now());
        } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            Close(id);
            ended = true;
        }
    }
    for (size_t id = 0; id < fds_.size(); ++id) {
        if (fds_[id] < 0) continue;
        std::string& pending = core_.Output(static_cast<int>(id));
        if (pending.empty()) continue;
        const ssize_t w = send(fds_[id], pending.data(), pending.size(), MSG_NOSIGNAL);
        if (w > 0) {
            pending.erase(0, static_cast<size_t>(w));
        } else if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            Close(static_cast<int>(id));
            ended = true;
        }
    }
    if (ended && opt_.Once && hadConnection_ && !core_.AnyConnected()) return 0;
    return std::nullopt;
}

int SocketServer::Run() {
    for (;;)
        if (const auto done = Step(-1)) return *done;
}

}  // namespace modem
