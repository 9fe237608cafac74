// The far end of COM1: what the Linux program plugs into the simulated PC's
// serial port (the built-in modem, a serial device, a TCP peer).
#pragma once
#include <memory>
#include <string>

#include "host/options.h"
#include "host/transcript.h"
#include "platform/sim/sim_pc.h"

namespace host {

// Owns the device on the line for as long as the PC runs.
class LineEndpoint {
   public:
    virtual ~LineEndpoint() = default;
    // The descriptor the idle loop waits on, and for what (poll events);
    // -1 when the line has none.
    virtual int PollFd() const { return -1; }
    virtual short PollEvents() const { return 0; }
    // Moves bytes between the descriptor and the cable. Called at every
    // idle point; never blocks.
    virtual void Service() {}
    // How soon the line needs Service again though its descriptor stays
    // quiet (a retry, status lines that give no event), in milliseconds;
    // -1: only when the descriptor is ready.
    virtual int ServiceWithinMs() const { return -1; }
    // The program has ended: sends what is still queued, waiting a second
    // at most.
    virtual void Drain() {}
    // The descriptor reported a hang-up or an error.
    virtual void Broken() {}
    // Characters moved either way so far: the line's traffic.
    virtual uint64_t Traffic() const { return 0; }
    // What is wrong with the line now, for the screen and for one line on
    // standard error at the end; empty when nothing is.
    virtual std::string Problem() const { return {}; }
    // The line is gone (the peer closed it, the device went away) and not
    // back yet; it is tried again every second.
    virtual bool Gone() const { return false; }
    // The line is gone and is not tried again (a sound line whose output
    // can no longer be written).
    virtual bool LostForGood() const { return false; }
    // What the top row says about the line; empty when it says nothing.
    virtual std::string Notice() const {
        return Gone() ? "LINE LOST, TRYING AGAIN: " + Problem() : std::string();
    }
    // What the line is doing that the PC's screen does not say (a sound
    // line still looking for the far end's mode); empty when nothing is.
    virtual std::string Status() const { return {}; }
    // Whether the call on the line can carry a typed character: a textphone
    // mode has no sign for some (Baudot has no "@").
    virtual bool Carries(uint8_t) const { return true; }
};

// Builds the line that options ask for and attaches it to COM1; nullptr with
// a one-line reason when it cannot. The tap, when given, sees every byte on
// the line and must outlive it.
std::unique_ptr<LineEndpoint> OpenLine(const HostOptions& options, sim::SimPc& pc,
                                       ConversationTap* tap, std::string& error);

}  // namespace host
