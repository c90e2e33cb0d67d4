// The launcher process that starts this program's children: a launcher that is stopped holds up
// neither a question to a disk nor a tool, and what the program started does not outlive it.
#include "platform/ChildLauncher.h"
#include "platform/ChildStat.h"
#include "platform/LaunchedChild.h"
#include "platform/Unanswering.h"

#include "support/DeadDisk.h"
#include "support/GateCard.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include <QDirIterator>

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <linux/sockios.h>

#include <gtest/gtest.h>

using namespace tarvo;

namespace {

using Clock = std::chrono::steady_clock;

// Polls until the condition holds, at most a minute (a safety net: each test waits for an event).
template <typename Condition>
bool waitUntil(const Condition& condition)
{
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool gone(pid_t pid)
{
    const char state = tarvotest::processState(pid);
    return state == 0 || state == 'Z' || state == 'X';
}

QByteArray sh() { return QByteArrayLiteral("/bin/sh"); }

// A question's bound shorter than the launcher's own limit: a launcher that is waited for in full
// would use it all up. Still long enough for a busy machine to answer in the time left.
constexpr double questionBound = 4.0;

LaunchedChild::Program shell(const QByteArray& script)
{
    LaunchedChild::Program program;
    program.path = sh();
    program.arguments = {sh(), QByteArrayLiteral("-c"), script};
    program.nullStdin = true;
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&program.defaultSignals, sig);
    return program;
}

// The launcher stopped as SIGSTOP or a frozen cgroup stops it, until resumed; resumed in every
// path. A watchdog resumes it too, should a call wait for it after all: the test then fails
// instead of hanging.
class StoppedLauncher {
public:
    explicit StoppedLauncher(pid_t pid) : pid_(pid)
    {
        ::kill(pid_, SIGSTOP);
        stopped_ = waitUntil([this] { return tarvotest::processState(pid_) == 'T'; });
        watchdog_ = std::thread([this] {
            std::unique_lock lock(gate_);
            if (!changed_.wait_for(lock, std::chrono::seconds(120), [this] { return done_; })) {
                fired_ = true;
                ::kill(pid_, SIGCONT);
            }
        });
    }
    ~StoppedLauncher() { resume(); }
    bool stopped() const { return stopped_; }
    bool fired() const { return fired_; }
    void resume()
    {
        {
            std::lock_guard lock(gate_);
            done_ = true;
        }
        changed_.notify_all();
        if (watchdog_.joinable()) watchdog_.join();
        ::kill(pid_, SIGCONT);
    }

private:
    pid_t pid_;
    bool stopped_ = false;
    std::mutex gate_;
    std::condition_variable changed_;
    bool done_ = false;
    std::atomic<bool> fired_ {false};
    std::thread watchdog_;
};

// The parent of a shell the process starts now: the launcher or this process.
pid_t parentOfANewTool(const QString& folder)
{
    const QString file = folder + QStringLiteral("/ppid");
    QFile::remove(file);
    LaunchedChild tool;
    if (tool.start(shell("echo $PPID > '" + QFile::encodeName(file) + "'")) != 0) return -1;
    const LaunchedChild::End end = tool.waitEnded();
    tool.endGroup();
    if (end.lost || end.bySignal || end.code != 0) return -1;
    return pid_t(tarvotest::readFile(file).trimmed().toInt());
}

// Removes one file of the folder from a child process.
bool removedFromAChild(const QString& folder, const QString& name)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ChildStat::Removal removal;
    removal.folder = folder;
    removal.folderFd = fd;
    removal.names = {name};
    const bool removed = ChildStat::removes(removal, 60);
    if (fd >= 0) ::close(fd);
    return removed;
}

// The processes whose parent is this one.
QList<pid_t> ownChildren()
{
    QList<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    while (const dirent* e = ::readdir(proc)) {
        const pid_t pid = pid_t(std::atoi(e->d_name));
        if (pid <= 0) continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() > 1 && fields.at(1).toInt() == ::getpid()) found.append(pid);
    }
    ::closedir(proc);
    return found;
}

