#pragma once
// How a call asked of a disk's door came out.
#include <exception>

namespace tarvo {

enum class DoorAnswer {
    answered, // back within its bound (done, or with its exception)
    silent,   // not answered within its caller's bound (still out, or its turn never came)
    held,     // not asked (a look made only when free): the door was busy or held
    dropped,  // not asked: the job had given this disk up
};

struct DoorOutcome {
    DoorAnswer answer = DoorAnswer::answered;
    std::exception_ptr error;
    bool answered() const { return answer == DoorAnswer::answered; }
};

} // namespace tarvo
