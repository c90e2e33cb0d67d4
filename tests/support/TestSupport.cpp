/*
 * Gives tests files with known bytes, child processes that can be fed, timed and stopped, and the
 * answers of outside tools to compare with. Children that are waited for pass through
 * spawnAndWait, which returns their exit code and both outputs; Child spawns its own and keeps the
 * pid and status for later questions. The clip, checksum, ASC MHL and private bus helpers are
 * built on the waiting kind. The process environment is shared state: run() hands it on as it
 * stands, so what TimeZone or runOnPrivateSystemBus sets reaches the children started meanwhile.
 */
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <random>
#include <vector>

#include <cerrno>
#include <ctime>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarvotest {

TempDir::TempDir() : dir_(QDir::tempPath() + "/kestrix-test-XXXXXX")
{
    // QTemporaryDir reports failure only through isValid(); without the throw a test would go on
    // with a path that names no folder.
    if (!dir_.isValid()) throw std::runtime_error("cannot create a temporary folder");
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    // The result is not looked at: a folder that could not be made shows as a failed open just
    // below.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error(("cannot write " + path).toStdString());
    if (f.write(bytes) != bytes.size()) throw std::runtime_error(("short write " + path).toStdString());
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error(("cannot read " + path).toStdString());
    return f.readAll();
}

QByteArray randomBytes(qint64 size, quint64 seed)
{
    // Left uninitialized because the loop and the tail copy below fill every byte between them.
    QByteArray out(size, Qt::Uninitialized);
    std::mt19937_64 gen(seed);
    qint64 i = 0;
    // Whole 8-byte words first: for size 20 the loop writes at 0 and 8 and stops at i = 16, since
    // 24 > 20.
    for (; i + 8 <= size; i += 8) {
        const quint64 v = gen();
        memcpy(out.data() + i, &v, 8);
    }
    // The tail: for size 20 the last 4 bytes come from one more word; for a multiple of 8 nothing
    // is copied. With one seed, a shorter result is therefore the beginning of a longer one.
    const quint64 v = gen();
    memcpy(out.data() + i, &v, size_t(size - i));
    return out;
}

bool hasTool(const QString& name)
{
    return !QStandardPaths::findExecutable(name).isEmpty();
}

namespace {

// This program's environment with the given "NAME=value" entries put in place of (or beside) the
// variables of the same name.
std::vector<QByteArray> environmentWith(const QStringList& overrides)
{
    std::vector<QByteArray> entries;
    QList<QByteArray> names;
    for (const QString& o : overrides) {
        entries.push_back(o.toLocal8Bit());
        // The name is kept with its '=', so "TZ=UTC" gives "TZ=" and cannot match a longer name
        // that merely starts with TZ.
        names << entries.back().left(entries.back().indexOf('=') + 1);
    }
    for (char** e = environ; *e; ++e) {
        const QByteArray entry(*e);
        if (!names.contains(entry.left(entry.indexOf('=') + 1))) entries.push_back(entry);
    }
    return entries;
}

// Returns exitCode -1 with empty outputs when the child could not be started. Otherwise it feeds
// and drains the pipes until all are closed or the time is up, and then reaps the child.
RunResult spawnAndWait(const QString& program, const QStringList& args, const QString& workingDir,
                       const QByteArray& stdinBytes, char** envp, int timeoutMs)
{
    // posix_spawn rather than fork, and never QProcess: the test programs are many-threaded, and
    // a child that runs code of this process before its exec confuses the thread sanitizer of the
    // parent. QProcess starts its child in this process's memory (vfork semantics) and the child
    // passes through the sanitizer's hooks there; after that the parent's own locking is no
    // longer seen and every later hand-over between threads is reported as a race.
    RunResult r;
    // argv only points into these arrays, so storage must stay alive and unchanged until the spawn
    // call has returned.
    std::vector<QByteArray> storage{QFile::encodeName(program)};
    for (const QString& a : args) storage.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);

