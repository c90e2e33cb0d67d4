#include "platform/ChildStat.h"

#include "platform/LaunchedChild.h"
#include "platform/Mounts.h"
#include "platform/Unanswering.h"

#include <QDir>
#include <QHash>
#include <QFile>
#include <QSet>

#include <algorithm>
#include <optional>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <sched.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

// Reaps a child that did not answer in time whenever its disk lets it end (`waitEnd` returns
// then), without holding anything of this process meanwhile; the path is not asked again until
// then.
void leaveChild(std::function<void()> waitEnd, const QByteArray& name)
{
    {
        Unanswered& state = unanswered();
        std::lock_guard lock(state.mutex);
        state.paths.insert(name);
    }
    std::thread([waitEnd = std::move(waitEnd), name] {
        waitEnd();
        Unanswered& state = unanswered();
        std::lock_guard lock(state.mutex);
        state.paths.remove(name);
        state.ended.notify_all();
    }).detach();
}

// The removals that did not come back within their caller's bound, until their word comes (the
// files are gone) or their process ends without it.
struct Removals {
    std::mutex mutex;
    std::condition_variable ended;
    QHash<quint64, QStringList> left;
    quint64 next = 0;
};

Removals& removals()
{
    // Never destroyed: its threads may outlive everything else.
    static auto* state = new Removals;
    return *state;
}

// Follows a removal left running: its word comes on `readEnd` (taken over here) once its unlinks
// came back, or the pipe ends with its process. Reading a pipe never waits on a disk.
void followRemoval(const QStringList& paths, int readEnd)
{
    Removals& r = removals();
    quint64 id = 0;
    {
        std::lock_guard lock(r.mutex);
        id = ++r.next;
        r.left.insert(id, paths);
    }
    std::thread([readEnd, id] {
        for (;;) {
            char c = 0;
            const ssize_t n = ::read(readEnd, &c, 1);
            if (n < 0 && errno == EINTR) continue;
            break;
        }
        ::close(readEnd);
        Removals& r = removals();
        std::lock_guard lock(r.mutex);
        r.left.remove(id);
        r.ended.notify_all();
    }).detach();
}

// Waits for an earlier question about the same path to end, until the deadline.
bool earlierEnded(const QByteArray& name, std::chrono::steady_clock::time_point deadline)
{
    Unanswered& state = unanswered();
    std::unique_lock lock(state.mutex);
    return state.ended.wait_until(lock, deadline, [&] { return !state.paths.contains(name); });
}

// What a question about a path waits under: the path and the mount that holds it now, found in
// the mount table by the path's text alone (the disk itself is not asked). A card taken out while
// a question about it was left waiting and put back (a new mount at the same place) is asked
// afresh, not held back by the question the card taken out never answered.
QByteArray questionKey(const QString& path, const QByteArray& name)
{
    const QString cleaned = QDir::cleanPath(path);
    if (!cleaned.startsWith(QLatin1Char('/'))) return name;
    const auto mount = Mounts::closest(Mounts::read(), cleaned);
    if (!mount) return name;
    return name + '@' + QByteArray::number(mount->mountId);
}

std::chrono::steady_clock::time_point after(double seconds)
{
    return std::chrono::steady_clock::now()
        + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(std::max(seconds, 0.0)));
}

// The walk of the child below: how deep it goes and how much of a folder it reads at once. All
// of it is allocated before the fork.
constexpr int walkDepth = 64;
constexpr size_t walkBuffer = 16 * 1024;
constexpr char walkProgress = 1;
constexpr char walkDone = 2;

// One entry as getdents64 writes it.
struct linux_dirent64_view {
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};

