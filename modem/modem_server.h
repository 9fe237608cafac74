// The connection handling of talvorin-modem, without sockets: computers
// connect, send bytes and leave; each gets a modem (one shared modem, or one
// of its own on the phone exchange) and the modem's output waits here until
// the connection takes it. The caller owns the sockets and gives the time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modem/clock.h"
#include "modem/exchange.h"
#include "modem/hayes_modem.h"
#include "modem/profile.h"

namespace modem {

struct ServerConfig {
    bool ExchangeMode = false;         // every connection a modem of its own
    bool Practice = false;             // the single modem can dial the practice line
    std::vector<std::string> Numbers;  // the numbers to give, in order
    std::string LogPath;               // bytes received from the computers
    std::string LogDir;                // one log per number
};

class ModemServer {
   public:
    ModemServer(ServerConfig config, Profile profile, uint64_t nowMicros);
    ~ModemServer();
    ModemServer(const ModemServer&) = delete;
    ModemServer& operator=(const ModemServer&) = delete;

    // Opens the logs and puts the practice line and the given numbers on
    // the exchange; false with the reason.
    bool Start(std::string& error);

    // A computer connects: the station it gets, or -1 when no number is
    // free. Without the exchange it is always station 0, and a computer
    // still connected there has been dropped (the computer was restarted).
    int Connect(uint64_t nowMicros);
    // The computer has gone (the connection closed or failed).
    void Disconnect(int station, uint64_t nowMicros);
    // Bytes from the computer; it takes at most Room of them (what it
    // returns), the rest is the caller's to keep.
    size_t Received(int station, const uint8_t* data, size_t size, uint64_t nowMicros);
    // How many bytes the station takes now. What the modem cannot pass on
    // (the line's buffer is full, or the computer leaves its output
    // untaken) waits here; when that is full too, the caller stops reading
    // the connection, as a modem's flow control holds its computer.
    size_t Room(int station) const;
    // What the station's modem has said that the connection has not taken;
    // the caller erases what it sent. While it holds a full buffer the line
    // gives the modem nothing more.
    std::string& Output(int station);
    // Bytes held for all stations: in their buffers and in the calls'.
    size_t Buffered() const;
    // Timers waiting on the clock.
    size_t Timers() const { return clock_.Pending(); }

    // Runs what is due by now: the exchange's timers and the modems'.
    void RunTimers(uint64_t nowMicros);
    // When RunTimers must next be called, if anything waits.
    std::optional<uint64_t> NextWake() const;

    bool Connected(int station) const;
    bool AnyConnected() const;
    const std::string& Number(int station) const;
    size_t Stations() const { return stations_.size(); }
    Exchange& GetExchange() { return exchange_; }

    // One line for the operator ("555-0001 connected").
    std::function<void(const std::string&)> Say;

   private:
    struct Station {
        std::string Number;
        std::unique_ptr<HayesModem> Modem;
        bool Connected = false;
        std::string Pending;  // output not yet taken by the connection
        std::string Inbox;    // from the computer, not yet taken by the modem
        int LogFd = -1;       // its own log in LogDir
    };

    Station* NewStation(const std::string& number);
    void FreshModem(Station& st);
    int StationFor();
    void Drop(Station& st, uint64_t nowMicros);
    // Passes on what the modem can take from the inbox.
    void Feed(Station& st, uint64_t nowMicros);
    void Log(Station& st, const uint8_t* data, size_t size);
    void Tell(const std::string& line) {
        if (Say) Say(line);
    }
    int IndexOf(const Station& st) const;

    ServerConfig config_;
    Profile profile_;
    EventClock clock_;
    std::vector<std::unique_ptr<Station>> stations_;  // outlive the exchange
    Exchange exchange_;
    int logFd_ = -1;
    const Station* lastLogged_ = nullptr;
};

}  // namespace modem
