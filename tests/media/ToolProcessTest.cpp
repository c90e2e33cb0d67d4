/*
 * Runs small shell scripts as outside tools and checks how ToolProcess reports, bounds and ends
 * them. Most tests write a script into a temporary folder, run it, and compare the returned text
 * or the fields of the ToolError that was thrown. The one-call forms, run and runCombined, cover a
 * whole run; other tests build a ToolProcess themselves, set callbacks, stderr capture or faults
 * before launch, and leave the ending to waitFinished or the destructor. The last tests check by
 * pid that no process stays behind.
 */
#include "media/ToolProcess.h"

#include "foundation/IO.h"

#include "MediaFixtures.h"
#include "support/TestSupport.h"

#include <QFile>

#include <csignal>
#include <functional>

#include <atomic>
#include <chrono>
#include <thread>
#include <mutex>

using namespace tarvo;
using mediatest::script;
using mediatest::waitGone;

namespace {

// Bytes that are not valid UTF-8 come out of the decoding as U+FFFD, so expected texts are built
// with it.
QString replacement() { return QString(QChar(0xFFFD)); }

} // namespace

TEST(ToolError, DescriptionNamesToolStatusAndLastThreeLines)
{
    // The last three lines are b, c and d, joined with bars; the final newline must not count as
    // an empty fourth line, which would push b out.
    EXPECT_EQ(ToolError("ffprobe", 1, "a\n\nb\nc\nd\n").description(), "ffprobe failed (exit 1): b | c | d");
    EXPECT_EQ(ToolError("x", -1, "cancelled").description(), "x failed (exit -1): cancelled");
    EXPECT_EQ(ToolError("x", 2, "").description(), "x failed (exit 2): ");
}