// The child's side: plain system calls only (no allocation, no locks). Every folder is read and
// every entry stat'ed; each step that came back is told to the parent, a full pipe dropping the
// word (a word already waiting says the same).
[[noreturn]] void walkInChild(const char* root, char* buffers, int out)
{
    // Per depth: the folder, the chunk of its entries read last, and how far it has been gone
    // through; a folder below is walked whole before its parent's chunk goes on.
    int fds[walkDepth];
    long lengths[walkDepth];
    long places[walkDepth];
    int depth = 0;
    fds[0] = ::open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    lengths[0] = places[0] = 0;
    const char progress = walkProgress;
    while (depth >= 0 && fds[0] >= 0) {
        char* buffer = buffers + size_t(depth) * walkBuffer;
        if (places[depth] >= lengths[depth]) {
            lengths[depth] = ::syscall(SYS_getdents64, fds[depth], buffer, walkBuffer);
            places[depth] = 0;
            (void)!::write(out, &progress, 1);
            if (lengths[depth] <= 0) {
                ::close(fds[depth]);
                --depth;
            }
            continue;
        }
        auto* entry = reinterpret_cast<linux_dirent64_view*>(buffer + places[depth]);
        places[depth] += entry->d_reclen;
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        struct stat st;
        const int r = ::fstatat(fds[depth], name, &st, AT_SYMLINK_NOFOLLOW);
        (void)!::write(out, &progress, 1);
        if (r != 0 || !S_ISDIR(st.st_mode) || depth + 1 >= walkDepth) continue;
        const int sub = ::openat(fds[depth], name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        (void)!::write(out, &progress, 1);
        if (sub < 0) continue;
        ++depth;
        fds[depth] = sub;
        lengths[depth] = places[depth] = 0;
    }
    // The last word must arrive: wait for room in the pipe.
    ::fcntl(out, F_SETFL, 0);
    const char done = walkDone;
    (void)!::write(out, &done, 1);
    ::_exit(0);
}

// The listing of lists(), in the child: plain system calls only. It writes 'T', the names of the
// folder each ended by a zero byte and an empty name after the last (or 'X' alone when the folder
// cannot be opened); then for each folder among its first `inner` entries, 'I', its name, its
// names and an empty one; then 'E'.
constexpr char listTop = 'T';
constexpr char listNone = 'X';
constexpr char listInner = 'I';
constexpr char listEnd = 'E';

void putAll(int out, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(out, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= size_t(n);
    }
}

bool isDotOrDotDot(const char* name) { return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)); }

// Writes every name of the open folder, each with its zero byte, then an empty name.
void putNames(int fd, char* buffer, int out)
{
    for (;;) {
        const long length = ::syscall(SYS_getdents64, fd, buffer, walkBuffer);
        if (length <= 0) break;
        for (long at = 0; at < length;) {
            const auto* entry = reinterpret_cast<const linux_dirent64_view*>(buffer + at);
            at += entry->d_reclen;
            if (isDotOrDotDot(entry->d_name)) continue;
            putAll(out, entry->d_name, std::strlen(entry->d_name) + 1);
        }
    }
    putAll(out, "", 1);
}

// `buffers`: two of walkBuffer bytes.
void listInChild(const char* folder, int inner, char* buffers, int out)
{
    const int top = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) {
        putAll(out, &listNone, 1);
        putAll(out, &listEnd, 1);
        return;
    }
    putAll(out, &listTop, 1);
    putNames(top, buffers, out);
    // Again from the start: the first entries, each a folder that is listed in turn.
    ::lseek(top, 0, SEEK_SET);
    int seen = 0;
    while (seen < inner) {
        const long length = ::syscall(SYS_getdents64, top, buffers, walkBuffer);
        if (length <= 0) break;
        for (long at = 0; at < length && seen < inner;) {
            const auto* entry = reinterpret_cast<const linux_dirent64_view*>(buffers + at);
            at += entry->d_reclen;
            if (isDotOrDotDot(entry->d_name)) continue;
            ++seen;
            if (entry->d_name[0] == '.') continue;
            const int sub = ::openat(top, entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (sub < 0) continue;
            putAll(out, &listInner, 1);
            putAll(out, entry->d_name, std::strlen(entry->d_name) + 1);
            putNames(sub, buffers + walkBuffer, out);
            ::close(sub);
        }
    }
    ::close(top);
    putAll(out, &listEnd, 1);
}

void listCall(const char* data, size_t size, int out)
{
    int32_t inner = 0;
    const size_t nameSize = std::strlen(data) + 1;
    if (size >= nameSize + sizeof inner) std::memcpy(&inner, data + nameSize, sizeof inner);
    std::vector<char> buffers(2 * walkBuffer);
    listInChild(data, inner, buffers.data(), out);
}

// The arguments of clone3 as the kernel takes them (Linux 5.3).
struct CloneArgs {
    uint64_t flags;
    uint64_t pidfd;
    uint64_t childTid;
    uint64_t parentTid;
    uint64_t exitSignal;
    uint64_t stack;
    uint64_t stackSize;
    uint64_t tls;
};

