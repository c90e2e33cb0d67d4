#pragma once
// Notices volumes being mounted, unmounted or moved as it happens: the kernel marks the mount
// table (/proc/self/mountinfo) with POLLPRI on every change. It notices too a volume that stays
// mounted while its facts change (a card renamed in place): udev probes a block device again when
// a program that wrote to it closes it, and rewrites the device's record in its database, where the
// volume's label is read from. A small thread waits on both and, once the changes have settled for
// a moment, tells its owner once per burst of changes.

#include <QString>

#include <atomic>
#include <functional>
#include <thread>

namespace tarvo {

class MountWatcher {
public:
    // Starts watching at once. `changed` runs on the watcher's own thread ("tarvo.mounts"), once
    // per burst of changes that were `debounceMs` apart at most; it must not destroy the watcher.
    // `udevData` is udev's database folder; empty, or a folder that is not there (no udev daemon),
    // watches the mount table alone.
    MountWatcher(std::function<void()> changed, const QString& mountinfo = QStringLiteral("/proc/self/mountinfo"),
                 int debounceMs = 200, const QString& udevData = QString());
    // Stops the thread and waits for it; a notification under way finishes first.
    ~MountWatcher();
    MountWatcher(const MountWatcher&) = delete;
    MountWatcher& operator=(const MountWatcher&) = delete;

    // Whether the mount table could be opened for watching.
    bool isWatching() const { return watching_; }
    // Whether the records of block devices in udev's database are watched too.
    bool isWatchingUdev() const { return udevFd_ >= 0; }

private:
    void run();

    std::function<void()> changed_;
    int debounceMs_;
    int tableFd_ = -1;
    int udevFd_ = -1;   // an inotify descriptor on udev's database folder
    int stopFd_ = -1;   // an eventfd that wakes the thread to end
    bool watching_ = false;
    std::thread thread_;
};

} // namespace tarvo
