// Tools are started by the launcher process, never from this process's own descriptor table: a
// disk that stops answering while this process holds a file of it open must not hold up a tool.

#include "media/ToolProcess.h"
#include "platform/ChildLauncher.h"

#include "MediaFixtures.h"
#include "support/DeadDisk.h"
#include "support/GateCard.h"
#include "support/RefusedClone.h"
#include "support/TestSupport.h"

#include <QFile>

#include <atomic>
#include <csignal>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace tarvo;
using mediatest::waitGone;

namespace {

const QString shell = QStringLiteral("/bin/sh");

// The process that a tool's shell names as its parent: the launcher, or without one the launcher
// the program made (after the first tool).
pid_t expectedParent()
{
    return ChildLauncher::pid() > 0 ? ChildLauncher::pid() : ChildLauncher::pid(ChildLauncher::madeLater);
}

struct StatusCase {
    const char* name;
    QString body;
    int status;
    std::optional<int> signal;
};

// Both launchers of the program's start stopped (SIGSTOP, a frozen cgroup) for as long as the
// object lives, and running again after it.
class BothStopped {
public:
    BothStopped()
    {
        for (int which = 0; which < 2; ++which) {
            pids_[which] = ChildLauncher::pid(which);
            if (pids_[which] > 0) ::kill(pids_[which], SIGSTOP);
        }
    }
    ~BothStopped()
    {
        for (pid_t pid : pids_)
            if (pid > 0) ::kill(pid, SIGCONT);
    }
    BothStopped(const BothStopped&) = delete;
    BothStopped& operator=(const BothStopped&) = delete;
    bool there() const { return pids_[0] > 0 && pids_[1] > 0; }

private:
    pid_t pids_[2] = {-1, -1};
};

const StatusCase statusCases[] = {
    {"exit 0", QStringLiteral("exit 0"), 0, std::nullopt},
    {"exit 3", QStringLiteral("echo why >&2; exit 3"), 3, std::nullopt},
    {"killed by a signal", QStringLiteral("kill -KILL $$"), 128 + SIGKILL, SIGKILL},
};

} // namespace

// While a disk holds the flush of a file this process keeps open (close-on-exec, as every file of
// ours is), tools still start, run and report how they ended.
TEST(ToolLauncher, ToolsRunWhileADiskHoldsTheFlushOfAFileWeKeepOpen)
{
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    tarvotest::TempDir tmp;
    deaddisk::FlushHeldDisk disk(tmp.file("flush"));
    ASSERT_TRUE(disk.problem().isEmpty()) << disk.problem().toStdString();

    for (const StatusCase& c : statusCases) {
        SCOPED_TRACE(c.name);
        const ToolProcess::Combined got = ToolProcess::runCombined(shell, {"-c", c.body});
        EXPECT_EQ(got.status, c.status) << got.output.toStdString();
    }
    EXPECT_EQ(ToolProcess::run(QStringLiteral("/bin/true"), {}), QString());
    EXPECT_FALSE(disk.watchdogFired()) << "a tool start waited for the disk's flush";
    EXPECT_FALSE(disk.flushLetGo()) << "the disk let its flush go before the tools ran";
}

// Through the launcher, a tool's exit status and the signal that ended it come back as they did
// when tools were started from this process, for run() and runCombined() alike.
TEST(ToolLauncher, ExitStatusesAndSignalsComeThrough)
{
    for (const StatusCase& c : statusCases) {
        SCOPED_TRACE(c.name);
        const QString body = QStringLiteral("echo $PPID; ") + c.body;
        const ToolProcess::Combined combined = ToolProcess::runCombined(shell, {"-c", body});
        EXPECT_EQ(combined.status, c.status);
        EXPECT_EQ(combined.output.section(QLatin1Char('\n'), 0, 0).toInt(), expectedParent()) << combined.output.toStdString();
        if (c.signal) {
            EXPECT_TRUE(combined.output.contains(QStringLiteral("ended by signal %1").arg(*c.signal)));
        }
        try {
            const QString out = ToolProcess::run(shell, {"-c", body});
            EXPECT_EQ(c.status, 0);
            EXPECT_EQ(out.trimmed().toInt(), expectedParent());
        } catch (const ToolError& e) {
            EXPECT_EQ(e.status, c.status);
            EXPECT_EQ(e.tool, QStringLiteral("sh"));
            if (c.signal) {
                EXPECT_TRUE(e.message.endsWith(QStringLiteral("ended by signal %1 (SIGKILL)").arg(*c.signal)));
            } else {
                EXPECT_EQ(e.message, QStringLiteral("why\n"));
            }
        }
    }
}