// A child of this process that shares its descriptor table instead of holding a copy of it. A
// forked child holds copies of all our files and closes them as it ends; the close of a file on
// a disk that hangs (FUSE sends a flush that nothing interrupts) would hold it there, and the
// thread that waits for it, for as long as that other disk does not answer. A child that shares
// the table closes nothing as it ends (the table is still ours). Like a forked child it returns
// 0 here, and may make plain system calls only. Its id, or -1 with errno; `pidfd` becomes readable
// once it has ended.
pid_t cloneSharingFiles(int& pidfd)
{
    CloneArgs args {};
    args.flags = CLONE_FILES | CLONE_PIDFD;
    args.pidfd = uint64_t(reinterpret_cast<uintptr_t>(&pidfd));
    args.exitSignal = SIGCHLD;
    return pid_t(::syscall(SYS_clone3, &args, sizeof args));
}

// Ends a child made by cloneSharingFiles whenever it ends: reaped, and the descriptor it writes
// to closed only then (in a table it shares, the number could otherwise be taken by another file
// of ours that it would write into).
void reapShared(pid_t child, int pidfd, int out)
{
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (out >= 0) ::close(out);
    if (pidfd >= 0) ::close(pidfd);
}

// A question's child, made by the launcher process, or its spare while the launcher does not
// answer: a process that holds none of our files. Only when neither starts it in its share of the
// question's time is it made here, sharing our descriptor table (see cloneSharingFiles): a
// launcher that does not answer is never taken for a disk that does not.
struct QuestionChild {
    std::shared_ptr<LaunchedChild> launched = std::make_shared<LaunchedChild>();
    pid_t cloned = -1;
    int pidfd = -1;
    int heldOut = -1;

    // 0 once a child runs `call` (from a launcher) or `work` (made here), writing to `out`, which
    // is taken over (closed, or kept open while the child made here may write to it); an errno
    // when no child could be made. The launchers get until `startBy` to start it.
    template <typename Work>
    int start(ChildLauncher::Call call, const QByteArray& data, int out, std::chrono::steady_clock::time_point startBy,
              const Work& work)
    {
        const int rc = launched->startCall(call, data, out, startBy);
        if (rc >= 0) {
            ::close(out);
            return rc;
        }
        int fd = -1;
        const pid_t child = cloneSharingFiles(fd);
        if (child < 0) {
            const int err = errno;
            ::close(out);
            return err > 0 ? err : ECHILD;
        }
        if (child == 0) {
            work();
            ::_exit(0);
        }
        cloned = child;
        pidfd = fd;
        heldOut = out;
        return 0;
    }
    // Readable once a child made here has ended (its end gives no end of file on its pipe, whose
    // writing end is still held here); -1 for a launcher's child.
    int endFd() const { return pidfd; }
    // The child answered: it is about to end. Reaped once it has, waiting no longer than the
    // deadline here (a thread reaps it after that).
    void answered(std::chrono::steady_clock::time_point deadline)
    {
        if (cloned <= 0) return;   // a launcher's child is ended and reaped by its launcher
        pollfd p {pidfd, POLLIN, 0};
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            const int r = ::poll(&p, 1, int(std::max<int64_t>(0, left.count())));
            if (r < 0 && errno == EINTR) continue;
            if (r > 0) {
                reapShared(cloned, pidfd, heldOut);
            } else {
                std::thread([child = cloned, fd = pidfd, out = heldOut] { reapShared(child, fd, out); }).detach();
            }
            break;
        }
        cloned = -1;
        pidfd = heldOut = -1;
    }
    // It did not: it is reaped whenever its disk lets it end, and the path is not asked again
    // until then.
    void leave(const QByteArray& key)
    {
        if (cloned > 0) {
            leaveChild([child = cloned, fd = pidfd, out = heldOut] { reapShared(child, fd, out); }, key);
            cloned = -1;
            pidfd = heldOut = -1;
        } else {
            const std::shared_ptr<LaunchedChild> child = launched;
            leaveChild(
                [child] {
                    child->waitEnded();
                    child->endGroup();
                },
                key);
        }
    }
};

