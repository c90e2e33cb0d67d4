#include "platform/ChildLauncher.h"

#include "platform/LauncherProcess.h"
#include "platform/SystemLog.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef CLOSE_RANGE_UNSHARE
#define CLOSE_RANGE_UNSHARE (1U << 1)
#endif

extern char** environ;

namespace tarvo::ChildLauncher {

namespace wire {

namespace {
// The place calls are measured from: any function of this file will do.
void anchor(const char*, size_t, int) {}
} // namespace

int64_t placeOf(Call call) { return int64_t(reinterpret_cast<intptr_t>(call) - reinterpret_cast<intptr_t>(&anchor)); }
Call callAt(int64_t place) { return reinterpret_cast<Call>(reinterpret_cast<intptr_t>(&anchor) + intptr_t(place)); }

bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd p {fd, events, 0};
        const int r = ::poll(&p, 1, int(std::max<int64_t>(0, left)));
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return true;
        if (r == 0 && left <= 0) return false;
    }
}

} // namespace wire

namespace {

using namespace wire;
using Clock = std::chrono::steady_clock;

// What tells a launcher made later where it is: the program's process id, its socket being
// descriptor 3.
constexpr const char* madeLaterVariable = "KESTRIX_LAUNCHER_OF";

// The descriptors a table of one's own made from a shared one always starts with: close_range
// with CLOSE_RANGE_UNSHARE copies the first NR_OPEN_DEFAULT (64) of them whatever range it is
// given. The launcher made later drops the program's table that way, so none of the program's own
// files may lie among them: they are taken by the null device before the program opens a file,
// and every file it opens later gets a number above them. The standard three, and any low one the
// program was started with, are still there: the launcher closes its copies once the table is its
// own.
constexpr int copiedBelow = 64;

// Constant-initialised: start() runs before the program's own static objects are made.
std::atomic<bool> startTried {false};
// Why there are no launchers from the start: the step that failed (a constant) and its errno.
std::atomic<const char*> missingStep {nullptr};
std::atomic<int> missingErrno {0};

// One launcher as the program sees it.
struct Helper {
    std::atomic<int> socket {-1};
    std::atomic<pid_t> pid {-1};
    std::atomic<bool> gone {false};
    std::atomic<bool> goneLogged {false};
    // It left a request unanswered: the channel its answer comes on, until it has come.
    std::atomic<bool> silent {false};
    // It was found stopped, and that was written to the log.
    std::atomic<bool> stoppedLogged {false};
    std::mutex probeGate;
    int probeFd = -1;
    bool silentLogged = false;
};

Helper helpers[launcherCount];

Helper* helperAt(int which) { return which >= 0 && which < launcherCount ? &helpers[which] : nullptr; }

QString helperName(int which)
{
    if (which == 0) return QStringLiteral("launcher process");
    if (which == 1) return QStringLiteral("spare launcher process");
    return QStringLiteral("launcher process made later");
}

void missing(const char* step, int err = errno)
{
    missingErrno = err;
    missingStep = step;
}

void closeFd(int& fd)
{
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// A descriptor moved above the standard three (a program started with one of them closed).
int above2(int fd)
{
    if (fd > 2) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

// The socket's buffers hold a whole request.
void sizeBuffers(int programEnd, int launcherEnd)
{
    const int buffer = int(kMaxRequest + 4096);
    if (programEnd >= 0) ::setsockopt(programEnd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    if (launcherEnd >= 0) ::setsockopt(launcherEnd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
}

void makeReady();

// Whether the launcher is stopped now (SIGSTOP, Ctrl+Z, a debugger): it would hold a request for
// as long as it stays so. The program made it, so the kernel tells the program without waiting
// and without taking the news from anyone (WNOWAIT). A frozen cgroup or a starved machine is not
// seen here; those cost a launcher's share of the bound (see ask()).
bool stoppedNow(int which)
{
    Helper* h = helperAt(which);
    const pid_t pid = h ? h->pid.load() : -1;
    if (pid <= 0) return false;
    siginfo_t info {};
    const bool stopped = ::waitid(P_PID, id_t(pid), &info, WSTOPPED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid
                         && info.si_code == CLD_STOPPED;
    if (!stopped) {
        h->stoppedLogged = false;
        return false;
    }
    if (!h->stoppedLogged.exchange(true)) {
        systemLog(QStringLiteral("The program's %1 (pid %2) is stopped: it is passed over until it runs again.")
                      .arg(helperName(which))
                      .arg(pid));
        if (which != madeLater) makeReady();
    }
    return true;
}

// Whether the launcher is to be asked now: not while it is stopped, nor while a request it left
// unanswered has no answer yet. Once that answer (or its end) has come, it is asked again.
bool answering(int which)
{
    Helper* h = helperAt(which);
    if (!h || h->socket.load() < 0 || h->gone.load()) return false;
    if (stoppedNow(which)) return false;
    if (!h->silent.load()) return true;
    std::lock_guard lock(h->probeGate);
    if (!h->silent.load()) return true;
    bool back = false;
    if (h->probeFd >= 0) {
        pollfd p {h->probeFd, POLLIN, 0};
        back = ::poll(&p, 1, 0) > 0;
    } else {
        // Nothing to wait on: it takes requests again once its socket has room.
        pollfd p {h->socket.load(), POLLOUT, 0};
        back = ::poll(&p, 1, 0) > 0;
    }
    if (!back) return false;
    // The child it started late is ended by the launcher once its channel is closed.
    closeFd(h->probeFd);
    h->silent = false;
    if (h->silentLogged) {
        h->silentLogged = false;
        systemLog(QStringLiteral("The program's %1 answers again: it starts child processes again.").arg(helperName(which)));
    }
    return true;
}

// Has the launcher of the last resort made, without waiting for it: one of the others no longer
// answers, and the next start may need it.

// A request got no answer in the time its caller gave the launcher: the launcher is passed over
// until the answer comes on `probe` (taken over here; -1 when the request could not even be
// handed over).
void unanswered(int probe, int which)
{
    Helper* h = helperAt(which);
    if (!h) {
        if (probe >= 0) ::close(probe);
        return;
    }
    {
        std::lock_guard lock(h->probeGate);
        if (h->probeFd < 0) h->probeFd = probe;
        else if (probe >= 0) ::close(probe);
        h->silent = true;
        if (!h->silentLogged) {
            h->silentLogged = true;
            systemLog(QStringLiteral("The program's %1 (pid %2) did not answer a request in time (stopped or frozen): "
                                     "it is passed over until it answers.")
                          .arg(helperName(which))
                          .arg(h->pid.load()));
        }
    }
    if (which != madeLater) makeReady();
}

// The launcher was found gone (or would not take a request); written to the log once.
void lost(const QString& why, int which)
{
    Helper* h = helperAt(which);
    if (!h) return;
    h->gone = true;
    if (which == madeLater) {
        // Made by this process: reaped here, without waiting (it is gone or going).
        if (const pid_t pid = h->pid.load(); pid > 0) ::waitpid(pid, nullptr, WNOHANG);
    }
    if (which != madeLater) makeReady();
    if (h->goneLogged.exchange(true)) return;
    systemLog(QStringLiteral("The program's %1 is gone (%2): its children are started by another one.")
                  .arg(helperName(which), why));
}

// ---- The launcher made later ----------------------------------------------------------------

// Makes the launcher of the last resort, one at a time, on a thread of its own that lives as long
// as the program: the thread that makes a process is the one whose end the kernel tells it
// (PR_SET_PDEATHSIG), and a launcher must hear of the program's end, not of a worker's.
class Maker {
public:
    static Maker& get()
    {
        // Never destroyed: its thread lives as long as the program.
        static auto* maker = new Maker;
        return *maker;
    }

    // Makes the launcher (when there is none that can be asked) and waits for it until the
    // deadline: true once there is one.
    bool wanted(Clock::time_point deadline)
    {
        std::unique_lock lock(mutex_);
        const uint64_t asked = request();
        done_.wait_until(lock, deadline, [&] { return made_ >= asked; });
        return socket(madeLater) >= 0 && answering(madeLater);
    }
    // The same without waiting.
    void prepare()
    {
        std::lock_guard lock(mutex_);
        request();
    }

private:
    // With the lock held.
    uint64_t request()
    {
        if (!thread_) thread_.emplace([this] { loop(); });
        const uint64_t asked = ++asked_;
        wake_.notify_all();
        return asked;
    }

    void loop()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return asked_ > made_; });
            const uint64_t serving = asked_;
            lock.unlock();
            // A launcher made earlier that answers is kept; one gone is replaced. One that is
            // silent (stopped) is not: it may answer again, and its children are its own.
            if (socket(madeLater) < 0) make();
            lock.lock();
            made_ = serving;
            done_.notify_all();
        }
    }

    void make()
    {
        Helper& h = helpers[madeLater];
        // A launcher made before and found gone: reaped if it has ended.
        for (auto it = ended_.begin(); it != ended_.end();)
            it = ::waitpid(*it, nullptr, WNOHANG) != 0 ? ended_.erase(it) : it + 1;
        // One made before that has not come yet is waited for again, never made twice: its start
        // may wait on a disk that holds the close of a descriptor it was given (the program's
        // standard error on a disk that stopped answering), and every new one would wait there
        // too.
        if (pending_.pid < 0) {
            if (const pid_t old = h.pid.exchange(-1); old > 0) ended_.push_back(old);
            // The socket of one gone stays open: a caller may still be sending on its number,
            // which must not be another file's meanwhile.
            h.socket = -1;
            if (!clone()) return;
        }
        // Its answer is waited for as long as a start may take: a caller that gave up sooner finds
        // it ready the next time.
        const int sock = acceptFrom(pending_.listener, pending_.pid, pending_.ended,
                                    Clock::now() + std::chrono::milliseconds(startBoundMs));
        if (sock < 0) {
            pollfd p {pending_.ended, POLLIN, 0};
            if (pending_.ended < 0 || ::poll(&p, 1, 0) > 0) {
                // It ended without coming (its exec failed): the next request makes another.
                ended_.push_back(pending_.pid);
                dropPending();
                return refused("start", ECHILD);
            }
            // Still on its way: left to come, and taken once it does.
            return refused("start", ETIMEDOUT);
        }
        const pid_t child = pending_.pid;
        dropPending();
        sizeBuffers(sock, -1);
        h.gone = false;
        h.goneLogged = false;
        {
            std::lock_guard probe(h.probeGate);
            closeFd(h.probeFd);
            h.silent = false;
            h.silentLogged = false;
        }
        h.pid = child;
        h.socket = sock;
        refusedLogged_ = false;
        systemLog(QStringLiteral("The program made a launcher process of its own (pid %1): %2.").arg(child).arg(why()));
    }

    // Makes the process that becomes the launcher; false (logged) when it could not be made.
    bool clone()
    {
        // Everything the clone needs is made before it: after it, the child makes plain system
        // calls only (another thread of this process may hold a lock of the C library).
        const int listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (listener < 0) {
            refused("socket", errno);
            return false;
        }
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        socklen_t length = sizeof(sa_family_t);
        // An abstract name of the kernel's choosing, and no file on any disk.
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener, 4) != 0) {
            const int err = errno;
            ::close(listener);
            refused("bind", err);
            return false;
        }
        length = sizeof address;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        const QByteArray variable = QByteArray(madeLaterVariable) + '=' + QByteArray::number(::getpid());
        std::vector<QByteArray> kept;
        for (char** e = environ; e && *e; ++e)
            if (std::strncmp(*e, madeLaterVariable, std::strlen(madeLaterVariable)) != 0) kept.emplace_back(*e);
        kept.push_back(variable);
        std::vector<char*> envp;
        for (QByteArray& e : kept) envp.push_back(e.data());
        envp.push_back(nullptr);
        char name[] = "kestrix-launch";
        char* argv[] = {name, nullptr};

        // Shares this process's descriptor table until it has one of its own: close_range with
        // CLOSE_RANGE_UNSHARE from the 64th on gives it a copy of the first 64 descriptors only
        // (the standard three and the null device, see keepLowDescriptorsForTheNullDevice) and
        // closes nothing while the table is still the program's. A fork would copy all of the
        // program's files, and close them at the exec.
        const pid_t child = pid_t(::syscall(SYS_clone, CLONE_FILES | SIGCHLD, 0, 0, 0, 0));
        if (child == 0) {
            if (::syscall(SYS_close_range, unsigned(copiedBelow), ~0u, CLOSE_RANGE_UNSHARE) != 0) ::_exit(126);
            // Then, before anything else, its copies of the standard three and of any low one the
            // program was started with go: a close of one on a disk that stopped answering waits
            // there, in a process that now holds nothing of the program's.
            ::syscall(SYS_close_range, 3u, ~0u, 0u);
            const int null = ::open("/dev/null", O_RDWR);
            if (null < 0) ::_exit(126);
            for (int fd = 0; fd < 3; ++fd)
                if (fd != null && ::dup2(null, fd) != fd) ::_exit(126);
            if (null > 2) ::close(null);
            int sock = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
            if (sock < 0 || ::connect(sock, reinterpret_cast<sockaddr*>(&address), length) != 0) ::_exit(126);
            if (sock != 3) {
                if (::dup2(sock, 3) != 3) ::_exit(126);
                ::close(sock);
            }
            ::execve("/proc/self/exe", argv, envp.data());
            ::_exit(127);
        }
        if (child < 0) {
            const int err = errno;
            ::close(listener);
            refused("clone", err);
            return false;
        }
        pending_.pid = child;
        pending_.listener = listener;
        pending_.ended = int(::syscall(SYS_pidfd_open, child, 0));
        return true;
    }

