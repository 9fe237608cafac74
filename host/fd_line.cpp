#include "host/fd_line.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "host/device_lock.h"
#include "host/wire.h"
#include "platform/uart8250.h"

namespace host {
namespace {

// Characters queued in the cable ahead of the UART. The cable delivers them
// one frame time apart; the descriptor is read only as the queue drains, so
// a peer that sends fast is held back at the line's pace.
constexpr size_t CableQueue = 4;

using Clock = std::chrono::steady_clock;

class FdLine : public LineEndpoint, public sim::SerialDevice {
   public:
    FdLine(int fd, sim::SimPc& pc, ConversationTap* tap, std::string name)
        : fd_(fd), pc_(pc), tap_(tap), name_(std::move(name)) {}
    ~FdLine() override {
        if (fd_ >= 0) close(fd_);
    }

    int PollFd() const override { return fd_; }
    short PollEvents() const override {
        if (fd_ < 0) return 0;
        if (connecting_) return POLLOUT;
        short events = 0;
        if (pc_.Cable(0).PendingToComputer() < CableQueue) events |= POLLIN;
        if (!out_.empty()) events |= POLLOUT;
        return events;
    }

    void FromComputer(uint8_t data, const sim::LineFormat& format, uint64_t) override {
        Follow(format);
        ++traffic_;
        if (tap_ != nullptr) tap_->FromComputer(data);
        // While the line is gone the modem does not answer: bytes go nowhere.
        if (fd_ < 0 || connecting_) return;
        out_ += static_cast<char>(plain_ ? ToPlainByte(data, format) : data);
        Flush();
    }
    void ControlLines(bool, bool, uint64_t) override {}

    void Service() override {
        if (lost_) TryAgain();
        if (fd_ < 0 || connecting_) return;
        Follow(FormatOf(pc_.Uart(0)));
        Flush();
        Receive();
    }

    int ServiceWithinMs() const override {
        if (!lost_ || connecting_) return -1;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(nextTry_ - Clock::now());
        return static_cast<int>(std::max<int64_t>(0, wait.count()));
    }
    std::string Problem() const override { return lost_ ? problem_ : std::string(); }
    bool Gone() const override { return lost_; }
    void Drain() override {
        const auto deadline = Clock::now() + std::chrono::seconds(1);
        while (fd_ >= 0 && !connecting_ && !out_.empty() && Clock::now() < deadline) {
            pollfd p{fd_, POLLOUT, 0};
            if (poll(&p, 1, 100) > 0) Flush();
        }
    }
    void Broken() override {
        if (!connecting_) Lost("the line hung up");
    }
    uint64_t Traffic() const override { return traffic_; }

   protected:
    // The UART's frame changed: a device follows it.
    virtual void Follow(const sim::LineFormat&) {}
    // A new descriptor for a line that was lost, or -1 (with the reason) for
    // now; connecting: the descriptor is still connecting (TCP).
    virtual int Reopen(bool& connecting, std::string& why) = 0;
    // A new descriptor is in place.
    virtual void Reopened() {}

    void Lost(const std::string& what) {
        problem_ = name_ + ": " + what;
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        connecting_ = false;
        out_.clear();
        lost_ = true;
        nextTry_ = Clock::now() + RetryInterval;
    }

    int fd_;
    sim::SimPc& pc_;
    bool plain_ = true;       // the wire carries 8N1 bytes; frames are mapped onto them
    bool endsAtZero_ = true;  // a read of nothing is the end (TCP), not a quiet line

   private:
    static constexpr auto RetryInterval = std::chrono::seconds(1);

