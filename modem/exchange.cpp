#include "modem/exchange.h"

#include <algorithm>
#include <deque>

namespace modem {

namespace {

constexpr uint64_t Second = 1000000;
// A TDD line: 45.45 baud Baudot, 7.5 bits a character.
constexpr uint64_t TddCharMicros = 165000;
// Bits of a character on an ASCII line: start, 7 data, parity, stop.
constexpr uint64_t AsciiFrameBits = 10;
// After the last ring a party needs this long to pick up.
constexpr uint64_t PickUpMicros = 2 * Second;

}  // namespace

struct Exchange::Call {
    enum class State { Dialling, Ringing, Handshake, Connected };
    uint64_t Id = 0;
    State St = State::Dialling;
    // A call holds a modem only while the modem is registered as in it
    // (callOf_): the called modem is looked up by number when ringing starts.
    HayesModem* Caller = nullptr;  // null while a modem answers with no call coming in
    HayesModem* CalleeModem = nullptr;
    std::string CalleeNumber;  // normalised, while dialling
    std::shared_ptr<Party> Remote;
    bool Unknown = false;  // nobody has the number
    int Rings = 0;
    uint32_t Baud = 300;
    bool Tdd = false;
    uint64_t CharMicros = 0;
    // One direction of the line, by the side that sends: the characters not
    // yet arrived, the first of them on the line while Scheduled, arriving
    // at ArriveAt (the arrival of the last character otherwise).
    struct Direction {
        std::deque<uint8_t> Queue;
        uint64_t ArriveAt = 0;
        bool Scheduled = false;
    };
    Direction Line[2];
    std::unique_ptr<Link> RemoteLink;
    std::unique_ptr<Conversation> Talk;
};

// Keeps ended calls alive until the outermost entry into the exchange
// returns: a conversation may hang up from inside its own callback.
struct ExchangeGuard {
    explicit ExchangeGuard(int& depth, std::function<void()> collect)
        : depth_(depth), collect_(std::move(collect)) {
        ++depth_;
    }
    ~ExchangeGuard() {
        if (--depth_ == 0) collect_();
    }
    int& depth_;
    std::function<void()> collect_;
};

#define EXCHANGE_GUARD ExchangeGuard guard_(depth_, [this] { Collect(); })

class Exchange::Link : public PartyLink {
   public:
    Link(Exchange& exchange, uint64_t id) : ex_(exchange), id_(id) {}
    using PartyLink::Send;
    void Send(uint8_t c) override {
        Exchange& ex = ex_;
        ExchangeGuard guard(ex.depth_, [&ex] { ex.Collect(); });
        if (Call* call = ex.Find(id_); call && call->St == Call::State::Connected)
            ex.Deliver(*call, Side::Callee, c);
    }
    void HangUp() override {
        Exchange& ex = ex_;
        ExchangeGuard guard(ex.depth_, [&ex] { ex.Collect(); });
        if (Call* call = ex.Find(id_)) ex.End(*call, nullptr, true);
    }
    void After(uint64_t delayMicros, std::function<void()> action) override {
        ex_.At(ex_.clock_.NowMicros() + delayMicros, id_,
               [action = std::move(action)](Call&) { action(); });
    }
    uint64_t NowMicros() const override { return ex_.clock_.NowMicros(); }
    uint64_t LineIdleAtMicros() const override {
        const uint64_t now = ex_.clock_.NowMicros();
        const Call* call = ex_.Find(id_);
        if (!call) return now;
        const Call::Direction& line = call->Line[static_cast<int>(Side::Callee)];
        if (line.Queue.empty()) return std::max(now, line.ArriveAt);
        return line.ArriveAt + (line.Queue.size() - 1) * call->CharMicros;
    }
    uint32_t Baud() const override {
        if (Call* call = ex_.Find(id_)) return call->Baud;
        return 0;
    }

