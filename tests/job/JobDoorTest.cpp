// Every call a backup makes on a destination goes through that disk's door, bounded,
// and a job that gave the disk up asks it nothing more. Told by the calls themselves: the FUSE gate
// in its `count` mode counts every call that reaches one destination (from the program and from its
// helper processes). A clean backup with its day report is counted first; then, for the first call of
// each kind (its operation and where it lands), a run is made with that very call held: it ends by
// itself (a watchdog lets the disk answer only minutes later, and says whether it had to), the other
// disk holds the verified card, and the held disk's failure, if any, is in words. Once the held
// call returns, no call of that job follows it but the held call's own and the taking back of what
// the job left (part files, an empty card folder), and a backup that gave the disk up before its
// first file leaves no card folder there.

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

using Call = tarvotest::GateCall;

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

// Where a call lands, for its kind: the root, the date folder, the card folder, the card's files
// (copies, and their part files while copied), the card's records, its history, the day's report.
QString areaOf(const QString& path)
{
    if (path.contains(QStringLiteral(".tarvo-part"))) return QStringLiteral("part");
    if (path.contains(QStringLiteral("A001/_REPORT"))) return QStringLiteral("records");
    if (path.contains(QStringLiteral("A001/ascmhl"))) return QStringLiteral("history");
    if (path.contains(QStringLiteral("A001/"))) return QStringLiteral("files");
    if (path.endsWith(QStringLiteral("A001"))) return QStringLiteral("card");
    if (path.contains(QStringLiteral("/_REPORT"))) return QStringLiteral("day");
    if (path == QStringLiteral("/")) return QStringLiteral("root");
    return QStringLiteral("date");
}

// A clean backup with its day report, counted; then, for the first call of each kind (before the
// copy's first part file, or from it on), a backup with that call held.
// `areas`: the places whose calls are held (empty: all), so that the runs of one test stay few.
void holdEachKind(bool beforeCopy, const QStringList& areas = {})
{
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();

    QList<Call> clean;
    {
        Row r;
        tarvotest::GateCard gate(r.backing, r.gated, r.s.tmp.file("hold"), tarvotest::GateCard::Stall::count, {}, 0, false);
        ASSERT_TRUE(gate.waitMounted(60000)) << gate.log().toStdString();
        bool waited = false;
        const auto job = r.run(gate, waited);
        EXPECT_EQ(job->status().phase, P::done) << job->status().error.value_or("").toStdString();
        EXPECT_TRUE(job->status().diskFailures.isEmpty()) << job->status().diskFailures.join("; ").toStdString();
        clean = tarvotest::gateCalls(gate.calls());
    }
    ASSERT_GT(clean.size(), 10);
    int copyStarts = 0;
    for (const Call& c : clean)
        if (c.path.contains(QStringLiteral(".tarvo-part"))) {
            copyStarts = c.n;
            break;
        }
    ASSERT_GT(copyStarts, 0);
    QList<int> ks;
    QStringList seen;
    for (const Call& c : clean) {
        // The kernel sends these after a descriptor's last close, holding no caller: none to bound.
        if (c.op == QStringLiteral("release") || c.op == QStringLiteral("releasedir") || c.op == QStringLiteral("forget"))
            continue;
        if ((c.n < copyStarts) != beforeCopy) continue;
        if (!areas.isEmpty() && !areas.contains(areaOf(c.path))) continue;
        const QString kind = c.op + QLatin1Char(' ') + areaOf(c.path);
        if (seen.contains(kind)) continue;
        seen << kind;
        ks << c.n;
    }

    for (int k : ks) {
        const Call& c = clean.value(k - 1);
        SCOPED_TRACE("call " + std::to_string(k) + " held: " + c.op.toStdString() + " " + c.path.toStdString());
        // Before the copy every run makes the same calls in the same order: the call is held by
        // its number. From the copy on, the number of writes and looks varies from run to run:
        // the first call of that kind from the copy's start on is held instead.
        QString kind;
        if (!beforeCopy) {
            const QString area = areaOf(c.path);
            const bool inFolder = area == QStringLiteral("part") || area == QStringLiteral("records") ||
                                  area == QStringLiteral("history") || area == QStringLiteral("files") ||
                                  area == QStringLiteral("day");
            kind = c.op + QLatin1Char(' ') + (inFolder ? c.path.left(c.path.lastIndexOf(QLatin1Char('/')) + 1) : c.path);
        }
        Row r;
        tarvotest::GateCard gate(r.backing, r.gated, r.s.tmp.file("hold"), tarvotest::GateCard::Stall::count, kind,
                                 beforeCopy ? k : copyStarts, true);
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
        gate.release();
        if (!reached) continue;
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
        int releasedAt = -1;
        const QList<Call> calls = tarvotest::gateCalls(gate.calls(), &releasedAt);
        if (releasedAt < 0) continue;
        Call held;
        for (const Call& made : calls)
            if (kind.isEmpty() ? made.n == k
                               : made.n >= copyStarts && (made.op + QLatin1Char(' ') + made.path).startsWith(kind)) {
                held = made;
                break;
            }
        QStringList behind;
        static const QStringList cleanup {"getattr", "rmdir", "unlink", "release", "releasedir", "flush", "opendir",
                                          "readdir", "fsync", "fsyncdir", "access", "lock", "forget"};
        for (qsizetype i = releasedAt; i < calls.size(); ++i) {
            const Call& c = calls[i];
            if (c.path == held.path || cleanup.contains(c.op)) continue;
            if (tarvotest::waitedBehind(held, c, behind)) continue;
            // A part file removed while still open is hidden by the kernel under a name of its
            // own (the gate logs that rename as the removal it is), and that name is then flushed
            // and removed: the removal, not a copy named.
            if (c.path.contains(QStringLiteral(".fuse_hidden"))) continue;
            ADD_FAILURE() << "after the release: " << c.n << " " << c.op.toStdString() << " " << c.path.toStdString();
        }
        // A job that gave the disk up before any file leaves no card folder there.
        if (k < copyStarts) EXPECT_TRUE(r.emptyCardFolders().isEmpty()) << r.emptyCardFolders().join(", ").toStdString();
    }
}

} // namespace