// Tools that misbehave each end in a ToolError that says what happened, never in a hang or in
// unbounded memory.
TEST(ToolProcessRun, MisbehavingToolsAreStoppedAndReported)
{
    tarvotest::TempDir dir;
    // An empty timeout passes no limit, so such a tool has to end by itself or, like
    // floods-stdout, be stopped for the amount it prints.
    struct Case {
        const char* name;
        QString body;
        std::optional<double> timeout;
        int status;
        QString messageContains;
    };
    // The message gives whole seconds, which is why the 0.4 s limit reads as 0 s. Status -1 stands
    // for a tool that was stopped, while a tool that died by a signal gets 128 plus its number, as
    // in a shell: 128 + 11 = 139 for SIGSEGV.
    const Case cases[] = {
        {"never-exits", "exec sleep 1000", 0.4, -1, "no response within 0 s — stopped"},
        {"never-exits-child", "sleep 1000 & sleep 1000\n", 1.0, -1, "no response within 1 s — stopped"},
        {"floods-stderr", "exec yes 'noise on stderr' >&2", 1.0, -1, "no response within 1 s — stopped"},
        {"floods-stdout", "exec yes 'a line of output'", std::nullopt, -1, "of output — stopped"},
        {"dies-by-signal", "echo about to crash >&2\nkill -SEGV $$", std::nullopt, 128 + 11,
         "ended by signal 11 (SIGSEGV)"},
        {"exits-non-zero", "echo first >&2\necho second >&2\nexit 3", std::nullopt, 3, "first\nsecond"},
        {"invalid-utf8", "printf 'bad \\377\\376 bytes\\n' >&2\nexit 1", std::nullopt, 1,
         "bad " + replacement()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString tool = script(dir.path(), c.name, c.body);
        try {
            ToolProcess::run(tool, {}, std::nullopt, c.timeout);
            ADD_FAILURE() << "no failure";
        } catch (const ToolError& e) {
            // The script's path goes in, but the error names the file alone, without its folder.
            EXPECT_EQ(e.tool, c.name);
            EXPECT_EQ(e.status, c.status);
            EXPECT_TRUE(e.message.contains(c.messageContains)) << e.message.toStdString();
            // The 64 extra characters leave room for the wording put around the kept stderr text,
            // which is itself bounded even for the flooding case.
            EXPECT_LE(e.message.size(), StderrTail::kTextChars + 64);
        }
    }
}

TEST(ToolProcessRun, ReturnsStandardOutputAndIgnoresStandardErrorOnSuccess)
{
    tarvotest::TempDir dir;
    // The arguments reach the script as they are: "a b" stays one argument, and "$HOME;rm" is
    // neither expanded nor split, because no shell reads the command line.
    const QString tool = script(dir.path(), "ok", "echo warning >&2\nprintf 'out \\377\\n'\necho \"$1|$2\"");
    EXPECT_EQ(ToolProcess::run(tool, {"a b", "$HOME;rm"}), "out " + replacement() + "\na b|$HOME;rm\n");
}

TEST(ToolProcessRun, LongStandardErrorKeepsTheTailOnly)
{
    tarvotest::TempDir dir;
    // 50,000 bytes of numbered lines, then exit 2.
    const QString tool = script(dir.path(), "chatty",
                                "i=0; while [ $i -lt 5000 ]; do printf 'line %04d\\n' $i >&2; i=$((i+1)); done; exit 2");
    try {
        ToolProcess::run(tool, {});
        FAIL();
    } catch (const ToolError& e) {
        EXPECT_EQ(e.status, 2);
        // Each line is 10 characters, so the 4000 kept are exactly the last 400 lines, 4600 to
        // 4999.
        EXPECT_EQ(e.message.size(), 4000);
        EXPECT_TRUE(e.message.endsWith("line 4999\n"));
        EXPECT_EQ(e.description(), "chatty failed (exit 2): line 4997 | line 4998 | line 4999");
    }
}

TEST(ToolProcessRun, CancelStopsAToolThatIgnoresTerminate)
{
    tarvotest::TempDir dir;
    const QString marker = dir.file("started");
    const QString tool = script(dir.path(), "stubborn",
                                "trap '' TERM\ntouch '" + marker + "'\nwhile :; do sleep 0.05; done");
    // The first question is answered with no, and later ones with yes only once the marker exists.
    // The script sets its trap before touching the marker, so the cancel cannot arrive while TERM
    // would still end it.
    std::atomic<int> asked{0};
    try {
        ToolProcess::run(tool, {}, std::nullopt, std::nullopt,
                         [&] { return ++asked > 1 && QFile::exists(marker); });
        FAIL();
    } catch (const ToolError& e) {
        EXPECT_EQ(e.status, -1);
        EXPECT_EQ(e.message, "cancelled");
    }
}

TEST(ToolProcessRun, WorkingFolderAndLaunchFailure)
{
    tarvotest::TempDir dir;
    const QString tool = script(dir.path(), "where", "pwd");
    EXPECT_EQ(ToolProcess::run(tool, {}, dir.path()).trimmed(), dir.path());

    // A program that cannot be started has no exit status to report, so the caller gets an IOError
    // instead of a ToolError.
    tarvotest::writeFile(dir.file("plain"), "#!/bin/sh\nexit 0\n");
    EXPECT_THROW(ToolProcess::run(dir.file("plain"), {}), IOError);
    EXPECT_THROW(ToolProcess::run(dir.file("missing"), {}), IOError);
}

TEST(ToolProcessRunCombined, ReturnsStatusAndMergedOutput)
{
    tarvotest::TempDir dir;
    // The read finds no input and leaves x empty, hence "in:"; a standard input left waiting would
    // block the script there. Exit 1 comes back as a status here, where run would throw.
    const QString tool = script(dir.path(), "mixed", "echo out\necho err >&2\nread x; echo \"in:$x\"\nexit 1");
    const auto r = ToolProcess::runCombined(tool, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "out\nerr\nin:\n");
}

TEST(ToolProcessLines, LinesArriveWholeAndTheUnterminatedLastLineIsNot)
{
    tarvotest::TempDir dir;
    // The pause splits "progress=continue" over two writes, so the reader has to keep "prog" until
    // the rest and its newline arrive. The final "tail" has no newline and is never handed on.
    const QString tool = script(dir.path(), "lines",
                                "printf 'frame=1\\nprog'; sleep 0.1; printf 'ress=continue\\n'\n"
                                "printf 'bad \\377\\n' >&2; printf 'tail'");
    // Both callbacks append under this one lock, so neither depends on which thread calls it.
    std::mutex m;
    QStringList out, err;
    ToolProcess p(tool, {});
    p.onStdoutLine([&](const QString& l) { std::lock_guard<std::mutex> g(m); out << l; });
    auto tail = p.attachStderr([&](const QString& l) { std::lock_guard<std::mutex> g(m); err << l; });
    p.launch();
    p.waitFinished();
    EXPECT_EQ(p.exitStatus(), 0);
    EXPECT_EQ(out, (QStringList{"frame=1", "progress=continue"}));
    EXPECT_EQ(err, (QStringList{"bad " + replacement()}));
    // The callback gets lines without their newline, while the tail keeps the text with it.
    EXPECT_EQ(tail->drain(), "bad " + replacement() + "\n");
}

TEST(StderrTail, DrainReadsOnceAndDoesNotWaitForAPipeHeldOpen)
{
    tarvotest::TempDir dir;
    // The tool leaves a child behind that keeps standard error open.
    const QString tool = script(dir.path(), "leaves-child", "echo before >&2\n(sleep 5) &\nexit 0");
    // Waiting for the end of the pipe would take the child's whole 5 s; drain has to settle for
    // what was written before the tool ended. Draining again gives the same text, neither empty
    // nor doubled.
    ToolProcess p(tool, {});
    auto tail = p.attachStderr();
    p.launch();
    while (p.isRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(tail->drain(), "before\n");
    EXPECT_EQ(tail->drain(), "before\n");
    EXPECT_EQ(tail->text(), "before\n");
}

namespace {

// A child in uninterruptible sleep (an ffmpeg reading from a dead disk) ignores SIGKILL until
// its read returns: here it simply cannot be reaped, and every tick of the clock is a second.
struct Unreapable : ToolProcess::Faults {
    // Each reading of the clock moves it on by one second, so a 10 s wait is over after about ten
    // readings and the test need not really wait.
    std::atomic<int64_t> ticks{0};
    bool holdChild(pid_t) override { return true; }
    ToolProcess::Clock::time_point now() override
    {
        return ToolProcess::Clock::time_point{} + std::chrono::seconds(++ticks);
    }
};

} // namespace

// However a child that will not die is ended (cancel, time-out, dropped), the wait gives up after
// the kill wait with a log line naming its pid, and the call ends instead of hanging.
TEST(ToolProcessEnd, AChildThatWillNotDieIsGivenUpAfterTheKillWait)
{
    tarvotest::TempDir dir;
    const QString tool = script(dir.path(), "stuck", "exec sleep 1000");
    enum class How { Stop, Kill, Drop };
    for (How how : {How::Stop, How::Kill, How::Drop}) {
        SCOPED_TRACE(int(how));
        // The faults and the log list are declared outside the inner block because p uses them
        // until its destructor has run.
        Unreapable faults;
        QStringList logged;
        pid_t pid = -1;
        {
            ToolProcess p(tool, {});
            p.setFaults(&faults);
            p.setLog([&](const QString& line) { logged << line; });
            p.attachStderr();
            p.launch();
            pid = p.pid();
            // Drop calls nothing here: leaving the block destroys p with the child still running,
            // and the destructor has to end it.
            if (how != How::Drop) {
                if (how == How::Stop)
                    p.stop();
                else
                    p.kill();
                p.waitFinished();
                EXPECT_TRUE(p.abandoned());
                EXPECT_EQ(p.exitStatus(), -1);
            }
        }
        // Exactly one line also means that, after stop or kill, the destructor does not give up on
        // the child and log a second time.
        ASSERT_EQ(logged.size(), 1);
        EXPECT_EQ(logged[0], QStringLiteral("stuck (pid %1) did not end within 10 s of SIGKILL; left behind").arg(pid));
        // It was killed for real: the reaper left behind collects it, no zombie stays.
        EXPECT_TRUE(waitGone(pid));
    }
}

// A tool that ends while something it started still runs (holding its output open or not):
// the call ends that too.
TEST(ToolProcessEnd, NothingTheToolStartedOutlivesTheCall)
{
    tarvotest::TempDir dir;
    const QString holding = script(dir.path(), "holds-output", "sleep 300 &\necho $!\nexit 0");
    // With its output redirected, this child does not hold the pipe open, so the end of output
    // says nothing about it; the one above would keep a reader waiting for 300 s. Both scripts
    // print the child's pid.
    const QString detached = script(dir.path(), "detached", "sleep 300 </dev/null >/dev/null 2>&1 &\necho $!\nexit 0");
    struct Case {
        const char* name;
        std::function<QString()> call;
    };
    const Case cases[] = {
        {"run, output held", [&] { return ToolProcess::run(holding, {}); }},
        {"run, detached", [&] { return ToolProcess::run(detached, {}); }},
        {"runCombined, detached", [&] { return ToolProcess::runCombined(detached, {}).output; }},
        {"waitFinished, detached",
         [&] {
             ToolProcess p(detached, {});
             p.captureStdout();
             p.launch();
             p.waitFinished();
             return QString::fromUtf8(p.output());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool ok = false;
        const pid_t child = pid_t(c.call().trimmed().toInt(&ok));
        // The check must end the test before the kill below: a failed parse gives 0, and kill with
        // pid 0 signals the test's own process group.
        ASSERT_TRUE(ok && child > 0);
        EXPECT_TRUE(waitGone(child)) << "pid " << child << " still runs";
        ::kill(child, SIGKILL);
    }
}