// Cancelling a tool, or its time running out, ends the tool and everything it started in its
// process group.
TEST(ToolLauncher, StoppingAToolEndsItsWholeGroup)
{
    tarvotest::TempDir tmp;
    enum class How { cancel, kill, timeOut };
    for (How how : {How::cancel, How::kill, How::timeOut}) {
        SCOPED_TRACE(int(how));
        const QString pidFile = tmp.file(QStringLiteral("started-%1").arg(int(how)));
        // TERM is ignored: a cancelled tool is killed after its grace.
        const QString body = QStringLiteral("trap '' TERM; sleep 300 & echo $! > %1.tmp; mv %1.tmp %1; wait").arg(pidFile);
        const auto started = [&] { return QFile::exists(pidFile); };
        if (how == How::cancel) {
            try {
                ToolProcess::run(shell, {"-c", body}, std::nullopt, std::nullopt, started);
                ADD_FAILURE() << "not cancelled";
            } catch (const ToolError& e) {
                EXPECT_EQ(e.status, -1);
                EXPECT_EQ(e.message, QStringLiteral("cancelled"));
            }
        } else if (how == How::kill) {
            // What a time-out does to a tool that started its work.
            ToolProcess p(shell, {"-c", body});
            p.launch();
            ASSERT_TRUE(tarvotest::pollUntil(started, 120000));
            p.kill();
            p.waitFinished();
            EXPECT_EQ(p.endSignal(), std::optional<int>(SIGKILL));
            EXPECT_EQ(p.exitStatus(), 128 + SIGKILL);
        } else {
            try {
                ToolProcess::run(shell, {"-c", body}, std::nullopt, 1.0);
                ADD_FAILURE() << "no time-out";
            } catch (const ToolError& e) {
                EXPECT_EQ(e.status, -1);
                EXPECT_EQ(e.message, QStringLiteral("no response within 1 s — stopped"));
            }
            // Out of time before the shell got to start anything: nothing to look for.
            if (!started()) continue;
        }
        bool ok = false;
        const pid_t sleeper = pid_t(tarvotest::readFile(pidFile).trimmed().toInt(&ok));
        ASSERT_TRUE(ok && sleeper > 0);
        EXPECT_TRUE(waitGone(sleeper)) << "what the tool started outlived it";
        ::kill(sleeper, SIGKILL);
    }
}

// Many tools started at once from several threads all end, beside a tool that runs on and one
// whose start waits on a disk: the launcher holds none of them up behind another.
TEST(ToolLauncher, ManyToolsAtOnceFromSeveralThreadsAllFinish)
{
    int input[2];
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    ToolProcess slow(shell, {"-c", "read line; exit 5"});
    slow.setStdinFd(input[0]);
    slow.launch();
    ::close(input[0]);

    // A tool whose working folder lies on a disk that does not answer: its start waits there.
    tarvotest::TempDir tmp;
    std::optional<tarvotest::GateCard> gate;
    std::optional<deaddisk::Watchdog> watchdog;
    std::thread waiting;
    std::atomic<int> waitingStatus {-100};
    if (tarvotest::GateCard::unavailable().isEmpty()) {
        tarvotest::writeFile(tmp.file("files/slowdir/.keep"), "");
        gate.emplace(tmp.file("files"), tmp.file("disk"), tmp.file("hold"), tarvotest::GateCard::Stall::stat,
                     QStringLiteral("slowdir"));
        ASSERT_TRUE(gate->waitMounted(60000)) << gate->log().toStdString();
        watchdog.emplace(*gate, deaddisk::watchdogMs);
        waiting = std::thread([&] {
            waitingStatus = ToolProcess::runCombined(shell, {"-c", "exit 7"}, tmp.file("disk/slowdir")).status;
        });
    }
    // On every way out the disk answers again and the waiting start is joined.
    struct Release {
        std::optional<tarvotest::GateCard>& gate;
        std::thread& waiting;
        ~Release()
        {
            if (gate) gate->release();
            if (waiting.joinable()) waiting.join();
        }
    } release {gate, waiting};
    if (gate) {
        ASSERT_TRUE(gate->waitStalled(60000)) << "the start never reached the disk";
    }

    constexpr int threads = 6;
    constexpr int each = 5;
    std::vector<std::thread> workers;
    std::vector<int> statuses(threads * each, -100);
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&statuses, t] {
            for (int i = 0; i < each; ++i) {
                const int n = t * each + i;
                statuses[size_t(n)] = ToolProcess::runCombined(shell, {"-c", QStringLiteral("exit %1").arg(n)}).status;
            }
        });
    }
    for (std::thread& w : workers) w.join();
    for (int n = 0; n < threads * each; ++n) EXPECT_EQ(statuses[size_t(n)], n);

    EXPECT_TRUE(slow.isRunning());
    ::close(input[1]);
    slow.waitFinished();
    EXPECT_EQ(slow.exitStatus(), 5);

    if (gate) {
        EXPECT_EQ(waitingStatus.load(), -100) << "the start on the disk did not wait for it";
        EXPECT_FALSE(watchdog->fired());
        gate->release();
        waiting.join();
        EXPECT_EQ(waitingStatus.load(), 7);
        watchdog.reset();
    }
}