    int in[2], out[2], err[2];
    // Close-on-exec keeps the child from inheriting the parent's ends: holding the write end of
    // its own input, it would never see end of file. The copies made by dup2 on 0, 1 and 2 do not
    // carry the flag and survive the exec.
    if (::pipe2(in, O_CLOEXEC) != 0) return r;
    if (::pipe2(out, O_CLOEXEC) != 0) return r;
    if (::pipe2(err, O_CLOEXEC) != 0) return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    const QByteArray cwd = QFile::encodeName(workingDir);
    if (!workingDir.isEmpty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.constData());
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp);
    // The child's pipe ends are closed next, whether or not the spawn worked: while this process
    // held a write end of the outputs, the reads below would never reach end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned != 0) {
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        return r;
    }

    // Feed standard input and drain both outputs together, so that no pipe fills up and stalls.
    qsizetype written = 0;
    int inFd = in[1];
    // With no input the pipe is closed at once, so a child that reads gets end of file instead of
    // waiting. Otherwise writes are made non-blocking: one larger than the free room in the pipe
    // would block here while the child waits for its own output to be drained.
    if (stdinBytes.isEmpty()) {
        ::close(inFd);
        inFd = -1;
    } else {
        ::fcntl(inFd, F_SETFL, ::fcntl(inFd, F_GETFL) | O_NONBLOCK);
    }
    int outFd = out[0], errFd = err[0];
    QElapsedTimer clock;
    clock.start();
    bool timedOut = false;
    // A descriptor of -1 means closed. The loop ends at end of file on the outputs, not at the
    // child's exit, so a process it leaves behind holding them keeps this waiting up to the time
    // limit.
    while (outFd >= 0 || errFd >= 0 || inFd >= 0) {
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd fds[3];
        int n = 0;
        if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
        if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
        if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
        // Waits at most a second, or less near the limit: with 400 ms left it waits 400. After
        // EINTR the revents are still the zeros set above, so the loop below skips them all and
        // the time is checked again.
        if (::poll(fds, nfds_t(n), int(std::min<qint64>(left, 1000))) < 0 && errno != EINTR) break;
        for (int i = 0; i < n; ++i) {
            // A hang-up or error is reported here even though only POLLIN or POLLOUT was asked
            // for, which is how a closed pipe gets noticed.
            if (!fds[i].revents) continue;
            const int fd = fds[i].fd;
            if (fd == inFd) {
                const ssize_t w = ::write(fd, stdinBytes.constData() + written, size_t(stdinBytes.size() - written));
                if (w > 0) written += w;
                // Any other error, such as a child that closed its input, counts the rest as
                // written: the pipe is closed below and the outputs are still collected.
                if (w < 0 && errno != EAGAIN && errno != EINTR) written = stdinBytes.size();
                if (written >= stdinBytes.size()) {
                    ::close(inFd);
                    inFd = -1;
                }
                continue;
            }
            char buffer[65536];
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got > 0) {
                (fd == outFd ? r.out : r.err).append(buffer, got);
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                ::close(fd);
                (fd == outFd ? outFd : errFd) = -1;
            }
        }
    }
    // Something is still open here only after a timeout or a failed poll.
    for (int fd : {inFd, outFd, errFd})
        if (fd >= 0) ::close(fd);
    // Must come before the wait, which blocks until the child has ended.
    if (timedOut) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A timeout and a death by signal both give -1; the output read up to then stays in the
    // result.
    r.exitCode = !timedOut && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

} // namespace

RunResult run(const QString& program, const QStringList& args, const QString& workingDir,
              const QByteArray& stdinBytes)
{
    return spawnAndWait(program, args, workingDir, stdinBytes, environ, 120000);
}

