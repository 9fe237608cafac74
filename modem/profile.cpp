#include "modem/profile.h"

#include <functional>
#include <utility>

namespace modem {

namespace {

struct NamedProfile {
    const char* Name;
    std::function<void(Profile&)> Adjust;
};

const std::vector<NamedProfile>& Table() {
    static const std::vector<NamedProfile> table{
        {"standard", [](Profile&) {}},
        {"accepts-everything",
         [](Profile& p) {
             p.AcceptsAnything = true;
             p.Rejects.clear();
         }},
        {"rejects-x7",
         [](Profile& p) {
             p.Rejects = {"X7", "X99"};
         }},
        {"rejects-s7",
         [](Profile& p) {
             p.Rejects = {"S7", "X99"};
         }},
        {"error-to-at", [](Profile& p) { p.AtGivesError = true; }},
        {"silent", [](Profile& p) { p.Silent = true; }},
        // Deaf for one second after DTR: the terminal learns 4 steps.
        {"slow-start", [](Profile& p) { p.SettleMicros = 5 * SettleStepMicros; }},
        {"switched-off", [](Profile& p) { p.SwitchedOn = false; }},
        {"300-only", [](Profile& p) { p.ConnectBaud = 300; }},
        {"tdd",
         [](Profile& p) {
             p.ConnectBaud = 300;
             p.ConnectsTdd = true;
         }},
        // A 2400-baud modem whose computer side is locked at 300 baud.
        {"reports-2400",
         [](Profile& p) {
             p.ConnectBaud = 300;
             p.ReportsCarrier2400 = true;
         }},
    };
    return table;
}

}  // namespace

Profile StandardProfile() { return Profile{}; }

bool FindProfile(const std::string& name, Profile& out) {
    for (const auto& entry : Table()) {
        if (name == entry.Name) {
            Profile p;
            p.Name = entry.Name;
            entry.Adjust(p);
            out = std::move(p);
            return true;
        }
    }
    return false;
}

std::vector<std::string> ProfileNames() {
    std::vector<std::string> names;
    for (const auto& entry : Table()) names.emplace_back(entry.Name);
    return names;
}

}  // namespace modem
