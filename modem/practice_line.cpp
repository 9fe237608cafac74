#include "modem/practice_line.h"

#include <memory>

namespace modem::practice {

const std::vector<Entry>& Numbers() {
    static const std::vector<Entry> numbers{
        {ChatNumber, "a person who answers, greets and chats (type GA to hand over, SK SK to end)"},
        {EchoNumber, "an echoing device: every character comes back"},
        {BusyNumber, "always busy"},
        {NoAnswerNumber, "rings and never answers"},
        {DeadNumber, "a dead line: no dial tone"},
    };
    return numbers;
}

void AddPracticeLine(Exchange& exchange, const ChatScript& script) {
    exchange.AddParty(ChatNumber, std::make_shared<ChatPerson>(script));
    exchange.AddParty(EchoNumber, std::make_shared<EchoDevice>());
    exchange.AddParty(BusyNumber, std::make_shared<FixedParty>(Party::Pickup::Busy));
    exchange.AddParty(NoAnswerNumber, std::make_shared<FixedParty>(Party::Pickup::Never));
    exchange.AddDeadLine(DeadNumber);
}

}  // namespace modem::practice