// Whether the process holds the file open (read from its descriptor table, never from the file).
bool holdsOpen(pid_t pid, const QString& path)
{
    QDirIterator it(QStringLiteral("/proc/%1/fd").arg(pid), QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    while (it.hasNext())
        if (QFile::symLinkTarget(it.next()) == path) return true;
    return false;
}

// Bytes handed to the launcher's socket that it has not read yet.
int unread(int socket)
{
    int queued = 0;
    if (socket < 0 || ::ioctl(socket, SIOCOUTQ, &queued) != 0) return -1;
    return queued;
}

// This test program again, limited to one test, with the variables set.
bool runSelf(tarvotest::Child& program, const QString& test, const QStringList& environment, const QString& out)
{
    const QString self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    return program.start(self, {QStringLiteral("--gtest_filter=") + test}, environment, {}, out, out);
}

} // namespace

// A launcher that is stopped (SIGSTOP) answers nothing. Its spare, kept ready from the start,
// starts the children instead: the first question after the stop is answered for the disk it is
// about (a silent launcher is never a silent disk), later questions and tools do not wait for the
// stopped launcher again, and the tools it started before are followed to their end and can
// still be stopped. Once it runs again it is used again.
TEST(ChildLauncher, AStoppedLauncherHoldsUpNoQuestionAndNoTool)
{
    const pid_t launcher = ChildLauncher::pid(0);
    const pid_t spare = ChildLauncher::pid(1);
    if (launcher <= 0 || spare <= 0) GTEST_SKIP() << "no launcher processes here";
    tarvotest::TempDir tmp;
    ASSERT_EQ(parentOfANewTool(tmp.path()), launcher);

    // Started before the stop: one that ends by itself once its input closes, one that runs on.
    int input[2];
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    LaunchedChild ending;
    LaunchedChild::Program reads = shell("read x; exit 4");
    reads.nullStdin = false;
    reads.stdio[0] = input[0];
    ASSERT_EQ(ending.start(reads), 0);
    ::close(input[0]);
    LaunchedChild running;
    ASSERT_EQ(running.start(shell("sleep 1000")), 0);

    StoppedLauncher stopped(launcher);
    ASSERT_TRUE(stopped.stopped());

    // Within its bound, the launcher's silence included, the healthy disk answers.
    EXPECT_TRUE(ChildStat::answers(tmp.path(), questionBound)) << "the launcher's silence was taken for the disk's";
    EXPECT_FALSE(Unanswering::holds(tmp.path()));
    EXPECT_TRUE(ChildStat::answers(tmp.path(), 60));
    EXPECT_TRUE(ChildStat::walks(tmp.path(), 60));
    const QString removed = tmp.file("part");
    tarvotest::writeFile(removed, "x");
    EXPECT_TRUE(removedFromAChild(tmp.path(), "part"));
    EXPECT_FALSE(QFileInfo::exists(removed));
    // Tools start from the spare.
    EXPECT_EQ(parentOfANewTool(tmp.path()), spare);

    // The tool that ends is seen to end, with its status, and its group is ended.
    ::close(input[1]);
    const LaunchedChild::End end = ending.waitEnded();
    EXPECT_FALSE(end.lost);
    EXPECT_FALSE(end.bySignal);
    EXPECT_EQ(end.code, 4);
    ending.endGroup();
    // The one that runs on is stopped from the program.
    running.signalGroup(SIGKILL);
    const LaunchedChild::End killed = running.waitEnded();
    EXPECT_FALSE(killed.lost);
    EXPECT_TRUE(killed.bySignal);
    EXPECT_EQ(killed.code, SIGKILL);
    running.endGroup();

    {
        // Both stopped: the questions are put from a child of the launcher the program makes
        // then, which still answers for the disk, and tools start from it.
        StoppedLauncher spareStopped(spare);
        ASSERT_TRUE(spareStopped.stopped());
        EXPECT_TRUE(ChildStat::answers(tmp.path(), questionBound)) << "the launchers' silence was taken for the disk's";
        EXPECT_TRUE(ChildStat::walks(tmp.path(), 60));
        const pid_t made = parentOfANewTool(tmp.path());
        EXPECT_EQ(made, ChildLauncher::pid(ChildLauncher::madeLater));
        EXPECT_NE(made, ::getpid());
        EXPECT_FALSE(spareStopped.fired()) << "a call waited for the stopped spare";
    }
    EXPECT_FALSE(stopped.fired()) << "a call waited for the stopped launcher";

    // Running again, it starts the children again once its late answer has come.
    stopped.resume();
    EXPECT_TRUE(waitUntil([&] { return parentOfANewTool(tmp.path()) == launcher; }));
    EXPECT_TRUE(ChildStat::answers(tmp.path(), 60));
}

