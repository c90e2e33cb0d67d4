// A backup with proxies whose second disk holds one call of the proxies (the folder they go in,
// the creation of a proxy's part file, its rename to its name) for good: the job gives that disk
// up within its own bound, says so in words naming the disk, and goes on with the other disk,
// which holds the card verified and its proxy. The disk is let answer only by a watchdog long
// after; the job must have ended before it fired. Once the held call returns, nothing of the job
// follows it there.

#include "JobFixture.h"

#include "cards/CopyState.h"
#include "platform/DiskDoor.h"
#include "support/DeadDisk.h"
#include "support/GateCard.h"

#include <QDirIterator>

#include <gtest/gtest.h>

#include <thread>

using namespace tarvo;
using namespace jobtest;

namespace {

constexpr double stallTime = 2;

QStringList proxiesUnder(const QString& cardFolder)
{
    QStringList out;
    QDirIterator it(cardFolder + "/_PROXY", QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) out << it.next();
    return out;
}

} // namespace

TEST(JobProxyDoor, AProxyCallHeldOnOneDiskGivesThatDiskUpInWordsAndTheOtherGoesOn)
{
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    if (!tarvotest::haveFfmpeg())
        GTEST_SKIP() << "ffmpeg and ffprobe are not installed";

    // The held call, by its kind and where it lands on the held disk.
    const QStringList held {
        "mkdir /2024-05-01/A001/_PROXY",
        "create /2024-05-01/A001/_PROXY/",
        "rename /2024-05-01/A001/_PROXY/",
    };
    for (const QString& kind : held) {
        SCOPED_TRACE(kind.toStdString());
        JobSetup s;
        ASSERT_TRUE(tarvotest::makeClip(s.card + "/CLIPS/A001C001.mov", {"-c:v", "mpeg4", "-q:v", "2"}, 2.0));
        const QString good = s.tmp.file("DEST_T");
        const QString gated = s.tmp.file("DEST_G");
        const QString backing = s.tmp.file("backing");
        QDir().mkpath(good);
        QDir().mkpath(backing);
        tarvotest::GateCard gate(backing, gated, s.tmp.file("hold"), tarvotest::GateCard::Stall::count, {}, 0, false);
        ASSERT_TRUE(gate.waitMounted(60000)) << gate.log().toStdString();
        gate.hold();
        ASSERT_TRUE(gate.arm(1, kind));

        JobConfig c = s.config();
        c.destRoots = {good, gated};
        c.proxy.enabled = true;
        auto job = s.job(c);
        job->engine().options.stallTimeout = stallTime;
        deaddisk::Watchdog watchdog(gate, deaddisk::watchdogMs);
        std::thread runner([&] { job->run(); });
        const bool ended = tarvotest::pollUntil([&] { return JobStatus::isFinished(job->status().phase); },
                                                deaddisk::watchdogMs + 10 * 60 * 1000);
        runner.join();
        const bool waited = watchdog.fired();
        watchdog.stop();
        ASSERT_TRUE(ended);
        EXPECT_FALSE(gate.heldCall().isEmpty()) << "the gate held no call of that kind";
        EXPECT_FALSE(waited) << "the job waited for the held disk until the watchdog let it answer";

        // Told in words that name the held disk.
        const JobStatus st = job->status();
        const QString words = st.warning.value_or("") + " | " + st.diskFailures.join(" | ") + " | " +
                              st.error.value_or("");
        EXPECT_TRUE(words.contains(gated)) << words.toStdString();
        EXPECT_FALSE(st.safeToFormat && st.diskFailures.isEmpty() && !st.warning)
            << "the job ended as if nothing had happened";

        // The other disk holds the card verified, and the proxy.
        const std::optional<TarvoReport> report = job->report();
        ASSERT_TRUE(report);
        for (const TarvoReport::FileEntry& f : report->files)
            EXPECT_TRUE(CopyStates::goodOn(f, 0, true)) << f.path.toStdString();
        const QStringList proxies = proxiesUnder(good + "/2024-05-01/A001");
        EXPECT_EQ(proxies.size(), 1) << proxies.join(", ").toStdString();

        // The held call returns: nothing of the job follows it on that disk but that call's own.
        const QString heldPath = tarvotest::gateCall(gate.heldCall()).path;
        gate.release();
        ASSERT_TRUE(tarvotest::pollUntil([&] { return !DiskDoor::heldAt(gated); }, 60000)) << "the door stayed held";
        gate.settle();
        int releasedAt = 0;
        const QList<tarvotest::GateCall> calls = tarvotest::gateCalls(gate.calls(), &releasedAt);
        ASSERT_GE(releasedAt, 0);
        QStringList after;
        for (int i = releasedAt; i < calls.size(); ++i)
            if (calls[i].path != heldPath && calls[i].op != "releasedir" && calls[i].op != "release" &&
                calls[i].op != "flush")
                after << calls[i].op + " " + calls[i].path;
        EXPECT_TRUE(after.isEmpty()) << "after the release:\n" << after.join("\n").toStdString();
    }
}
