// Every call a backup makes on a destination goes through that disk's door, bounded, and a job
// that gave the disk up asks it nothing more. Told by the calls themselves: the FUSE gate in its
// `count` mode counts every call that reaches one destination (from the program and from its
// helper processes). A clean backup with its day report is counted first; then, for the first
// call of each kind, a backup runs with that very call held: it ends by itself (a watchdog lets the
// disk answer only minutes later, and says whether it had to), the other disk holds the verified
// card, and the held disk's failure, if any, is in words. Once the held call returns, no call of
// that job follows it but the held call's own and the taking back of what the job left (an empty
// card folder), and no empty card folder is left (checked for the calls before the copy).

#include "JobFixture.h"

#include "cards/CopyState.h"
#include "copy/Engine.h"
#include "platform/DiskDoor.h"
#include "support/DeadDisk.h"
#include "support/GateCard.h"

#include <QDirIterator>

#include <gtest/gtest.h>

#include <thread>

using namespace tarvo;
using namespace jobtest;
using P = JobStatus::Phase;

namespace {

// Far beyond every bound of the job on a busy machine: only a job that waits on the held disk
// reaches it.
constexpr int heldFor = 3 * 60 * 1000;
constexpr double stallTime = 2;

struct Call {
    int n = 0;
    QString op;
    QString path;
};

QList<Call> parse(const QStringList& lines, int* releasedAt = nullptr)
{
    QList<Call> calls;
    for (const QString& line : lines) {
        if (line == QStringLiteral("released")) {
            if (releasedAt) *releasedAt = int(calls.size());
            continue;
        }
        const QStringList f = line.split(QLatin1Char(' '));
        if (f.size() < 2) continue;
        calls.append({f[0].toInt(), f[1], f.mid(2).join(QLatin1Char(' '))});
    }
    return calls;
}

struct Row {
    JobSetup s;
    QString good = s.tmp.file("DEST_A");
    QString gated = s.tmp.file("DEST_G");
    QString backing = s.tmp.file("backing");
    Row()
    {
        QDir().mkpath(good);
        QDir().mkpath(backing);
    }
    std::shared_ptr<TarvoJob> run(tarvotest::GateCard& gate, bool& waited)
    {
        JobConfig config = s.config();
        config.destRoots = {good, gated};
        config.analyzeClips = false;
        config.dayReport = true;
        auto job = s.job(config);
        job->engine().options.stallTimeout = stallTime;
        deaddisk::Watchdog watchdog(gate, heldFor);
        std::thread runner([&] { job->run(); });
        const bool ended =
            tarvotest::pollUntil([&] { return JobStatus::isFinished(job->status().phase); }, heldFor + 10 * 60 * 1000);
        runner.join();
        waited = watchdog.fired();
        watchdog.stop();
        EXPECT_TRUE(ended);
        return job;
    }
    // The empty card folders in the backing folder of the gated disk.
    QStringList emptyCardFolders() const
    {
        QStringList empty;
        QDirIterator days(backing, QDir::Dirs | QDir::NoDotAndDotDot);
        while (days.hasNext()) {
            QDirIterator cards(days.next(), QDir::Dirs | QDir::NoDotAndDotDot);
            while (cards.hasNext()) {
                const QString card = cards.next();
                if (QDir(card).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).isEmpty())
                    empty << card;
            }
        }
        return empty;
    }
};

} // namespace

