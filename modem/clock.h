// The time the phone exchange and its parties run on. The simulated PC gives
// virtual time (SimPcClock in sim_modem.h); EventClock is a queue of timed
// actions whose time a test moves by hand or a server sets from the real
// clock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>

namespace modem {

class Clock {
   public:
    virtual ~Clock() = default;
    virtual uint64_t NowMicros() const = 0;
    // Runs action once when the time reaches atMicros (at once, at the next
    // opportunity, when atMicros has passed).
    virtual void Schedule(uint64_t atMicros, std::function<void()> action) = 0;
};

class EventClock : public Clock {
   public:
    explicit EventClock(uint64_t startMicros = 0) : now_(startMicros) {}

    uint64_t NowMicros() const override { return now_; }
    void Schedule(uint64_t atMicros, std::function<void()> action) override {
        queue_.emplace(std::make_pair(atMicros < now_ ? now_ : atMicros, serial_++),
                       std::move(action));
    }

    // Runs every action due up to t in time order, the clock reading each
    // action's own time while it runs, and ends at t. Actions scheduled on
    // the way run too when they fall due by t.
    void RunUntil(uint64_t t) {
        while (!queue_.empty() && queue_.begin()->first.first <= t) {
            auto node = queue_.extract(queue_.begin());
            if (node.key().first > now_) now_ = node.key().first;
            node.mapped()();
        }
        if (t > now_) now_ = t;
    }
    void Advance(uint64_t micros) { RunUntil(now_ + micros); }
    std::optional<uint64_t> NextEvent() const {
        if (queue_.empty()) return std::nullopt;
        return queue_.begin()->first.first;
    }
    size_t Pending() const { return queue_.size(); }

   private:
    uint64_t now_;
    uint64_t serial_ = 0;  // keeps actions due at the same time in their order
    std::map<std::pair<uint64_t, uint64_t>, std::function<void()>> queue_;
};

}  // namespace modem
