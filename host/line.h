// The far end of COM1: what the Linux program plugs into the simulated PC's
// serial port.
#pragma once
#include <memory>
#include <string>

#include "host/options.h"
#include "platform/sim/sim_pc.h"

namespace host {

// Owns the device on the line for as long as the PC runs.
class LineEndpoint {
public:
    virtual ~LineEndpoint() = default;
};

// Builds the line that options ask for and attaches it to COM1; nullptr with
// a one-line reason when it cannot.
std::unique_ptr<LineEndpoint> OpenLine(const HostOptions& options, sim::SimPc& pc, std::string& error);

}  // namespace host
