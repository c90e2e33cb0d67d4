#include "media/ToolProcess.h"

#include "foundation/IO.h"
#include "platform/SystemLog.h"

#include <QFile>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarvo {

namespace {

using Clock = std::chrono::steady_clock;

void sleepPoll() { std::this_thread::sleep_for(std::chrono::milliseconds(ToolProcess::kPollMs)); }

void closeFd(int& fd)
{
    if (fd >= 0) ::close(fd);
    fd = -1;
}

QString signalText(int sig)
{
    const char* abbrev = ::sigabbrev_np(sig);
    return QStringLiteral("ended by signal %1%2")
        .arg(sig)
        .arg(abbrev ? QStringLiteral(" (SIG%1)").arg(QString::fromLatin1(abbrev)) : QString());
}

// The time-out as the message shows it: whole seconds, like "%.0f".
QString seconds(double value)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f", value);
    return QString::fromLatin1(buf);
}

} // namespace

// ---- ToolError ------------------------------------------------------------------------------

ToolError::ToolError(QString tool, int status, QString message)
    : tool(std::move(tool)), status(status), message(std::move(message))
{
    what_ = description().toStdString();
}

QString ToolError::description() const
{
    const QStringList lines = message.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QStringList last = lines.mid(std::max<qsizetype>(0, lines.size() - 3));
    return tool + QStringLiteral(" failed (exit ") + QString::number(status) + QStringLiteral("): ")
        + last.join(QStringLiteral(" | "));
}

// ---- StderrTail -----------------------------------------------------------------------------

StderrTail::StderrTail(LineFn onLine) : onLine_(std::move(onLine)) {}

void StderrTail::attach(int fd)
{
    std::lock_guard<std::mutex> guard(lock_);
    fd_ = fd;
}

bool StderrTail::readAvailable()
{
    std::lock_guard<std::mutex> guard(lock_);
    if (drained_ || fd_ < 0) return false;
    char buf[65536];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) {
        appendLocked(buf, n);
        return true;
    }
    return n < 0 && (errno == EINTR || errno == EAGAIN);
}

void StderrTail::appendLocked(const char* data, qsizetype size)
{
    if (onLine_) {
        partial_.append(data, size);
        qsizetype nl;
        while ((nl = partial_.indexOf('\n')) >= 0) {
            onLine_(QString::fromUtf8(partial_.constData(), nl));
            partial_.remove(0, nl + 1);
        }
        // An endless line without a break is dropped rather than held.
        if (partial_.size() > kLongestLine) partial_.clear();
    }
    bytes_.append(data, size);
    if (bytes_.size() > kKeptBytes) bytes_.remove(0, bytes_.size() - kKeptBytes);
}

QString StderrTail::drain()
{
    std::lock_guard<std::mutex> guard(lock_);
    if (!drained_) {
        drained_ = true;
        if (fd_ >= 0) {
            // Non-blocking: a child (or something it started) may still hold the pipe open.
            ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
            std::vector<char> buf(65536);
            for (;;) {
                const ssize_t n = ::read(fd_, buf.data(), buf.size());
                if (n > 0) {
                    appendLocked(buf.data(), n);
                    continue;
                }
                if (n < 0 && errno == EINTR) continue;
                break;
            }
        }
    }
    return QString::fromUtf8(bytes_).right(kTextChars);
}

QString StderrTail::text() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return QString::fromUtf8(bytes_).right(kTextChars);
}

// ---- ToolProcess ----------------------------------------------------------------------------

ToolProcess::ToolProcess(QString program, QStringList arguments)
    : program_(std::move(program)), arguments_(std::move(arguments))
{
}

ToolProcess::~ToolProcess()
{
    if (launched()) {
        if (isRunning()) {
            kill();
            // Bounded: a child that does not go after SIGKILL is given up after the kill wait.
            while (isRunning()) sleepPoll();
        }
        endGroup();
    }
    finishReader();
    if (tail_) {
        std::lock_guard<std::mutex> guard(tail_->lock_);
        closeFd(tail_->fd_);
    }
}

