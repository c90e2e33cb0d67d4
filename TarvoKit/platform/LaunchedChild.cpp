#include "platform/LaunchedChild.h"

#include "platform/ChildLauncher.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarvo {

namespace {

using namespace ChildLauncher::wire;
using Clock = std::chrono::steady_clock;

Clock::time_point launcherDeadline() { return Clock::now() + std::chrono::milliseconds(ChildLauncher::answerLimitMs); }

// Waits until the descriptor is ready or the deadline has passed; false when it has passed.
bool waitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p {fd, events, 0};
        const int r = ::poll(&p, 1, int(std::max<int64_t>(0, left)));
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return true;   // the call on it says what is wrong
        if (r == 0 && left <= 0) return false;
    }
}

// How an ended, unreaped child ended, from the kernel's own record of it: the last field of
// /proc/PID/stat holds its status in waitpid's form.
std::optional<LaunchedChild::End> endFromKernel(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char line[2048];
    const ssize_t n = ::read(fd, line, sizeof line - 1);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    line[n] = 0;
    // The name in parentheses may hold anything; the fields follow the last ')' (the state is
    // the third field, the exit status the 52nd).
    const char* at = std::strrchr(line, ')');
    if (!at || at[1] != ' ' || at[2] != 'Z') return std::nullopt;
    int field = 2;
    for (const char* c = at + 1; *c; ++c) {
        if (*c != ' ') continue;
        if (++field == 52) {
            const int status = int(std::strtol(c + 1, nullptr, 10));
            if (WIFEXITED(status)) return LaunchedChild::End {false, false, WEXITSTATUS(status)};
            if (WIFSIGNALED(status)) return LaunchedChild::End {false, true, WTERMSIG(status)};
            return std::nullopt;
        }
    }
    return std::nullopt;
}

void closeFd(int& fd)
{
    if (fd >= 0) ::close(fd);
    fd = -1;
}

uint64_t bits(const sigset_t& set)
{
    uint64_t out = 0;
    for (int sig = 1; sig <= 64 && sig < NSIG; ++sig)
        if (sigismember(&set, sig) == 1) out |= uint64_t(1) << (sig - 1);
    return out;
}

