#include "media/ToolProcess.h"

#include "foundation/IO.h"

#include "MediaFixtures.h"
#include "support/TestSupport.h"

#include <QFile>

#include <atomic>
#include <chrono>
#include <thread>
#include <mutex>

using namespace tarvo;
using mediatest::script;

namespace {

QString replacement() { return QString(QChar(0xFFFD)); }

} // namespace

TEST(ToolError, DescriptionNamesToolStatusAndLastThreeLines)
{
    EXPECT_EQ(ToolError("ffprobe", 1, "a\n\nb\nc\nd\n").description(), "ffprobe failed (exit 1): b | c | d");
    EXPECT_EQ(ToolError("x", -1, "cancelled").description(), "x failed (exit -1): cancelled");
    EXPECT_EQ(ToolError("x", 2, "").description(), "x failed (exit 2): ");
}

// Tools that misbehave each end in a ToolError that says what happened, never in a hang or in
// unbounded memory.
TEST(ToolProcessRun, MisbehavingToolsAreStoppedAndReported)
{
    tarvotest::TempDir dir;
    struct Case {
        const char* name;
        QString body;
        std::optional<double> timeout;
        int status;
        QString messageContains;
    };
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
            EXPECT_EQ(e.tool, c.name);
            EXPECT_EQ(e.status, c.status);
            EXPECT_TRUE(e.message.contains(c.messageContains)) << e.message.toStdString();
            EXPECT_LE(e.message.size(), StderrTail::kTextChars + 64);
        }
    }
}

TEST(ToolProcessRun, ReturnsStandardOutputAndIgnoresStandardErrorOnSuccess)
{
    tarvotest::TempDir dir;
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

    tarvotest::writeFile(dir.file("plain"), "#!/bin/sh\nexit 0\n");
    EXPECT_THROW(ToolProcess::run(dir.file("plain"), {}), IOError);
    EXPECT_THROW(ToolProcess::run(dir.file("missing"), {}), IOError);
}

TEST(ToolProcessRunCombined, ReturnsStatusAndMergedOutput)
{
    tarvotest::TempDir dir;
    const QString tool = script(dir.path(), "mixed", "echo out\necho err >&2\nread x; echo \"in:$x\"\nexit 1");
    const auto r = ToolProcess::runCombined(tool, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "out\nerr\nin:\n");
}

TEST(ToolProcessLines, LinesArriveWholeAndTheUnterminatedLastLineIsNot)
{
    tarvotest::TempDir dir;
    const QString tool = script(dir.path(), "lines",
                                "printf 'frame=1\\nprog'; sleep 0.1; printf 'ress=continue\\n'\n"
                                "printf 'bad \\377\\n' >&2; printf 'tail'");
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
    EXPECT_EQ(tail->drain(), "bad " + replacement() + "\n");
}

TEST(StderrTail, DrainReadsOnceAndDoesNotWaitForAPipeHeldOpen)
{
    tarvotest::TempDir dir;
    // The tool leaves a child behind that keeps standard error open.
    const QString tool = script(dir.path(), "leaves-child", "echo before >&2\n(sleep 5) &\nexit 0");
    ToolProcess p(tool, {});
    auto tail = p.attachStderr();
    p.launch();
    while (p.isRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(tail->drain(), "before\n");
    EXPECT_EQ(tail->drain(), "before\n");
    EXPECT_EQ(tail->text(), "before\n");
}