    // A lost line is tried again every second, until it is back.
    void TryAgain() {
        if (connecting_) {
            pollfd p{fd_, POLLOUT, 0};
            if (poll(&p, 1, 0) <= 0) return;
            int problem = 0;
            socklen_t size = sizeof problem;
            if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &problem, &size) != 0) problem = errno;
            if (problem != 0) return Lost(std::string("cannot connect: ") + std::strerror(problem));
            connecting_ = false;
            Back();
            return;
        }
        if (fd_ >= 0 || Clock::now() < nextTry_) return;
        nextTry_ = Clock::now() + RetryInterval;
        bool connecting = false;
        std::string why;
        const int fd = Reopen(connecting, why);
        if (fd < 0) {
            if (!why.empty()) problem_ = name_ + ": " + why;
            return;
        }
        fd_ = fd;
        connecting_ = connecting;
        if (!connecting_) Back();
    }

    void Back() {
        lost_ = false;
        problem_.clear();
        Reopened();
    }

    void Flush() {
        while (!out_.empty() && fd_ >= 0) {
            const ssize_t n = write(fd_, out_.data(), out_.size());
            if (n > 0) {
                out_.erase(0, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            Lost(std::string("cannot write: ") + std::strerror(errno));
        }
    }

    void Receive() {
        sim::SerialCable& cable = pc_.Cable(0);
        while (fd_ >= 0) {
            const size_t pending = cable.PendingToComputer();
            if (pending >= CableQueue) return;
            uint8_t bytes[CableQueue];
            const ssize_t n = read(fd_, bytes, CableQueue - pending);
            // A serial device in raw mode reads 0 when nothing is there.
            if (n == 0) return endsAtZero_ ? Lost("the other end closed the line") : void();
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) return;
                return Lost(std::string("cannot read: ") + std::strerror(errno));
            }
            const sim::UartView uart = pc_.Uart(0);
            // Before the program sets the UART's speed nothing it could
            // receive makes sense; those bytes are dropped.
            if (uart.Divisor == 0) continue;
            const sim::LineFormat own = FormatOf(uart);
            for (ssize_t i = 0; i < n; ++i) {
                FrameForUart frame{static_cast<uint8_t>(bytes[i] & ((1u << own.DataBits) - 1u)),
                                   own};
                if (plain_) frame = FromPlainByte(bytes[i], own);
                ++traffic_;
                if (tap_ != nullptr) tap_->ToComputer(frame.Data);
                cable.ToComputer(frame.Data, frame.Format);
            }
        }
    }

    ConversationTap* tap_;
    std::string name_;
    std::string out_;
    std::string problem_;
    uint64_t traffic_ = 0;
    bool lost_ = false;
    bool connecting_ = false;
    Clock::time_point nextTry_{};
};

// ---- TCP ----

int ConnectTcp(const std::string& host, int port, std::string& error);
int StartConnect(const std::string& host, int port, bool& connecting, std::string& error);

class TcpLine : public FdLine {
   public:
    TcpLine(int fd, sim::SimPc& pc, ConversationTap* tap, std::string name, std::string host,
            int port)
        : FdLine(fd, pc, tap, std::move(name)), host_(std::move(host)), port_(port) {}

   protected:
    int Reopen(bool& connecting, std::string& why) override {
        return StartConnect(host_, port_, connecting, why);
    }

   private:
    std::string host_;
    int port_;
};

// The addresses of a host and port, or null with the reason.
addrinfo* LookUp(const std::string& host, int port, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
        error = gai_strerror(rc);
        return nullptr;
    }
    return found;
}

