#include "platform/ChildStat.h"

#include <QFile>

#include <QSet>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarvo::ChildStat {

namespace {

// The paths whose earlier question is still unanswered by their disk. Such a path is not asked
// again until that child has ended: a disk that never answers would otherwise collect one stuck
// child per question (a destination is asked every few seconds) for as long as the program runs.
struct Unanswered {
    std::mutex mutex;
    std::condition_variable ended;
    QSet<QByteArray> paths;
};

Unanswered& unanswered()
{
    // Never destroyed: the threads that wait for stuck children may outlive everything else.
    static auto* state = new Unanswered;
    return *state;
}

} // namespace

bool answers(const QString& path, double within)
{
    // Everything the child needs is made before the fork: after it, the child may only make
    // plain system calls (another thread of this process may hold the allocator's lock).
    const QByteArray name = QFile::encodeName(path);
    const auto deadline = std::chrono::steady_clock::now()
        + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(std::max(within, 0.0)));
    {
        Unanswered& state = unanswered();
        std::unique_lock lock(state.mutex);
        if (!state.ended.wait_until(lock, deadline, [&] { return !state.paths.contains(name); })) return false;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return true;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return true;
    }
    if (child == 0) {
        struct stat st;
        struct statfs fs;
        // statfs, not statvfs: glibc's statvfs may read the mount table, which allocates.
        (void)::stat(name.constData(), &st);
        (void)::statfs(name.constData(), &fs);
        const char done = 1;
        (void)!::write(fds[1], &done, 1);
        ::_exit(0);
    }
    ::close(fds[1]);
    bool answered = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p {fds[0], POLLIN, 0};
        const int r = ::poll(&p, 1, int(std::max<int64_t>(0, left.count())));
        if (r < 0 && errno == EINTR) continue;
        char c = 0;
        answered = r > 0 && ::read(fds[0], &c, 1) == 1;
        break;
    }
    ::close(fds[0]);
    if (answered) {
        ::waitpid(child, nullptr, 0);
    } else {
        // The child is reaped whenever the disk lets it end; waiting for a child holds nothing
        // of this process.
        {
            Unanswered& state = unanswered();
            std::lock_guard lock(state.mutex);
            state.paths.insert(name);
        }
        std::thread([child, name] {
            ::waitpid(child, nullptr, 0);
            Unanswered& state = unanswered();
            std::lock_guard lock(state.mutex);
            state.paths.remove(name);
            state.ended.notify_all();
        }).detach();
    }
    return answered;
}

} // namespace tarvo::ChildStat
