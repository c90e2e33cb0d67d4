#pragma once
// What a step running on a disk's behalf knows of that disk: whether its job still asks it, and
// which disk's door it runs in. Read by the steps themselves (a step of several calls stops before
// its next one once its disk is given up) and by the layers above, which ask no other disk from
// within one disk's step.
#include <QString>

#include <functional>

namespace tarvo {

namespace DoorStep {

// Inside a call of a door: whether its job still asks this disk (it did not give it up). A step of
// several calls asks it before each next call and stops when not. On a thread that asks a disk
// outside any door (a copy's writer), what that thread said with StillAskedWhile.
bool stillAsked();
// Inside a call of a door whose job has given that disk up (and only there): the step was left
// behind at its bound, and nothing of it may follow its held call. FileCalls opens nothing more
// for it.
bool leftBehind();
// Inside a call of a door: that door's key; empty elsewhere. A step of one disk asks no other disk
// (it would hold this disk's door, and be this disk's silence, for as long as the other does not
// answer).
QString askingKey();

// For as long as the value lives, stillAsked on this thread (outside a door's call) is what `asked`
// says: a writer's steps stop as the doors' do once its disk is given up.
class StillAskedWhile {
public:
    explicit StillAskedWhile(std::function<bool()> asked);
    ~StillAskedWhile();
    StillAskedWhile(const StillAskedWhile&) = delete;
    StillAskedWhile& operator=(const StillAskedWhile&) = delete;

private:
    std::function<bool()> asked_;
    const std::function<bool()>* before_;
};

} // namespace DoorStep

} // namespace tarvo
