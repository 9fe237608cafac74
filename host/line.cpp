#include "host/line.h"

#include "modem/profile.h"
#include "modem/sim_modem.h"

namespace host {
namespace {

std::string KnownProfiles() {
    std::string names;
    for (const std::string& name : modem::ProfileNames()) names += (names.empty() ? "" : ", ") + name;
    return names;
}

// The built-in simulated modem on COM1.
class SimulatedModemLine : public LineEndpoint {
public:
    SimulatedModemLine(sim::SimPc& pc, const modem::Profile& profile) : modem_(pc, 0, profile) {
        pc.Attach(0, &modem_);
    }

private:
    modem::SimModem modem_;
};

}  // namespace

std::unique_ptr<LineEndpoint> OpenLine(const HostOptions& options, sim::SimPc& pc, std::string& error) {
    modem::Profile profile = modem::StandardProfile();
    if (!options.Profile.empty() && !modem::FindProfile(options.Profile, profile)) {
        error = "--profile " + options.Profile + ": no such modem profile (known: " + KnownProfiles() + ")";
        return nullptr;
    }
    return std::make_unique<SimulatedModemLine>(pc, profile);
}

}  // namespace host
