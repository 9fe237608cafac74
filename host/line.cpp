#include "host/line.h"

#include "modem/profile.h"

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
    explicit SimulatedModemLine(const modem::Profile& profile) : profile_(profile) {}

private:
    modem::Profile profile_;
};

}  // namespace

std::unique_ptr<LineEndpoint> OpenLine(const HostOptions& options, sim::SimPc& pc, std::string& error) {
    (void)pc;
    modem::Profile profile = modem::StandardProfile();
    if (!options.Profile.empty() && !modem::FindProfile(options.Profile, profile)) {
        error = "--profile " + options.Profile + ": no such modem profile (known: " + KnownProfiles() + ")";
        return nullptr;
    }
    return std::make_unique<SimulatedModemLine>(profile);
}

}  // namespace host