// Small writes go out at once (a typed character each).
int NoDelay(int fd) {
    if (fd >= 0) {
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return fd;
}

// A connection started without waiting: connected at once (loopback), still
// connecting, or -1 with the reason.
int StartConnect(const std::string& host, int port, bool& connecting, std::string& error) {
    addrinfo* found = LookUp(host, port, error);
    if (found == nullptr) return -1;
    int fd = -1;
    for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            connecting = false;
        } else if (errno == EINPROGRESS) {
            connecting = true;
        } else {
            error = std::string("cannot connect: ") + std::strerror(errno);
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    return NoDelay(fd);
}

int ConnectTcp(const std::string& host, int port, std::string& error) {
    addrinfo* found = LookUp(host, port, error);
    if (found == nullptr) return -1;
    int fd = -1;
    error = "no address";
    for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            error = std::strerror(errno);
            continue;
        }
        // Connecting waits at most 10 seconds.
        if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            int problem = errno;
            if (problem == EINPROGRESS) {
                pollfd p{fd, POLLOUT, 0};
                const int ready = poll(&p, 1, 10000);
                socklen_t size = sizeof problem;
                if (ready <= 0)
                    problem = ETIMEDOUT;
                else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &problem, &size) != 0)
                    problem = errno;
            }
            if (problem != 0) {
                error = std::strerror(problem);
                close(fd);
                fd = -1;
            }
        }
    }
    freeaddrinfo(found);
    return NoDelay(fd);
}

// ---- serial device ----

struct Speed {
    uint32_t Baud;
    speed_t Code;
};
constexpr Speed Speeds[] = {{50, B50},        {75, B75},       {110, B110},     {134, B134},
                            {150, B150},      {200, B200},     {300, B300},     {600, B600},
                            {1200, B1200},    {1800, B1800},   {2400, B2400},   {4800, B4800},
                            {9600, B9600},    {19200, B19200}, {38400, B38400}, {57600, B57600},
                            {115200, B115200}};

// The standard speed nearest to a divisor's rate.
speed_t SpeedCode(uint32_t baud) {
    const Speed* best = &Speeds[0];
    for (const Speed& s : Speeds) {
        const auto distance = [baud](uint32_t b) { return b > baud ? b - baud : baud - b; };
        if (distance(s.Baud) < distance(best->Baud)) best = &s;
    }
    return best->Code;
}

// Opens the device for the line and takes its flock; -1 with the reason.
int OpenDevice(const std::string& path, std::string& error) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    termios mode{};
    if (tcgetattr(fd, &mode) != 0) {
        error = "not a serial device";
        close(fd);
        return -1;
    }
    if (!LockDescriptor(fd, path, error)) {
        close(fd);
        return -1;
    }
    return fd;
}

class SerialDeviceLine : public FdLine {
   public:
    SerialDeviceLine(int fd, sim::SimPc& pc, ConversationTap* tap, std::string name,
                     std::unique_ptr<DeviceLock> lock)
        : FdLine(fd, pc, tap, name), path_(std::move(name)), lock_(std::move(lock)) {
        endsAtZero_ = false;
        Reopened();
    }

    void ControlLines(bool dtr, bool rts, uint64_t) override {
        if (fd_ < 0) return;
        int on = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
        int off = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
        // A device without modem lines (a pseudo-terminal) refuses; that is fine.
        if (on != 0) ioctl(fd_, TIOCMBIS, &on);
        if (off != 0) ioctl(fd_, TIOCMBIC, &off);
    }

    void Service() override {
        FdLine::Service();
        MirrorModemStatus();
    }
    // The modem's carrier and ring lines change without a byte: they are looked at.
    int ServiceWithinMs() const override {
        const int retry = FdLine::ServiceWithinMs();
        if (fd_ < 0 || noStatus_) return retry;
        return retry < 0 ? StatusIntervalMs : std::min(retry, StatusIntervalMs);
    }

   protected:
    // A device that went away (unplugged, its other side closed) is opened
    // again under the lock this run holds.
    int Reopen(bool& connecting, std::string& why) override {
        connecting = false;
        return OpenDevice(path_, why);
    }
    void Reopened() override {
        haveApplied_ = false;
        status_ = -1;
        noStatus_ = false;
        Follow(FormatOf(pc_.Uart(0)));
        const uint8_t mcr = pc_.Uart(0).Mcr;
        ControlLines(mcr & Uart::McrDtr, mcr & Uart::McrRts, 0);
    }

