#pragma once
// A disk that stops answering (the FUSE gate in its stat mode), and a watchdog that lets it
// answer again after a long while. A call that waits on the disk on the test's own thread then
// comes back at last instead of holding the test for good, and the test tells from the watchdog
// whether anything waited on the disk: it fired only if the disk had to answer first.
#include "support/GateCard.h"

#include <QFile>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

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

// A file of ours kept open on a disk that holds the flush of its descriptors (the FUSE gate in its
// flush mode, gated on the file's name), and a second thread closing a copy of it: a writer of
// ours whose close waits on the disk. Every other close of the file, in this process or in a child
// that has a copy, waits too until the gate is released. The gate is released before anything
// here is closed.
class HeldFlush {
public:
    // Opens (makes) the file with O_CLOEXEC, as every file of ours is, then closes the gate.
    HeldFlush(tarvotest::GateCard& gate, const QString& path)
        : gate_(gate), fd_(::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644))
    {
        if (fd_ < 0 || ::write(fd_, "x", 1) != 1) return;
        gate_.hold();
        closer_ = std::thread([this] {
            ::close(::dup(fd_));
            closed_ = true;
        });
    }
    ~HeldFlush()
    {
        gate_.release();
        if (closer_.joinable()) closer_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    HeldFlush(const HeldFlush&) = delete;
    HeldFlush& operator=(const HeldFlush&) = delete;

    // The file is open and a close of it is under way.
    bool opened() const { return closer_.joinable(); }
    // That close came back: the disk let its flush go.
    bool closed() const { return closed_.load(); }

private:
    tarvotest::GateCard& gate_;
    int fd_;
    std::thread closer_;
    std::atomic<bool> closed_ {false};
};

// Long enough for every bounded question of the model (a few seconds each) on a busy machine.
constexpr int watchdogMs = 90000;

} // namespace deaddisk
