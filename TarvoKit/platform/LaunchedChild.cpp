#include "platform/LaunchedChild.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarvo {

namespace {

using namespace ChildLauncher::wire;
using Clock = std::chrono::steady_clock;

Clock::time_point answerDeadline() { return Clock::now() + std::chrono::milliseconds(ChildLauncher::answerLimitMs); }
Clock::time_point startDeadline() { return Clock::now() + std::chrono::milliseconds(ChildLauncher::startBoundMs); }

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

// The request of a program: its path, arguments, the environment as it is now (the program may
// have changed it since the launcher started) and its working folder.
QByteArray programRequest(const LaunchedChild::Program& program)
{
    QByteArray payload;
    RequestHead head {};
    head.magic = kMagic;
    head.flags = (program.workingDirectory ? uint32_t(kHasCwd) : 0u) | (program.fourth >= 0 ? uint32_t(kFourth) : 0u);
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

// The head's flags go with the request; the launcher reads them there.
QByteArray withFlags(QByteArray request, uint32_t flags)
{
    reinterpret_cast<RequestHead*>(request.data())->flags |= flags;
    return request;
}

// The descriptors of a program: the ones given, this process's own where none is given (the null
// device where it has none, or where standard input is to be the null device).
void programFds(const LaunchedChild::Program& program, int fds[4])
{
    for (int i = 0; i < 3; ++i) {
        fds[i] = program.stdio[i];
        if (fds[i] < 0 && !(i == 0 && program.nullStdin) && ::fcntl(i, F_GETFD) >= 0) fds[i] = i;
    }
    fds[3] = program.fourth;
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

int LaunchedChild::take(const ChildLauncher::Started& started)
{
    if (started.error != 0) return started.error;
    pid_ = started.pid;
    channel_ = started.channel;
    launcher_ = started.launcher;
    // The launcher reaps the child only once told to: until then its id is its own, and this
    // process's view of its end is safe to take.
    pidfd_ = int(::syscall(SYS_pidfd_open, pid_, 0));
    return 0;
}

int LaunchedChild::start(const Program& program)
{
    if (program.arguments.isEmpty()) return EINVAL;
    newGroup_ = program.newGroup || program.finishes;
    int fds[4];
    programFds(program, fds);
    const uint32_t flags =
        (program.newGroup ? ChildLauncher::newGroup : 0u) | (program.finishes ? ChildLauncher::finishes : 0u);
    return take(ChildLauncher::ask(withFlags(programRequest(program), flags), flags, fds, startDeadline()));
}

int LaunchedChild::startCall(ChildLauncher::Call call, const QByteArray& data, int out, Clock::time_point deadline,
                             int fourth, bool finishes)
{
    newGroup_ = finishes;
    RequestHead head {};
    head.magic = kMagic;
    const uint32_t flags = finishes ? ChildLauncher::finishes : 0u;
    head.flags = kCall | flags | (fourth >= 0 ? uint32_t(kFourth) : 0u);
    const int64_t place = placeOf(call);
    QByteArray payload;
    payload.append(reinterpret_cast<const char*>(&head), sizeof head);
    payload.append(reinterpret_cast<const char*>(&place), sizeof place);
    payload.append(data);
    const int fds[4] = {-1, out, -1, fourth};
    return take(ChildLauncher::ask(payload, flags, fds, deadline));
}

bool LaunchedChild::startDetached(const Program& program)
{
    if (program.arguments.isEmpty()) return false;
    int fds[4];
    programFds(program, fds);
    const uint32_t flags = ChildLauncher::detached | (program.newGroup ? ChildLauncher::newGroup : 0u);
    return ChildLauncher::ask(withFlags(programRequest(program), flags), flags, fds, startDeadline()).error == 0;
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
        return false;
    }
    if (m.kind == int32_t(Event::exited))
        end_ = End {false, m.a != CLD_EXITED, m.b};
    else if (m.kind == int32_t(Event::ended))
        reaped_ = true;
    return true;
}

LaunchedChild::End LaunchedChild::waitEnded()
{
    while (!ended()) {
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
    }
    return *end_;
}

std::optional<LaunchedChild::End> LaunchedChild::ended()
{
    if (end_ || pid_ <= 0) return end_;
    while (!end_ && channel_ >= 0 && readEvent()) {
    }
    if (!end_ && channel_ >= 0) judgeSilence();
    return end_;
}

int LaunchedChild::endWatch() const { return pidfd_ >= 0 ? ::fcntl(pidfd_, F_DUPFD_CLOEXEC, 3) : -1; }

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
    // A launcher that died left its children to whoever inherits them, who may reap them at any
    // time: its end on the channel is looked for first.
    while (channel_ >= 0 && readEvent()) {
    }
    if (reaped_) return;
    // Sent from here: the launcher reaps a child only once told to, so its ids are still its own;
    // and a launcher that is stopped would not pass it on.
    signalHere(sig);
}

void LaunchedChild::endGroup()
{
    if (pid_ <= 0 || reaped_ || !end_ || end_->lost) return;
    // The ended child is still the launcher's unreaped zombie, so the group id is still its own:
    // whatever is left of the group goes with it.
    if (newGroup_) ::kill(-pid_, SIGKILL);
    if (!launcherSilent_ && channel_ >= 0 && send(channel_, Command::end)) {
        // The launcher answers at once: only the zombie is left to reap. One that does not is told
        // by the closed channel, and reaps it once it runs again.
        const auto deadline = answerDeadline();
        while (!reaped_ && channel_ >= 0) {
            if (!waitFor(channel_, POLLIN, deadline)) break;
            readEvent();
        }
    }
    reaped_ = true;
    closeFd(channel_);
}

void LaunchedChild::leave()
{
    if (pid_ <= 0 || reaped_) return;
    // As for a signal: a launcher that died no longer holds the child for us.
    while (channel_ >= 0 && readEvent()) {
    }
    if (reaped_) return;
    reaped_ = true;
    // Killed from here (not reaped yet: its ids are its own), so that a launcher that is stopped
    // does not keep it running; the launcher reaps it whenever it goes, told by the word or by the
    // closed channel.
    signalHere(SIGKILL);
    if (!launcherSilent_ && channel_ >= 0) (void)send(channel_, Command::end);
    closeFd(channel_);
}

void LaunchedChild::release()
{
    if (pid_ <= 0 || reaped_) return;
    // The closed channel tells the launcher that nobody follows it: reaped once it ends.
    reaped_ = true;
    closeFd(channel_);
}

} // namespace tarvo