// Without the launchers of the program's start (switched off, or gone), tools start from a
// launcher process the program makes then, never from the program itself, and end the same way;
// that there are none is written to the log once. The spare takes the place of a launcher that is
// gone.
TEST(ToolLauncher, WithoutTheLauncherToolsStartFromTheProgram)
{
    if (qEnvironmentVariableIsSet("KESTRIX_TEST_KILL_LAUNCHER")) {
        // The launcher dies under the program: the next start finds it gone and its spare starts
        // the tools; once the spare dies too, a launcher the program makes then.
        const pid_t launcher = ChildLauncher::pid(0);
        const pid_t spare = ChildLauncher::pid(1);
        ASSERT_GT(launcher, 0);
        ASSERT_GT(spare, 0);
        ::kill(launcher, SIGKILL);
        ASSERT_TRUE(waitGone(launcher));
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(ToolProcess::runCombined(shell, {"-c", "echo $PPID; exit 3"}).status, 3);
        EXPECT_EQ(ChildLauncher::pid(0), -1);
        EXPECT_EQ(ToolProcess::run(shell, {"-c", "echo $PPID"}).trimmed().toInt(), spare);
        ::kill(spare, SIGKILL);
        ASSERT_TRUE(waitGone(spare));
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(ToolProcess::runCombined(shell, {"-c", "echo $PPID; exit 3"}).status, 3);
        EXPECT_EQ(ChildLauncher::pid(1), -1);
        const pid_t made = ToolProcess::run(shell, {"-c", "echo $PPID"}).trimmed().toInt();
        EXPECT_EQ(made, ChildLauncher::pid(ChildLauncher::madeLater));
        EXPECT_NE(made, ::getpid());
        return;
    }
    const QString self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    const auto again = [&](const QStringList& env, const QString& filter) {
        return tarvotest::runWithEnvironment(self, {"--gtest_filter=" + filter}, env, 300000);
    };
    const tarvotest::RunResult off = again({"KESTRIX_CHILD_LAUNCHER=off"},
                                           "ToolLauncher.ExitStatusesAndSignalsComeThrough:ToolLauncher.StoppingAToolEndsItsWholeGroup");
    EXPECT_EQ(off.exitCode, 0) << off.out.toStdString() << off.err.toStdString();
    EXPECT_TRUE(off.out.contains("[  PASSED  ] 2 tests.")) << off.out.toStdString();
    EXPECT_EQ(off.err.count("The program made a launcher process of its own"), 1) << off.err.toStdString();
    EXPECT_EQ(off.err.count("launcher processes of its start are switched off"), 1) << off.err.toStdString();

    const tarvotest::RunResult killed = again({"KESTRIX_TEST_KILL_LAUNCHER=1"}, "ToolLauncher.WithoutTheLauncherToolsStartFromTheProgram");
    EXPECT_EQ(killed.exitCode, 0) << killed.out.toStdString() << killed.err.toStdString();
    EXPECT_TRUE(killed.out.contains("[  PASSED  ] 1 test.")) << killed.out.toStdString();
    EXPECT_EQ(killed.err.count("The program's launcher process is gone"), 1) << killed.err.toStdString();
    EXPECT_EQ(killed.err.count("The program's spare launcher process is gone"), 1) << killed.err.toStdString();
    EXPECT_EQ(killed.err.count("launcher processes of its start are gone or do not answer"), 1) << killed.err.toStdString();
}

