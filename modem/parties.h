// Remote parties for the exchange: a person at a text telephone who answers,
// greets and replies; a device that echoes; a busy number; a number nobody
// answers; a dead line.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "modem/exchange.h"

namespace modem {

// How the chat person behaves. Text is upper case, as text telephones show
// it, with TDD manners: "GA" (go ahead) ends a turn, "SK" (stop keying)
// ends the call, "Q" marks a question.
struct ChatScript {
    int RingsBeforeAnswer = 2;
    double CharsPerSecond = 8.0;  // typing speed
    std::string Greeting = "HELLO THIS IS THE PRACTICE LINE GA";
    uint64_t ThinkMicros = 1500000;      // pause before each answer
    uint64_t QuietTurnMicros = 4000000;  // the caller's silence that ends a turn
    uint64_t IdleMicros = 60000000;      // no typing: asks once, then hangs up after as long again
    uint64_t MaxCallMicros = 900000000;  // says goodbye after this long in any case
    uint32_t ConnectBaud = 1200;
    bool Tdd = false;
};

class ChatPerson : public Party {
   public:
    explicit ChatPerson(ChatScript script = {}) : script_(std::move(script)) {}
    Pickup HowItAnswers() const override { return Pickup::AfterRings; }
    int RingsBeforeAnswer() const override { return script_.RingsBeforeAnswer; }
    uint32_t ConnectBaud() const override { return script_.ConnectBaud; }
    bool ConnectsTdd() const override { return script_.Tdd; }
    std::unique_ptr<Conversation> Answer(PartyLink& link) override;
    std::string Describe() const override { return "chat person"; }
    const ChatScript& Script() const { return script_; }
    // The answer to one turn of the caller's (upper case, "GA" removed).
    // Text that asks nothing in particular gets the plain replies in turn;
    // plainReplies counts them.
    static std::string ReplyTo(const std::string& text, int& plainReplies);
    // The caller asks to end the call.
    static bool AsksToEnd(const std::string& text);

   private:
    ChatScript script_;
};

// Sends back every character it receives.
class EchoDevice : public Party {
   public:
    explicit EchoDevice(int ringsBeforeAnswer = 1, uint32_t baud = 1200)
        : rings_(ringsBeforeAnswer), baud_(baud) {}
    Pickup HowItAnswers() const override { return Pickup::AfterRings; }
    int RingsBeforeAnswer() const override { return rings_; }
    uint32_t ConnectBaud() const override { return baud_; }
    std::unique_ptr<Conversation> Answer(PartyLink& link) override;
    std::string Describe() const override { return "echo"; }

   private:
    int rings_;
    uint32_t baud_;
};

// A number that is always busy, rings forever, or has a dead line.
class FixedParty : public Party {
   public:
    explicit FixedParty(Pickup pickup) : pickup_(pickup) {}
    Pickup HowItAnswers() const override { return pickup_; }
    std::unique_ptr<Conversation> Answer(PartyLink&) override { return nullptr; }
    std::string Describe() const override;

   private:
    Pickup pickup_;
};

}  // namespace modem
