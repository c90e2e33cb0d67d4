#pragma once
// Long reads of several destination disks at once, watched for progress instead of bounded whole.
// A read of a disk's copies may rightly take hours, so no bound on the whole call fits it; but a
// read that does not move for the stall time waits on a disk that no longer answers. That disk is
// given up: its job's ticket gives it up (nothing more of the job asks it), its door is held until
// the read comes back from the call it waits in (nothing of the program asks the disk meanwhile),
// and the other disks' reads go on. Each read runs on a thread of its own, left to its call when
// given up: what it touches must be its own (captured by value, results behind a shared pointer),
// for it may come back long after the watch ended.
#include "platform/DiskDoor.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace tarvo::StallWatch {

struct State;

// What a read is handed: it tells the watch each time it moved on, and asks whether its disk is
// still read. On the read's thread DoorStep::stillAsked answers the same, so that a step of
// several calls stops before its next one once its disk is given up.
class Read {
public:
    Read(std::shared_ptr<State> state, size_t disk) : state_(std::move(state)), disk_(disk) {}
    void moved() const;
    bool givenUp() const;

private:
    std::shared_ptr<State> state_;
    size_t disk_;
};

// How a step watches its long reads: the stall time, and the ticket of the job it reads for (a
// step without a job: a ticket of its own).
struct Watch {
    double stallSeconds = 60;
    DiskTicket ticket;
};

enum class Outcome {
    read,     // the read came back (whatever it found)
    stalled,  // it did not move within the stall time: its disk is given up
    notAsked, // its job had given the disk up already
    none,     // no read on this disk
};

// Runs reads[d] on the disk of paths[d] (an empty read: none on that disk), all at once, each on
// a detached thread, and waits until each came back or its disk was given up; `onWait`, when
// given, is called on the waiting thread at least every fifth of a second (the progress shown).
// Per disk, what became of its read.
std::vector<Outcome> run(const QStringList& paths, const std::vector<std::function<void(const Read&)>>& reads,
                         double stallSeconds, const DiskTicket& ticket, const std::function<void()>& onWait = {});

} // namespace tarvo::StallWatch