// The same stop while another disk holds the flush of a file this process keeps open (a disk
// that stopped answering under a file of ours). A child forked from this process would close its
// copy of that file as it ends, or at the exec of a tool, and wait there for as long as that disk
// does: the question about a healthy disk and the tool started while the launcher is silent come
// back all the same. With both launchers stopped too, the questions still do.
TEST(ChildLauncher, AStoppedLauncherAndADiskHoldingAFlushHoldUpNoQuestionAndNoTool)
{
    const pid_t launcher = ChildLauncher::pid(0);
    const pid_t spare = ChildLauncher::pid(1);
    if (launcher <= 0 || spare <= 0) GTEST_SKIP() << "no launcher processes here";
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    tarvotest::TempDir tmp;
    QDir().mkpath(tmp.file("live"));
    deaddisk::FlushHeldDisk disk(tmp.file("flush"));
    ASSERT_TRUE(disk.problem().isEmpty()) << disk.problem().toStdString();
    const QString live = tmp.file("live");
    // Always resumed before the disk lets its flush go (the disk is destroyed last).
    StoppedLauncher stopped(launcher);
    ASSERT_TRUE(stopped.stopped());

    EXPECT_TRUE(ChildStat::answers(live, questionBound)) << "the launcher's silence was taken for the disk's";
    EXPECT_TRUE(ChildStat::answers(live, 60));
    EXPECT_TRUE(ChildStat::walks(live, 60));
    EXPECT_EQ(parentOfANewTool(live), spare);
    {
        StoppedLauncher spareStopped(spare);
        ASSERT_TRUE(spareStopped.stopped());
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(ChildStat::answers(live, questionBound)) << i;
        EXPECT_TRUE(ChildStat::walks(live, 60));
        const QString removed = tmp.file("live/part");
        tarvotest::writeFile(removed, "x");
        EXPECT_TRUE(removedFromAChild(live, "part"));
        EXPECT_FALSE(QFileInfo::exists(removed));
        EXPECT_FALSE(disk.watchdogFired()) << "a question waited for the other disk's flush";
        spareStopped.resume();
    }
    stopped.resume();
    EXPECT_FALSE(disk.watchdogFired()) << "a question or a tool waited for the other disk's flush";
    EXPECT_FALSE(disk.flushLetGo()) << "the disk let its flush go before the questions were asked";
    EXPECT_FALSE(Unanswering::holds(live));
}

