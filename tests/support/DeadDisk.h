#pragma once
// A disk that stops answering (the FUSE gate in its stat mode), and a watchdog that lets it
// answer again after a long while. A call that waits on the disk on the test's own thread then
// comes back at last instead of holding the test for good, and the test tells from the watchdog
// whether anything waited on the disk: it fired only if the disk had to answer first.
#include "support/GateCard.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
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

// A FUSE disk made in `folder` that holds the flush of a file this process keeps open on it
// ("disk/open.mov"), watched by the watchdog so that a test that hangs on it fails instead.
class FlushHeldDisk {
public:
    explicit FlushHeldDisk(const QString& folder)
        : gate_(prepared(folder) + "/files", folder + "/disk", folder + "/hold", tarvotest::GateCard::Stall::flush,
                QStringLiteral("open"), 0, false)
    {
        if (!gate_.waitMounted(60000)) {
            problem_ = "the disk was not mounted: " + gate_.log();
            return;
        }
        held_.emplace(gate_, folder + "/disk/open.mov");
        if (!held_->opened()) {
            problem_ = "no file could be kept open on the disk: " + gate_.log();
            return;
        }
        if (!gate_.waitStalled(60000)) {
            problem_ = QStringLiteral("the disk never held a flush");
            return;
        }
        watchdog_.emplace(gate_, watchdogMs);
    }

    // Empty once the disk holds the flush; else what went wrong.
    QString problem() const { return problem_; }
    // The disk let that flush go (it should not while the test runs).
    bool flushLetGo() const { return held_ && held_->closed(); }
    // The watchdog had to let the disk go: something waited on it.
    bool watchdogFired() { return watchdog_ && watchdog_->fired(); }

private:
    static QString prepared(const QString& folder)
    {
        QDir().mkpath(folder + "/files");
        return folder;
    }

    // Let go in the reverse order: the watchdog, then the held close (which releases the gate).
    tarvotest::GateCard gate_;
    std::optional<HeldFlush> held_;
    std::optional<Watchdog> watchdog_;
    QString problem_;
};

} // namespace deaddisk
