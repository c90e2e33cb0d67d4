#pragma once
// A disk that stops answering (the FUSE gate in its stat mode), and a watchdog that lets it
// answer again after a long while. A call that waits on the disk on the test's own thread then
// comes back at last instead of holding the test for good, and the test tells from the watchdog
// whether anything waited on the disk: it fired only if the disk had to answer first.
#include "support/GateCard.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace deaddisk {

class Watchdog {
public:
    // Releases the gate after `ms` unless stopped before (a safety net only: nothing waits on it
    // when the disk is never asked on the calling thread).
    Watchdog(tarvotest::GateCard& gate, int ms)
        : thread_([this, &gate, ms] {
              std::unique_lock lock(mutex_);
              if (stop_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopped_; })) return;
              fired_ = true;
              lock.unlock();
              gate.release();
          })
    {
    }
    ~Watchdog() { stop(); }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    void stop()
    {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        stop_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    // The disk was made to answer: something waited on it.
    bool fired()
    {
        std::lock_guard lock(mutex_);
        return fired_;
    }

private:
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopped_ = false;
    bool fired_ = false;
    std::thread thread_;
};

// Long enough for every bounded question of the model (a few seconds each) on a busy machine.
constexpr int watchdogMs = 90000;

} // namespace deaddisk