RunResult runWithEnvironment(const QString& program, const QStringList& args, const QStringList& environment,
                             int timeoutMs)
{
    // envp points into entries, which must live until the child has been spawned.
    std::vector<QByteArray> entries = environmentWith(environment);
    std::vector<char*> envp;
    for (QByteArray& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    return spawnAndWait(program, args, QString(), QByteArray(), envp.data(), timeoutMs);
}

Child::~Child()
{
    // Once reaped, the pid may belong to another process, so an ended child is not signalled.
    if (pid_ < 0 || ended_) return;
    ::kill(pid_, SIGKILL);
    reap(true);
}

bool Child::start(const QString& program, const QStringList& args, const QStringList& environment,
                  const QString& workingDir, const QString& outFile, const QString& errFile)
{
    // A child that has ended but was not yet reaped is collected here; one still running makes
    // start() fail and is left alone.
    if (pid_ >= 0 && !reap(false)) return false;
    QStringList overrides;
    QList<QByteArray> removed;
    for (const QString& e : environment) {
        // A bare "NAME" is stored as "NAME=" so that it compares equal to the prefix of an entry
        // in the loop below.
        if (e.contains(QLatin1Char('='))) overrides << e;
        else removed << e.toLocal8Bit() + '=';
    }
    std::vector<QByteArray> entries = environmentWith(overrides);
    std::vector<char*> envp;
    for (QByteArray& e : entries)
        if (!removed.contains(e.left(e.indexOf('=') + 1))) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<QByteArray> storage{QFile::encodeName(program)};
    for (const QString& a : args) storage.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);

    const QByteArray out = outFile.isEmpty() ? QByteArray("/dev/null") : QFile::encodeName(outFile);
    const QByteArray err = errFile.isEmpty() ? QByteArray("/dev/null") : QFile::encodeName(errFile);
    const QByteArray cwd = QFile::encodeName(workingDir);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Appending keeps what an earlier child, or the test itself, wrote to the file.
    posix_spawn_file_actions_addopen(&actions, 1, out.constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // File actions run in the order they are added, so descriptor 1 is already open when it is
    // copied; both outputs then share one file position.
    if (!errFile.isEmpty() && errFile == outFile) posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else posix_spawn_file_actions_addopen(&actions, 2, err.constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Added after the opens, so a relative output file name is taken from the test's own folder,
    // not from workingDir.
    if (!workingDir.isEmpty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.constData());
    // Started as from a terminal: the usual requests to end at their default action, also when
    // this test program runs with one of them ignored (under nohup, in a script's background).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t ends;
    sigemptyset(&ends);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) sigaddset(&ends, sig);
    posix_spawnattr_setsigdefault(&attributes, &ends);
    // The signal set takes effect only with this flag.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // On failure pid_, ended_ and status_ still describe the child before, if there was one.
    if (spawned != 0) return false;
    pid_ = pid;
    ended_ = false;
    return true;
}

// The system hands out an exit status only once, so it is stored with ended_ and later calls
// answer from there. Const because running() reaps too, hence the mutable fields. False for a
// child never started, which is why callers test pid_ themselves.
bool Child::reap(bool block) const
{
    if (pid_ < 0 || ended_) return ended_;
    for (;;) {
        const pid_t got = ::waitpid(pid_, &status_, block ? 0 : WNOHANG);
        if (got == pid_) {
            ended_ = true;
            return true;
        }
        if (got < 0 && errno == EINTR) continue;
        // Reached when WNOHANG finds the child still running (waitpid gives 0), or when the wait
        // fails.
        return false;
    }
}

bool Child::running() const
{
    return pid_ >= 0 && !reap(false);
}

bool Child::waitForExit(int ms)
{
    // A child never started counts as ended; reap() would say false for it until the time ran out.
    if (pid_ < 0) return true;
    QElapsedTimer clock;
    clock.start();
    while (!reap(false)) {
        if (clock.elapsed() > ms) return false;
        ::usleep(20000);
    }
    return true;
}

void Child::signal(int number) const
{
    if (pid_ >= 0 && !ended_) ::kill(pid_, number);
}

QString Child::how() const
{
    // Tells what the last reap found and does not look again: call running() or waitForExit()
    // first, or a child that has just died is still reported as running. The same holds for
    // exitedWithZero().
    if (!ended_) return QStringLiteral("still running");
    if (WIFSIGNALED(status_)) return QStringLiteral("killed by signal ") + QString::number(WTERMSIG(status_));
    return QStringLiteral("exit code ") + QString::number(WEXITSTATUS(status_));
}

// had_ is kept apart from old_ because qgetenv gives an empty array both for an unset TZ and for
// an empty one, and the two select different zones.
TimeZone::TimeZone(const char* tz) : old_(qgetenv("TZ")), had_(qEnvironmentVariableIsSet("TZ"))
{
    qputenv("TZ", tz);
    // Makes the C library take up the changed TZ now.
    tzset();
}

TimeZone::~TimeZone()
{
    if (had_) qputenv("TZ", old_);
    else qunsetenv("TZ");
    tzset();
}

bool haveFfmpeg() { return hasTool("ffmpeg") && hasTool("ffprobe"); }

bool makeClip(const QString& path, const QStringList& extra, double seconds, const QString& rate)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QStringList args{"-hide_banner", "-loglevel", "error", "-y",
                     "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=" + rate,
                     "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                     "-t", QString::number(seconds)};
    // Both generated sources are endless; -t stands after the inputs and so limits the output. The
    // extra arguments land in the same place, where ffmpeg reads them as options of the output
    // file.
    args += extra;
    args << path;
    return run("ffmpeg", args).exitCode == 0;
}

QString ascMhlDir()
{
    return QDir::cleanPath(QStringLiteral(KESTRIX_TEST_SOURCE_DIR "/fixtures/asc-mhl"));
}

std::optional<RunResult> ascMhlVerify(const QString& cardFolder)
{
    // The tool kept with the tests, on Debian's python3, where its modules are installed; no byte
    // code written beside it, and its update check pointed nowhere.
    static const QString python = QStringLiteral("/usr/bin/python3");
    const QStringList environment = {
        QStringLiteral("PYTHONPATH=") + ascMhlDir() + QStringLiteral("/reference-tool"),
        QStringLiteral("PYTHONDONTWRITEBYTECODE=1"), QStringLiteral("http_proxy=http://127.0.0.1:9"),
        QStringLiteral("https_proxy=http://127.0.0.1:9")};
    // Tried once per process and remembered. Importing the module also loads what it imports, so a
    // missing Python package shows here and not as a failed verify.
    static const bool runs = QFileInfo(python).isExecutable()
        && runWithEnvironment(python, {QStringLiteral("-c"), QStringLiteral("import ascmhl.cli.ascmhl_debug")},
                              environment, 60 * 1000)
                   .exitCode == 0;
    if (!runs) return std::nullopt;
    // A verify that runs out of its ten minutes is still a result, with exitCode -1, not nullopt.
    return runWithEnvironment(python, {QStringLiteral("-m"), QStringLiteral("ascmhl.cli.ascmhl_debug"),
                                       QStringLiteral("verify"), cardFolder},
                              environment, 10 * 60 * 1000);
}

namespace {

// "MD5 (a.mov) = 9e10" has " = ", so the text after it, "9e10", is taken; "9e10  a.mov" has none,
// so the first field is. The last " = " counts, as a BSD style line may have another in its file
// name.
QString hashOfLine(const QByteArray& line)
{
    const QString text = QString::fromUtf8(line).trimmed();
    const qsizetype eq = text.lastIndexOf(QLatin1String(" = "));
    if (eq >= 0) return text.mid(eq + 3);
    return text.section(QLatin1Char(' '), 0, 0);
}

} // namespace

QStringList toolHashes(const QString& tool, const QStringList& options, const QStringList& files,
                       const QString& dir)
{
    const RunResult r = run(tool, options + files, dir);
    // Does not end the test: the hashes that were printed are still returned.
    EXPECT_EQ(r.exitCode, 0) << tool.toStdString() << ": " << r.err.toStdString();
    QStringList hashes;
    for (const QByteArray& line : r.out.split('\n'))
        if (!line.trimmed().isEmpty()) hashes << hashOfLine(line);
    return hashes;
}

QList<QPair<QByteArray, QString>> c4Vectors()
{
    QList<QPair<QByteArray, QString>> vectors;
    QFile f(ascMhlDir() + "/c4-vectors.txt");
    if (!f.open(QIODevice::ReadOnly)) return vectors;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        if (raw.isEmpty() || raw.startsWith('#')) continue;
        const QList<QByteArray> parts = raw.split('\t');
        if (parts.size() != 2) {
            ADD_FAILURE() << "bad C4 vector line: " << raw.toStdString();
            continue;
        }
        QByteArray content;
        // The first column is "empty", or "text:" followed by the content, where a line break is
        // written as a backslash and an n; the second, after a tab, is the expected id.
        if (parts[0] != "empty") {
            EXPECT_TRUE(parts[0].startsWith("text:")) << raw.toStdString();
            content = parts[0].mid(5);
            content.replace("\\n", "\n");
        }
        vectors.append({content, QString::fromUtf8(parts[1])});
    }
    return vectors;
}