// Waits until the child's pipe has something to read (a word, or its end of file) or the
// deadline: 1 when there is, 0 when the deadline came first, -1 when the child (one whose pipe's
// writing end is held here, `ended` readable at its end) ended with nothing more to read.
int awaitWord(int in, int ended, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p[2] = {{in, POLLIN, 0}, {ended, POLLIN, 0}};
        const int r = ::poll(p, ended >= 0 ? 2 : 1, int(std::max<int64_t>(0, left.count())));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return 1;   // the read says what is wrong
        if (r == 0) {
            if (left.count() > 0) continue;
            return 0;
        }
        if (p[0].revents) return 1;
        // Ended: what it wrote last is already in the pipe.
        pollfd again {in, POLLIN, 0};
        return ::poll(&again, 1, 0) > 0 ? 1 : -1;
    }
}

// How long the launchers get to start a question's child: half of its time, so that a child made
// here when neither answers still has the other half to ask the disk.
std::chrono::steady_clock::time_point launcherShare(std::chrono::steady_clock::time_point deadline)
{
    const auto now = std::chrono::steady_clock::now();
    return now + std::max(std::chrono::steady_clock::duration::zero(), deadline - now) / 2;
}

void answerCall(const char* name, size_t, int out)
{
    struct stat st;
    struct statfs fs;
    (void)::stat(name, &st);
    (void)::statfs(name, &fs);
    const char done = 1;
    (void)!::write(out, &done, 1);
}

// The removal itself runs in a process of its own session, forked from the child that was asked
// for it: whoever ends that child (the launcher ends every child it started as the program ends,
// a session's end signals its process groups) leaves the removal to go on. A removal stuck on a
// disk that does not answer would otherwise be killed in its wait, and never reach the unlink once
// the disk answers: the part files the quit promised to delete would stay. It ends once its
// unlinks came back; its word goes to `out` then. Plain system calls only.
void removeAway(const char* names, size_t size, int out)
{
    sigset_t ends;
    sigemptyset(&ends);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ends, sig);
    ::sigprocmask(SIG_BLOCK, &ends, nullptr);
    const pid_t away = ::fork();
    if (away > 0) return;
    if (away == 0) {
        (void)::setsid();
        // It may outlive the program by far: it keeps none of the program's standard input,
        // output or error (a terminal, or the pipe of whoever waits for the program's output).
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        for (int fd = 0; fd < 3 && null >= 0; ++fd)
            if (fd != out && fd != null) ::dup2(null, fd);
        if (null > 2 && null != out) ::close(null);
    }
    for (const char* name = names; name < names + size; name += std::strlen(name) + 1) (void)::unlink(name);
    const char done = 1;
    (void)!::write(out, &done, 1);
    if (away == 0) ::_exit(0);
}

void removeCall(const char* names, size_t size, int out) { removeAway(names, size, out); }

// How much reads() brings back at most, and the alignment a read past the page cache needs.
constexpr int readLimit = 64 * 1024;
constexpr int readAlignment = 4096;

// Up to `size` bytes (a multiple of the alignment, into an aligned buffer) from the start of the
// file: past the page cache where the file system allows it, else after dropping the cached pages,
// so that the question reaches the device. The count read, -1 when it could not be opened. Plain
// system calls only: it runs in a child forked from a process whose other threads may hold locks.
int32_t readStart(const char* path, char* buffer, int size)
{
    int fd = ::open(path, O_RDONLY | O_DIRECT | O_CLOEXEC);
    if (fd < 0 && errno == EINVAL) {
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    }
    if (fd < 0) return -1;
    int32_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, buffer + got, size_t(size - got), got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += int32_t(n);
    }
    ::close(fd);
    return got;
}

