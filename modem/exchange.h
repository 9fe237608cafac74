// The phone exchange: connects modems by number. A modem on the exchange
// dials another modem or a remote party (parties.h); the exchange rings the
// called side, reports ringing, busy, no dial tone or no answer to the
// caller, connects both sides when the called side answers and carries the
// characters across, paced at the connection's speed. Everything runs on a
// Clock, so the same exchange serves the simulated PC (virtual time) and the
// TCP server (real time).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "modem/clock.h"
#include "modem/hayes_modem.h"

namespace modem {

// What a remote party holds during one call.
class PartyLink {
   public:
    virtual ~PartyLink() = default;
    // One character down the line; characters queue and go out one
    // character time apart at the connection's speed. A character beyond a
    // full line buffer is lost.
    virtual void Send(uint8_t c) = 0;
    void Send(const std::string& text) {
        for (char ch : text) Send(static_cast<uint8_t>(ch));
    }
    // Ends the call: the caller's modem loses carrier.
    virtual void HangUp() = 0;
    // Runs action after delayMicros, unless the call has ended by then.
    virtual void After(uint64_t delayMicros, std::function<void()> action) = 0;
    virtual uint64_t NowMicros() const = 0;
    // When everything sent so far has gone down the line.
    virtual uint64_t LineIdleAtMicros() const = 0;
    virtual uint32_t Baud() const = 0;
};

// One answered call with a remote party. The exchange destroys it when the
// call ends; after FarHangUp the link is gone.
class Conversation {
   public:
    virtual ~Conversation() = default;
    // The link is ready: the connection is up on both sides.
    virtual void Connected() {}
    virtual void Received(uint8_t c) = 0;
    virtual void FarHangUp() {}
};

// Somebody or something reachable by a number.
class Party {
   public:
    enum class Pickup {
        AfterRings,  // answers after RingsBeforeAnswer rings
        Busy,        // the busy tone
        Never,       // rings until the caller gives up
        DeadLine,    // no dial tone
    };
    virtual ~Party() = default;
    virtual Pickup HowItAnswers() const = 0;
    virtual int RingsBeforeAnswer() const { return 1; }
    virtual uint32_t ConnectBaud() const { return 1200; }
    virtual bool ConnectsTdd() const { return false; }
    // Called when the connection is made; nullptr hangs up at once.
    virtual std::unique_ptr<Conversation> Answer(PartyLink& link) = 0;
    // One line for listings: "chat person", "echo", ...
    virtual std::string Describe() const = 0;
};

struct ExchangeTiming {
    // From one ring to the next: the called modem says RING, the caller
    // RINGING, once each cycle, the first at once.
    uint64_t RingIntervalMicros = 6000000;
    // Dialling the digits before the first ring: per digit, and per comma
    // the caller's S8 seconds.
    uint64_t ToneDigitMicros = 100000;
    uint64_t PulseDigitMicros = 600000;
    // From the answer to CONNECT on both sides (the modems' handshake).
    uint64_t HandshakeMicros = 2000000;
    // A number nobody has: it rings this many times, then NO CARRIER.
    int UnknownNumberRings = 3;
    // The busy tone is recognised this long after dialling.
    uint64_t BusyDetectMicros = 1500000;
    // What each direction of a connected call holds beyond the character on
    // the line, as a modem's transmit buffer: a sender that ignores the room
    // left (Room) loses what does not fit.
    size_t LineBufferBytes = 4096;
};

class Exchange : public PhoneLine {
   public:
    explicit Exchange(Clock& clock, ExchangeTiming timing = {});
    ~Exchange() override;
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    // Digits, '*' and '#' of a number; "555-0100" and "(555) 0100" are 5550100.
    static std::string Normalise(const std::string& number);

    // Puts a modem on the exchange under its number and becomes its phone
    // line. The modem must stay alive until RemoveModem or the exchange ends.
    // False when the number is taken.
    bool AddModem(const std::string& number, HayesModem& modem);
    // Ends its call (the far side loses carrier) and takes it off the exchange.
    void RemoveModem(HayesModem& modem);
    bool AddParty(const std::string& number, std::shared_ptr<Party> party);
    // A number whose line is dead: dialling it gives NO DIALTONE.
    bool AddDeadLine(const std::string& number);

    // The number a modem was added under, as given; empty if none.
    std::string NumberOf(const HayesModem& modem) const;
    struct Listing {
        std::string Number;
        std::string What;
    };
    std::vector<Listing> Directory() const;
    // Calls being set up or connected.
    size_t ActiveCalls() const;
    bool InCall(const HayesModem& modem) const;

    // Flow control. How many more characters the line takes from the modem
    // now: the free part of its call's buffer, the whole buffer when it is
    // in no connected call.
    size_t Room(const HayesModem& modem) const;
    // A held modem is given nothing from the line: what comes for it waits
    // in the call's buffer (its computer is not taking its output), and the
    // far side's room shrinks.
    void Hold(HayesModem& modem, bool held);
    // Drops what the modem's call still holds in both directions: its
    // computer has gone, and nothing it sent or was sent reaches the next.
    void Discard(HayesModem& modem);
    // Characters waiting in the buffers of all calls.
    size_t Buffered() const;

    Clock& GetClock() { return clock_; }
    // Expires with the exchange: lets a modem's owner leave it safely.
    std::weak_ptr<bool> AliveToken() const { return alive_; }
    const ExchangeTiming& Timing() const { return timing_; }

    // ---- PhoneLine: what the modems ask of the exchange ----
    void Dial(HayesModem& modem, const std::string& number, char method) override;
    void Answer(HayesModem& modem) override;
    void HangUp(HayesModem& modem) override;
    void Send(HayesModem& modem, uint8_t data) override;

   private:
    struct Call;
    class Link;
    struct Subscriber {
        std::string Given;  // the number as added
        HayesModem* Modem = nullptr;
        std::shared_ptr<Party> Remote;
        bool Dead = false;
        uint64_t Serial = 0;  // tells a modem from a later one at the same address
    };
    enum class Side { Caller = 0, Callee = 1 };

    Call* Find(uint64_t id);
    Call* CallOf(const HayesModem& modem);
    void At(uint64_t atMicros, uint64_t callId, std::function<void(Call&)> action);
    void StartRinging(Call& call);
    void Ring(Call& call);
    void BeginHandshake(Call& call);
    void Connect(Call& call);
    void Deliver(Call& call, Side from, uint8_t c);
    // Schedules the arrival of the character at the front of a direction's
    // buffer, when it has one and the receiver is not held.
    void Pace(Call& call, Side from);
    void Arrive(Call& call, Side from);
    const Call* CallOf(const HayesModem& modem) const;
    // Ends a call. The side that ended it (if any) has already reset itself;
    // the other modem loses carrier after its S10 delay.
    void End(Call& call, const HayesModem* endedBy, bool partyEnded);
    void FailCaller(Call& call, Result result);
    void Collect();
    // The serial of a modem on the exchange; 0 when it is not on it.
    uint64_t SerialOf(const HayesModem* modem) const;

    Clock& clock_;
    ExchangeTiming timing_;
    std::map<std::string, Subscriber> numbers_;  // by normalised number
    std::map<uint64_t, std::unique_ptr<Call>> calls_;
    std::map<const HayesModem*, uint64_t> callOf_;
    std::set<const HayesModem*> held_;
    std::vector<std::unique_ptr<Call>> ended_;
    uint64_t nextId_ = 1;
    uint64_t nextSerial_ = 1;
    int depth_ = 0;
    std::shared_ptr<bool> alive_;
};

}  // namespace modem
