#include "platform/LauncherProcess.h"

#include "platform/ChildLauncher.h"
#include "platform/EndSignals.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarvo::LauncherProcess {

namespace {

using namespace ChildLauncher::wire;
using Clock = std::chrono::steady_clock;

int pidfdOpen(pid_t pid) { return int(::syscall(SYS_pidfd_open, pid, 0)); }

void closeFd(int& fd)
{
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// One child the launcher started and has not reaped yet.
struct Child {
    pid_t pid = -1;
    int pidfd = -1;     // readable once the child has ended
    int channel = -1;   // to the program (none for a detached child)
    int report = -1;    // the start's outcome: an errno, or end of file once the exec succeeded
    bool newGroup = false;
    bool finishes = false;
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
// started and left running goes with it, then it is reaped. A child that finishes its work leaves
// what it started to go on (a viewer an opener started).
void finish(Child& c)
{
    if (c.newGroup && !c.finishes) ::kill(-c.pid, SIGKILL);
    while (::waitpid(c.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (c.ackWanted) tell(c.channel, Event::ended);
    closeFd(c.pidfd);
    closeFd(c.channel);
    closeFd(c.report);
    c.pid = -1;
}

// The start failed in the new child: its errno goes to the launcher.
[[noreturn]] void failStart(int report)
{
    const int err = errno;
    (void)!::write(report, &err, sizeof err);
    ::_exit(127);
}

// In the new child: its session or group, signals and descriptors (0 to 2, and 3 when given).
void setUp(const RequestHead& head, const int* fds, int count, int report)
{
    if (head.flags & kFinishes) {
        // Out of the program's session: the end of a terminal or a login does not end it.
        if (::setsid() < 0) failStart(report);
    } else if ((head.flags & kNewGroup) && ::setpgid(0, 0) != 0) {
        failStart(report);
    }
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int sig = 1; sig <= 64 && sig < NSIG; ++sig) {
        const uint64_t bit = uint64_t(1) << (sig - 1);
        if ((head.defaultSignals & bit) && sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
        if (head.blockedSignals & bit) sigaddset(&blocked, sig);
    }
    ::sigprocmask(SIG_SETMASK, &blocked, nullptr);
    // The descriptors given lie above 3: the launcher's own 0 to 2 are the null device, 3 is its
    // socket (or its report pipe, which is above them all).
    for (int i = 0; i < count; ++i)
        if (::dup2(fds[i], i) < 0) failStart(report);
}

// Forks the child of a request; in it, `become` (given the start's report pipe) never returns.
// `fds`: the child's descriptors from 0 on, closed here once it has them.
template <typename Become>
void startChild(const RequestHead& head, int channel, int* fds, int count, std::vector<Child>& children,
                const Become& become)
{
    const auto closeGiven = [&] {
        for (int i = 0; i < count; ++i) closeFd(fds[i]);
    };
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        tell(channel, Event::failed, errno);
        if (channel >= 0) ::close(channel);
        closeGiven();
        return;
    }
    // Above every descriptor the child is given, so that none of them lands on it.
    if (report[1] < 8) {
        const int moved = ::fcntl(report[1], F_DUPFD_CLOEXEC, 8);
        if (moved >= 0) {
            ::close(report[1]);
            report[1] = moved;
        }
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        setUp(head, fds, count, report[1]);
        become(report[1]);
        ::_exit(127);
    }
    const int forkErr = errno;
    ::close(report[1]);
    closeGiven();
    if (pid < 0) {
        ::close(report[0]);
        tell(channel, Event::failed, forkErr);
        if (channel >= 0) ::close(channel);
        return;
    }
    Child c;
    c.pid = pid;
    c.pidfd = pidfdOpen(pid);
    c.channel = channel;
    c.report = report[0];
    c.newGroup = head.flags & (kNewGroup | kFinishes);
    c.finishes = head.flags & kFinishes;
    c.endWanted = head.flags & kDetached;
    if (c.pidfd < 0) {
        // Without a way to see it end it cannot be watched: not started.
        const int err = errno;
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        closeFd(c.report);
        tell(channel, Event::failed, err);
        closeFd(c.channel);
        return;
    }
    children.push_back(c);
}

// In the child of a call: only its own descriptors stay open (no exec closes the launcher's), the
// start is told at once, and a call stuck on its disk holds no channel of another child.
[[noreturn]] void runCall(ChildLauncher::Call call, const char* data, size_t size, int count)
{
    ::syscall(SYS_close_range, unsigned(count), ~0u, 0u);
    // The program may be gone by the time the call has its word: the write fails, nothing more.
    ::signal(SIGPIPE, SIG_IGN);
    call(data, size, 1);
    ::_exit(0);
}

// Takes one request off the socket and starts its child; false once the program has gone.
bool takeRequest(int sock, std::vector<char>& buffer, std::vector<Child>& children)
{
    alignas(cmsghdr) char control[CMSG_SPACE(kMaxFds * sizeof(int))];
    iovec iov {buffer.data(), buffer.size()};
    msghdr msg {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(sock, &msg, MSG_CMSG_CLOEXEC);
    if (n < 0) return errno == EINTR || errno == EAGAIN;
    if (n == 0) return false;

    int fds[kMaxFds] = {-1, -1, -1, -1, -1};
    int count = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        const int got = int((c->cmsg_len - CMSG_LEN(0)) / sizeof(int));
        for (int i = 0; i < got; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            if (count < kMaxFds) fds[count++] = fd;
            else ::close(fd);
        }
    }
    RequestHead head {};
    if (size_t(n) >= sizeof head) std::memcpy(&head, buffer.data(), sizeof head);
    const bool detached = head.flags & kDetached;
    const int childFds = (head.flags & kFourth) ? 4 : 3;
    const int wanted = (detached ? 0 : 1) + childFds;
    int channel = detached || count < 1 ? -1 : fds[0];
    int* given = detached ? fds : fds + 1;
    auto refuse = [&](int err) {
        tell(channel, Event::failed, err);
        for (int& fd : fds) closeFd(fd);
    };
    if (size_t(n) < sizeof head || head.magic != kMagic || count != wanted) {
        refuse(EINVAL);
        return true;
    }
    if (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) {
        refuse(E2BIG);
        return true;
    }
    if (head.flags & kCall) {
        int64_t place = 0;
        if (size_t(n) < sizeof head + sizeof place) {
            refuse(EINVAL);
            return true;
        }
        std::memcpy(&place, buffer.data() + sizeof head, sizeof place);
        const ChildLauncher::Call call = ChildLauncher::wire::callAt(place);
        const size_t at = sizeof head + sizeof place;
        startChild(head, channel, given, childFds, children,
                   [&](int) { runCall(call, buffer.data() + at, size_t(n) - at, childFds); });
        return true;
    }

    // The strings: path, arguments, environment, working folder; each must end inside the message.
    std::vector<char*> strings;
    const size_t stringsWanted = 1 + size_t(head.argc) + head.envc + ((head.flags & kHasCwd) ? 1 : 0);
    for (size_t at = sizeof head; strings.size() < stringsWanted && at < size_t(n);) {
        char* s = buffer.data() + at;
        const void* end = std::memchr(s, 0, size_t(n) - at);
        if (!end) break;
        strings.push_back(s);
        at += std::strlen(s) + 1;
    }
    if (strings.size() != stringsWanted || head.argc == 0) {
        refuse(EINVAL);
        return true;
    }
    std::vector<char*> argv(strings.begin() + 1, strings.begin() + 1 + head.argc);
    argv.push_back(nullptr);
    std::vector<char*> envp(strings.begin() + 1 + head.argc, strings.begin() + 1 + head.argc + head.envc);
    envp.push_back(nullptr);
    const char* cwd = (head.flags & kHasCwd) ? strings.back() : nullptr;

    startChild(head, channel, given, childFds, children, [&](int report) {
        // Only the child's own descriptors and the ones it was given are open across the exec.
        if (cwd && ::chdir(cwd) != 0) failStart(report);
        ::execve(strings[0], argv.data(), envp.data());
        failStart(report);
    });
    return true;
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
        // The program let go of the child without ending it: nobody follows it any more.
        closeFd(c.channel);
    }
    c.endWanted = true;
    if (c.exited) finish(c);
    // A child that finishes its work is only reaped once it has; any other one is ended now.
    else if (!c.finishes) signalChild(c, SIGKILL);
}

// Waits until the deadline for children to end, and marks those that did; with `reap`, each
// ended child's group is killed and the child reaped. A child that finishes its work is not
// waited for. Returns once none is left or the time is up.
void awaitEnds(std::vector<Child>& children, Clock::time_point deadline, bool reap)
{
    std::vector<pollfd> polled;
    std::vector<size_t> which;
    for (;;) {
        polled.clear();
        which.clear();
        for (size_t i = 0; i < children.size(); ++i) {
            Child& c = children[i];
            if (c.pid < 0 || c.finishes) continue;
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

// The program is gone: nobody is left to follow, signal or reap what it started. Every child's
// group is asked to end, given a short grace (a tool gets to close what it writes), then killed;
// the children are reaped as they go. One stuck in a call on a disk that does not answer cannot
// end before the disk answers; it has been sent SIGKILL, and whoever inherits it when the
// launcher ends reaps it then. A child that finishes its work is left to it, in its own session.
[[noreturn]] void endChildren(std::vector<Child>& children)
{
    for (Child& c : children)
        if (c.pid > 0 && !c.finishes) signalChild(c, SIGTERM);
    awaitEnds(children, Clock::now() + std::chrono::milliseconds(ChildLauncher::endGraceMs), false);
    // A child that ended in the grace is still unreaped, so its group id is still its own:
    // whatever is left of its group goes with the rest.
    for (Child& c : children)
        if (c.pid > 0 && !c.finishes) signalChild(c, SIGKILL);
    awaitEnds(children, Clock::now() + std::chrono::milliseconds(ChildLauncher::killWaitMs), true);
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
            // The program ended (the kernel's signal at the end of the thread that made this
            // launcher) or we were told to go.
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

} // namespace

void run(int sock, pid_t parent)
{
    // The signal of the program's end, and the usual requests to end, are read in the loop: the
    // launcher ends the children first. Blocked before the kernel is asked to send it, so that an
    // end that comes at once is not missed; each child sets its own mask.
    sigset_t ends;
    sigemptyset(&ends);
    for (int sig : EndSignals::all) sigaddset(&ends, sig);
    ::sigprocmask(SIG_BLOCK, &ends, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(0);
    ::prctl(PR_SET_NAME, "kestrix-launch");
    // Out of the program's group: a terminal's signals to the program are not its own.
    ::setpgid(0, 0);
    // Its children must stay to be waited for (an ignored SIGCHLD would reap them at once).
    ::signal(SIGCHLD, SIG_DFL);
    // Its socket at 3, the null device at 0 to 2, nothing else.
    if (sock != 3) {
        if (::dup2(sock, 3) < 0) ::_exit(1);
        ::close(sock);
        sock = 3;
    }
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int i = 0; i < 3; ++i)
        if (null >= 0 && null != i) ::dup2(null, i);
    ::syscall(SYS_close_range, 4u, ~0u, 0u);
    ::fcntl(sock, F_SETFD, FD_CLOEXEC);
    const int programEnd = ::signalfd(-1, &ends, SFD_CLOEXEC | SFD_NONBLOCK);
    if (programEnd < 0) {
        // Not to be read: the kernel ends the launcher with the program, as without this loop.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::sigprocmask(SIG_UNBLOCK, &ends, nullptr);
        if (::getppid() != parent) ::_exit(0);
    }
    serve(sock, programEnd);
}

} // namespace tarvo::LauncherProcess