// However the program ends (killed, or ended without stopping its tools, as the quit bound does),
// the launcher ends every child's process group: a tool, and what a tool started in its group
// even when it ignores SIGTERM.
TEST(ChildLauncher, WhatTheProgramStartedEndsWithIt)
{
    const QByteArray mode = qgetenv("KESTRIX_TEST_PROGRAM_END");
    if (!mode.isEmpty()) {
        // The program: it starts its tools, names them, and ends as it is told.
        const QString dir = qEnvironmentVariable("KESTRIX_TEST_DIR");
        const QByteArray sleep = QFile::encodeName(QStandardPaths::findExecutable(QStringLiteral("sleep")));
        auto* tool = new LaunchedChild;   // never destroyed: nothing of the program ends them
        LaunchedChild::Program program = shell({});
        program.path = sleep;
        program.arguments = {sleep, QByteArrayLiteral("1000")};
        ASSERT_EQ(tool->start(program), 0);
        auto* stubborn = new LaunchedChild;
        const QByteArray grandchild = QFile::encodeName(dir + QStringLiteral("/grandchild"));
        ASSERT_EQ(stubborn->start(shell("trap '' TERM; sleep 1000 & echo $! > '" + grandchild + ".new'; mv '"
                                        + grandchild + ".new' '" + grandchild + "'; wait")),
                  0);
        ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(QFile::decodeName(grandchild)); }));
        tarvotest::writeFile(dir + QStringLiteral("/pids.new"),
                             QByteArray::number(tool->pid()) + ' ' + QByteArray::number(stubborn->pid()) + ' '
                                 + tarvotest::readFile(QFile::decodeName(grandchild)).trimmed());
        ::rename(QFile::encodeName(dir + QStringLiteral("/pids.new")), QFile::encodeName(dir + QStringLiteral("/pids")));
        if (mode == "exit") {
            waitUntil([&] { return QFileInfo::exists(dir + QStringLiteral("/end")); });
            ::_exit(0);
        }
        for (;;) ::pause();
    }

    const QString self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    for (const char* end : {"kill", "exit"}) {
        SCOPED_TRACE(end);
        tarvotest::TempDir tmp;
        tarvotest::Child program;
        ASSERT_TRUE(program.start(self, {QStringLiteral("--gtest_filter=ChildLauncher.WhatTheProgramStartedEndsWithIt")},
                                  {QStringLiteral("KESTRIX_TEST_PROGRAM_END=") + QLatin1String(end),
                                   QStringLiteral("KESTRIX_TEST_DIR=") + tmp.path()},
                                  {}, tmp.file("out"), tmp.file("out")));
        ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(tmp.file("pids")) || !program.running(); }));
        ASSERT_TRUE(program.running()) << tarvotest::readFile(tmp.file("out")).toStdString();
        const QList<QByteArray> words = tarvotest::readFile(tmp.file("pids")).split(' ');
        ASSERT_EQ(words.size(), 3);
        QList<pid_t> pids;
        for (const QByteArray& w : words) pids.append(pid_t(w.toInt()));
        for (pid_t pid : pids) ASSERT_FALSE(gone(pid)) << pid;

        if (QByteArray(end) == "kill") program.signal(SIGKILL);
        else tarvotest::writeFile(tmp.file("end"), {});
        ASSERT_TRUE(program.waitForExit(60000));

        for (pid_t pid : pids) EXPECT_TRUE(waitUntil([&] { return gone(pid); })) << "left running: " << pid;
        for (pid_t pid : pids)
            if (!gone(pid)) ::kill(pid, SIGKILL);
    }
}

// Both launchers of the start stopped, before either left a request unanswered: the first question
// after it is put from the launcher the program makes, and neither stopped one is handed the
// request (it would hold the question for its share of the bound: a long question waited most of
// its bound), in a program of its own so that its launchers are fresh.
TEST(ChildLauncher, StoppedLaunchersAreNotAskedAtAll)
{
    if (const QByteArray dir = qgetenv("KESTRIX_TEST_STOPPED_DIR"); !dir.isEmpty()) {
        const pid_t launcher = ChildLauncher::pid(0);
        const pid_t spare = ChildLauncher::pid(1);
        ASSERT_GT(launcher, 0);
        ASSERT_GT(spare, 0);
        StoppedLauncher stopped(launcher);
        StoppedLauncher spareStopped(spare);
        ASSERT_TRUE(stopped.stopped());
        ASSERT_TRUE(spareStopped.stopped());
        EXPECT_TRUE(ChildStat::answers(QFile::decodeName(dir), 60)) << "the launchers' silence was taken for the disk's";
        EXPECT_EQ(unread(ChildLauncher::socket(0)), 0) << "the stopped launcher was handed the request";
        EXPECT_EQ(unread(ChildLauncher::socket(1)), 0) << "the stopped spare was handed the request";
        EXPECT_GT(ChildLauncher::pid(ChildLauncher::madeLater), 0);
        EXPECT_EQ(parentOfANewTool(QFile::decodeName(dir)), ChildLauncher::pid(ChildLauncher::madeLater));
        // Running again, they are asked again.
        stopped.resume();
        spareStopped.resume();
        EXPECT_EQ(parentOfANewTool(QFile::decodeName(dir)), launcher);
        EXPECT_FALSE(stopped.fired());
        EXPECT_FALSE(spareStopped.fired());
        return;
    }
    if (ChildLauncher::pid(0) <= 0 || ChildLauncher::pid(1) <= 0) GTEST_SKIP() << "no launcher processes here";
    tarvotest::TempDir tmp;
    tarvotest::Child program;
    ASSERT_TRUE(runSelf(program, QStringLiteral("ChildLauncher.StoppedLaunchersAreNotAskedAtAll"),
                        {QStringLiteral("KESTRIX_TEST_STOPPED_DIR=") + tmp.path()}, tmp.file("out")));
    ASSERT_TRUE(program.waitForExit(300000));
    EXPECT_TRUE(program.exitedWithZero()) << program.how().toStdString() << "\n"
                                          << tarvotest::readFile(tmp.file("out")).toStdString();
}