// The child's word for reads(): the count, then the bytes.
void tellRead(int out, const char* buffer, int32_t got)
{
    const auto put = [out](const char* data, size_t size) {
        while (size > 0) {
            const ssize_t n = ::write(out, data, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            data += n;
            size -= size_t(n);
        }
    };
    put(reinterpret_cast<const char*>(&got), sizeof got);
    if (got > 0) put(buffer, size_t(got));
}

void readCall(const char* data, size_t size, int out)
{
    int32_t want = 0;
    const size_t nameSize = std::strlen(data) + 1;
    if (size >= nameSize + sizeof want) std::memcpy(&want, data + nameSize, sizeof want);
    void* raw = nullptr;
    if (want <= 0 || ::posix_memalign(&raw, readAlignment, size_t(want)) != 0) {
        tellRead(out, nullptr, -1);
        return;
    }
    tellRead(out, static_cast<const char*>(raw), readStart(data, static_cast<char*>(raw), want));
    std::free(raw);
}

void walkCall(const char* root, size_t, int out)
{
    std::vector<char> buffers(size_t(walkDepth) * walkBuffer);
    walkInChild(root, buffers.data(), out);
}

// How a question put to a child process ended: its word came back, the deadline passed first, or
// no child could be made.
enum class Asked { answered, silent, failed };

// Runs `call` with `data` in a child of a launcher, or, when neither starts it by `startBy`,
// `work` (plain system calls only: another thread may hold the allocator's lock) in a child made
// here, and waits for its word until the deadline. A child that did not answer in time is left
// to end whenever its disk lets it, under `key`.
// `startBy`: until when the launchers may take to start the child (half the time when not given).
// `keepWaiting`, when given, takes over the read end of a child that did not answer in time (its
// word may still come).
template <typename Work>
Asked askInChild(std::chrono::steady_clock::time_point deadline, const QByteArray& key, ChildLauncher::Call call,
                 const QByteArray& data, const Work& work,
                 std::optional<std::chrono::steady_clock::time_point> startBy = std::nullopt,
                 const std::function<void(int)>& keepWaiting = {})
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return Asked::failed;
    QuestionChild child;
    const int out = fds[1];
    const int started = child.start(call, data, out, startBy.value_or(launcherShare(deadline)), [&] {
        work();
        const char done = 1;
        (void)!::write(out, &done, 1);
    });
    if (started != 0) {
        ::close(fds[0]);
        return Asked::failed;
    }
    char c = 0;
    const bool answered = awaitWord(fds[0], child.endFd(), deadline) > 0 && ::read(fds[0], &c, 1) == 1;
    if (!answered && keepWaiting) keepWaiting(fds[0]);
    else ::close(fds[0]);
    if (!answered) {
        child.leave(key);
        return Asked::silent;
    }
    child.answered(deadline);
    return Asked::answered;
}

} // namespace

bool walks(const QString& folder, double within)
{
    const QByteArray name = QFile::encodeName(folder);
    const QByteArray key = questionKey(folder, name);
    if (!earlierEnded(key, after(within))) return false;
    std::vector<char> buffers(size_t(walkDepth) * walkBuffer);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return true;
    // Shared with the launcher's child: the flag belongs to the pipe, not to the descriptor.
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    QuestionChild child;
    // The silence before the first word includes the launcher's answer to the start.
    auto silenceEnds = after(within);
    const int out = fds[1];
    const int started = child.start(walkCall, name + '\0', out, launcherShare(silenceEnds),
                                    [&] { walkInChild(name.constData(), buffers.data(), out); });
    if (started != 0) {
        ::close(fds[0]);
        return true;
    }
    bool done = false, silent = false;
    while (!done && !silent) {
        const int r = awaitWord(fds[0], child.endFd(), silenceEnds);
        if (r == 0) {
            silent = true;
            break;
        }
        // The child ended without its last word (it was killed): every step it took answered.
        if (r < 0) break;
        char words[512];
        const ssize_t n = ::read(fds[0], words, sizeof words);
        if (n < 0 && errno == EINTR) continue;
        silenceEnds = after(within);
        if (n <= 0) break;
        done = std::memchr(words, walkDone, size_t(n)) != nullptr;
    }
    ::close(fds[0]);
    if (silent) {
        child.leave(key);
        Unanswering::markDiskOf(folder);
        return false;
    }
    child.answered(silenceEnds);
    if (done) Unanswering::forget(folder);
    return true;
}