const QStringList copyAreas {"part", "files", "card", "date", "root"};
const QStringList recordAreas {"records", "history"};
const QStringList dayAreas {"day"};

TEST(JobDoor, EveryKindOfCallBeforeTheCopyIsBoundedAndNothingFollowsItsRelease)
{
    holdEachKind(true);
}

TEST(JobDoor, EveryKindOfCallOfTheCopyIsBoundedAndNothingFollowsItsRelease)
{
    holdEachKind(false, copyAreas);
}

TEST(JobDoor, EveryKindOfCallOfTheRecordsIsBoundedAndNothingFollowsItsRelease)
{
    holdEachKind(false, recordAreas);
}

TEST(JobDoor, EveryKindOfCallOfTheDayReportIsBoundedAndNothingFollowsItsRelease)
{
    holdEachKind(false, dayAreas);
}

// A backup cancelled while its claim waits on a disk that holds its mkdir (a quit during the
// wait) leaves no card folder on any disk: the good disk's is taken back at once, the held
// disk's once it answers.
TEST(JobDoor, ACancelWhileTheClaimWaitsLeavesNoCardFolderOnAnyDisk)
{
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    int k = 0;
    {
        Row r;
        tarvotest::GateCard gate(r.backing, r.gated, r.s.tmp.file("hold"), tarvotest::GateCard::Stall::count, {}, 0, false);
        ASSERT_TRUE(gate.waitMounted(60000)) << gate.log().toStdString();
        bool waited = false;
        r.run(gate, waited);
        for (const Call& c : tarvotest::gateCalls(gate.calls()))
            if (c.op == QStringLiteral("mkdir") && c.path.endsWith(QStringLiteral("/A001"))) {
                k = c.n;
                break;
            }
    }
    ASSERT_GT(k, 0);
    Row r;
    tarvotest::GateCard gate(r.backing, r.gated, r.s.tmp.file("hold"), tarvotest::GateCard::Stall::count, {}, k, true);
    ASSERT_TRUE(gate.waitMounted(60000)) << gate.log().toStdString();
    JobConfig config = r.s.config();
    config.destRoots = {r.good, r.gated};
    config.analyzeClips = false;
    config.dayReport = true;
    auto job = r.s.job(config);
    // Long enough that only the cancel ends the wait before the bound.
    job->engine().options.stallTimeout = 60;
    deaddisk::Watchdog watchdog(gate, heldFor);
    std::thread runner([&] { job->run(); });
    ASSERT_TRUE(gate.waitStalled(60000));
    job->cancel();
    EXPECT_TRUE(tarvotest::pollUntil([&] { return JobStatus::isFinished(job->status().phase); }, 10 * 60 * 1000));
    runner.join();
    EXPECT_EQ(job->status().phase, P::cancelled);
    const QStringList onGood = QDir(r.good + "/2024-05-01").entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    EXPECT_TRUE(onGood.isEmpty() || !onGood.contains("A001")) << onGood.join(", ").toStdString();
    gate.release();
    EXPECT_TRUE(tarvotest::pollUntil([&] { return !DiskDoor::heldAt(r.gated); }, 60000));
    EXPECT_FALSE(QFileInfo::exists(r.backing + "/2024-05-01/A001"));
    watchdog.stop();
}
