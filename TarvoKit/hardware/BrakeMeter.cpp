/*
 * Turns running byte totals into a verdict on which element slows the copy. Each call to add
 * appends a sample and trims the window, then works out for each destination how many bytes were
 * read but not yet written there. The destination with the highest average backlog is blamed; when
 * none stands out, the verdict falls to element 0, the reading side.
 */
#include "hardware/BrakeMeter.h"

#include <algorithm>

namespace tarvo {

// Half of all buffered bytes counts as a backlog, capped at two chunks: with 4 MB chunks, 3
// buffers give 6 MB, and 4 or more give 8 MB.
BrakeMeter::BrakeMeter(int64_t chunkBytes, int bufferCount, std::vector<std::optional<double>> linkMBps,
                       double windowSeconds)
    : threshold_(std::min(double(std::max(bufferCount, 1)) * double(chunkBytes) * 0.5, 2.0 * double(chunkBytes))),
      windowSeconds_(windowSeconds),
      linkMBps_(std::move(linkMBps))
{
}

std::optional<Brake> BrakeMeter::add(double seconds, int64_t readBytes, const std::vector<int64_t>& writtenBytes,
                                     const std::vector<bool>& givenUp)
{
    const size_t destinations = writtenBytes.size();
    // Samples with another destination count or a later time cannot be compared, so the window
    // starts anew. This also keeps written[j] in range for every sample below.
    if (!samples_.empty() &&
        (samples_.front().written.size() != destinations || samples_.back().time > seconds))
        samples_.clear();
    samples_.push_back(Sample{seconds, readBytes, writtenBytes});
    while (samples_.size() >= 3 && seconds - samples_.front().time > windowSeconds_) samples_.erase(samples_.begin());

    const size_t n = samples_.size();
    const double span = seconds - samples_.front().time;
    if (n == 1 || !(span > 0) || !(span >= windowSeconds_ * 0.5)) return std::nullopt;

    const Sample& first = samples_.front();
    const Sample& last = samples_.back();
    std::optional<size_t> winner;
    double winnerMean = 0;
    for (size_t j = 0; j < destinations; ++j) {
        if (j < givenUp.size() && givenUp[j]) continue;
        double sum = 0;
        for (const Sample& s : samples_) sum += double(s.read - s.written[j]);
        const double mean = sum / double(n);
        const double growth = double(last.read - last.written[j]) - double(first.read - first.written[j]);
        // Growth counts as well as the average, so a queue that is still filling up is noticed
        // early.
        if (mean < threshold_ && growth < threshold_) continue;
        if (!winner || mean > winnerMean) {
            winner = j;
            winnerMean = mean;
        }
    }
    // A card read to its end (or a reader that took nothing in the whole window) holds nothing
    // back: whatever still lies in front of a disk is what the copy waits for, however little it
    // is (a small card fits in the buffers at once, below any backlog threshold).
    if (!winner && last.read == first.read) {
        int64_t most = 0;
        for (size_t j = 0; j < destinations; ++j) {
            if (j < givenUp.size() && givenUp[j]) continue;
            const int64_t left = last.read - last.written[j];
            if (left > most) {
                winner = j;
                most = left;
            }
        }
    }
    Brake brake;
    int64_t bytes = 0;
    if (winner) {
        brake.element = int(*winner) + 1;
        bytes = last.written[*winner] - first.written[*winner];
    } else {
        brake.element = 0;
        bytes = last.read - first.read;
    }
    // Example: 300,000,000 bytes over 2 seconds give 150 MB/s, and a ceiling of 400 makes the
    // utilization 0.375.
    brake.mbps = double(std::max<int64_t>(bytes, 0)) / span / 1'000'000.0;
    if (size_t(brake.element) < linkMBps_.size()) {
        const auto ceiling = linkMBps_[size_t(brake.element)];
        if (ceiling && *ceiling > 0) brake.utilization = brake.mbps / *ceiling;
    }
    return brake;
}

} // namespace tarvo