// The program itself: both launchers of its start stopped while a disk holds the flush of a file
// it keeps open, and no launcher made by it yet.
TEST(ToolLauncherChild, StartsAToolWhileADiskHoldsAFlush)
{
    if (!qEnvironmentVariableIsSet("KESTRIX_TEST_HELD_FLUSH"))
        GTEST_SKIP() << "runs only as the child of ToolLauncher.AToolStartsWhileBothLaunchersAreStoppedAndADiskHoldsAFlush";
    ASSERT_EQ(ChildLauncher::pid(ChildLauncher::madeLater), -1);
    tarvotest::TempDir tmp;
    deaddisk::FlushHeldDisk disk(tmp.file("flush"));
    ASSERT_TRUE(disk.problem().isEmpty()) << disk.problem().toStdString();
    {
        BothStopped stopped;
        ASSERT_TRUE(stopped.there());
        const ToolProcess::Combined got = ToolProcess::runCombined(shell, {"-c", "echo $PPID; exit 3"});
        EXPECT_EQ(got.status, 3) << got.output.toStdString();
        const pid_t parent = got.output.section(QLatin1Char('\n'), 0, 0).toInt();
        EXPECT_EQ(parent, ChildLauncher::pid(ChildLauncher::madeLater));
        EXPECT_NE(parent, ::getpid());
    }
    EXPECT_FALSE(disk.watchdogFired()) << "the tool's start waited for the disk's flush";
    EXPECT_FALSE(disk.flushLetGo()) << "the disk let its flush go before the tool ran";
}

// With both launchers stopped while a disk holds the flush of a file the program keeps open, a
// tool still starts, from a launcher the program makes then, and runs to its end: started from
// the program itself it would close its copy of that file at its exec and wait there for as long
// as the disk does not answer, and so would a launcher made from a copy of the program's files.
TEST(ToolLauncher, AToolStartsWhileBothLaunchersAreStoppedAndADiskHoldsAFlush)
{
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    if (ChildLauncher::pid(0) <= 0 || ChildLauncher::pid(1) <= 0) GTEST_SKIP() << "no launcher processes here";
    const tarvotest::RunResult r = tarvotest::runWithEnvironment(
        QFile::symLinkTarget(QStringLiteral("/proc/self/exe")),
        {QStringLiteral("--gtest_filter=ToolLauncherChild.StartsAToolWhileADiskHoldsAFlush")},
        {QStringLiteral("KESTRIX_TEST_HELD_FLUSH=1")}, 300000);
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("[  PASSED  ] 1 test.")) << r.out.toStdString() << r.err.toStdString();
}

// The program itself in a sandbox that refuses the clone a launcher made later needs, with both
// launchers of its start stopped: no tool can start.
TEST(ToolLauncherChild, StartsAToolWithoutALauncher)
{
    if (!qEnvironmentVariableIsSet("KESTRIX_TEST_REFUSE_CLONE"))
        GTEST_SKIP() << "runs only as the child of ToolLauncher.AToolNoLauncherStartsIsGivenUpWithWords";
    ASSERT_TRUE(refusedclone::refuse(EPERM));
    BothStopped stopped;
    ASSERT_TRUE(stopped.there());
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        try {
            ToolProcess::run(shell, {"-c", "exit 0"});
            ADD_FAILURE() << "a tool started without a launcher";
        } catch (const ToolError& e) {
            EXPECT_EQ(e.tool, QStringLiteral("sh"));
            EXPECT_EQ(e.status, -1);
            EXPECT_EQ(e.message, ToolProcess::notStartedText());
        }
    }
}

// Where no launcher answers and none can be made, a tool is not started: its start ends within the
// bound of a start and says so, so that the clip pass goes on to its end and the card gets its
// verdict.
TEST(ToolLauncher, AToolNoLauncherStartsIsGivenUpWithWords)
{
    const tarvotest::RunResult r = tarvotest::runWithEnvironment(
        QFile::symLinkTarget(QStringLiteral("/proc/self/exe")),
        {QStringLiteral("--gtest_filter=ToolLauncherChild.StartsAToolWithoutALauncher")},
        {QStringLiteral("KESTRIX_TEST_REFUSE_CLONE=1")}, 300000);
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("[  PASSED  ] 1 test.")) << r.out.toStdString();
    EXPECT_EQ(ToolProcess::notStartedText(), QStringLiteral("not started: no launcher process answered within 5 s"));
}
