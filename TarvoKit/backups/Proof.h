#pragma once

#include <cstdint>

namespace tarvo::AppendPlanner {

// How far the check before an append or a finish has come: first the card's files compared with
// the backup by name, size, date and samples, then (finishing) the files taken from the
// interrupted run's records read again in full (wholeFiles, with their bytes). The job's status
// carries the same figures, so the card can show the step.
struct Proof {
    // false: comparing the card's files with the backup; true: reading files again in full.
    bool wholeFiles = false;
    int64_t filesDone = 0;
    int64_t files = 0;
    int64_t bytesDone = 0;
    int64_t bytes = 0;
    bool operator==(const Proof&) const = default;
};

} // namespace tarvo::AppendPlanner