   private:
    Exchange& ex_;
    uint64_t id_;
};

Exchange::Exchange(Clock& clock, ExchangeTiming timing)
    : clock_(clock), timing_(timing), alive_(std::make_shared<bool>(true)) {}

Exchange::~Exchange() {
    *alive_ = false;
    for (auto& [number, sub] : numbers_) {
        if (sub.Modem) sub.Modem->AttachLine(nullptr);
    }
}

std::string Exchange::Normalise(const std::string& number) {
    std::string out;
    for (char ch : number) {
        if ((ch >= '0' && ch <= '9') || ch == '*' || ch == '#') out += ch;
    }
    return out;
}

bool Exchange::AddModem(const std::string& number, HayesModem& modem) {
    const std::string n = Normalise(number);
    if (n.empty() || numbers_.count(n)) return false;
    numbers_[n] = Subscriber{number, &modem, nullptr, false, nextSerial_++};
    modem.AttachLine(this);
    return true;
}

void Exchange::RemoveModem(HayesModem& modem) {
    EXCHANGE_GUARD;
    // Every call that names the modem ends, as if it had hung up.
    std::vector<uint64_t> ids;
    for (const auto& [id, call] : calls_)
        if (call->Caller == &modem || call->CalleeModem == &modem) ids.push_back(id);
    for (uint64_t id : ids)
        if (Call* call = Find(id)) End(*call, &modem, false);
    for (auto it = numbers_.begin(); it != numbers_.end();) {
        if (it->second.Modem == &modem)
            it = numbers_.erase(it);
        else
            ++it;
    }
    held_.erase(&modem);
    modem.AttachLine(nullptr);
}

bool Exchange::AddParty(const std::string& number, std::shared_ptr<Party> party) {
    const std::string n = Normalise(number);
    if (n.empty() || !party || numbers_.count(n)) return false;
    numbers_[n] = Subscriber{number, nullptr, std::move(party), false, 0};
    return true;
}

bool Exchange::AddDeadLine(const std::string& number) {
    const std::string n = Normalise(number);
    if (n.empty() || numbers_.count(n)) return false;
    numbers_[n] = Subscriber{number, nullptr, nullptr, true, 0};
    return true;
}

std::string Exchange::NumberOf(const HayesModem& modem) const {
    for (const auto& [n, sub] : numbers_) {
        if (sub.Modem == &modem) return sub.Given;
    }
    return {};
}

std::vector<Exchange::Listing> Exchange::Directory() const {
    std::vector<Listing> out;
    for (const auto& [n, sub] : numbers_) {
        std::string what = sub.Dead     ? "dead line"
                           : sub.Remote ? sub.Remote->Describe()
                                        : "modem (" + sub.Modem->GetProfile().Name + ")";
        out.push_back({sub.Given, what});
    }
    return out;
}

size_t Exchange::ActiveCalls() const { return calls_.size(); }

bool Exchange::InCall(const HayesModem& modem) const { return callOf_.count(&modem) != 0; }

Exchange::Call* Exchange::Find(uint64_t id) {
    auto it = calls_.find(id);
    return it == calls_.end() ? nullptr : it->second.get();
}

Exchange::Call* Exchange::CallOf(const HayesModem& modem) {
    auto it = callOf_.find(&modem);
    return it == callOf_.end() ? nullptr : Find(it->second);
}

const Exchange::Call* Exchange::CallOf(const HayesModem& modem) const {
    auto it = callOf_.find(&modem);
    if (it == callOf_.end()) return nullptr;
    auto call = calls_.find(it->second);
    return call == calls_.end() ? nullptr : call->second.get();
}

void Exchange::At(uint64_t atMicros, uint64_t callId, std::function<void(Call&)> action) {
    std::weak_ptr<bool> alive = alive_;
    clock_.Schedule(atMicros, [this, alive, callId, action = std::move(action)] {
        auto token = alive.lock();
        if (!token || !*token) return;
        EXCHANGE_GUARD;
        if (Call* call = Find(callId)) action(*call);
    });
}

void Exchange::Collect() { ended_.clear(); }

uint64_t Exchange::SerialOf(const HayesModem* modem) const {
    for (const auto& [n, sub] : numbers_)
        if (sub.Modem == modem) return sub.Serial;
    return 0;
}

void Exchange::Dial(HayesModem& modem, const std::string& number, char method) {
    EXCHANGE_GUARD;
    // Lifting the receiver to dial drops a call that was ringing in.
    if (Call* old = CallOf(modem)) End(*old, &modem, false);

    auto owned = std::make_unique<Call>();
    Call& call = *owned;
    call.Id = nextId_++;
    call.Caller = &modem;
    calls_[call.Id] = std::move(owned);
    callOf_[&modem] = call.Id;

    const uint64_t now = clock_.NowMicros();
    const uint64_t waitForCarrier = std::max<uint64_t>(1, modem.Register(7)) * Second;
    At(now + waitForCarrier, call.Id, [this](Call& c) {
        if (c.St != Call::State::Connected) FailCaller(c, Result::NoCarrier);
    });

    const std::string n = Normalise(number);
    auto it = numbers_.find(n);
    if (it == numbers_.end()) {
        call.Unknown = true;
    } else if (it->second.Dead || (it->second.Remote &&
                                   it->second.Remote->HowItAnswers() == Party::Pickup::DeadLine)) {
        const uint64_t waitForTone = std::max<uint64_t>(1, modem.Register(6)) * Second;
        At(now + waitForTone, call.Id, [this](Call& c) { FailCaller(c, Result::NoDialtone); });
        return;
    } else if (it->second.Remote) {
        call.Remote = it->second.Remote;
    } else {
        call.CalleeNumber = n;
    }
    const uint64_t perDigit = method == 'P' ? timing_.PulseDigitMicros : timing_.ToneDigitMicros;
    const auto commas = static_cast<uint64_t>(std::count(number.begin(), number.end(), ','));
    const uint64_t dialling = perDigit * n.size() + commas * uint64_t(modem.Register(8)) * Second;
    At(now + dialling, call.Id, [this](Call& c) { StartRinging(c); });
}

void Exchange::StartRinging(Call& call) {
    if (call.St != Call::State::Dialling) return;
    if (!call.CalleeNumber.empty()) {
        // Whoever has the number now: the modem that had it when the digits
        // were dialled may have left the exchange since.
        auto it = numbers_.find(call.CalleeNumber);
        if (it == numbers_.end() || it->second.Dead)
            call.Unknown = true;
        else if (it->second.Remote)
            call.Remote = it->second.Remote;
        else
            call.CalleeModem = it->second.Modem;
    }
    bool busy = false;
    if (call.Remote) {
        busy = call.Remote->HowItAnswers() == Party::Pickup::Busy;
    } else if (call.CalleeModem) {
        busy = call.CalleeModem == call.Caller || callOf_.count(call.CalleeModem) != 0;
    }
    if (busy) {
        call.CalleeModem = nullptr;  // not ours to ring
        At(clock_.NowMicros() + timing_.BusyDetectMicros, call.Id,
           [this](Call& c) { FailCaller(c, Result::Busy); });
        return;
    }
    if (call.CalleeModem) callOf_[call.CalleeModem] = call.Id;
    call.St = Call::State::Ringing;
    Ring(call);
}

void Exchange::Ring(Call& call) {
    if (call.St != Call::State::Ringing) return;
    if (call.Unknown && call.Rings >= timing_.UnknownNumberRings) {
        FailCaller(call, Result::NoCarrier);
        return;
    }
    ++call.Rings;
    const uint64_t now = clock_.NowMicros();
    if (call.Caller) call.Caller->LineRinging();
    if (call.CalleeModem) call.CalleeModem->IncomingRing();  // may answer at once (S0)
    if (call.St != Call::State::Ringing) return;
    if (call.Remote && call.Remote->HowItAnswers() == Party::Pickup::AfterRings &&
        call.Rings >= std::max(1, call.Remote->RingsBeforeAnswer())) {
        const uint64_t pickUp = std::min(PickUpMicros, timing_.RingIntervalMicros / 2);
        At(now + pickUp, call.Id, [this](Call& c) { BeginHandshake(c); });
        return;
    }
    At(now + timing_.RingIntervalMicros, call.Id, [this](Call& c) { Ring(c); });
}

void Exchange::BeginHandshake(Call& call) {
    if (call.St != Call::State::Ringing) return;
    call.St = Call::State::Handshake;
    At(clock_.NowMicros() + timing_.HandshakeMicros, call.Id, [this](Call& c) { Connect(c); });
}

void Exchange::Connect(Call& call) {
    if (call.St != Call::State::Handshake || !call.Caller) return;
    call.St = Call::State::Connected;
    const Profile& mine = call.Caller->GetProfile();
    uint32_t baud = mine.ConnectBaud;
    bool tdd = mine.ConnectsTdd;
    if (call.CalleeModem) {
        baud = std::min(baud, call.CalleeModem->GetProfile().ConnectBaud);
        tdd = tdd || call.CalleeModem->GetProfile().ConnectsTdd;
    } else if (call.Remote) {
        baud = std::min(baud, call.Remote->ConnectBaud());
        tdd = tdd || call.Remote->ConnectsTdd();
    }
    call.Baud = baud >= 1200 ? 1200 : 300;
    call.Tdd = tdd;
    call.CharMicros = tdd ? TddCharMicros : (AsciiFrameBits * Second + call.Baud - 1) / call.Baud;
    const uint64_t now = clock_.NowMicros();
    call.Line[0].ArriveAt = call.Line[1].ArriveAt = now;
    const uint64_t id = call.Id;
    call.Caller->LineConnected(call.Baud, now);
    if (call.CalleeModem) call.CalleeModem->LineConnected(call.Baud, now);
    if (!Find(id) || !call.Remote) return;
    call.RemoteLink = std::make_unique<Link>(*this, id);
    call.Talk = call.Remote->Answer(*call.RemoteLink);
    if (!call.Talk) {
        End(call, nullptr, true);
        return;
    }
    call.Talk->Connected();
}

void Exchange::Answer(HayesModem& modem) {
    EXCHANGE_GUARD;
    if (Call* call = CallOf(modem)) {
        if (call->CalleeModem == &modem && call->St == Call::State::Ringing) BeginHandshake(*call);
        return;
    }
    // Off hook with nobody calling: it waits for a carrier that never comes,
    // and callers hear it busy.
    auto owned = std::make_unique<Call>();
    Call& call = *owned;
    call.Id = nextId_++;
    call.CalleeModem = &modem;
    call.St = Call::State::Handshake;
    calls_[call.Id] = std::move(owned);
    callOf_[&modem] = call.Id;
    const uint64_t wait = std::max<uint64_t>(1, modem.Register(7)) * Second;
    At(clock_.NowMicros() + wait, call.Id, [this](Call& c) { FailCaller(c, Result::NoCarrier); });
}

void Exchange::HangUp(HayesModem& modem) {
    EXCHANGE_GUARD;
    if (Call* call = CallOf(modem)) End(*call, &modem, false);
}

void Exchange::Send(HayesModem& modem, uint8_t data) {
    EXCHANGE_GUARD;
    Call* call = CallOf(modem);
    if (!call || call->St != Call::State::Connected) return;
    Deliver(*call, call->Caller == &modem ? Side::Caller : Side::Callee, data);
}

void Exchange::Deliver(Call& call, Side from, uint8_t c) {
    Call::Direction& line = call.Line[static_cast<int>(from)];
    // Full: the buffer and the character on the line; the sender ignored Room.
    if (line.Queue.size() > timing_.LineBufferBytes) return;
    line.Queue.push_back(c);
    Pace(call, from);
}

void Exchange::Pace(Call& call, Side from) {
    Call::Direction& line = call.Line[static_cast<int>(from)];
    if (line.Scheduled || line.Queue.empty()) return;
    const HayesModem* to = from == Side::Caller ? call.CalleeModem : call.Caller;
    if (to && held_.count(to)) return;
    line.Scheduled = true;
    line.ArriveAt = std::max(clock_.NowMicros(), line.ArriveAt) + call.CharMicros;
    At(line.ArriveAt, call.Id, [this, from](Call& k) { Arrive(k, from); });
}

void Exchange::Arrive(Call& call, Side from) {
    Call::Direction& line = call.Line[static_cast<int>(from)];
    line.Scheduled = false;
    if (call.St != Call::State::Connected || line.Queue.empty()) return;
    HayesModem* to = from == Side::Caller ? call.CalleeModem : call.Caller;
    // A held receiver gets the character once it is released, a character
    // time after.
    if (to && held_.count(to)) return;
    const uint8_t c = line.Queue.front();
    line.Queue.pop_front();
    const uint64_t id = call.Id;
    if (to)
        to->FromLine(c);
    else if (from == Side::Caller && call.Talk)
        call.Talk->Received(c);
    if (Call* still = Find(id)) Pace(*still, from);
}

size_t Exchange::Room(const HayesModem& modem) const {
    const Call* call = CallOf(modem);
    if (!call || call->St != Call::State::Connected) return timing_.LineBufferBytes;
    const Side from = call->Caller == &modem ? Side::Caller : Side::Callee;
    const size_t queued = call->Line[static_cast<int>(from)].Queue.size();
    const size_t whole = timing_.LineBufferBytes + 1;
    return queued >= whole ? 0 : whole - queued;
}

void Exchange::Hold(HayesModem& modem, bool held) {
    EXCHANGE_GUARD;
    if (!held) {
        if (!held_.erase(&modem)) return;
        if (Call* call = CallOf(modem))
            Pace(*call, call->Caller == &modem ? Side::Callee : Side::Caller);
        return;
    }
    held_.insert(&modem);
}

void Exchange::Discard(HayesModem& modem) {
    if (Call* call = CallOf(modem))
        for (auto& line : call->Line) line.Queue.clear();
}

size_t Exchange::Buffered() const {
    size_t n = 0;
    for (const auto& [id, call] : calls_)
        for (const auto& line : call->Line) n += line.Queue.size();
    return n;
}

void Exchange::FailCaller(Call& call, Result result) {
    // The modem that is waiting: the caller, or a modem that answered with
    // nobody calling.
    HayesModem* waiting = call.Caller ? call.Caller : call.CalleeModem;
    if (waiting) waiting->LineFailed(result);
    End(call, waiting, false);
}

void Exchange::End(Call& call, const HayesModem* endedBy, bool partyEnded) {
    auto it = calls_.find(call.Id);
    if (it == calls_.end()) return;
    std::unique_ptr<Call> owned = std::move(it->second);
    calls_.erase(it);
    const bool connected = call.St == Call::State::Connected;
    for (HayesModem* m : {call.Caller, call.CalleeModem}) {
        if (!m) continue;
        auto mine = callOf_.find(m);
        if (mine != callOf_.end() && mine->second == call.Id) callOf_.erase(mine);
        if (m == endedBy) continue;
        // The other modem notices the lost carrier after its S10 delay; a
        // modem that was only being rung just stops hearing rings.
        const uint64_t delay = connected ? uint64_t(m->Register(10)) * 100000 : 0;
        std::weak_ptr<bool> alive = alive_;
        const uint64_t serial = SerialOf(m);
        if (serial == 0) continue;
        clock_.Schedule(clock_.NowMicros() + delay, [this, alive, m, serial] {
            auto token = alive.lock();
            if (!token || !*token) return;
            // The same modem, still on the exchange and in no new call.
            if (SerialOf(m) == serial && !callOf_.count(m)) m->CarrierLost();
        });
    }
    if (call.Talk && !partyEnded) call.Talk->FarHangUp();
    ended_.push_back(std::move(owned));
}

}  // namespace modem