Listing lists(const QString& folder, int inner, double within)
{
    const QByteArray name = QFile::encodeName(folder);
    const QByteArray key = QByteArrayLiteral("list:") + questionKey(folder, name);
    Listing silentListing;
    silentListing.answered = false;
    // An earlier listing still waits there: the disk has not answered since.
    if (!earlierEnded(key, std::chrono::steady_clock::now())) {
        Unanswering::markDiskOf(folder);
        return silentListing;
    }
    std::vector<char> buffers(2 * walkBuffer);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return silentListing;
    QByteArray data = name + '\0';
    const int32_t count = std::max(0, inner);
    data.append(reinterpret_cast<const char*>(&count), sizeof count);
    QuestionChild child;
    auto silenceEnds = after(within);
    const int out = fds[1];
    const int started = child.start(listCall, data, out, launcherShare(silenceEnds),
                                    [&] { listInChild(name.constData(), count, buffers.data(), out); });
    if (started != 0) {
        ::close(fds[0]);
        return silentListing;
    }
    // The child's word, read as it comes.
    Listing listing;
    enum class Part { head, names, section, subName, end } part = Part::head;
    QByteArray current;
    QStringList names;
    QString sub;
    bool inTop = false;
    const auto take = [&](const char* bytes, size_t size) {
        for (size_t i = 0; i < size && part != Part::end; ++i) {
            const char c = bytes[i];
            switch (part) {
            case Part::head:
                inTop = c == listTop;
                part = inTop ? Part::names : Part::section;
                break;
            case Part::names:
                if (c != 0) {
                    current.append(c);
                } else if (!current.isEmpty()) {
                    names << QFile::decodeName(current);
                    current.clear();
                } else {
                    if (inTop) listing.top = names;
                    else listing.inner.append({sub, names});
                    names.clear();
                    inTop = false;
                    part = Part::section;
                }
                break;
            case Part::section:
                part = c == listInner ? Part::subName : Part::end;
                break;
            case Part::subName:
                if (c != 0) {
                    current.append(c);
                } else {
                    sub = QFile::decodeName(current);
                    current.clear();
                    part = Part::names;
                }
                break;
            case Part::end: break;
            }
        }
    };
    bool silent = false;
    while (part != Part::end) {
        const int r = awaitWord(fds[0], child.endFd(), silenceEnds);
        if (r == 0) {
            silent = true;
            break;
        }
        if (r < 0) break;
        char chunk[8192];
        const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        silenceEnds = after(within);
        take(chunk, size_t(n));
    }
    ::close(fds[0]);
    if (silent) {
        child.leave(key);
        Unanswering::markDiskOf(folder);
        return silentListing;
    }
    child.answered(silenceEnds);
    // Ended without its last word (killed): not an answer to build on.
    if (part != Part::end) return silentListing;
    Unanswering::forget(folder);
    return listing;
}

bool removes(const QStringList& paths, double within)
{
    if (paths.isEmpty()) return true;
    // Everything the child needs is made before the fork (see answers()).
    std::vector<QByteArray> names;
    names.reserve(size_t(paths.size()));
    for (const QString& p : paths) names.push_back(QFile::encodeName(p));
    // Its own key among the questions still unanswered: a removal left running never holds back
    // a question about the disk itself.
    const QByteArray key = QByteArrayLiteral("remove:") + names.front();
    QByteArray data;
    for (const QByteArray& n : names) data += n + '\0';
    // The removal may be left at once (a disk given up is never waited for), but its child must
    // have been started to go on once the disk answers: the launcher, which never waits on a disk,
    // gets its own limit to start it.
    const auto deadline = after(within);
    const auto startBy = std::max(deadline, std::chrono::steady_clock::now()
                                                + std::chrono::milliseconds(ChildLauncher::answerLimitMs));
    // A removal that did not come back in time is followed by its word: the program's end waits
    // for it within its bound, and names what is still to be removed.
    const auto keep = [paths](int readEnd) { followRemoval(paths, readEnd); };
    std::vector<const char*> list;
    for (const QByteArray& n : names) list.push_back(n.constData());
    // Made here (no launcher answered), the child is no launcher's to end as the program ends, so
    // it unlinks itself: a process forked from it would hold copies of our files, and its end
    // could hang closing one that lies on a disk that does not answer.
    return askInChild(
               deadline, key, removeCall, data, [&] { for (const char* name : list) (void)::unlink(name); }, startBy,
               keep)
        == Asked::answered;
}

QStringList removalsLeft(double within)
{
    Removals& r = removals();
    std::unique_lock lock(r.mutex);
    r.ended.wait_until(lock, after(within), [&] { return r.left.isEmpty(); });
    QStringList out;
    for (const QStringList& paths : std::as_const(r.left)) out += paths;
    out.sort();
    return out;
}

