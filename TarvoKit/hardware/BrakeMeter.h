#pragma once
// Names the element that holds a running copy back. It keeps a sliding window of the copy's
// running byte counters (read from the card, written to each destination) and blames a
// destination only when data piles up in the buffers in front of it, or when the reading side
// took nothing in the window while a destination still had data in front of it; otherwise the
// reading side is the limit. Used by one owner on one thread; no lock.

#include "hardware/ChainView.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tarvo {

class BrakeMeter {
public:
    BrakeMeter(int64_t chunkBytes, int bufferCount, std::vector<std::optional<double>> linkMBps, double windowSeconds);

    // Adds running totals at a time in seconds; none while the window is too short to judge. A
    // destination marked in givenUp (the copy gave it up and goes on to the others) is never
    // named: its counter stands still because it no longer takes data, not because it is slow.
    std::optional<Brake> add(double seconds, int64_t readBytes, const std::vector<int64_t>& writtenBytes,
                             const std::vector<bool>& givenUp = {});
    void reset() { samples_.clear(); }

    double threshold() const { return threshold_; }
    double windowSeconds() const { return windowSeconds_; }
    size_t sampleCount() const { return samples_.size(); }

private:
    struct Sample {
        double time = 0;
        int64_t read = 0;
        std::vector<int64_t> written;
    };

    double threshold_;
    double windowSeconds_;
    std::vector<std::optional<double>> linkMBps_;
    std::vector<Sample> samples_;
};

} // namespace tarvo