QString ToolProcess::notStartedText()
{
    return QStringLiteral("not started: no launcher process answered within %1 s").arg(ChildLauncher::startBoundMs / 1000);
}

QString ToolProcess::toolName() const
{
    const qsizetype slash = program_.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? program_ : program_.mid(slash + 1);
}

void ToolProcess::onStdoutLine(LineFn onLine) { onStdoutLine_ = std::move(onLine); }

void ToolProcess::captureStdout(qsizetype limit)
{
    capture_ = true;
    limit_ = limit;
}

std::shared_ptr<StderrTail> ToolProcess::attachStderr(StderrTail::LineFn onLine)
{
    tail_ = std::make_shared<StderrTail>(std::move(onLine));
    return tail_;
}

void ToolProcess::launch()
{
    int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
    auto fail = [&](int err) {
        for (int* fd : {&outPipe[0], &outPipe[1], &errPipe[0], &errPipe[1]}) closeFd(*fd);
        throw IOError(QStringLiteral("launch"), program_, err);
    };
    const bool wantOut = stdoutFd_ < 0 && (capture_ || onStdoutLine_ || mergeStderr_);
    if (wantOut && ::pipe2(outPipe, O_CLOEXEC) != 0) fail(errno);
    if (tail_ && !mergeStderr_ && ::pipe2(errPipe, O_CLOEXEC) != 0) fail(errno);

    LaunchedChild::Program program;
    program.stdio[0] = stdinFd_;
    program.fourth = fourthFd_;
    program.nullStdin = nullStdin_;
    program.stdio[1] = stdoutFd_ >= 0 ? stdoutFd_ : wantOut ? outPipe[1] : -1;
    program.stdio[2] = mergeStderr_ ? outPipe[1] : tail_ ? errPipe[1] : -1;
    if (cwd_) program.workingDirectory = QFile::encodeName(*cwd_);
    // A group of its own, so that stopping the tool also stops what it started; signal
    // dispositions and mask as a fresh program expects them, whatever this process changed.
    program.newGroup = true;
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2})
        sigaddset(&program.defaultSignals, sig);
    program.path = QFile::encodeName(program_);
    program.arguments.append(program.path);
    for (const QString& a : arguments_) program.arguments.append(QFile::encodeName(a));

    // Started by a launcher process, within the bound of a start: a child made from this process
    // would close its copies of our descriptors at its exec, and wait there for any disk that
    // hangs. Where no launcher answers, the tool is not started and says so.
    if (const int rc = child_.start(program); rc == LaunchedChild::notStarted) {
        for (int* fd : {&outPipe[0], &outPipe[1], &errPipe[0], &errPipe[1]}) closeFd(*fd);
        throw ToolError(toolName(), -1, notStartedText());
    } else if (rc != 0) {
        fail(rc);
    }
    const pid_t pid = child_.pid();

    pid_ = pid;
    closeFd(outPipe[1]);
    closeFd(errPipe[1]);
    outFd_ = outPipe[0];
    if (tail_) tail_->attach(errPipe[0]);
    if (outFd_ >= 0 || (tail_ && !mergeStderr_))
        reader_ = std::thread([this] { readerLoop(); });
    else
        readerDone_ = true;
}

