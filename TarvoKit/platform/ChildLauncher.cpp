#include "platform/ChildLauncher.h"

#include "platform/SystemLog.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarvo::ChildLauncher {

namespace {

using namespace wire;

// Constant-initialised: start() runs before the program's own static objects are made.
std::atomic<bool> startTried {false};
// Why there is no helper from the start: the step that failed (a constant) and its errno.
std::atomic<const char*> missingStep {nullptr};
std::atomic<int> missingErrno {0};

// One helper: the launcher, or its spare.
struct Helper {
    std::atomic<int> socket {-1};
    std::atomic<pid_t> pid {-1};
    std::atomic<bool> gone {false};
    std::atomic<bool> goneLogged {false};
    // It left a request unanswered; the channel its answer comes on, while it has not come.
    std::atomic<bool> silent {false};
    std::mutex probeGate;
    int probeFd = -1;
    std::chrono::steady_clock::time_point probeAsked;
    bool silentLogged = false;
};

Helper helpers[launcherCount];

Helper* helperAt(int which) { return which >= 0 && which < launcherCount ? &helpers[which] : nullptr; }

// How the log names a helper.
QString helperName(int which) { return which == 0 ? QStringLiteral("launcher process") : QStringLiteral("spare launcher process"); }

// Notes why the helper could not be started; always returns (the program goes on without it).
void missing(const char* step, int err = errno)
{
    missingErrno = err;
    missingStep = step;
}

int pidfdOpen(pid_t pid) { return int(::syscall(SYS_pidfd_open, pid, 0)); }

void closeFd(int& fd)
{
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// ---- The helper's side: one thread, plain calls, never a file of the program's disks --------

// One child the helper started and has not reaped yet.
struct Child {
    pid_t pid = -1;
    int pidfd = -1;     // readable once the child has ended
    int channel = -1;   // to the program (none for a detached child)
    int report = -1;    // the start's outcome: an errno, or end of file once the exec succeeded
    bool newGroup = false;
    bool exited = false;
    bool endWanted = false;
    bool ackWanted = false;
};

void tell(int channel, Event event, int a = 0, int b = 0)
{
    if (channel < 0) return;
    const Message m {int32_t(event), a, b};
    (void)::send(channel, &m, sizeof m, MSG_NOSIGNAL | MSG_DONTWAIT);
}

void signalChild(const Child& c, int sig)
{
    if (c.newGroup && ::kill(-c.pid, sig) == 0) return;
    ::kill(c.pid, sig);
}

// The child has ended and is still a zombie, so its group id is still its own: whatever it
// started and left running goes with it, then it is reaped.
void finish(Child& c)
{
    if (c.newGroup) ::kill(-c.pid, SIGKILL);
    while (::waitpid(c.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (c.ackWanted) tell(c.channel, Event::ended);
    closeFd(c.pidfd);
    closeFd(c.channel);
    closeFd(c.report);
    c.pid = -1;
}

// The start failed in the new child: its errno goes to the helper.
[[noreturn]] void failStart(int report)
{
    const int err = errno;
    (void)!::write(report, &err, sizeof err);
    ::_exit(127);
}

// In the new child: a fresh program's group, signals and standard descriptors.
void setUp(const RequestHead& head, const int stdio[3], int report)
{
    if ((head.flags & kNewGroup) && ::setpgid(0, 0) != 0) failStart(report);
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int sig = 1; sig <= 64 && sig < NSIG; ++sig) {
        const uint64_t bit = uint64_t(1) << (sig - 1);
        if ((head.defaultSignals & bit) && sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
        if (head.blockedSignals & bit) sigaddset(&blocked, sig);
    }
    ::sigprocmask(SIG_SETMASK, &blocked, nullptr);
    // The three descriptors lie above 2 (the helper's own 0, 1 and 2 are the null device).
    for (int i = 0; i < 3; ++i)
        if (::dup2(stdio[i], i) < 0) failStart(report);
}

// Then the exec. Only the child's own descriptors and the three it was given are open across it.
[[noreturn]] void becomeTool(const char* path, char* const* argv, char* const* envp, const char* cwd, int report)
{
    if (cwd && ::chdir(cwd) != 0) failStart(report);
    ::execve(path, argv, envp);
    failStart(report);
}

// Forks the child of a request; in it, `become` (given the start's report pipe) never returns.
template <typename Become>
bool startChild(const RequestHead& head, int channel, const int* stdio, std::vector<Child>& children, const Become& become)
{
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        const int err = errno;
        tell(channel, Event::failed, err);
        if (channel >= 0) ::close(channel);
        for (int i = 0; i < 3; ++i) ::close(stdio[i]);
        return true;
    }
    const bool detached = head.flags & kDetached;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        setUp(head, stdio, report[1]);
        become(report[1]);
        ::_exit(127);
    }
    const int forkErr = errno;
    ::close(report[1]);
    for (int i = 0; i < 3; ++i) ::close(stdio[i]);
    if (pid < 0) {
        ::close(report[0]);
        tell(channel, Event::failed, forkErr);
        if (channel >= 0) ::close(channel);
        return true;
    }
    Child c;
    c.pid = pid;
    c.pidfd = pidfdOpen(pid);
    c.channel = channel;
    c.report = report[0];
    c.newGroup = head.flags & kNewGroup;
    c.endWanted = detached;
    if (c.pidfd < 0) {
        // Without a way to see it end it cannot be watched: not started.
        const int err = errno;
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        closeFd(c.report);
        tell(channel, Event::failed, err);
        closeFd(c.channel);
        return true;
    }
    children.push_back(c);
    return true;
}

// Takes one request off the socket and starts its child; false once the program has gone.
bool takeRequest(int sock, std::vector<char>& buffer, std::vector<Child>& children)
{
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
    iovec iov {buffer.data(), buffer.size()};
    msghdr msg {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(sock, &msg, MSG_CMSG_CLOEXEC);
    if (n < 0) return errno == EINTR || errno == EAGAIN;
    if (n == 0) return false;

    int fds[4] = {-1, -1, -1, -1};
    int count = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        const int got = int((c->cmsg_len - CMSG_LEN(0)) / sizeof(int));
        for (int i = 0; i < got; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            if (count < 4) fds[count++] = fd;
            else ::close(fd);
        }
    }
    RequestHead head {};
    if (size_t(n) >= sizeof head) std::memcpy(&head, buffer.data(), sizeof head);
    const bool detached = head.flags & kDetached;
    int channel = detached ? -1 : fds[0];
    const int* stdio = detached ? fds : fds + 1;
    auto refuse = [&](int err) {
        tell(channel, Event::failed, err);
        for (int& fd : fds) closeFd(fd);
        return true;
    };
    if (size_t(n) < sizeof head || head.magic != kMagic || count != (detached ? 3 : 4)) {
        if (count < (detached ? 3 : 4)) channel = -1;
        return refuse(EINVAL);
    }
    if (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) return refuse(E2BIG);
    if (head.flags & kCall) {
        Call call = nullptr;
        if (size_t(n) < sizeof head + sizeof call) return refuse(EINVAL);
        std::memcpy(&call, buffer.data() + sizeof head, sizeof call);
        const size_t at = sizeof head + sizeof call;
        return startChild(head, channel, stdio, children, [&](int) {
            // Nothing of the helper's stays open in it (no exec closes them): the start is told
            // at once, and a call stuck on its disk holds no channel of another child.
            ::close_range(3, ~0u, 0);
            call(buffer.data() + at, size_t(n) - at, 1);
            ::_exit(0);
        });
    }

    // The strings: path, arguments, environment, working folder; each must end inside the message.
    std::vector<char*> strings;
    const size_t wanted = 1 + size_t(head.argc) + head.envc + ((head.flags & kHasCwd) ? 1 : 0);
    for (size_t at = sizeof head; strings.size() < wanted && at < size_t(n);) {
        char* s = buffer.data() + at;
        const void* end = std::memchr(s, 0, size_t(n) - at);
        if (!end) break;
        strings.push_back(s);
        at += std::strlen(s) + 1;
    }
    if (strings.size() != wanted || head.argc == 0) return refuse(EINVAL);
    std::vector<char*> argv(strings.begin() + 1, strings.begin() + 1 + head.argc);
    argv.push_back(nullptr);
    std::vector<char*> envp(strings.begin() + 1 + head.argc, strings.begin() + 1 + head.argc + head.envc);
    envp.push_back(nullptr);
    const char* cwd = (head.flags & kHasCwd) ? strings.back() : nullptr;

    return startChild(head, channel, stdio, children, [&](int report) {
        becomeTool(strings[0], argv.data(), envp.data(), cwd, report);
    });
}

// The start's outcome has come: the exec succeeded (end of file) or failed (its errno).
void readReport(Child& c)
{
    int err = 0;
    ssize_t n;
    do {
        n = ::read(c.report, &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    closeFd(c.report);
    if (n == ssize_t(sizeof err)) {
        tell(c.channel, Event::failed, err);
        closeFd(c.channel);
        c.endWanted = true;
        c.ackWanted = false;
    } else {
        tell(c.channel, Event::started, c.pid);
    }
}

void seeEnd(Child& c)
{
    siginfo_t info {};
    int r;
    do {
        r = ::waitid(P_PID, id_t(c.pid), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (r < 0 && errno == EINTR);
    if (r == 0 && info.si_pid != c.pid) return;   // not yet
    c.exited = true;
    if (r == 0) tell(c.channel, Event::exited, info.si_code, info.si_status);
    else tell(c.channel, Event::exited, CLD_KILLED, SIGKILL);
    if (c.endWanted) finish(c);
}

void readCommand(Child& c)
{
    Message m {};
    const ssize_t n = ::recv(c.channel, &m, sizeof m, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n == ssize_t(sizeof m) && m.kind == int32_t(Command::signal)) {
        signalChild(c, m.a);
        return;
    }
    if (n == ssize_t(sizeof m) && m.kind == int32_t(Command::end)) {
        c.ackWanted = true;
    } else {
        // The program let go of the child without ending it: nobody watches it any more.
        closeFd(c.channel);
    }
    c.endWanted = true;
    if (c.exited) finish(c);
    else signalChild(c, SIGKILL);
}

using Clock = std::chrono::steady_clock;

// Waits until the deadline for children to end, and marks those that did; with `reap`, each
// ended child's group is killed and the child reaped. Returns once none is left or the time is up.
void awaitEnds(std::vector<Child>& children, Clock::time_point deadline, bool reap)
{
    std::vector<pollfd> polled;
    std::vector<size_t> which;
    for (;;) {
        polled.clear();
        which.clear();
        for (size_t i = 0; i < children.size(); ++i) {
            Child& c = children[i];
            if (c.pid < 0) continue;
            if (c.exited) {
                if (reap) finish(c);
                continue;
            }
            polled.push_back({c.pidfd, POLLIN, 0});
            which.push_back(i);
        }
        if (polled.empty()) return;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return;
        const int ready = ::poll(polled.data(), nfds_t(polled.size()), int(left));
        if (ready < 0 && errno != EINTR) return;
        for (size_t k = 0; ready > 0 && k < polled.size(); ++k)
            if (polled[k].revents) children[which[k]].exited = true;
    }
}

// The program is gone: nobody is left to wait for, signal or reap what it started. Every child's
// group is asked to end, given a short grace (a tool gets to close what it writes), then killed;
// the children are reaped as they go. One stuck in a call on a disk that does not answer cannot
// end before the disk answers; it has been sent SIGKILL, and whoever inherits it when the helper
// ends reaps it then.
[[noreturn]] void endChildren(std::vector<Child>& children)
{
    for (Child& c : children)
        if (c.pid > 0) signalChild(c, SIGTERM);
    awaitEnds(children, Clock::now() + std::chrono::milliseconds(endGraceMs), false);
    // A child that ended in the grace is still unreaped, so its group id is still its own:
    // whatever is left of its group goes with the rest.
    for (Child& c : children)
        if (c.pid > 0) signalChild(c, SIGKILL);
    awaitEnds(children, Clock::now() + std::chrono::milliseconds(killWaitMs), true);
    ::_exit(0);
}

[[noreturn]] void serve(int sock, int programEnd)
{
    std::vector<char> buffer(kMaxRequest);
    std::vector<Child> children;
    std::vector<pollfd> polled;
    // For each polled descriptor: which child (or the socket) and what it is.
    enum What { request, gone, report, end, command };
    std::vector<std::pair<size_t, What>> meaning;
    for (;;) {
        polled.clear();
        meaning.clear();
        polled.push_back({sock, POLLIN, 0});
        meaning.push_back({0, request});
        if (programEnd >= 0) {
            polled.push_back({programEnd, POLLIN, 0});
            meaning.push_back({0, gone});
        }
        for (size_t i = 0; i < children.size(); ++i) {
            const Child& c = children[i];
            if (c.report >= 0) {
                // Its end is looked at only once its start has been told.
                polled.push_back({c.report, POLLIN, 0});
                meaning.push_back({i, report});
                continue;
            }
            if (!c.exited) {
                polled.push_back({c.pidfd, POLLIN, 0});
                meaning.push_back({i, end});
            }
            if (c.channel >= 0 && !c.endWanted) {
                polled.push_back({c.channel, POLLIN, 0});
                meaning.push_back({i, command});
            }
        }
        const int ready = ::poll(polled.data(), nfds_t(polled.size()), -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            ::_exit(1);
        }
        for (size_t k = 1; k < polled.size(); ++k) {
            if (!polled[k].revents) continue;
            // The program's main thread ended (the kernel's signal on its end) or we were told to go.
            if (meaning[k].second == gone) endChildren(children);
            Child& c = children[meaning[k].first];
            if (c.pid < 0) continue;
            switch (meaning[k].second) {
            case report: readReport(c); break;
            case end: seeEnd(c); break;
            case command:
                if (!c.endWanted && c.channel >= 0) readCommand(c);
                break;
            case request:
            case gone: break;
            }
        }
        std::erase_if(children, [](const Child& c) { return c.pid < 0; });
        // Requests last: the children above were indexed before any was added.
        if (polled[0].revents && !takeRequest(sock, buffer, children)) endChildren(children);
    }
}

// The helper's own start: it dies with the program, keeps no descriptor of the program's but its
// socket, and stays out of the terminal's signals to the program's group.
[[noreturn]] void helperMain(int sock, pid_t parent)
{
    // The signal of the program's end, and the usual requests to end, are read in the loop: the
    // helper ends the children first. Blocked before the kernel is asked to send it, so that an
    // end that comes at once is not missed; each child sets its own mask.
    sigset_t ends;
    sigemptyset(&ends);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ends, sig);
    ::sigprocmask(SIG_BLOCK, &ends, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(0);
    ::prctl(PR_SET_NAME, "kestrix-launch");
    ::setpgid(0, 0);
    // Its children must stay to be waited for (an ignored SIGCHLD would reap them at once).
    ::signal(SIGCHLD, SIG_DFL);
    const int null = ::open("/dev/null", O_RDWR);
    for (int i = 0; i < 3; ++i)
        if (null >= 0 && null != i) ::dup2(null, i);
    if (null > 2) ::close(null);
    if (sock > 3) ::close_range(3, unsigned(sock - 1), 0);
    ::close_range(unsigned(sock + 1), ~0u, 0);
    const int programEnd = ::signalfd(-1, &ends, SFD_CLOEXEC | SFD_NONBLOCK);
    if (programEnd < 0) {
        // Not to be read: the kernel ends the helper with the program, as without this loop.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::sigprocmask(SIG_UNBLOCK, &ends, nullptr);
        if (::getppid() != parent) ::_exit(0);
    }
    serve(sock, programEnd);
}

// A descriptor moved above the standard three (a program started with one of them closed).
int above2(int fd)
{
    if (fd > 2) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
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

namespace {

std::atomic<bool> noneLogged {false};

// Whether any helper other than `which` can still be asked.
bool anotherThere(int which)
{
    for (int i = 0; i < launcherCount; ++i)
        if (i != which && socket(i) >= 0) return true;
    return false;
}

} // namespace

void lost(const QString& why, int which)
{
    Helper* h = helperAt(which);
    if (!h) return;
    h->gone = true;
    if (h->goneLogged.exchange(true)) return;
    if (!why.isEmpty() && anotherThere(which)) {
        systemLog(QStringLiteral("The program's %1 is gone (%2): its children are started by the other one.")
                      .arg(helperName(which), why));
        return;
    }
    if (anotherThere(which) || noneLogged.exchange(true)) return;
    QString state;
    if (!why.isEmpty()) {
        state = QStringLiteral("is gone (%1)").arg(why);
    } else if (const char* step = missingStep.load()) {
        state = QStringLiteral("could not be started (%1: %2)")
                    .arg(QString::fromLatin1(step), QString::fromLocal8Bit(std::strerror(missingErrno.load())));
        if (std::strcmp(step, "switched off") == 0) state = QStringLiteral("is switched off");
    } else {
        state = QStringLiteral("could not be started");
    }
    systemLog(QStringLiteral("Child processes are started from the program itself: its launcher process %1. "
                             "A disk that stops answering can then hold up every tool.")
                  .arg(state));
}

bool answering(int which)
{
    Helper* h = helperAt(which);
    if (!h) return false;
    if (!h->silent.load()) return true;
    std::lock_guard lock(h->probeGate);
    if (!h->silent.load()) return true;
    bool back = false;
    if (h->probeFd >= 0) {
        // The late answer to the request that went unanswered (or the helper's end) has come.
        pollfd p {h->probeFd, POLLIN, 0};
        back = ::poll(&p, 1, 0) > 0;
    } else if (const int sock = socket(which); sock >= 0) {
        // Nothing to wait on: the helper takes requests again once its socket has room.
        pollfd p {sock, POLLOUT, 0};
        back = ::poll(&p, 1, 0) > 0;
    }
    if (back) {
        // The child it started late is ended by the helper once its channel is closed.
        closeFd(h->probeFd);
        h->silent = false;
        if (h->silentLogged) {
            h->silentLogged = false;
            systemLog(QStringLiteral("The program's %1 answers again: it starts child processes again.").arg(helperName(which)));
        }
        return true;
    }
    // Only late so far: a helper that is merely slow is still asked.
    if (h->probeFd >= 0 && std::chrono::steady_clock::now() - h->probeAsked < std::chrono::milliseconds(answerLimitMs))
        return true;
    if (!h->silentLogged) {
        h->silentLogged = true;
        bool other = false;
        for (int i = 0; i < launcherCount; ++i)
            if (i != which && socket(i) >= 0 && !helpers[i].silent.load()) other = true;
        systemLog(QStringLiteral("The program's %1 (pid %2) has not answered for %3 s (stopped or frozen): %4. "
                                 "It is asked again once it answers.")
                      .arg(helperName(which))
                      .arg(h->pid.load())
                      .arg(answerLimitMs / 1000)
                      .arg(other ? QStringLiteral("child processes are started by the other launcher process")
                                 : QStringLiteral("child processes are started from the program itself")));
    }
    return false;
}

void unanswered(int probe, std::chrono::steady_clock::time_point asked, int which)
{
    Helper* h = helperAt(which);
    if (!h) {
        if (probe >= 0) ::close(probe);
        return;
    }
    std::lock_guard lock(h->probeGate);
    if (h->probeFd < 0) {
        h->probeFd = probe;
        h->probeAsked = asked;
    } else if (probe >= 0) {
        ::close(probe);
    }
    h->silent = true;
}

namespace {

// Forks one helper with a socket of its own; false (with the step noted) when it could not be.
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
    const int buffer = int(kMaxRequest + 4096);
    ::setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    ::setsockopt(ends[1], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        // Only its own socket stays open in it: the other helper's end goes too.
        helperMain(ends[1], parent);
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

} // namespace

void start()
{
    if (startTried.exchange(true)) return;
    // Switched off for a test of the direct start.
    if (const char* off = std::getenv("KESTRIX_CHILD_LAUNCHER"); off && std::strcmp(off, "off") == 0)
        return missing("switched off", 0);
    // The helper follows its children through process descriptors (Linux 5.3).
    const int probe = pidfdOpen(::getpid());
    if (probe < 0) return missing("pidfd_open");
    ::close(probe);
    // Both before the program opens a file: the spare, kept ready, starts the children while the
    // first one does not answer. A process forked from the program later would hold copies of
    // all its files, and a tool started from it would wait on any disk that hangs.
    for (Helper& h : helpers)
        if (!startOne(h)) break;
}

namespace {

// Before the program's own static objects are made, so before it opens a file or starts a
// thread: the libraries' initialisers that run earlier open none of the user's files.
__attribute__((constructor(101))) void startWithTheProgram() { start(); }

} // namespace

} // namespace tarvo::ChildLauncher
