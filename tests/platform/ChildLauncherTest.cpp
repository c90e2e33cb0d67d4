// The launcher process that starts this program's children: a launcher that is stopped holds up
// neither a question to a disk nor a tool, and what the program started does not outlive it.
#include "platform/ChildLauncher.h"
#include "platform/ChildStat.h"
#include "platform/LaunchedChild.h"

#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace tarvo;

namespace {

using Clock = std::chrono::steady_clock;

// The state letter of a process ('R', 'S', 'T' stopped, 'Z' ended and unreaped), 0 when gone.
char stateOf(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return 0;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close < 0 || close + 2 >= line.size() ? 0 : line.at(close + 2);
}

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
    const char state = stateOf(pid);
    return state == 0 || state == 'Z' || state == 'X';
}

QByteArray sh() { return QByteArrayLiteral("/bin/sh"); }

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
        stopped_ = waitUntil([this] { return stateOf(pid_) == 'T'; });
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

} // namespace

// A launcher that is stopped (SIGSTOP, a frozen cgroup) answers nothing. A question to a disk
// still comes back within its bound, as a disk that did not answer; later questions and tools do
// not wait for it again (they start from the program, and say so in the log); the tools it started
// before are followed to their end and can still be stopped. Once it runs again it is used again.
TEST(ChildLauncher, AStoppedLauncherHoldsUpNoQuestionAndNoTool)
{
    const pid_t launcher = ChildLauncher::pid();
    if (launcher <= 0) GTEST_SKIP() << "no launcher process here";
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

    // The question had its bound, the launcher's silence included: the disk did not answer.
    EXPECT_FALSE(ChildStat::answers(tmp.path(), 0.5));
    // The next ones are not held by it: asked from the program, they answer.
    EXPECT_TRUE(ChildStat::answers(tmp.path(), 60));
    EXPECT_TRUE(ChildStat::walks(tmp.path(), 60));
    const QString removed = tmp.file("part");
    tarvotest::writeFile(removed, "x");
    EXPECT_TRUE(ChildStat::removes({removed}, 60));
    EXPECT_FALSE(QFileInfo::exists(removed));
    // Tools start from the program.
    EXPECT_EQ(parentOfANewTool(tmp.path()), ::getpid());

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
    EXPECT_FALSE(stopped.fired()) << "a call waited for the stopped launcher";

    // Running again, it starts the children again once its late answer has come.
    stopped.resume();
    EXPECT_TRUE(waitUntil([&] { return parentOfANewTool(tmp.path()) == launcher; }));
    EXPECT_TRUE(ChildStat::answers(tmp.path(), 60));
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