    void dropPending()
    {
        closeFd(pending_.listener);
        closeFd(pending_.ended);
        pending_.pid = -1;
    }

    // The made launcher's connection, checked to come from it; -1 when none came by the deadline,
    // or the child ended first (`ended` readable: its exec failed).
    static int acceptFrom(int listener, pid_t child, int ended, Clock::time_point deadline)
    {
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return -1;
            pollfd p[2] = {{listener, POLLIN, 0}, {ended, POLLIN, 0}};
            if (::poll(p, ended >= 0 ? 2 : 1, int(left)) <= 0) continue;
            if (!(p[0].revents & POLLIN)) return -1;
            const int sock = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (sock < 0) continue;
            ucred peer {};
            socklen_t size = sizeof peer;
            if (::getsockopt(sock, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid == child) return sock;
            // Another process of the machine found the name first: not ours.
            ::close(sock);
        }
    }

    // Why the launchers of the program's start do not serve.
    static QString why()
    {
        if (const char* step = missingStep.load()) {
            if (std::strcmp(step, "switched off") == 0) return QStringLiteral("the launcher processes of its start are switched off");
            return QStringLiteral("the launcher processes of its start could not be started (%1: %2)")
                .arg(QString::fromLatin1(step), QString::fromLocal8Bit(std::strerror(missingErrno.load())));
        }
        return QStringLiteral("the launcher processes of its start are gone or do not answer");
    }