// Reaps a child whenever it goes, holding nothing of the caller meanwhile.
void reapLater(pid_t pid)
{
    std::thread([pid] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

int startDirect(const LaunchedChild::Program& program, pid_t& pid)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    if (program.stdio[0] >= 0)
        posix_spawn_file_actions_adddup2(&actions, program.stdio[0], 0);
    else if (program.nullStdin)
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    for (int i = 1; i < 3; ++i)
        if (program.stdio[i] >= 0) posix_spawn_file_actions_adddup2(&actions, program.stdio[i], i);
    if (program.workingDirectory)
        posix_spawn_file_actions_addchdir_np(&actions, program.workingDirectory->constData());
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (program.newGroup) flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setflags(&attr, flags);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setsigmask(&attr, &program.blockedSignals);
    posix_spawnattr_setsigdefault(&attr, &program.defaultSignals);

    std::vector<QByteArray> storage(program.arguments.begin(), program.arguments.end());
    std::vector<char*> argv;
    for (QByteArray& b : storage) argv.push_back(b.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&pid, program.path.constData(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return rc;
}

// The request of a program: its path, arguments, the environment as it is now (the program may
// have changed it since the launcher started) and its working folder.
QByteArray programRequest(const LaunchedChild::Program& program, bool detached)
{
    QByteArray payload;
    RequestHead head {};
    head.magic = kMagic;
    head.flags = (program.newGroup ? uint32_t(kNewGroup) : 0u) | (detached ? uint32_t(kDetached) : 0u)
                 | (program.workingDirectory ? uint32_t(kHasCwd) : 0u);
    head.defaultSignals = bits(program.defaultSignals);
    head.blockedSignals = bits(program.blockedSignals);
    head.argc = uint32_t(program.arguments.size());
    auto add = [&payload](const char* s, qsizetype size) {
        payload.append(s, size);
        payload.append('\0');
    };
    payload.append(reinterpret_cast<const char*>(&head), sizeof head);
    add(program.path.constData(), program.path.size());
    for (const QByteArray& a : program.arguments) add(a.constData(), a.size());
    uint32_t envc = 0;
    for (char** e = environ; e && *e; ++e, ++envc) add(*e, qsizetype(std::strlen(*e)));
    reinterpret_cast<RequestHead*>(payload.data())->envc = envc;
    if (program.workingDirectory) add(program.workingDirectory->constData(), program.workingDirectory->size());
    return payload;
}

// Sends a request to one helper with the child's standard descriptors (-1: this process's own;
// the null device for a closed one or where `nullStdin` asks for it). 0 with the child's channel
// (none when detached) and id; an errno when the child could not be started; -1 when the helper
// could not be asked (gone, or one silent on an earlier request); LaunchedChild::launcherSilent
// when it did not answer by the deadline (or within its limit, when that comes first).
int askOne(int which, const QByteArray& payload, const int given[3], bool nullStdin, bool detached, int& channel,
           pid_t& pid, Clock::time_point deadline)
{
    const int sock = ChildLauncher::socket(which);
    if (sock < 0) return -1;
    if (!ChildLauncher::answering(which)) return -1;
    // The helper answers at once; past its limit it is not waited for even when the caller
    // would wait longer: the child is then started another way in the time left.
    const auto asked = Clock::now();
    const auto wait = std::min(deadline, asked + std::chrono::milliseconds(ChildLauncher::answerLimitMs));
    if (size_t(payload.size()) > kMaxRequest) return -1;
    int owned[3] = {-1, -1, -1};
    int stdio[3];
    for (int i = 0; i < 3; ++i) {
        stdio[i] = given[i];
        if (stdio[i] >= 0) continue;
        if ((i == 0 && nullStdin) || ::fcntl(i, F_GETFD) < 0) {
            owned[i] = ::open("/dev/null", (i == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
            if (owned[i] < 0) {
                const int err = errno;
                for (int& fd : owned) closeFd(fd);
                return err;
            }
            stdio[i] = owned[i];
        } else {
            stdio[i] = i;
        }
    }
    int pair[2] = {-1, -1};
    if (!detached && ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        const int err = errno;
        for (int& fd : owned) closeFd(fd);
        return err;
    }
    int fds[4];
    int count = 0;
    if (!detached) fds[count++] = pair[1];
    for (int fd : stdio) fds[count++] = fd;

    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))] = {};
    iovec iov {const_cast<char*>(payload.constData()), size_t(payload.size())};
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
        if (sent >= 0 || errno == EINTR) {
            if (sent >= 0) break;
            continue;
        }
        if (errno != EAGAIN) break;
        if (!waitFor(sock, POLLOUT, wait)) {
            full = true;
            break;
        }
    }
    const int sendErr = errno;
    closeFd(pair[1]);
    for (int& fd : owned) closeFd(fd);
    if (full) {
        closeFd(pair[0]);
        ChildLauncher::unanswered(-1, asked, which);
        return LaunchedChild::launcherSilent;
    }
    if (sent != ssize_t(payload.size())) {
        closeFd(pair[0]);
        // Too large for one message: this child alone is started from here.
        if (sent < 0 && (sendErr == EMSGSIZE || sendErr == ENOBUFS)) return -1;
        ChildLauncher::lost(QString::fromLocal8Bit(std::strerror(sendErr)), which);
        return -1;
    }
    if (detached) return 0;

    // The answer is bounded too: a launcher stopped (SIGSTOP, a frozen cgroup) would otherwise hold
    // the caller for as long as it stays stopped. Its late answer is looked for at the next request.
    if (!waitFor(pair[0], POLLIN, wait)) {
        ChildLauncher::unanswered(pair[0], asked, which);
        return LaunchedChild::launcherSilent;
    }
    Message m {};
    ssize_t n;
    do {
        n = ::recv(pair[0], &m, sizeof m, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n != ssize_t(sizeof m)) {
        closeFd(pair[0]);
        ChildLauncher::lost(QStringLiteral("it did not answer a start"), which);
        return -1;
    }
    if (m.kind == int32_t(Event::started)) {
        channel = pair[0];
        pid = pid_t(m.a);
        return 0;
    }
    closeFd(pair[0]);
    return m.a > 0 ? m.a : EINVAL;
}

// Asks the launcher, and its spare when the launcher does not answer (or is gone): the same
// results as askOne, -1 when neither could be asked or neither answered before the deadline;
// LaunchedChild::launcherSilent when one was asked and none answered by the deadline. While a
// later helper could still be asked, the one asked gets half of the time left, so that the
// other still has time to start the child.
int askLauncher(const QByteArray& payload, const int given[3], bool nullStdin, bool detached, int& channel, pid_t& pid,
                Clock::time_point deadline)
{
    bool silent = false;
    for (int which = 0; which < ChildLauncher::launcherCount; ++which) {
        if (ChildLauncher::socket(which) < 0 || !ChildLauncher::answering(which)) continue;
        auto until = deadline;
        for (int later = which + 1; later < ChildLauncher::launcherCount; ++later) {
            if (ChildLauncher::socket(later) >= 0 && ChildLauncher::answering(later)) {
                const auto now = Clock::now();
                until = now + std::max(Clock::duration::zero(), deadline - now) / 2;
                break;
            }
        }
        const int rc = askOne(which, payload, given, nullStdin, detached, channel, pid, until);
        if (rc == LaunchedChild::launcherSilent) silent = true;
        else if (rc != -1) return rc;
    }
    bool there = false;
    for (int which = 0; which < ChildLauncher::launcherCount; ++which) there = there || ChildLauncher::socket(which) >= 0;
    // Written to the log once: no helper is left to ask.
    if (!there) ChildLauncher::lost();
    return silent && Clock::now() >= deadline ? LaunchedChild::launcherSilent : -1;
}

// Hands a command to the launcher without waiting; false when it did not take it (its queue is
// full: it has not read for a while).
bool send(int channel, Command command, int a = 0)
{
    const Message m {int32_t(command), a, 0};
    ssize_t n;
    do {
        n = ::send(channel, &m, sizeof m, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    return n == ssize_t(sizeof m);
}

int pidfdOpen(pid_t pid) { return int(::syscall(SYS_pidfd_open, pid, 0)); }

} // namespace

LaunchedChild::Program::Program()
{
    sigemptyset(&defaultSignals);
    sigemptyset(&blockedSignals);
}

LaunchedChild::~LaunchedChild()
{
    if (pid_ > 0 && !reaped_) leave();
    closeFd(channel_);
    closeFd(pidfd_);
}

int LaunchedChild::start(const Program& program)
{
    newGroup_ = program.newGroup;
    pid_t pid = -1;
    int rc = program.arguments.isEmpty() ? -1
                                      : askLauncher(programRequest(program, false), program.stdio, program.nullStdin, false,
                                                    channel_, pid, launcherDeadline());
    // Without a launcher that answers, the tool still runs: started from here.
    if (rc < 0) rc = startDirect(program, pid);
    if (rc == 0) pid_ = pid;
    if (rc == 0 && channel_ >= 0) watchHere();
    return rc;
}

void LaunchedChild::watchHere()
{
    // The launcher reaps the child only once told to: until then its id is its own, and this
    // process's view of its end is safe to take.
    pidfd_ = pidfdOpen(pid_);
}

bool LaunchedChild::readEvent()
{
    Message m {};
    ssize_t n;
    do {
        n = ::recv(channel_, &m, sizeof m, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && errno == EAGAIN) return false;
    if (n != ssize_t(sizeof m)) {
        // The launcher is gone, and the child with it as far as this process can tell.
        if (!end_) end_ = End {true, false, -1};
        reaped_ = true;
        closeFd(channel_);
        closeFd(pidfd_);
        return false;
    }
    if (m.kind == int32_t(Event::exited))
        end_ = End {false, m.a != CLD_EXITED, m.b};
    else if (m.kind == int32_t(Event::ended))
        reaped_ = true;
    return true;
}

int LaunchedChild::startCall(ChildLauncher::Call call, const QByteArray& data, int out, Clock::time_point deadline)
{
    newGroup_ = false;
    QByteArray payload;
    RequestHead head {};
    head.magic = kMagic;
    head.flags = kCall;
    payload.append(reinterpret_cast<const char*>(&head), sizeof head);
    payload.append(reinterpret_cast<const char*>(&call), sizeof call);
    payload.append(data);
    const int stdio[3] = {-1, out, -1};
    pid_t pid = -1;
    const int rc = askLauncher(payload, stdio, true, false, channel_, pid, deadline);
    if (rc == 0) pid_ = pid;
    if (rc == 0 && channel_ >= 0) watchHere();
    return rc;
}

LaunchedChild::End LaunchedChild::waitEnded()
{
    while (!ended()) {
        if (channel_ >= 0) {
            // The launcher's word, or the child's own end by the kernel's word, after which the
            // launcher gets its limit to say it.
            pollfd p[2] = {{channel_, POLLIN, 0}, {pidfd_, POLLIN, 0}};
            int timeout = -1;
            if (endSeen_) {
                timeout = int(std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(
                                                       *endSeen_ + std::chrono::milliseconds(ChildLauncher::answerLimitMs)
                                                       - Clock::now())
                                                       .count()));
            }
            (void)::poll(p, (pidfd_ >= 0 && !endSeen_) ? 2 : 1, timeout);
            continue;
        }
        siginfo_t info {};
        while (::waitid(P_PID, id_t(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
    }
    return *end_;
}

std::optional<LaunchedChild::End> LaunchedChild::ended()
{
    if (end_ || pid_ <= 0) return end_;
    if (channel_ >= 0) {
        while (!end_ && channel_ >= 0 && readEvent()) {
        }
        if (!end_ && channel_ >= 0) judgeSilence();
        return end_;
    }
    if (reaped_) return end_;
    // Looks without reaping: while the ended child is a zombie its id, and so its process group's
    // id, cannot be taken by another process.
    siginfo_t info {};
    int r;
    do {
        r = ::waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        // Not our child any more (reaped elsewhere).
        reaped_ = true;
        end_ = End {true, false, -1};
    } else if (info.si_pid == pid_) {
        end_ = End {false, info.si_code != CLD_EXITED, info.si_status};
    }
    return end_;
}

void LaunchedChild::judgeSilence()
{
    if (pidfd_ < 0) return;
    if (!endSeen_) {
        pollfd p {pidfd_, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) return;
        endSeen_ = Clock::now();
    }
    if (Clock::now() - *endSeen_ < std::chrono::milliseconds(ChildLauncher::answerLimitMs)) return;
    // Ended, and not said so in time: the launcher is stopped. Its zombie child still holds the
    // kernel's record of how it ended.
    launcherSilent_ = true;
    end_ = endFromKernel(pid_).value_or(End {true, false, -1});
    if (end_->lost) {
        // Nothing of it is followed any more; the launcher reaps it once it runs again.
        reaped_ = true;
        closeFd(channel_);
        closeFd(pidfd_);
    }
}

void LaunchedChild::signalHere(int sig)
{
    if (newGroup_ && ::kill(-pid_, sig) == 0) return;
    ::kill(pid_, sig);
}

void LaunchedChild::signalGroup(int sig)
{
    if (pid_ <= 0 || reaped_) return;
    if (channel_ >= 0) {
        // A launcher that died left its children to whoever inherits them, who may reap them at
        // any time: its end on the channel is looked for first.
        while (channel_ >= 0 && readEvent()) {
        }
        if (reaped_) return;
    }
    // Sent from here, also for a child of the launcher: the launcher reaps a child only once told
    // to, so its ids are still its own; and a launcher that is stopped would not pass it on.
    signalHere(sig);
}

void LaunchedChild::endGroup()
{
    if (pid_ <= 0 || reaped_ || !end_ || end_->lost) return;
    if (channel_ >= 0) {
        // The ended child is still the launcher's unreaped zombie, so the group id is still its
        // own: whatever is left of the group goes with it.
        if (newGroup_) ::kill(-pid_, SIGKILL);
        if (!launcherSilent_ && send(channel_, Command::end)) {
            // The launcher answers at once: only the zombie is left to reap. One that does not is
            // told by the closed channel, and reaps it once it runs again.
            const auto deadline = launcherDeadline();
            while (!reaped_ && channel_ >= 0) {
                if (!waitFor(channel_, POLLIN, deadline)) break;
                readEvent();
            }
        }
        reaped_ = true;
        closeFd(channel_);
        closeFd(pidfd_);
        return;
    }
    // The child is an unreaped zombie here, so the group id is still its own: whatever it
    // started and left running goes with it.
    if (newGroup_) ::kill(-pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
}

void LaunchedChild::leave()
{
    if (pid_ <= 0 || reaped_) return;
    if (channel_ >= 0) {
        // As for a signal: a launcher that died no longer holds the child for us.
        while (channel_ >= 0 && readEvent()) {
        }
        if (reaped_) return;
    }
    reaped_ = true;
    if (channel_ >= 0) {
        // Killed from here (not reaped yet: its ids are its own), so that a launcher that is
        // stopped does not keep it running; the launcher reaps it whenever it goes, told by the
        // word or by the closed channel.
        signalHere(SIGKILL);
        if (!launcherSilent_) (void)send(channel_, Command::end);
        closeFd(channel_);
        closeFd(pidfd_);
        return;
    }
    if (newGroup_ && ::kill(-pid_, SIGKILL) != 0) ::kill(pid_, SIGKILL);
    else if (!newGroup_) ::kill(pid_, SIGKILL);
    reapLater(pid_);
}

bool LaunchedChild::startDetached(const Program& program)
{
    int channel = -1;
    pid_t pid = -1;
    const int rc = program.arguments.isEmpty()
        ? -1
        : askLauncher(programRequest(program, true), program.stdio, program.nullStdin, true, channel, pid,
                      launcherDeadline());
    if (rc == 0) return true;
    if (rc > 0) return false;
    if (startDirect(program, pid) != 0) return false;
    reapLater(pid);
    return true;
}

} // namespace tarvo