void ToolProcess::readerLoop()
{
    bool outOpen = outFd_ >= 0;
    bool errOpen = tail_ && !mergeStderr_;
    std::vector<char> buf(65536);
    while ((outOpen || errOpen) && !stopReader_.load()) {
        pollfd fds[2];
        int n = 0, outIndex = -1, errIndex = -1;
        if (outOpen) {
            outIndex = n;
            fds[n++] = pollfd{outFd_, POLLIN, 0};
        }
        if (errOpen) {
            errIndex = n;
            std::lock_guard<std::mutex> guard(tail_->lock_);
            if (tail_->drained_ || tail_->fd_ < 0) {
                errOpen = false;
                continue;
            }
            fds[n++] = pollfd{tail_->fd_, POLLIN, 0};
        }
        const int ready = ::poll(fds, nfds_t(n), kPollMs);
        if (ready <= 0) continue;
        if (outIndex >= 0 && fds[outIndex].revents) {
            const ssize_t got = ::read(outFd_, buf.data(), buf.size());
            if (got > 0)
                handleStdout(buf.data(), got);
            else if (got == 0 || (errno != EINTR && errno != EAGAIN))
                outOpen = false;
            // A flooding tool is no longer read; the watcher stops it.
            if (overflow_.load()) outOpen = false;
        }
        if (errIndex >= 0 && fds[errIndex].revents && !tail_->readAvailable()) errOpen = false;
    }
    readerDone_ = true;
}

void ToolProcess::handleStdout(const char* data, qsizetype size)
{
    if (onStdoutLine_) {
        linePartial_.append(data, size);
        qsizetype nl;
        while ((nl = linePartial_.indexOf('\n')) >= 0) {
            onStdoutLine_(QString::fromUtf8(linePartial_.constData(), nl));
            linePartial_.remove(0, nl + 1);
        }
        if (linePartial_.size() > StderrTail::kLongestLine) linePartial_.clear();
    }
    if (capture_) {
        std::lock_guard<std::mutex> guard(outLock_);
        if (out_.size() + size > limit_) {
            overflow_ = true;
            return;
        }
        out_.append(data, size);
    }
}

QByteArray ToolProcess::output() const
{
    std::lock_guard<std::mutex> guard(outLock_);
    return out_;
}

bool ToolProcess::isRunning()
{
    if (pid_ <= 0 || exited_ || reaped_ || abandoned_) return false;
    // The child is looked at without being reaped: while the ended child is a zombie its id, and
    // so its process group's id, cannot be taken by another process, and the group can still be
    // ended safely.
    const std::optional<LaunchedChild::End> end = child_.ended();
    const bool held = faults_ && faults_->holdChild(pid_);
    if (end && end->lost && !held) {
        // Not our child any more (reaped elsewhere): nothing of it can be signalled safely.
        exited_ = reaped_ = true;
        status_ = -1;
        return false;
    }
    if (held || !end) {
        if (killedAt_ && now() - *killedAt_ >= std::chrono::milliseconds(kKillWaitMs)) {
            abandon();
            return false;
        }
        return true;
    }
    exited_ = true;
    if (!end->bySignal) {
        status_ = end->code;
    } else {
        signal_ = end->code;
        status_ = 128 + end->code;
    }
    return false;
}

void ToolProcess::abandon()
{
    abandoned_ = true;
    status_ = -1;
    const QString line = QStringLiteral("%1 (pid %2) did not end within %3 s of SIGKILL; left behind")
                             .arg(toolName())
                             .arg(pid_)
                             .arg(kKillWaitMs / 1000);
    if (log_)
        log_(line);
    else
        systemLog(line);
    // Whoever waits for it must not hang; the child is still reaped whenever it goes, so that
    // it does not stay a zombie.
    child_.leave();
}

void ToolProcess::endGroup()
{
    if (pid_ <= 0 || reaped_ || abandoned_ || !exited_) return;
    // The child is an unreaped zombie here, so the group id is still its own: whatever it
    // started and left running goes with it.
    child_.endGroup();
    reaped_ = true;
}

void ToolProcess::signalGroup(int sig)
{
    // Only while the child is not reaped: its id (and group id) cannot have been reused then.
    if (pid_ <= 0 || reaped_ || abandoned_) return;
    if (sig == SIGKILL && !killedAt_) killedAt_ = now();
    child_.signalGroup(sig);
}

void ToolProcess::kill() { signalGroup(SIGKILL); }