Bytes reads(const QString& path, int size, double within)
{
    const QByteArray name = QFile::encodeName(path);
    const QByteArray key = QByteArrayLiteral("read:") + name;
    // An earlier read of the device still waits there: the device has not answered since, and a
    // second child would only wait beside the first.
    if (!earlierEnded(key, std::chrono::steady_clock::now())) {
        Unanswering::mark(path);
        return {false, std::nullopt};
    }
    size = std::clamp(size, 0, readLimit);
    const int32_t aligned = std::max(readAlignment, (size + readAlignment - 1) / readAlignment * readAlignment);
    // Everything the child needs is made before the fork (see answers()).
    void* raw = nullptr;
    if (::posix_memalign(&raw, readAlignment, size_t(aligned)) != 0) return {true, std::nullopt};
    std::unique_ptr<char, decltype(&std::free)> buffer(static_cast<char*>(raw), &std::free);
    const auto result = [&](int32_t got) {
        Bytes b;
        if (got > 0) b.bytes = QByteArray(buffer.get(), std::min(got, int32_t(size)));
        return b;
    };
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return result(readStart(name.constData(), buffer.get(), aligned));
    QByteArray data = name + '\0';
    data.append(reinterpret_cast<const char*>(&aligned), sizeof aligned);
    QuestionChild child;
    const auto deadline = after(within);
    const int out = fds[1];
    const int started = child.start(readCall, data, out, launcherShare(deadline), [&] {
        tellRead(out, buffer.get(), readStart(name.constData(), buffer.get(), aligned));
    });
    if (started != 0) {
        ::close(fds[0]);
        return result(readStart(name.constData(), buffer.get(), aligned));
    }
    QByteArray word;
    bool silent = false;
    int32_t got = -1;
    for (;;) {
        const int r = awaitWord(fds[0], child.endFd(), deadline);
        if (r == 0) {
            silent = true;
            break;
        }
        // The child ended without its whole word (it was killed): the device answered it.
        if (r < 0) break;
        char chunk[8192];
        const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        // The child ended without its whole word (it was killed): the device answered it.
        if (n <= 0) break;
        word.append(chunk, qsizetype(n));
        if (word.size() < qsizetype(sizeof got)) continue;
        int32_t count = 0;
        std::memcpy(&count, word.constData(), sizeof count);
        if (count > aligned) break;
        if (count <= 0 || word.size() >= qsizetype(sizeof count) + count) {
            got = count;
            break;
        }
    }
    ::close(fds[0]);
    if (silent) {
        child.leave(key);
        Unanswering::mark(path);
        return {false, std::nullopt};
    }
    child.answered(deadline);
    Unanswering::forget(path);
    if (got > 0) std::memcpy(buffer.get(), word.constData() + sizeof got, size_t(got));
    return result(got);
}

bool deviceAnswers(const QString& path, double within, const SystemRoots& roots)
{
    const auto entry = Mounts::closest(Mounts::read(roots), QDir::cleanPath(path));
    if (!entry || !entry->source.startsWith(QStringLiteral("/dev/"))) return true;
    if (reads(roots.dev + entry->source, 512, within).answered) return true;
    // Whatever lies on the device waits with it: the window names its mount from the path alone.
    Unanswering::mark(entry->mountPoint);
    return false;
}

bool answers(const QString& path, double within)
{
    // Everything the child needs is made before the fork: after it, the child may only make
    // plain system calls (another thread of this process may hold the allocator's lock).
    const QByteArray name = QFile::encodeName(path);
    const QByteArray key = questionKey(path, name);
    const auto deadline = after(within);
    if (!earlierEnded(key, deadline)) return false;
    const Asked asked = askInChild(deadline, key, answerCall, name + '\0', [&] {
        struct stat st;
        struct statfs fs;
        // statfs, not statvfs: glibc's statvfs may read the mount table, which allocates.
        (void)::stat(name.constData(), &st);
        (void)::statfs(name.constData(), &fs);
    });
    if (asked == Asked::failed) return true;
    if (asked == Asked::silent) {
        Unanswering::markDiskOf(path);
        return false;
    }
    // statfs always reaches the file system (FUSE answers it from its daemon, never from a
    // cache): a disk marked as not answering has come back.
    Unanswering::forget(path);
    return true;
}

} // namespace tarvo::ChildStat