RunResult runOnPrivateSystemBus(const QString& filter, const QByteArray& variable)
{
    RunResult r;
    // With --fork the command returns while the daemon runs on, leaving its address on standard
    // output and its pid on standard error.
    const RunResult daemon = run("dbus-daemon", {"--session", "--fork", "--print-address=1", "--print-pid=2"});
    const QByteArray address = daemon.out.trimmed();
    const pid_t pid = QString::fromUtf8(daemon.err).trimmed().toInt();
    // Extra text beside the number makes toInt() give 0, which counts as a failed start. The check
    // also guards the kill below, since pid 0 would signal this test's own process group.
    if (daemon.exitCode != 0 || address.isEmpty() || pid <= 0) {
        r.err = "dbus-daemon did not start: " + daemon.err;
        return r;
    }
    // Spawned, not forked (see run): the child sees the private bus through its environment.
    ::setenv(variable.constData(), "1", 1);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.constData(), 1);
    // The child is a QtDBus service: its threads are Qt's own, which the thread sanitizer cannot
    // see into (see tests/tsan.supp), so a sanitizer build reports nothing from the child.
#if defined(__SANITIZE_THREAD__)
    const QByteArray sanitizer = qgetenv("TSAN_OPTIONS");
    ::setenv("TSAN_OPTIONS", "report_bugs=0 exitcode=0", 1);