TEST(JobDoor, EveryCallOfABackupOnADiskIsBoundedAndNothingFollowsItsRelease)
{
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();

    // A clean run, counted.
    QList<Call> clean;
    {
        Row r;
        tarvotest::GateCard gate(r.backing, r.gated, r.s.tmp.file("hold"), tarvotest::GateCard::Stall::count, {}, 0, false);
        ASSERT_TRUE(gate.waitMounted(60000)) << gate.log().toStdString();
        bool waited = false;
        const auto job = r.run(gate, waited);
        EXPECT_EQ(job->status().phase, P::done) << job->status().error.value_or("").toStdString();
        EXPECT_TRUE(job->status().diskFailures.isEmpty()) << job->status().diskFailures.join("; ").toStdString();
        clean = parse(gate.calls());
    }
    ASSERT_GT(clean.size(), 10);
    // The first call of each kind before the copy's first part file (the preflight's looks, the
    // claim, the card's folders, the case probe, the writers' opening), and the first call of the
    // run's records and of the day report after it.
    QList<int> ks;
    QStringList seen;
    int copyStarts = 0;
    bool records = false;
    bool day = false;
    for (const Call& c : clean) {
        // The kernel sends these after a descriptor's close, holding no caller: none to bound.
        if (c.op == QStringLiteral("release") || c.op == QStringLiteral("releasedir") || c.op == QStringLiteral("forget"))
            continue;
        if (c.path.contains(QStringLiteral(".tarvo-part"))) {
            if (!copyStarts) copyStarts = c.n;
            continue;
        }
        if (copyStarts) {
            if (!records && c.path.contains(QStringLiteral("A001/_REPORT/tarvo"))) {
                records = true;
                ks << c.n;
            }
            if (!day && c.path.contains(QStringLiteral("day_report"))) {
                day = true;
                ks << c.n;
            }
            continue;
        }
        const QString kind = c.op + (c.path.contains(QStringLiteral("A001")) ? QStringLiteral(" card") : QString());
        if (seen.contains(kind)) continue;
        seen << kind;
        ks << c.n;
    }
    ASSERT_GT(copyStarts, 0);

    for (int k : ks) {
        SCOPED_TRACE("call " + std::to_string(k) + " held: " + clean.value(k - 1).op.toStdString() + " " +
                     clean.value(k - 1).path.toStdString());
        Row r;
        tarvotest::GateCard gate(r.backing, r.gated, r.s.tmp.file("hold"), tarvotest::GateCard::Stall::count, {}, k, true);
        ASSERT_TRUE(gate.waitMounted(60000)) << gate.log().toStdString();
        bool waited = false;
        const auto job = r.run(gate, waited);
        EXPECT_FALSE(waited) << "the job waited on the held disk until it was made to answer";
        const JobStatus st = job->status();
        EXPECT_EQ(st.phase, P::done) << st.error.value_or("").toStdString();
        if (st.diskFailures.size() == 2) {
            EXPECT_TRUE(st.diskFailures[0].isEmpty()) << st.diskFailures[0].toStdString();
            EXPECT_FALSE(st.diskFailures[1].trimmed().isEmpty());
        } else {
            EXPECT_TRUE(st.diskFailures.isEmpty()) << st.diskFailures.join("; ").toStdString();
        }
        const std::optional<TarvoReport> report = job->report();
        ASSERT_TRUE(report);
        for (const TarvoReport::FileEntry& f : report->files)
            EXPECT_TRUE(CopyStates::goodOn(f, 0, true)) << f.path.toStdString();

        // The held call returns: nothing of the job follows it but its own end and what it takes back.
        const bool reached = gate.waitStalled(0);
        const QString heldPath = clean.value(k - 1).path;
        gate.release();
        // Checked for the calls before the copy: a job that gave the disk up there leaves nothing
        // behind but the held call and the taking back of its claim.
        if (!reached || k >= copyStarts) continue;
        EXPECT_TRUE(tarvotest::pollUntil([&] { return gate.calls().contains(QStringLiteral("released")); }, 60000));
        EXPECT_TRUE(tarvotest::pollUntil([&] { return !DiskDoor::heldAt(r.gated); }, 60000));
        // Whatever the kernel still sends for calls that were out settles within moments; the
        // log is read once the door is open again and nothing new has come for a while.
        int before = -1;
        tarvotest::pollUntil([&] {
            const int now = int(gate.calls().size());
            const bool still = now == before;
            before = now;
            return still;
        }, 60000);
        int releasedAt = 0;
        const QList<Call> calls = parse(gate.calls(), &releasedAt);
        static const QStringList cleanup {"getattr", "rmdir", "unlink", "release", "releasedir", "flush", "opendir",
                                          "readdir", "fsync", "fsyncdir", "access"};
        for (qsizetype i = releasedAt; i < calls.size(); ++i) {
            const Call& c = calls[i];
            if (c.path == heldPath || cleanup.contains(c.op)) continue;
            ADD_FAILURE() << "after the release: " << c.n << " " << c.op.toStdString() << " " << c.path.toStdString();
        }
        EXPECT_TRUE(r.emptyCardFolders().isEmpty()) << r.emptyCardFolders().join(", ").toStdString();
    }
}
