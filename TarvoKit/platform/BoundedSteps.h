#pragma once
// Steps on disks that may stop answering, each on a thread of its own, waited for within one
// bound. A disk that answers a look (stat, statfs) may still hang in its first mkdir or write:
// its cached attributes answer while its daemon or its bridge takes the request and never comes
// back. A thread inside such a call can be neither cancelled nor killed, so the caller must not be
// the one making it: it waits for the step only as long as the bound, and a step that has not come
// back by then is left to its thread, which ends whenever the call does. Nothing here knows what
// the steps do; the caller gives up the disk of a step left behind. A step named with its disk
// holds that disk (Unanswering::heldCall) from the moment it is left behind until it comes back,
// and no step is started on a disk held so: one that never answers keeps one thread, not one more
// per job.
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <vector>

namespace tarvo::BoundedSteps {

struct Outcome {
    // The step came back within the bound (done, or with the exception below).
    bool answered = false;
    std::exception_ptr error;
    // Not started: a call of this process on its disk still waits there.
    bool held = false;
};

// Runs every step at once, each on a thread of its own, and waits for them all within one bound
// of `within` seconds from the start (N disks that do not answer cost one bound, not N). A step
// that has not come back then is left running: it must own everything it touches (captured by
// value or shared), since the caller's frame may be long gone when it comes back. An empty step
// is answered at once. `disks`: the disk each step works on, by a folder's path (none, or empty:
// not named); a step whose disk is held is not started, and is not answered.
std::vector<Outcome> run(const std::vector<std::function<void()>>& steps, double within,
                         const QStringList& disks = {});

} // namespace tarvo::BoundedSteps
