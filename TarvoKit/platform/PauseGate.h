#pragma once
// Pause and resume of one job, shared by its copy and its verification, with the accounting of how
// long the job really stood still: only time while a pause is in force, at least one worker waits
// at the gate and no registered worker is still busy counts as paused.

#include <QDateTime>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tarvo {

class PauseGate : public std::enable_shared_from_this<PauseGate> {
public:
    // One worker's handle on a gate. Dropping it does not leave the gate: only leave() does.
    class Worker {
    public:
        explicit Worker(std::shared_ptr<PauseGate> owner) : owner_(std::move(owner)) {}

        const std::shared_ptr<PauseGate>& owner() const { return owner_; }
        void leave();
        // Marks the worker idle while the body runs, busy again afterwards (also on a throw).
        template <typename Body>
        auto whileIdle(Body&& body) -> decltype(body());
        bool isHolding() const;
        void setWaiting(bool waiting);
        bool waitWhilePaused(const std::function<bool()>& isCancelled);

        // Read under the gate's lock (for tests).
        bool isBusy() const;
        bool isGone() const;

    private:
        friend class PauseGate;
        std::shared_ptr<PauseGate> owner_;
        bool busy_ = true;  // guarded by the gate's lock
        bool gone_ = false; // guarded by the gate's lock
        mutable std::mutex waitingFlag_;
        bool waitingNow_ = false;
    };

    using Clock = std::function<double()>; // seconds since 1970

    // A new gate; the clock defaults to the system time. Gates are always shared (workers keep
    // their gate alive): make them with make().
    static std::shared_ptr<PauseGate> make(Clock clock = {});
    explicit PauseGate(Clock clock = {});

    std::shared_ptr<Worker> work();
    void leave(const std::shared_ptr<Worker>& worker);
    void setBusy(const std::shared_ptr<Worker>& worker, bool busy);

    void pause();
    void resume();
    void end();
    // Runs `then` once the gate ends (at once when it has ended), on the thread that ends it and
    // outside the gate's lock: what a job keeps only while it runs is let go there.
    void whenEnded(std::function<void()> then);

    bool isPaused() const;
    bool isHeld() const;
    // end() was called: the job that owns the gate is over.
    bool hasEnded() const;
    double pausedTotal() const;
    int64_t requests() const;
    int64_t holds() const;
    int64_t holding() const;
    int64_t busyCount() const;

    // Blocks while the gate is paused: true when the caller may go on, false when the cancel test
    // said stop. The cancel test is asked with the gate's lock let go.
    bool wait(const std::shared_ptr<Worker>& worker, const std::function<bool()>& isCancelled);
    bool waitWhilePaused(const std::function<bool()>& isCancelled) { return wait(nullptr, isCancelled); }

private:
    void recount();        // with the lock held
    bool standing() const; // with the lock held

    Clock clock_;
    mutable std::mutex lock_;
    std::condition_variable cond_;
    bool paused_ = false;
    bool frozen_ = false;
    int64_t holding_ = 0;
    int64_t busy_ = 0;
    std::optional<double> standingSince_;
    double total_ = 0;
    int64_t holdCount_ = 0;
    int64_t requestCount_ = 0;
    std::vector<std::function<void()>> atEnd_;
};

template <typename Body>
auto PauseGate::Worker::whileIdle(Body&& body) -> decltype(body())
{
    std::shared_ptr<Worker> self(std::shared_ptr<Worker>{}, this); // non-owning alias
    owner_->setBusy(self, false);
    struct Restore {
        PauseGate* gate;
        std::shared_ptr<Worker> self;
        ~Restore() { gate->setBusy(self, true); }
    } restore{owner_.get(), self};
    return body();
}

} // namespace tarvo
