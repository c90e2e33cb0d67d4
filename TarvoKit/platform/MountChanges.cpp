#include "platform/MountChanges.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo::MountChanges {

namespace {

// A mount namespace, as the kernel names it (the inode of its /proc/.../ns/mnt).
struct Space {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const Space&) const = default;
};

bool spaceOf(const char* nsPath, Space* out)
{
    struct stat st {};
    if (::stat(nsPath, &st) != 0) return false;
    *out = Space {st.st_dev, st.st_ino};
    return true;
}

struct Watch {
    std::mutex lock;
    int fd = -1;
    // The process (a child forked from this one shares the open file, and its polls would take
    // this process's news) and the namespace the open file watches.
    pid_t pid = 0;
    Space space;
    quint64 generation = 1;

    void reopen(const Space& now)
    {
        if (fd >= 0) ::close(fd);
        fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        pid = ::getpid();
        Space after;
        // The namespace was switched while the file was opened: which one it watches is not known.
        if (fd >= 0 && (!spaceOf("/proc/self/ns/mnt", &after) || !(after == now))) {
            ::close(fd);
            fd = -1;
        }
        space = now;
        ++generation;
    }
};

Watch& watch()
{
    // Never destroyed: threads left waiting on a disk may come back after everything else is gone.
    static auto* w = new Watch;
    return *w;
}

} // namespace

quint64 now()
{
    // A thread that moved to a mount namespace of its own (a test's private /media) walks among
    // other mounts than the table read from /proc/self names: nothing is kept for it.
    Space self;
    Space mine;
    if (!spaceOf("/proc/self/ns/mnt", &self) || !spaceOf("/proc/thread-self/ns/mnt", &mine) || !(self == mine))
        return 0;
    Watch& w = watch();
    std::lock_guard<std::mutex> g(w.lock);
    if (w.fd < 0 || w.pid != ::getpid() || !(w.space == self)) w.reopen(self);
    if (w.fd < 0) return 0;
    pollfd p {w.fd, POLLPRI, 0};
    int n = 0;
    do {
        n = ::poll(&p, 1, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        // Not known whether the table changed: what was kept before this moment goes.
        w.reopen(self);
        return w.fd < 0 ? 0 : w.generation;
    }
    // The kernel clears the mark as it reports it: the next change marks the file again.
    if (p.revents & (POLLPRI | POLLERR)) ++w.generation;
    return w.generation;
}

} // namespace tarvo::MountChanges