// The launcher the program makes when none of its start serves, with the program's standard error
// on a disk that holds the flush of it (the program started with `2> file` on a disk that then
// stopped answering): the launcher's close of its copy waits there, but only once it holds a
// table of its own with nothing of the program's files in it, and the next request waits for that
// one instead of making another. Once the disk answers, it is the launcher.
TEST(ChildLauncher, ALauncherMadeWhileStandardErrorHangsHoldsNoFileOfTheProgram)
{
    if (const QByteArray dir = qgetenv("KESTRIX_TEST_STDERR_DIR"); !dir.isEmpty()) {
        // The program, its launchers switched off: standard error on the disk, a file of its own.
        const QString folder = QFile::decodeName(dir);
        const int err = ::open(QFile::encodeName(folder + QStringLiteral("/disk/err.log")).constData(), O_WRONLY | O_APPEND);
        ASSERT_GE(err, 0);
        ASSERT_EQ(::dup2(err, 2), 2);
        ::close(err);
        const QString ours = folder + QStringLiteral("/ours");
        const int own = ::open(QFile::encodeName(ours).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(own, 0);
        tarvotest::writeFile(folder + QStringLiteral("/ready"), {});
        ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(folder + QStringLiteral("/go")); }));
        const QString live = folder + QStringLiteral("/live");
        EXPECT_FALSE(ChildStat::answers(live, 6)) << "a launcher came while the disk held its close";
        bool shares = false;
        for (pid_t child : ownChildren()) shares = shares || holdsOpen(child, ours);
        EXPECT_FALSE(ChildStat::answers(live, 6));
        const qsizetype made = ownChildren().size();
        tarvotest::writeFile(folder + QStringLiteral("/result"),
                             QByteArray(shares ? "shares" : "own") + ' ' + QByteArray::number(made));
        // The disk answers again: the launcher made first comes, and serves.
        ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(folder + QStringLiteral("/released")); }));
        EXPECT_TRUE(ChildStat::answers(live, 60));
        EXPECT_EQ(ownChildren().size(), 1);
        ::close(own);
        return;
    }
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    tarvotest::TempDir tmp;
    QDir().mkpath(tmp.file("files"));
    QDir().mkpath(tmp.file("live"));
    tarvotest::GateCard gate(tmp.file("files"), tmp.file("disk"), tmp.file("hold"), tarvotest::GateCard::Stall::flush,
                             QStringLiteral("err"), 0, false);
    ASSERT_TRUE(gate.waitMounted(60000)) << gate.log().toStdString();
    tarvotest::writeFile(tmp.file("disk/err.log"), {});
    tarvotest::Child program;
    ASSERT_TRUE(runSelf(program, QStringLiteral("ChildLauncher.ALauncherMadeWhileStandardErrorHangsHoldsNoFileOfTheProgram"),
                        {QStringLiteral("KESTRIX_TEST_STDERR_DIR=") + tmp.path(), QStringLiteral("KESTRIX_CHILD_LAUNCHER=off")},
                        tmp.file("out")));
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(tmp.file("ready")) || !program.running(); }));
    ASSERT_TRUE(program.running()) << tarvotest::readFile(tmp.file("out")).toStdString();
    gate.hold();
    deaddisk::Watchdog watchdog(gate, deaddisk::watchdogMs);
    tarvotest::writeFile(tmp.file("go"), {});
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(tmp.file("result")) || !program.running(); }));
    const QByteArray result = tarvotest::readFile(tmp.file("result"));
    EXPECT_TRUE(gate.heldCount() > 0) << "nothing closed a copy of standard error";
    gate.release();
    tarvotest::writeFile(tmp.file("released"), {});
    EXPECT_EQ(result.toStdString(), "own 1") << "shares: the launcher waited on the disk in the program's own table; "
                                  "the number: how many launchers were made";
    ASSERT_TRUE(program.waitForExit(300000));
    EXPECT_TRUE(program.exitedWithZero()) << program.how().toStdString() << "\n"
                                          << tarvotest::readFile(tmp.file("out")).toStdString();
    EXPECT_FALSE(watchdog.fired());
}