void ToolProcess::stop()
{
    if (!isRunning()) return;
    signalGroup(SIGTERM);
    const auto deadline = now() + std::chrono::milliseconds(kStopGraceMs);
    while (isRunning() && now() < deadline) sleepPoll();
    if (isRunning()) signalGroup(SIGKILL);
}

void ToolProcess::waitFinished()
{
    while (isRunning()) sleepPoll();
    // Something the tool started may keep its pipes open after it ended: read on for a while,
    // then take what came.
    const auto deadline = now() + std::chrono::milliseconds(kReadOnMs);
    while (!readerDone_.load() && now() < deadline) sleepPoll();
    endGroup();
    finishReader();
}

void ToolProcess::finishReader()
{
    stopReader_ = true;
    if (reader_.joinable()) reader_.join();
    closeFd(outFd_);
}

ToolError ToolProcess::failure() const
{
    QString message = tail_ ? tail_->drain() : QString();
    if (abandoned_) {
        if (!message.isEmpty() && !message.endsWith(QLatin1Char('\n'))) message += QLatin1Char('\n');
        message += QStringLiteral("did not end within %1 s of SIGKILL").arg(kKillWaitMs / 1000);
    } else if (signal_) {
        if (!message.isEmpty() && !message.endsWith(QLatin1Char('\n'))) message += QLatin1Char('\n');
        message += signalText(*signal_);
    }
    return ToolError(toolName(), status_, message);
}

namespace {

ToolError flooded(const ToolProcess& p)
{
    return ToolError(p.toolName(), -1,
                     QStringLiteral("more than %1 MB of output — stopped")
                         .arg(ToolProcess::kMaxOutput / (1024 * 1024)));
}

// Watches a launched child until it ends; stops it and throws when it is cancelled, runs out of
// time or floods its output.
void watch(ToolProcess& p, std::optional<double> timeout, const ToolProcess::CancelFn& isCancelled)
{
    std::optional<Clock::time_point> deadline;
    if (timeout)
        deadline = Clock::now()
            + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*timeout));
    while (p.isRunning()) {
        if (isCancelled && isCancelled()) {
            p.stop();
            p.waitFinished();
            throw ToolError(p.toolName(), -1, QStringLiteral("cancelled"));
        }
        if (deadline && Clock::now() >= *deadline) {
            p.kill();
            p.waitFinished();
            throw ToolError(p.toolName(), -1,
                            QStringLiteral("no response within ") + seconds(*timeout)
                                + QStringLiteral(" s — stopped"));
        }
        if (p.outputOverflowed()) {
            p.kill();
            p.waitFinished();
            throw flooded(p);
        }
        sleepPoll();
    }
    p.waitFinished();
    if (p.outputOverflowed()) throw flooded(p);
}

} // namespace

QString ToolProcess::run(const QString& tool, const QStringList& args,
                         const std::optional<QString>& cwd, std::optional<double> timeout,
                         const CancelFn& isCancelled, int fourthFd)
{
    ToolProcess p(tool, args);
    if (cwd) p.setWorkingDirectory(*cwd);
    p.setFourthFd(fourthFd);
    p.captureStdout();
    p.attachStderr();
    p.launch();
    watch(p, timeout, isCancelled);
    if (p.exitStatus() != 0) throw p.failure();
    return QString::fromUtf8(p.output());
}

ToolProcess::Combined ToolProcess::runCombined(const QString& tool, const QStringList& args,
                                               const std::optional<QString>& cwd,
                                               const CancelFn& isCancelled)
{
    ToolProcess p(tool, args);
    if (cwd) p.setWorkingDirectory(*cwd);
    p.mergeStderr();
    p.setNullStdin();
    p.captureStdout();
    p.launch();
    watch(p, std::nullopt, isCancelled);
    QString output = QString::fromUtf8(p.output());
    if (p.endSignal()) output += QLatin1Char('\n') + signalText(*p.endSignal());
    return Combined{p.exitStatus(), output};
}

} // namespace tarvo
