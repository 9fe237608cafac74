#include "modem/parties.h"

#include <algorithm>
#include <cctype>
#include <deque>

namespace modem {

namespace {

std::string Trim(const std::string& s) {
    const auto first = s.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// Words of the text, as typed, for whole-word tests.
bool HasWord(const std::string& text, const std::string& word) {
    size_t at = 0;
    while ((at = text.find(word, at)) != std::string::npos) {
        const bool startOk = at == 0 || text[at - 1] == ' ';
        const size_t end = at + word.size();
        const bool endOk = end == text.size() || text[end] == ' ' || text[end] == '?' ||
                           text[end] == '.' || text[end] == ',' || text[end] == '!';
        if (startOk && endOk) return true;
        at = end;
    }
    return false;
}

bool EndsWithWord(const std::string& text, const std::string& word) {
    if (text.size() < word.size() ||
        text.compare(text.size() - word.size(), word.size(), word) != 0)
        return false;
    return text.size() == word.size() || text[text.size() - word.size() - 1] == ' ';
}

class ChatConversation : public Conversation {
   public:
    ChatConversation(PartyLink& link, const ChatScript& script) : link_(link), script_(script) {}

    void Connected() override {
        link_.After(script_.ThinkMicros, [this] { Type(script_.Greeting + "\r\n"); });
        WatchIdle();
        link_.After(script_.MaxCallMicros,
                    [this] { SayGoodbye("I HAVE TO GO NOW. THANK YOU FOR CALLING. BYE SK SK"); });
    }

    void Received(uint8_t raw) override {
        if (ending_) return;
        const char c = static_cast<char>(std::toupper(raw & 0x7F));
        atLineStart_ = c == '\r' || c == '\n';
        ++heardCount_;
        asked_ = false;
        WatchIdle();
        if (c == 8 || c == 127) {
            if (!heard_.empty()) heard_.pop_back();
        } else if (c == ' ' || c == '\r' || c == '\n') {
            // A line end is only a space: the caller's terminal breaks long
            // lines by itself. "GA" or "SK SK" followed by one hands over.
            const std::string text = Trim(heard_);
            if (EndsWithWord(text, "GA") || EndsWithWord(text, "SK SK")) {
                EndTurn();
                return;
            }
            if (!heard_.empty() && heard_.back() != ' ') heard_ += ' ';
        } else if (c >= 32 && c < 127) {
            heard_ += c;
        }
        const uint64_t mark = heardCount_;
        link_.After(script_.QuietTurnMicros, [this, mark] {
            if (heardCount_ == mark) EndTurn();
        });
    }

   private:
    void EndTurn() {
        std::string text = Trim(heard_);
        heard_.clear();
        if (text.empty()) return;
        if (ChatPerson::AsksToEnd(text)) {
            SayGoodbye("THANK YOU FOR CALLING. BYE BYE SK SK");
            return;
        }
        if (EndsWithWord(text, "GA")) text = Trim(text.substr(0, text.size() - 2));
        const std::string reply = ChatPerson::ReplyTo(text, plainReplies_);
        link_.After(script_.ThinkMicros, [this, reply] { Type(reply + "\r\n"); });
    }

    void SayGoodbye(const std::string& words) {
        if (ending_) return;
        ending_ = true;
        link_.After(script_.ThinkMicros, [this, words] {
            Type(words + "\r\n");
            hangUpWhenDone_ = true;
        });
    }

    // No typing for a while: ask once, then give up.
    void WatchIdle() {
        const uint64_t mark = heardCount_;
        link_.After(script_.IdleMicros, [this, mark] {
            if (heardCount_ != mark || ending_) return;
            if (!asked_) {
                asked_ = true;
                Type("ARE YOU STILL THERE Q GA\r\n");
                WatchIdle();
                return;
            }
            SayGoodbye("NOBODY THERE. I WILL HANG UP NOW. BYE SK SK");
        });
    }

    // Each text begins on a line of its own: after the caller's words that
    // ended without a line end (a pause ended the turn) a line end comes
    // first, as a person at a text telephone would type it.
    void Type(const std::string& text) {
        if (outbox_.empty() && !atLineStart_) outbox_.push_back('\r'), outbox_.push_back('\n');
        for (char ch : text) outbox_.push_back(ch);
        if (!typing_) TypeNext();
    }

    void TypeNext() {
        if (outbox_.empty()) {
            typing_ = false;
            if (hangUpWhenDone_) {
                const uint64_t idle = link_.LineIdleAtMicros() - link_.NowMicros();
                link_.After(idle + 1000000, [this] { link_.HangUp(); });
            }
            return;
        }
        typing_ = true;
        const auto gap = static_cast<uint64_t>(1000000.0 / std::max(0.1, script_.CharsPerSecond));
        link_.After(gap, [this] {
            if (outbox_.empty()) return;
            const char ch = outbox_.front();
            outbox_.pop_front();
            atLineStart_ = ch == '\r' || ch == '\n';
            link_.Send(static_cast<uint8_t>(ch));
            TypeNext();
        });
    }

    PartyLink& link_;
    ChatScript script_;
    std::string heard_;
    uint64_t heardCount_ = 0;
    std::deque<char> outbox_;
    bool typing_ = false;
    bool ending_ = false;
    bool hangUpWhenDone_ = false;
    bool asked_ = false;
    bool atLineStart_ = true;  // the last character either way was a line end
    int plainReplies_ = 0;
};

class EchoConversation : public Conversation {
   public:
    explicit EchoConversation(PartyLink& link) : link_(link) {}
    void Received(uint8_t c) override { link_.Send(c); }

   private:
    PartyLink& link_;
};

}  // namespace

bool ChatPerson::AsksToEnd(const std::string& text) {
    return text.find("SK SK") != std::string::npos || text == "SK" || text == "BYE SK";
}

std::string ChatPerson::ReplyTo(const std::string& text, int& plainReplies) {
    if (text.find("HOW ARE YOU") != std::string::npos)
        return "I AM FINE THANK YOU. HOW ARE YOU Q GA";
    if (text.find("NAME") != std::string::npos) return "I AM THE PRACTICE LINE. I HAVE NO NAME GA";
    if (HasWord(text, "HELLO") || HasWord(text, "HI"))
        return "HI THERE. NICE TO MEET YOU. TYPE GA WHEN YOU WANT ME TO ANSWER GA";
    if (text.find('?') != std::string::npos || EndsWithWord(text, "Q"))
        return "GOOD QUESTION. I AM ONLY A PRACTICE LINE SO I DO NOT KNOW GA";
    const std::string quoted = text.size() > 40 ? text.substr(0, 40) + "..." : text;
    switch (plainReplies++ % 3) {
        case 0: return "I READ YOU. YOU SAID " + quoted + " GA";
        case 1: return "OK. TELL ME MORE GA";
        default: return "I SEE. TO END THE CALL TYPE SK SK GA";
    }
}

std::unique_ptr<Conversation> ChatPerson::Answer(PartyLink& link) {
    return std::make_unique<ChatConversation>(link, script_);
}

std::unique_ptr<Conversation> EchoDevice::Answer(PartyLink& link) {
    return std::make_unique<EchoConversation>(link);
}

std::string FixedParty::Describe() const {
    switch (pickup_) {
        case Pickup::Busy: return "busy";
        case Pickup::Never: return "never answers";
        case Pickup::DeadLine: return "dead line";
        case Pickup::AfterRings: break;
    }
    return "party";
}

}  // namespace modem
