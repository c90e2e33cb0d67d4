#include "job/RateWindow.h"

#include <algorithm>

namespace tarvo {

void RateWindow::add(double t, int64_t count)
{
    if (!moves_.empty() && count < moves_.back().count) moves_.clear();
    bool moved = false;
    if (moves_.empty()) {
        moves_.push_back(Reading{t, count});
        now_ = t;
    } else if (count > moves_.back().count) {
        const bool halfway = moves_.size() >= 2 && !lastMoved_;
        moves_.push_back(Reading{halfway ? std::max(moves_.back().t, (lastReading_ + t) / 2) : t, count});
        moved = true;
    }
    lastMoved_ = moved;
    lastReading_ = t;
    now_ = std::max(now_, t);
    while (moves_.size() >= 2 && moves_[1].t <= now_ - window_) moves_.pop_front();
}

double RateWindow::rate() const
{
    if (moves_.size() < 2) return 0;
    const Reading& first = moves_.front();
    const Reading& last = moves_.back();
    // The usual time between two moves; a counter still for twice that long has slowed down, and
    // the time since counts from then on.
    const double gap = (last.t - first.t) / double(moves_.size() - 1);
    const double end = std::max(last.t, now_ - 2 * gap);
    const double span = end - first.t;
    if (!(span > 0)) return 0;
    return double(last.count - first.count) / span;
}

} // namespace tarvo
