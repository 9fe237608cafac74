// COM1 on a tcp: peer: any bytes from the peer, any frame the UART is set
// to, characters the PC sends in between, and a peer that may hang up at
// the end. Every byte the peer sent reaches the UART, in order, as the
// frame it carries for a UART of that setting (its data bits, a parity
// error where the bit after them does not fit), none made up; every character the PC
// sends reaches the peer as its 8N1 byte; a peer that hung up leaves the
// line gone. The framing conversion round-trips for every byte.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/fd_line.h"
#include "host/wire.h"
#include "platform/machine.h"
#include "platform/uart8250.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr uint16_t Com1 = 0x3F8;
// In the input after the two bytes of the UART's setting: FEh and a byte
// x: the PC sends x.
constexpr uint8_t PcSends = 0xFE;
constexpr uint16_t Divisors[] = {1047, 384, 96, 48, 12, 1};  // 110 to 115,200 baud

int Listener(int& port) {
    static int fd = -1, bound = 0;
    if (fd < 0) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0)
            fuzz::Fail("no loopback listener");
        bound = ntohs(a.sin_port);
    }
    port = bound;
    return fd;
}

uint8_t Mask(uint8_t bits) { return static_cast<uint8_t>((1u << bits) - 1u); }

// Bit n of byte b: for a frame of fewer data bits, the parity bit it carries.
int Cell(uint8_t b, int n) { return (b >> n) & 1; }

void CheckRoundTrips(const sim::LineFormat& f) {
    for (int d = 0; d < 256; ++d) {
        const auto data = static_cast<uint8_t>(d);
        const host::FrameForUart back = host::FromPlainByte(host::ToPlainByte(data, f), f);
        if (back.Data != (data & Mask(std::min<uint8_t>(f.DataBits, 8))) || !(back.Format == f))
            fuzz::Fail("a character sent does not come back as itself");
        if (f.Parity == 'N' || f.DataBits >= 8) continue;
        // A byte off the wire, sent again by the sender it stands for: the
        // same data and parity bits.
        const host::FrameForUart in = host::FromPlainByte(data, f);
        const uint8_t again = host::ToPlainByte(in.Data, in.Format);
        if ((again & Mask(f.DataBits + 1)) != (data & Mask(f.DataBits + 1)))
            fuzz::Fail("a byte off the wire is not the frame it carried");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t lcr = data[0] & 0x3F;
    const uint16_t divisor = Divisors[(data[1] & 0x7F) % std::size(Divisors)];
    const bool hangUp = data[1] & 0x80;
    sim::SimPc pc;
    pc.MakeCurrent();
    OutPort(Com1 + Uart::LineControl, Uart::LcrDivisorLatch);
    OutPort(Com1 + Uart::DivisorLow, static_cast<uint8_t>(divisor));
    OutPort(Com1 + Uart::DivisorHigh, static_cast<uint8_t>(divisor >> 8));
    OutPort(Com1 + Uart::LineControl, lcr);
    const sim::LineFormat own = host::FormatOf(pc.Uart(0));
    CheckRoundTrips(own);

    int port = 0;
    const int listener = Listener(port);
    std::string error;
    auto line = host::OpenTcpLine("127.0.0.1", port, pc, nullptr, error);
    if (!line) fuzz::Fail("no line to the loopback peer");
    const int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) fuzz::Fail("the peer got no connection");

    std::vector<uint8_t> sent;                          // by the peer, in order
    std::vector<std::pair<uint8_t, uint8_t>> received;  // by the UART: data, line status
    const uint64_t half = own.FrameMicros() / 2 + 1;
    // Runs the line until the UART has every byte the peer sent.
    const auto deliver = [&] {
        for (size_t turns = 0; received.size() < sent.size() && turns < 16 * sent.size() + 64;
             ++turns) {
            line->Service();
            pc.Advance(half);
            const uint8_t status = InPort(Com1 + Uart::LineStatus);
            if (status & Uart::LsrDataReady) received.emplace_back(InPort(Com1), status);
        }
    };
    std::string pending;
    const auto peerWrites = [&] {
        if (!pending.empty() &&
            write(peer, pending.data(), pending.size()) != static_cast<ssize_t>(pending.size()))
            fuzz::Fail("the peer could not send");
        pending.clear();
        deliver();
    };
    for (size_t i = 2; i < size; ++i) {
        if (data[i] != PcSends || i + 1 == size) {
            pending += static_cast<char>(data[i]);
            sent.push_back(data[i]);
            continue;
        }
        peerWrites();
        const uint8_t c = data[++i];
        OutPort(Com1, c);
        while (!(InPort(Com1 + Uart::LineStatus) & Uart::LsrTransmitterEmpty)) pc.Advance(half);
        uint8_t got = 0;
        pollfd p{peer, POLLIN, 0};
        if (poll(&p, 1, 2000) != 1 || read(peer, &got, 1) != 1)
            fuzz::Fail("a character the PC sent never reached the peer");
        if (got != host::ToPlainByte(c & Mask(own.DataBits), own))
            fuzz::Fail("the peer got another byte than the PC sent");
    }
    if (hangUp) {
        if (write(peer, pending.data(), pending.size()) != static_cast<ssize_t>(pending.size()))
            fuzz::Fail("the peer could not send");
        pending.clear();
        close(peer);
        deliver();
        for (int turns = 0; turns < 4 && !line->Gone(); ++turns) line->Service();
        if (!line->Gone() || line->Problem().empty()) fuzz::Fail("a hang-up not noticed");
    } else {
        peerWrites();
        close(peer);
    }
    if (received.size() != sent.size()) fuzz::Fail("bytes from the peer lost or made up");
    for (size_t k = 0; k < sent.size(); ++k) {
        const uint8_t b = sent[k];
        const auto [value, status] = received[k];
        if (value != (b & Mask(own.DataBits))) fuzz::Fail("a byte's data bits changed");
        // An 8-bit frame has no room for its parity bit: there is none to fail.
        const bool parityError = own.Parity != 'N' && own.DataBits < 8 &&
                                 Cell(b, own.DataBits) != host::ParityBit(value, own);
        if (bool(status & Uart::LsrParityError) != parityError)
            fuzz::Fail("a parity error where the byte's bit says none, or none where it does");
        if (status & (Uart::LsrOverrun | Uart::LsrFramingError | Uart::LsrBreak))
            fuzz::Fail("an overrun, framing error or break from plain bytes");
    }
    return 0;
}
