#pragma once
// The rate of a counter (bytes read, written or read back, files compared) over the last seconds,
// from its readings and the times they were taken. A card reader or a disk hands its bytes over
// in whole blocks, often fewer than the window polls: most readings see nothing new and the next
// one a whole block. The rate is therefore taken between the moves of the counter (the first
// reading stands for the start): what was moved between the first and the last of them over the
// time between them. A move seen after a reading that saw none is placed halfway between the two
// readings, where the block arrived on average (not for the first move, whose block may have
// begun before the first reading; nor while the counter moves at every reading). A
// counter that stays still for longer than twice the usual time between two moves lowers the rate
// from then on, down to nothing once no move is left in the window.

#include <cstdint>
#include <deque>

namespace tarvo {

class RateWindow {
public:
    explicit RateWindow(double seconds = defaultSeconds) : window_(seconds) {}

    static constexpr double defaultSeconds = 10.0;

    // Forgets every reading: the next one is the start of a new count.
    void reset() { moves_.clear(); }
    // The counter read `count` at `t` seconds (any fixed origin; t never goes back). A counter
    // that went back starts a new count.
    void add(double t, int64_t count);
    // Per second; 0 until the counter has moved since the first reading.
    double rate() const;

private:
    struct Reading {
        double t = 0;
        int64_t count = 0;
    };
    double window_;
    double now_ = 0;
    double lastReading_ = 0;
    bool lastMoved_ = false;
    // The first reading of the count, then each reading at which the counter had moved; only the
    // newest one at or before the window's start is kept of the older ones.
    std::deque<Reading> moves_;
};

} // namespace tarvo