    void refused(const char* step, int err)
    {
        if (refusedLogged_) return;
        refusedLogged_ = true;
        systemLog(QStringLiteral("No launcher process answers and none could be made (%1: %2): no child process "
                                 "starts, so disks are not asked and tools do not start until one answers.")
                      .arg(QString::fromLatin1(step), QString::fromLocal8Bit(std::strerror(err))));
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    uint64_t asked_ = 0;
    uint64_t made_ = 0;
    std::optional<std::thread> thread_;
    // Only on the maker's thread:
    std::vector<pid_t> ended_;
    // The launcher made and not come yet: its process, the socket it is to connect to, and what
    // tells its end.
    struct Pending {
        pid_t pid = -1;
        int listener = -1;
        int ended = -1;
    } pending_;
    bool refusedLogged_ = false;
};

void makeReady()
{
    if (socket(madeLater) < 0) Maker::get().prepare();
}

// ---- Asking -------------------------------------------------------------------------------------

// Hands the request to one launcher and waits for its answer until `until`. notStarted when it
// could not be asked or did not answer in time (it is then passed over until it answers).
Started askOne(int which, const QByteArray& request, uint32_t flags, const int given[4], Clock::time_point until)
{
    Started out;
    out.error = notStarted;
    const int sock = socket(which);
    if (sock < 0 || !answering(which) || size_t(request.size()) > kMaxRequest) return out;
    const bool isDetached = flags & detached;
    int owned[3] = {-1, -1, -1};
    int fds[kMaxFds];
    int count = 0;
    int pair[2] = {-1, -1};
    if (!isDetached) {
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
            out.error = errno;
            return out;
        }
        fds[count++] = pair[1];
    }
    for (int i = 0; i < 3; ++i) {
        if (given[i] >= 0) {
            fds[count++] = given[i];
            continue;
        }
        owned[i] = ::open("/dev/null", (i == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
        if (owned[i] < 0) {
            out.error = errno;
            for (int& fd : owned) closeFd(fd);
            closeFd(pair[0]);
            closeFd(pair[1]);
            return out;
        }
        fds[count++] = owned[i];
    }
    if (given[3] >= 0) fds[count++] = given[3];

    alignas(cmsghdr) char control[CMSG_SPACE(kMaxFds * sizeof(int))] = {};
    iovec iov {const_cast<char*>(request.constData()), size_t(request.size())};
    msghdr msg {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = CMSG_SPACE(size_t(count) * sizeof(int));
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(size_t(count) * sizeof(int));
    std::memcpy(CMSG_DATA(c), fds, size_t(count) * sizeof(int));
    // Without waiting: a launcher that takes no requests (stopped) fills its socket, and a
    // blocking send would then wait for as long as it stays so.
    ssize_t sent;
    bool full = false;
    for (;;) {
        sent = ::sendmsg(sock, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) break;
        if (errno == EINTR) continue;
        if (errno != EAGAIN) break;
        if (!waitFor(sock, POLLOUT, until)) {
            full = true;
            break;
        }
    }
    const int sendErr = errno;
    closeFd(pair[1]);
    for (int& fd : owned) closeFd(fd);
    if (full) {
        closeFd(pair[0]);
        unanswered(-1, which);
        return out;
    }
    if (sent != ssize_t(request.size())) {
        closeFd(pair[0]);
        // Too large for one message: this request is refused, the launcher is fine.
        if (sent < 0 && (sendErr == EMSGSIZE || sendErr == ENOBUFS)) {
            out.error = E2BIG;
            return out;
        }
        lost(QString::fromLocal8Bit(std::strerror(sendErr)), which);
        return out;
    }
    out.launcher = which;
    if (isDetached) {
        out.error = 0;
        return out;
    }
    // The answer is bounded too: a launcher stopped (SIGSTOP, a frozen cgroup) would otherwise hold
    // the caller for as long as it stays stopped. Its late answer is looked for at the next request.
    if (!waitFor(pair[0], POLLIN, until)) {
        unanswered(pair[0], which);
        return out;
    }
    Message m {};
    ssize_t n;
    do {
        n = ::recv(pair[0], &m, sizeof m, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n != ssize_t(sizeof m)) {
        closeFd(pair[0]);
        lost(QStringLiteral("it did not answer a start"), which);
        return out;
    }
    if (m.kind == int32_t(Event::started)) {
        out.error = 0;
        out.channel = pair[0];
        out.pid = pid_t(m.a);
        return out;
    }
    closeFd(pair[0]);
    out.error = m.a > 0 ? m.a : EINVAL;
    return out;
}

} // namespace

int socket(int which)
{
    Helper* h = helperAt(which);
    return !h || h->gone.load() ? -1 : h->socket.load();
}

pid_t pid(int which)
{
    Helper* h = helperAt(which);
    return !h || h->gone.load() ? -1 : h->pid.load();
}

Started ask(const QByteArray& request, uint32_t flags, const int fds[4], Clock::time_point deadline)
{
    // A launcher that may be asked gets half of the time left while another could still be asked
    // after it (the one made last always could), so that the next still has its share; and never
    // more than a launcher takes to answer (it only forks), so that one frozen or starved costs a
    // long question no more than that. A stopped one is passed over at once.
    for (int which = 0; which < launcherCount; ++which) {
        if (which == madeLater && !answering(madeLater) && !Maker::get().wanted(deadline)) break;
        if (!answering(which)) continue;
        const bool another = which < madeLater;
        const auto now = Clock::now();
        const auto left = std::max(Clock::duration::zero(), deadline - now);
        const auto until = now + (another ? std::min<Clock::duration>(left / 2, std::chrono::milliseconds(answerLimitMs)) : left);
        const Started started = askOne(which, request, flags, fds, until);
        if (started.error != notStarted) return started;
    }
    return Started {notStarted, -1, -1, -1};
}

namespace {

// Forks one launcher with a socket of its own; false (with the step noted) when it could not be.
bool startOne(Helper& h)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        missing("socketpair");
        return false;
    }
    ends[0] = above2(ends[0]);
    ends[1] = above2(ends[1]);
    if (ends[0] < 0 || ends[1] < 0) {
        missing("fcntl");
        closeFd(ends[0]);
        closeFd(ends[1]);
        return false;
    }
    sizeBuffers(ends[0], ends[1]);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        // Only its own socket stays open in it: the other launcher's end goes too.
        LauncherProcess::run(ends[1], parent);
    }
    ::close(ends[1]);
    if (child < 0) {
        missing("fork");
        ::close(ends[0]);
        return false;
    }
    h.socket = ends[0];
    h.pid = child;
    return true;
}

void keepLowDescriptorsForTheNullDevice()
{
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) return;
    for (int fd = 0; fd < copiedBelow; ++fd) {
        if (fd == null || ::fcntl(fd, F_GETFD) >= 0) continue;
        // A standard descriptor the program was started without stays open across an exec.
        if (fd < 3) ::dup2(null, fd);
        else ::dup3(null, fd, O_CLOEXEC);
    }
    if (null < 3) ::fcntl(null, F_SETFD, 0);
}

} // namespace

