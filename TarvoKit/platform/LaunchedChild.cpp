#include "platform/LaunchedChild.h"

#include "platform/ChildLauncher.h"

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarvo {

namespace {

using namespace ChildLauncher::wire;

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

// Sends a request to the launcher with the child's standard descriptors (-1: this process's own;
// the null device for a closed one or where `nullStdin` asks for it). 0 with the child's channel
// (none when detached) and id; an errno when the child could not be started; -1 when the
// launcher could not be asked.
int askLauncher(const QByteArray& payload, const int given[3], bool nullStdin, bool detached, int& channel, pid_t& pid)
{
    const int sock = ChildLauncher::socket();
    if (sock < 0) {
        ChildLauncher::lost();
        return -1;
    }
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
    ssize_t sent;
    do {
        sent = ::sendmsg(sock, &msg, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    const int sendErr = errno;
    closeFd(pair[1]);
    for (int& fd : owned) closeFd(fd);
    if (sent != ssize_t(payload.size())) {
        closeFd(pair[0]);
        // Too large for one message: this child alone is started from here.
        if (sent < 0 && (sendErr == EMSGSIZE || sendErr == ENOBUFS)) return -1;
        ChildLauncher::lost(QString::fromLocal8Bit(std::strerror(sendErr)));
        return -1;
    }
    if (detached) return 0;

    Message m {};
    ssize_t n;
    do {
        n = ::recv(pair[0], &m, sizeof m, 0);
    } while (n < 0 && errno == EINTR);
    if (n != ssize_t(sizeof m)) {
        closeFd(pair[0]);
        ChildLauncher::lost(QStringLiteral("it did not answer a start"));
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

void send(int channel, Command command, int a = 0)
{
    const Message m {int32_t(command), a, 0};
    (void)::send(channel, &m, sizeof m, MSG_NOSIGNAL);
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
}

int LaunchedChild::start(const Program& program)
{
    newGroup_ = program.newGroup;
    pid_t pid = -1;
    int rc = program.arguments.isEmpty() ? -1
                                      : askLauncher(programRequest(program, false), program.stdio, program.nullStdin, false,
                                                    channel_, pid);
    if (rc < 0) rc = startDirect(program, pid);
    if (rc == 0) pid_ = pid;
    return rc;
}

bool LaunchedChild::readEvent(bool wait)
{
    Message m {};
    ssize_t n;
    do {
        n = ::recv(channel_, &m, sizeof m, wait ? 0 : MSG_DONTWAIT);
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

int LaunchedChild::startCall(ChildLauncher::Call call, const QByteArray& data, int out)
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
    const int rc = askLauncher(payload, stdio, true, false, channel_, pid);
    if (rc == 0) pid_ = pid;
    return rc;
}

LaunchedChild::End LaunchedChild::waitEnded()
{
    while (!ended()) {
        if (channel_ >= 0) {
            readEvent(true);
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
        while (!end_ && channel_ >= 0 && readEvent(false)) {
        }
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

void LaunchedChild::signalGroup(int sig)
{
    if (pid_ <= 0 || reaped_) return;
    if (channel_ >= 0) {
        send(channel_, Command::signal, sig);
        return;
    }
    if (newGroup_ && ::kill(-pid_, sig) == 0) return;
    ::kill(pid_, sig);
}

void LaunchedChild::endGroup()
{
    if (pid_ <= 0 || reaped_ || !end_ || end_->lost) return;
    if (channel_ >= 0) {
        send(channel_, Command::end);
        // The launcher answers at once: the child has ended, only its zombie is left to reap.
        while (!reaped_ && channel_ >= 0) readEvent(true);
        reaped_ = true;
        closeFd(channel_);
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
    reaped_ = true;
    if (channel_ >= 0) {
        // The launcher kills what is left and reaps the child whenever it goes.
        send(channel_, Command::end);
        closeFd(channel_);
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
        : askLauncher(programRequest(program, true), program.stdio, program.nullStdin, true, channel, pid);
    if (rc == 0) return true;
    if (rc > 0) return false;
    if (startDirect(program, pid) != 0) return false;
    reapLater(pid);
    return true;
}

} // namespace tarvo
