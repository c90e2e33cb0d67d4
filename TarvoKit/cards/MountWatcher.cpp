#include "cards/MountWatcher.h"

#include "platform/SerialQueue.h"
#include "platform/SystemLog.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace tarvo {

namespace {

// Reading the table to its end re-arms the notification.
void drainTable(int fd)
{
    char buffer[8192];
    ::lseek(fd, 0, SEEK_SET);
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
}

// Reads the pending events of udev's database folder; true when one of them is the record of a
// block device ("b<major>:<minor>") written anew. udev writes a record to a temporary file and
// renames it into place; a record written in place is closed after writing.
bool blockRecordWritten(int fd)
{
    alignas(inotify_event) char buffer[8192];
    bool written = false;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return written;
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            if (e->len > 0 && e->name[0] == 'b' && (e->mask & (IN_CLOSE_WRITE | IN_MOVED_TO))) written = true;
            at += ssize_t(sizeof(inotify_event)) + e->len;
        }
    }
}

} // namespace

MountWatcher::MountWatcher(std::function<void()> changed, const QString& mountinfo, int debounceMs,
                           const QString& udevData)
    : changed_(std::move(changed)), debounceMs_(debounceMs)
{
    tableFd_ = ::open(QFile::encodeName(mountinfo).constData(), O_RDONLY | O_CLOEXEC);
    stopFd_ = ::eventfd(0, EFD_CLOEXEC);
    if (tableFd_ < 0 || stopFd_ < 0) {
        systemLog(QStringLiteral("volumes: cannot watch %1 for mounts (errno %2)").arg(mountinfo).arg(errno));
        return;
    }
    drainTable(tableFd_);
    if (!udevData.isEmpty()) {
        udevFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (udevFd_ >= 0 &&
            ::inotify_add_watch(udevFd_, QFile::encodeName(udevData).constData(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
            ::close(udevFd_);
            udevFd_ = -1;
        }
    }
    watching_ = true;
    thread_ = std::thread([this] { run(); });
}

MountWatcher::~MountWatcher()
{
    if (thread_.joinable()) {
        const uint64_t one = 1;
        (void)!::write(stopFd_, &one, sizeof one);
        thread_.join();
    }
    if (tableFd_ >= 0) ::close(tableFd_);
    if (udevFd_ >= 0) ::close(udevFd_);
    if (stopFd_ >= 0) ::close(stopFd_);
}

void MountWatcher::run()
{
    pthread_setname_np(pthread_self(), SerialQueue::threadName(QStringLiteral("tarvo.mounts")).constData());
    bool pending = false;
    for (;;) {
        // Without a udev watch its entry is ignored by poll (a negative descriptor).
        pollfd fds[3] = {{tableFd_, POLLPRI, 0}, {stopFd_, POLLIN, 0}, {udevFd_, POLLIN, 0}};
        // While a change waits, a quiet moment ends the burst; otherwise wait without end.
        const int rc = ::poll(fds, 3, pending ? debounceMs_ : -1);
        if (rc < 0) {
            if (errno == EINTR) continue;
            systemLog(QStringLiteral("volumes: watching the mount table failed (errno %1)").arg(errno));
            return;
        }
        if (fds[1].revents) return;
        if (rc == 0) {
            pending = false;
            if (changed_) changed_();
            continue;
        }
        if (fds[0].revents & (POLLPRI | POLLERR)) {
            drainTable(tableFd_);
            pending = true;
        }
        if ((fds[2].revents & POLLIN) && blockRecordWritten(udevFd_)) pending = true;
    }
}

} // namespace tarvo