void start()
{
    if (startTried.exchange(true)) return;
    // After the launchers' sockets are made (below, or not at all): whatever happens to them.
    struct Keep {
        ~Keep() { keepLowDescriptorsForTheNullDevice(); }
    } keep;
    // Switched off for a test of the launcher the program makes later.
    if (const char* off = std::getenv("KESTRIX_CHILD_LAUNCHER"); off && std::strcmp(off, "off") == 0)
        return missing("switched off", 0);
    // The launcher follows its children through process descriptors (Linux 5.3).
    const int probe = int(::syscall(SYS_pidfd_open, ::getpid(), 0));
    if (probe < 0) return missing("pidfd_open");
    ::close(probe);
    // Both before the program opens a file: the spare, kept ready, starts the children while the
    // first one does not answer.
    for (int which = 0; which < madeLater; ++which)
        if (!startOne(helpers[which])) break;
}

namespace {

// Before the program's own static objects are made, so before it opens a file or starts a
// thread: the libraries' initialisers that run earlier open none of the user's files. A launcher
// made later by the program (this same file, started afresh) becomes the launcher here.
bool webHelperArguments(int argc, char** argv)
{
    for (int i = 1; i < argc && argv && argv[i]; ++i)
        if (std::strncmp(argv[i], "--type=", 7) == 0) return true;
    return false;
}

__attribute__((constructor(101))) void startWithTheProgram(int argc, char** argv, char**)
{
    if (const char* helper = std::getenv(webHelperVariable); helper && *helper && webHelperArguments(argc, argv)) {
        // A helper of the web engine: out of the program's session (and so out of reach of its
        // terminal's SIGHUP), then the real one, with the arguments and descriptors it was given.
        // It ends when the engine lets it go, as it would have.
        ::setsid();
        ::execv(helper, argv);
        ::_exit(127);
    }
    if (const char* of = std::getenv(madeLaterVariable)) {
        const pid_t parent = pid_t(std::strtol(of, nullptr, 10));
        ::unsetenv(madeLaterVariable);
        LauncherProcess::run(3, parent);
    }
    start();
}

} // namespace

} // namespace tarvo::ChildLauncher
