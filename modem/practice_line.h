// The practice line: the exchange's standard numbers, for the Linux program,
// the TCP server and the tests.
//
//   555-0100  a person who answers after two rings, greets and chats
//   555-0101  an echoing device: every character comes back
//   555-0102  always busy
//   555-0103  rings and never answers
//   555-0104  a dead line: no dial tone
#pragma once

#include <string>
#include <vector>

#include "modem/exchange.h"
#include "modem/parties.h"

namespace modem::practice {

inline constexpr const char* ChatNumber = "555-0100";
inline constexpr const char* EchoNumber = "555-0101";
inline constexpr const char* BusyNumber = "555-0102";
inline constexpr const char* NoAnswerNumber = "555-0103";
inline constexpr const char* DeadNumber = "555-0104";

struct Entry {
    const char* Number;
    const char* What;
};
// The numbers above with a line of description each, in order.
const std::vector<Entry>& Numbers();

// Puts the practice parties on an exchange; the chat person follows script.
void AddPracticeLine(Exchange& exchange, const ChatScript& script = {});

}  // namespace modem::practice
