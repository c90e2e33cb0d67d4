#include "cards/MountWatcher.h"

#include "platform/SerialQueue.h"
#include "platform/SystemLog.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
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

} // namespace

MountWatcher::MountWatcher(std::function<void()> changed, const QString& mountinfo, int debounceMs)
    : changed_(std::move(changed)), debounceMs_(debounceMs)
{
    tableFd_ = ::open(QFile::encodeName(mountinfo).constData(), O_RDONLY | O_CLOEXEC);
    stopFd_ = ::eventfd(0, EFD_CLOEXEC);
    if (tableFd_ < 0 || stopFd_ < 0) {
        systemLog(QStringLiteral("volumes: cannot watch %1 for mounts (errno %2)").arg(mountinfo).arg(errno));
        return;
    }
    drainTable(tableFd_);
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
    if (stopFd_ >= 0) ::close(stopFd_);
}

void MountWatcher::run()
{
    pthread_setname_np(pthread_self(), SerialQueue::threadName(QStringLiteral("tarvo.mounts")).constData());
    bool pending = false;
    for (;;) {
        pollfd fds[2] = {{tableFd_, POLLPRI, 0}, {stopFd_, POLLIN, 0}};
        // While a change waits, a quiet moment ends the burst; otherwise wait without end.
        const int rc = ::poll(fds, 2, pending ? debounceMs_ : -1);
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
    }
}

} // namespace tarvo
