#pragma once
// Steps on disks that may stop answering, each on a thread of its own, waited for within one
// bound. A disk that answers a look (stat, statfs) may still hang in its first mkdir or write:
// its cached attributes answer while its daemon or its bridge takes the request and never comes
// back. A thread inside such a call can be neither cancelled nor killed, so the caller must not be
// the one making it: it waits for the step only as long as the bound, and a step that has not come
// back by then is left to its thread, which ends whenever the call does. Nothing here knows what
// the steps do; the caller gives up the disk of a step left behind and never asks it again.
#include <exception>
#include <functional>
#include <vector>

namespace tarvo::BoundedSteps {

struct Outcome {
    // The step came back within the bound (done, or with the exception below).
    bool answered = false;
    std::exception_ptr error;
};

// Runs every step at once, each on a thread of its own, and waits for them all within one bound
// of `within` seconds from the start (N disks that do not answer cost one bound, not N). A step
// that has not come back then is left running: it must own everything it touches (captured by
// value or shared), since the caller's frame may be long gone when it comes back. An empty step
// is answered at once.
std::vector<Outcome> run(const std::vector<std::function<void()>>& steps, double within);

} // namespace tarvo::BoundedSteps