#endif
    // The link leads to the running test binary itself, whatever name or folder it was started
    // from.
    r = run(QFile::symLinkTarget("/proc/self/exe"), {"--gtest_filter=" + filter});
#if defined(__SANITIZE_THREAD__)
    ::setenv("TSAN_OPTIONS", sanitizer.constData(), 1);
#endif
    ::unsetenv(variable.constData());
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    ::kill(pid, SIGTERM);
    return r;
}

QString unisolatedDirectionControl(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        // Embeddings, overrides and their pop (U+202A to U+202E) and the two isolates with a fixed
        // direction. U+2068 and U+2069 are not looked for, being the accepted wrapping.
        const bool control = (c >= 0x202A && c <= 0x202E) || c == 0x2066 || c == 0x2067;
        if (!control) continue;
        const QStringView before = QStringView(text).left(i);
        // Inside when the last opener comes after the last closer: in "<bdi>x" that is 0 > -1,
        // after "<bdi>x</bdi>" it is 0 > 6, so outside. With neither present, -1 > -1 is false.
        const bool inBdi = before.lastIndexOf(u"<bdi>") > before.lastIndexOf(u"</bdi>");
        const bool inIsolate = before.lastIndexOf(QChar(0x2068)) > before.lastIndexOf(QChar(0x2069));
        const bool inTag = before.lastIndexOf(u'<') > before.lastIndexOf(u'>');
        // Starts up to 40 characters before the control to show where it stands: at i = 100 the
        // excerpt begins at 60, at i = 10 it begins at 0.
        if (!inBdi && !inIsolate && !inTag) return text.mid(std::max<qsizetype>(0, i - 40), 120);
    }
    return QString();
}

bool pollUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    // The condition is asked before the clock, so it is tried at least once even with ms = 0.
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QThread::msleep(20);
    }
    return true;
}

char processState(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return 0;
    const QByteArray line = stat.readAll();
    // The program name stands in parentheses and may itself hold spaces or ')', so the last one
    // ends it: in "12 (a) b) S" that is index 8, and the state letter is two further on, at 10.
    const qsizetype close = line.lastIndexOf(')');
    return close < 0 || close + 2 >= line.size() ? 0 : line.at(close + 2);
}

} // namespace tarvotest
