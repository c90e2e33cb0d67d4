#pragma once

#include <cstdint>

namespace tarvo::AppendPlanner {

// How far the check before an append or a finish has come: first the card's files compared with
// the backup by name, size, date and samples, then (finishing) the card's files taken from the
// interrupted run's records read again in full (wholeFiles, with their bytes), with the copies no
// record stands for. The job's status
// carries the same figures, so the card can show the step.
struct Proof {
    // false: comparing the card's files with the backup; true: reading files again in full.
    bool wholeFiles = false;
    int64_t filesDone = 0;
    int64_t files = 0;
    int64_t bytesDone = 0;
    int64_t bytes = 0;
    // Reading files again: the copies on the disks that no record of the interrupted run stands
    // for are read in full too, and their bytes are counted with the card's.
    bool copies = false;
    bool operator==(const Proof&) const = default;
};

} // namespace tarvo::AppendPlanner