    void Follow(const sim::LineFormat& format) override {
        if (fd_ < 0 || (haveApplied_ && format == applied_)) return;
        applied_ = format;
        haveApplied_ = true;
        // First the frame as it is; where the device cannot keep it (mark or
        // space parity, 7 bits on some adapters), 8N1 with the parity bit
        // carried in bit 7.
        plain_ = !Configure(format, false);
        if (plain_) Configure(format, true);
    }

   private:
    bool Configure(const sim::LineFormat& f, bool plain) {
        termios mode{};
        if (tcgetattr(fd_, &mode) != 0) return false;
        cfmakeraw(&mode);
        mode.c_cflag |= CLOCAL | CREAD | HUPCL;
        mode.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
        const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
        tcflag_t wanted = CS8;
        if (!plain) {
            wanted = sizes[std::min<int>(std::max<int>(f.DataBits, 5), 8) - 5];
            if (f.Parity != 'N') mode.c_cflag |= PARENB;
            if (f.Parity == 'O' || f.Parity == 'M') mode.c_cflag |= PARODD;
            if (f.Parity == 'M' || f.Parity == 'S') mode.c_cflag |= CMSPAR;
            if (f.StopBits == 2) mode.c_cflag |= CSTOPB;
        }
        mode.c_cflag |= wanted;
        mode.c_cc[VMIN] = 0;
        mode.c_cc[VTIME] = 0;
        cfsetispeed(&mode, SpeedCode(f.Baud));
        cfsetospeed(&mode, SpeedCode(f.Baud));
        if (tcsetattr(fd_, TCSANOW, &mode) != 0) return false;
        termios now{};
        if (tcgetattr(fd_, &now) != 0) return false;
        const tcflag_t kept = CSIZE | PARENB | PARODD | CMSPAR;
        return (now.c_cflag & kept) == (mode.c_cflag & kept);
    }

    void MirrorModemStatus() {
        if (fd_ < 0 || noStatus_) return;
        const auto now = Clock::now();
        if (now - lastStatus_ < std::chrono::milliseconds(StatusIntervalMs)) return;
        lastStatus_ = now;
        int status = 0;
        if (ioctl(fd_, TIOCMGET, &status) != 0) {
            noStatus_ = true;
            return;
        }
        if (status == status_) return;
        status_ = status;
        pc_.Cable(0).SetCarrier(status & TIOCM_CAR);
        pc_.Cable(0).SetRing(status & TIOCM_RNG);
    }

    static constexpr int StatusIntervalMs = 50;

    std::string path_;
    std::unique_ptr<DeviceLock> lock_;
    sim::LineFormat applied_{};
    bool haveApplied_ = false;
    bool noStatus_ = false;
    int status_ = -1;
    Clock::time_point lastStatus_{};
};

}  // namespace

std::unique_ptr<LineEndpoint> OpenTcpLine(const std::string& host, int port, sim::SimPc& pc,
                                          ConversationTap* tap, std::string& error) {
    std::string why;
    const int fd = ConnectTcp(host, port, why);
    const std::string name = "tcp:" + host + ":" + std::to_string(port);
    if (fd < 0) {
        error = "--line " + name + ": cannot connect: " + why;
        return nullptr;
    }
    auto line = std::make_unique<TcpLine>(fd, pc, tap, name, host, port);
    pc.Attach(0, line.get());
    return line;
}

std::unique_ptr<LineEndpoint> OpenSerialDeviceLine(const std::string& path, sim::SimPc& pc,
                                                   ConversationTap* tap, std::string& error) {
    auto lock = std::make_unique<DeviceLock>();
    if (!lock->Acquire(path, error)) return nullptr;
    std::string why;
    const int fd = OpenDevice(path, why);
    if (fd < 0) {
        error = why.rfind("--line ", 0) == 0 ? why : "--line " + path + ": " + why;
        return nullptr;
    }
    auto line = std::make_unique<SerialDeviceLine>(fd, pc, tap, path, std::move(lock));
    pc.Attach(0, line.get());
    return line;
}

}  // namespace host
