#include "modem/modem_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "modem/practice_line.h"

namespace modem {
namespace {

void WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t w = write(fd, data, size);
        if (w <= 0) return;
        data += w;
        size -= static_cast<size_t>(w);
    }
}

// A station's buffers. From the computer: the modem's buffer. To the
// computer: beyond the first the line holds its characters back, beyond the
// second (the modem's own words to a computer that reads nothing) they are
// lost.
constexpr size_t InboxBytes = 4096;
constexpr size_t OutputBytes = 4096;
constexpr size_t OutputMostBytes = 2 * OutputBytes;

}  // namespace

ModemServer::ModemServer(ServerConfig config, Profile profile, uint64_t nowMicros)
    : config_(std::move(config)),
      profile_(std::move(profile)),
      clock_(nowMicros),
      exchange_(clock_) {}

ModemServer::~ModemServer() {
    for (auto& st : stations_) {
        Drop(*st, clock_.NowMicros());
        if (st->LogFd >= 0) close(st->LogFd);
    }
    if (logFd_ >= 0) close(logFd_);
}

bool ModemServer::Start(std::string& error) {
    if (!config_.LogPath.empty()) {
        logFd_ = open(config_.LogPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (logFd_ < 0) {
            error = "cannot open " + config_.LogPath + ": " + std::strerror(errno);
            return false;
        }
    }
    if (!config_.LogDir.empty()) mkdir(config_.LogDir.c_str(), 0755);
    if (config_.ExchangeMode || config_.Practice) practice::AddPracticeLine(exchange_);
    // Numbers given up front exist from the start: calling one nobody has
    // connected to yet rings unanswered.
    for (const auto& number : config_.Numbers) NewStation(number);
    return true;
}

// A modem fresh from the box, under the station's number. The one it
// replaces leaves the exchange first, ending its calls as a hang-up.
void ModemServer::FreshModem(Station& st) {
    if (st.Modem) exchange_.RemoveModem(*st.Modem);
    st.Modem = std::make_unique<HayesModem>(profile_);
    Station* raw = &st;
    st.Modem->ToComputer = [this, raw](uint8_t c) {
        if (!raw->Connected || raw->Pending.size() >= OutputMostBytes) return;
        raw->Pending += static_cast<char>(c);
        if (raw->Pending.size() == OutputBytes) exchange_.Hold(*raw->Modem, true);
    };
    if (config_.ExchangeMode || config_.Practice) exchange_.AddModem(st.Number, *st.Modem);
}

ModemServer::Station* ModemServer::NewStation(const std::string& number) {
    auto st = std::make_unique<Station>();
    st->Number = number;
    Station* raw = st.get();
    FreshModem(*st);
    if (!config_.LogDir.empty()) {
        const std::string path = config_.LogDir + "/" + number + ".log";
        st->LogFd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (st->LogFd < 0)
            std::fprintf(stderr, "talvorin-modem: cannot open %s: %s\n", path.c_str(),
                         std::strerror(errno));
    }
    stations_.push_back(std::move(st));
    return raw;
}

int ModemServer::IndexOf(const Station& st) const {
    for (size_t i = 0; i < stations_.size(); ++i)
        if (stations_[i].get() == &st) return static_cast<int>(i);
    return -1;
}

int ModemServer::StationFor() {
    if (!config_.ExchangeMode) {
        if (stations_.empty()) NewStation("555-0001");
        return 0;
    }
    // Each connection is a computer of its own: a free number gets a new
    // modem, without the last user's settings.
    for (auto& st : stations_) {
        if (st->Connected) continue;
        FreshModem(*st);
        return IndexOf(*st);
    }
    if (!config_.Numbers.empty()) return -1;
    const size_t n = stations_.size() + 1;
    if (n > 9999) return -1;
    char number[16];
    std::snprintf(number, sizeof number, "555-%04zu", n);
    return IndexOf(*NewStation(number));
}

int ModemServer::Connect(uint64_t nowMicros) {
    RunTimers(nowMicros);
    const int id = StationFor();
    if (id < 0) return -1;
    Station& st = *stations_[static_cast<size_t>(id)];
    Drop(st, nowMicros);  // the computer was restarted
    st.Connected = true;
    st.Modem->SetDtr(true, nowMicros);
    if (config_.ExchangeMode) Tell(st.Number + " connected");
    return id;
}

void ModemServer::Drop(Station& st, uint64_t nowMicros) {
    if (!st.Connected) return;
    st.Connected = false;
    st.Pending.clear();
    st.Inbox.clear();
    // What the line still holds for the call is not the next computer's.
    exchange_.Discard(*st.Modem);
    exchange_.Hold(*st.Modem, false);
    st.Modem->SetDtr(false, nowMicros);  // hangs up; nobody hears the result
    if (!config_.ExchangeMode) return;
    // The computer has gone with its modem: whatever call it was in (also
    // one still ringing, whatever its DTR setting) ends as a hang-up, and
    // the number rings a modem fresh from the box until somebody connects.
    FreshModem(st);
    Tell(st.Number + " disconnected");
}

void ModemServer::Disconnect(int station, uint64_t nowMicros) {
    if (station < 0 || static_cast<size_t>(station) >= stations_.size()) return;
    RunTimers(nowMicros);
    Drop(*stations_[static_cast<size_t>(station)], nowMicros);
}

size_t ModemServer::Received(int station, const uint8_t* data, size_t size, uint64_t nowMicros) {
    if (!Connected(station)) return 0;
    Station& st = *stations_[static_cast<size_t>(station)];
    size = std::min(size, Room(station));
    std::string bytes(reinterpret_cast<const char*>(data), size);
    for (char& c : bytes) c = static_cast<char>(c & 0x7F);
    Log(st, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    RunTimers(nowMicros);
    st.Inbox += bytes;
    Feed(st, nowMicros);
    return size;
}

size_t ModemServer::Room(int station) const {
    if (!Connected(station)) return 0;
    const Station& st = *stations_[static_cast<size_t>(station)];
    return InboxBytes - std::min(InboxBytes, st.Inbox.size());
}

void ModemServer::Feed(Station& st, uint64_t nowMicros) {
    size_t fed = 0;
    while (fed < st.Inbox.size() && st.Connected && st.Pending.size() < OutputBytes) {
        if (st.Modem->OnLine() && exchange_.Room(*st.Modem) == 0) break;
        st.Modem->FromComputer(static_cast<uint8_t>(st.Inbox[fed++]), nowMicros);
    }
    st.Inbox.erase(0, fed);
}

size_t ModemServer::Buffered() const {
    size_t n = exchange_.Buffered();
    for (const auto& st : stations_) n += st->Inbox.size() + st->Pending.size();
    return n;
}

std::string& ModemServer::Output(int station) {
    return stations_.at(static_cast<size_t>(station))->Pending;
}

void ModemServer::RunTimers(uint64_t nowMicros) {
    // The connections have taken output since: the line may go on.
    for (auto& st : stations_)
        if (st->Pending.size() < OutputBytes) exchange_.Hold(*st->Modem, false);
    clock_.RunUntil(nowMicros);
    for (auto& st : stations_) {
        st->Modem->Advance(nowMicros);
        Feed(*st, nowMicros);
    }
}

std::optional<uint64_t> ModemServer::NextWake() const {
    std::optional<uint64_t> wake = clock_.NextEvent();
    for (const auto& st : stations_) {
        const auto d = st->Modem->NextDeadline();
        if (d && (!wake || *d < *wake)) wake = d;
    }
    return wake;
}

bool ModemServer::Connected(int station) const {
    return station >= 0 && static_cast<size_t>(station) < stations_.size() &&
           stations_[static_cast<size_t>(station)]->Connected;
}

bool ModemServer::AnyConnected() const {
    for (const auto& st : stations_)
        if (st->Connected) return true;
    return false;
}

const std::string& ModemServer::Number(int station) const {
    return stations_.at(static_cast<size_t>(station))->Number;
}

void ModemServer::Log(Station& st, const uint8_t* data, size_t size) {
    if (st.LogFd >= 0) WriteAll(st.LogFd, reinterpret_cast<const char*>(data), size);
    if (logFd_ < 0) return;
    if (config_.ExchangeMode && lastLogged_ != &st) {
        const std::string head = "<" + st.Number + ">";
        WriteAll(logFd_, head.data(), head.size());
        lastLogged_ = &st;
    }
    WriteAll(logFd_, reinterpret_cast<const char*>(data), size);
}

}  // namespace modem
