/*
 * Holds workers at a pause and measures how long work stood still: paused, with at least one
 * worker waiting and none busy. A worker from work() counts as busy, waits through waitWhilePaused
 * and is taken out by leave. These counts share lock_, and changes to them are followed by recount
 * under it. After end the gate cannot be paused again.
 */
#include "platform/PauseGate.h"

namespace tarvo {

namespace {
double systemNow()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}
} // namespace

// work() uses shared_from_this, so the gate must already be owned by a shared_ptr, as it is here.
std::shared_ptr<PauseGate> PauseGate::make(Clock clock)
{
    return std::make_shared<PauseGate>(std::move(clock));
}

PauseGate::PauseGate(Clock clock) : clock_(clock ? std::move(clock) : Clock(systemNow)) {}

bool PauseGate::standing() const
{
    return paused_ && holding_ >= 1 && busy_ == 0;
}

// Call with lock_ held after changing what standing() reads. Repeated calls in one state change
// nothing: a span opened at 10.0 and closed at 12.5 adds 2.5 once.
void PauseGate::recount()
{
    if (standing()) {
        if (!standingSince_) standingSince_ = clock_();
    } else if (standingSince_) {
        total_ += clock_() - *standingSince_;
        standingSince_.reset();
    }
}

std::shared_ptr<PauseGate::Worker> PauseGate::work()
{
    auto worker = std::make_shared<Worker>(shared_from_this());
    std::lock_guard<std::mutex> g(lock_);
    busy_ += 1;
    recount();
    return worker;
}

void PauseGate::leave(const std::shared_ptr<Worker>& worker)
{
    if (!worker) return;
    std::lock_guard<std::mutex> g(lock_);
    // A second leave must not lower busy_ again.
    if (worker->gone_) return;
    if (worker->busy_) busy_ -= 1;
    worker->busy_ = false;
    worker->gone_ = true;
    recount();
}

void PauseGate::setBusy(const std::shared_ptr<Worker>& worker, bool busy)
{
    std::lock_guard<std::mutex> g(lock_);
    if (worker && !worker->gone_ && worker->busy_ != busy) {
        worker->busy_ = busy;
        busy_ += busy ? 1 : -1;
    }
    recount();
}

void PauseGate::pause()
{
    std::lock_guard<std::mutex> g(lock_);
    if (frozen_ || paused_) return;
    requestCount_ += 1;
    paused_ = true;
    recount();
}

void PauseGate::resume()
{
    {
        std::lock_guard<std::mutex> g(lock_);
        if (!paused_) return;
        paused_ = false;
        recount();
    }
    cond_.notify_all();
}

void PauseGate::end()
{
    std::vector<std::function<void()>> then;
    {
        std::lock_guard<std::mutex> g(lock_);
        paused_ = false;
        frozen_ = true;
        recount();
        then.swap(atEnd_);
    }
    cond_.notify_all();
    // The callbacks run after the lock is released, since one that calls back into the gate would
    // deadlock on lock_.
    for (const auto& f : then) f();
}

void PauseGate::whenEnded(std::function<void()> then)
{
    {
        std::lock_guard<std::mutex> g(lock_);
        // Checked under the lock that end() takes, so a callback is either queued before the swap
        // or run below by the caller, never lost.
        if (!frozen_) {
            atEnd_.push_back(std::move(then));
            return;
        }
    }
    then();
}

bool PauseGate::hasEnded() const
{
    std::lock_guard<std::mutex> g(lock_);
    return frozen_;
}

bool PauseGate::isPaused() const
{
    std::lock_guard<std::mutex> g(lock_);
    return paused_;
}

bool PauseGate::isHeld() const
{
    std::lock_guard<std::mutex> g(lock_);
    return standing();
}

double PauseGate::pausedTotal() const
{
    std::lock_guard<std::mutex> g(lock_);
    return total_ + (standingSince_ ? clock_() - *standingSince_ : 0.0);
}

int64_t PauseGate::requests() const
{
    std::lock_guard<std::mutex> g(lock_);
    return requestCount_;
}

int64_t PauseGate::holds() const
{
    std::lock_guard<std::mutex> g(lock_);
    return holdCount_;
}

int64_t PauseGate::holding() const
{
    std::lock_guard<std::mutex> g(lock_);
    return holding_;
}

int64_t PauseGate::busyCount() const
{
    std::lock_guard<std::mutex> g(lock_);
    return busy_;
}

bool PauseGate::wait(const std::shared_ptr<Worker>& worker, const std::function<bool()>& isCancelled)
{
    auto cancelled = [&] { return isCancelled && isCancelled(); };
    if (cancelled()) return false;
    std::unique_lock<std::mutex> g(lock_);
    if (!paused_) return true;
    holding_ += 1;
    holdCount_ += 1;
    const bool rememberedBusy = worker ? worker->busy_ : false;
    // A waiting worker stops counting as busy, or standing() could not become true while it waits.
    if (worker && worker->busy_ && !worker->gone_) {
        worker->busy_ = false;
        busy_ -= 1;
    }
    recount();

    auto restore = [&] {
        holding_ -= 1;
        // A worker that left during the wait stays uncounted.
        if (worker && !worker->gone_ && worker->busy_ != rememberedBusy) {
            worker->busy_ = rememberedBusy;
            busy_ += rememberedBusy ? 1 : -1;
        }
        recount();
    };

    while (paused_) {
        // isCancelled runs unlocked so that it may use the gate; paused_ can change meanwhile and
        // is read again below.
        g.unlock();
        const bool stop = cancelled();
        g.lock();
        if (stop) {
            restore();
            return false;
        }
        if (!paused_) break;
        // Nothing here notifies cond_ on a cancel, so the timeout has isCancelled asked again
        // about every 100 ms.
        cond_.wait_for(g, std::chrono::milliseconds(100));
    }
    restore();
    return true;
}

void PauseGate::Worker::leave()
{
    // The aliasing constructor gives a pointer that owns nothing, so it neither keeps the worker
    // alive nor deletes it.
    std::shared_ptr<Worker> self(std::shared_ptr<Worker>{}, this);
    owner_->leave(self);
}

bool PauseGate::Worker::isHolding() const
{
    std::lock_guard<std::mutex> g(waitingFlag_);
    return waitingNow_;
}

void PauseGate::Worker::setWaiting(bool waiting)
{
    std::lock_guard<std::mutex> g(waitingFlag_);
    waitingNow_ = waiting;
}

bool PauseGate::Worker::waitWhilePaused(const std::function<bool()>& isCancelled)
{
    setWaiting(true);
    std::shared_ptr<Worker> self(std::shared_ptr<Worker>{}, this);
    const bool ok = owner_->wait(self, isCancelled);
    setWaiting(false);
    return ok;
}

bool PauseGate::Worker::isBusy() const
{
    std::lock_guard<std::mutex> g(owner_->lock_);
    return busy_;
}

bool PauseGate::Worker::isGone() const
{
    std::lock_guard<std::mutex> g(owner_->lock_);
    return gone_;
}

} // namespace tarvo
