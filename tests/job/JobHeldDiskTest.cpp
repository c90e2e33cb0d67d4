// A destination a call of the program still waits on stays held until that very call comes back.
// A disk that answers stat but holds a mkdir (its first claim, or one from elsewhere that keeps
// the date folder locked) or the read-back's open of a copy is given up within the bound, in
// words, and the other disk is verified. The next job to the same disk, while the call is still
// held, waits behind it within its own bound and then gives the disk up in words, having made no
// call beside the held one: no new thread of the program waits on it.
// Once the gate lets the call return, the disk is used again. The disk is the FUSE gate in its
// `make` and `open` modes; a watchdog lets it answer after minutes, so that a job that waits on it
// ends at last and the test tells it did.

#include "JobFixture.h"

#include "cards/CopyState.h"
#include "copy/Engine.h"
#include "foundation/DiskHandle.h"
#include "foundation/Messages.h"
#include "platform/ChildStat.h"
#include "platform/HeldCalls.h"
#include "platform/DiskDoor.h"
#include "platform/Unanswering.h"
#include "platform/VolumeFacts.h"
#include "reports/DayReport.h"
#include "support/DeadDisk.h"
#include "support/GateCard.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <thread>

using namespace tarvo;
using namespace jobtest;
using P = JobStatus::Phase;

namespace {

// Far beyond every bound of the jobs below on a busy machine: only a job that waits for the held
// disk reaches it.
constexpr int heldFor = 3 * 60 * 1000;
// The copy's stall time in these jobs: a write or a read-back call that does not come back within
// it gives its disk up.
constexpr double stallTime = 10;

// How many threads of this process are inside a call on a file of the mount at `mountPoint`.
int callsOn(const QString& mountPoint)
{
    int n = 0;
    for (const HeldCalls::Held& h : HeldCalls::now())
        if (h.mount.mountPoint == mountPoint) ++n;
    return n;
}

struct Disks {
    JobSetup s;
    QString good = s.tmp.file("DEST_A");
    QString held = s.tmp.file("DEST_H");
    QString backing = s.tmp.file("backing");
    Disks()
    {
        QDir().mkpath(good);
        QDir().mkpath(backing);
    }
    // Runs a job to both disks (the held one second) to its end, or until the watchdog lets the
    // disk answer; whether it ended by itself.
    std::shared_ptr<TarvoJob> run(tarvotest::GateCard& gate, bool& waited, bool dayReport = false,
                                  QStringList* logged = nullptr)
    {
        JobConfig config = s.config();
        config.destRoots = {good, held};
        config.analyzeClips = false;
        config.dayReport = dayReport;
        auto job = s.job(config);
        job->engine().options.stallTimeout = stallTime;
        deaddisk::Watchdog watchdog(gate, heldFor);
        std::mutex logLock;
        std::thread runner([&] {
            job->run([&](const QString& line) {
                std::lock_guard g(logLock);
                if (logged) *logged << line;
            });
        });
        const bool ended =
            tarvotest::pollUntil([&] { return JobStatus::isFinished(job->status().phase); }, heldFor + 10 * 60 * 1000);
        runner.join();
        waited = watchdog.fired();
        watchdog.stop();
        EXPECT_TRUE(ended);
        return job;
    }
};

// The job ended with the good disk (first) verified and the held one failed for `reason`.
void expectGoodDiskAlone(const TarvoJob& job, const QString& reason)
{
    const JobStatus st = job.status();
    EXPECT_EQ(st.phase, P::done) << st.error.value_or("").toStdString();
    EXPECT_FALSE(st.safeToFormat);
    ASSERT_EQ(st.diskFailures.size(), 2);
    EXPECT_TRUE(st.diskFailures[0].isEmpty()) << st.diskFailures[0].toStdString();
    EXPECT_EQ(st.diskFailures[1].toStdString(), reason.toStdString());
    const std::optional<TarvoReport> report = job.report();
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->verified);
    for (const TarvoReport::FileEntry& f : report->files) EXPECT_TRUE(CopyStates::goodOn(f, 0, true)) << f.path.toStdString();
}

// Both disks hold the card, every copy read back.
void expectBothVerified(const TarvoJob& job)
{
    const JobStatus st = job.status();
    EXPECT_EQ(st.phase, P::done) << st.error.value_or("").toStdString();
    EXPECT_TRUE(st.diskFailures.isEmpty()) << st.diskFailures.join("; ").toStdString();
    const std::optional<TarvoReport> report = job.report();
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->verified);
    for (const TarvoReport::FileEntry& f : report->files)
        for (int d = 0; d < 2; ++d) EXPECT_TRUE(CopyStates::goodOn(f, d, true)) << f.path.toStdString() << " on " << d;
}

} // namespace

TEST(JobHeldDisk, ADiskHoldingItsClaimIsGivenUpByTheNextJobWithinItsOwnBoundUntilTheCallReturns)
{
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    Disks k;
    tarvotest::GateCard gate(k.backing, k.held, k.s.tmp.file("hold"), tarvotest::GateCard::Stall::make, "A001");
    ASSERT_TRUE(gate.waitMounted(60000)) << gate.log().toStdString();

    // The first job: the claim of the card folder never returns, and the disk is given up.
    bool waited = false;
    const auto first = k.run(gate, waited);
    EXPECT_FALSE(waited) << "the first job waited for the held mkdir";
    ASSERT_TRUE(gate.waitStalled(0));
    expectGoodDiskAlone(*first, Msg::diskNotAnswering(k.held, stallTime));
    EXPECT_TRUE(DiskDoor::heldAt(k.held));
    const int threads = callsOn(k.held);
    EXPECT_EQ(threads, 1) << HeldCalls::describe(HeldCalls::now()).toStdString();

    // The second job, with the call still held: its steps there wait behind that call within the
    // job's own bound, that disk is then given up in words, nothing asks it beside the held call,
    // and the good disk is verified.
    const auto second = k.run(gate, waited);
    EXPECT_FALSE(waited) << "the second job waited on the disk that still holds the first one's call";
    EXPECT_TRUE(QFileInfo::exists(k.s.tmp.file("hold"))) << "the call was let go before the second job ended";
    expectGoodDiskAlone(*second, Msg::diskNotAnswering(k.held, stallTime));
    EXPECT_EQ(callsOn(k.held), threads) << HeldCalls::describe(HeldCalls::now()).toStdString();
    EXPECT_EQ(gate.heldCount(), 1) << "the held disk was asked again";

    // The call returns: the disk answers again, and the next job backs up to it.
    gate.release();
    EXPECT_TRUE(tarvotest::pollUntil([&] { return !DiskDoor::heldAt(k.held); }, 60000));
    const auto third = k.run(gate, waited);
    expectBothVerified(*third);
}

TEST(JobHeldDisk, ADiskWhoseDateFolderIsLockedIsGivenUpInTheNameProposal)
{
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    Disks k;
    QDir().mkpath(k.backing + "/2024-05-01");
    tarvotest::GateCard gate(k.backing, k.held, k.s.tmp.file("hold"), tarvotest::GateCard::Stall::make, "ELSEWHERE");
    ASSERT_TRUE(gate.waitMounted(60000)) << gate.log().toStdString();
    // A mkdir from elsewhere in the date folder that does not return: the folder stays locked,
    // and every look at a name in it waits behind that mkdir.
    std::thread elsewhere([&] { ::mkdir(QFile::encodeName(k.held + "/2024-05-01/ELSEWHERE").constData(), 0755); });
    ASSERT_TRUE(gate.waitStalled(60000)) << gate.log().toStdString();

    bool waited = false;
    const auto job = k.run(gate, waited);
    EXPECT_FALSE(waited) << "the job waited behind the locked date folder";
    expectGoodDiskAlone(*job, Msg::diskNotAnswering(k.held, stallTime));
    EXPECT_TRUE(DiskDoor::heldAt(k.held));

    gate.release();
    elsewhere.join();
    EXPECT_TRUE(tarvotest::pollUntil([&] { return !DiskDoor::heldAt(k.held); }, 60000));
}

TEST(JobHeldDisk, AReadBackWhoseOpenIsHeldGivesThatDiskUpAndEnds)
{
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    Disks k;
    // Only the opens of one copy for reading wait: the copy itself goes through.
    tarvotest::GateCard gate(k.backing, k.held, k.s.tmp.file("hold"), tarvotest::GateCard::Stall::open, "C0002.MP4");
    ASSERT_TRUE(gate.waitMounted(60000)) << gate.log().toStdString();

    bool waited = false;
    const auto job = k.run(gate, waited);
    EXPECT_FALSE(waited) << "the read-back waited for the held open";
    ASSERT_TRUE(gate.waitStalled(0));
    expectGoodDiskAlone(*job, TarvoEngine::diskHungDuringReadBack);
    EXPECT_TRUE(DiskDoor::heldAt(k.held));
    EXPECT_EQ(callsOn(k.held), 1) << HeldCalls::describe(HeldCalls::now()).toStdString();

    gate.release();
    EXPECT_TRUE(tarvotest::pollUntil([&] { return !DiskDoor::heldAt(k.held); }, 60000));
    const auto again = k.run(gate, waited);
    expectBothVerified(*again);
}

// A disk that holds the write of its day report (the day's _REPORT held, as a second job of the
// day finds it): the job ends within the day report's bound, with its copies verified on both
// disks, and says on the card and in the log that the day report on that disk does not list the
// card, and why. The other disk's day report lists it.
TEST(JobHeldDisk, ADayReportNotWrittenWithinItsBoundIsSaid)
{
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    Disks k;
    tarvotest::GateCard gate(k.backing, k.held, k.s.tmp.file("hold"), tarvotest::GateCard::Stall::make, "_day_report");
    ASSERT_TRUE(gate.waitMounted(60000)) << gate.log().toStdString();

    bool waited = false;
    QStringList logged;
    const auto job = k.run(gate, waited, true, &logged);
    EXPECT_FALSE(waited) << "the job waited for the held day report";
    EXPECT_TRUE(gate.waitStalled(0)) << gate.log().toStdString();
    expectBothVerified(*job);
    const JobStatus st = job->status();
    EXPECT_TRUE(st.safeToFormat) << st.warning.value_or("").toStdString();
    const double dayBound = std::max(stallTime, 6 * ChildStat::answerLimit);
    const QString said =
        Msg::dayReportLacksCard(VolumeFacts::diskNameFromPath(k.held), "A001", Msg::dayReportDiskSilent(dayBound));
    EXPECT_TRUE(st.note.value_or("").contains(said)) << st.note.value_or("").toStdString();
    EXPECT_TRUE(logged.contains(said)) << logged.join('\n').toStdString();
    EXPECT_TRUE(QFileInfo(k.good + "/2024-05-01/_REPORT/" + DayReport::htmlName("2024-05-01")).isFile());

    gate.release();
    EXPECT_TRUE(tarvotest::pollUntil([&] { return !DiskDoor::heldAt(k.held); }, 60000));
}

// A disk spinning up from standby answers its first call seconds late (past the few seconds a
// look of the window waits), every later one at once. The job waits for it within its own bound,
// from its first look on, saying which disk it waits on and for how long, and backs up to it: both
// disks hold the card, verified.
TEST(JobHeldDisk, ADiskWhoseFirstCallAnswersLateIsWaitedForAndVerified)
{
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    Disks k;
    // Every statfs answers late while the hold file is there; it goes once the job has waited
    // for the first one past six seconds, and the calls after it answer at once.
    tarvotest::GateCard gate(k.backing, k.held, k.s.tmp.file("hold"), tarvotest::GateCard::Stall::count,
                             "late 600 statfs /", 0, true);
    ASSERT_TRUE(gate.waitMounted(60000)) << gate.log().toStdString();
    JobConfig config = k.s.config();
    config.destRoots = {k.good, k.held};
    config.analyzeClips = false;
    config.dayReport = false;
    auto job = k.s.job(config);
    job->engine().options.stallTimeout = 60;
    std::thread runner([&] { job->run(); });
    double waited = 0;
    const bool seen = tarvotest::pollUntil(
        [&] {
            const JobStatus st = job->status();
            if (st.copy && st.copy->diskWaits.size() == 2) waited = std::max(waited, st.copy->diskWaits[1].seconds);
            return waited >= 6 || JobStatus::isFinished(st.phase);
        },
        heldFor);
    gate.release();
    runner.join();
    EXPECT_TRUE(seen);
    EXPECT_GE(waited, 6) << "the job did not wait for the disk, or did not say it waited";
    expectBothVerified(*job);
}

// A disk that holds the write of its card PDF (the report step, after every copy was read back)
// keeps the job waiting in that step: the status names the disk and its wait while it does, calls
// the card safe at no moment before the job's end, and ends with the other disk verified and the
// held one failed in the step it stopped answering in, not in the copy.
TEST(JobHeldDisk, AReportStepHeldSaysItsDiskAndNothingIsSafeBeforeTheEnd)
{
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    Disks k;
    tarvotest::GateCard gate(k.backing, k.held, k.s.tmp.file("hold"), tarvotest::GateCard::Stall::make, "_report.pdf");
    ASSERT_TRUE(gate.waitMounted(60000)) << gate.log().toStdString();

    JobConfig config = k.s.config();
    config.destRoots = {k.good, k.held};
    config.analyzeClips = false;
    auto job = k.s.job(config);
    job->printer = &k.s.printer;
    job->engine().options.stallTimeout = stallTime;
    deaddisk::Watchdog watchdog(gate, heldFor);
    std::thread runner([&] { job->run({}); });
    // Every status until the end, as the window polls it.
    std::vector<std::string> saidSafe;
    bool heldNamed = false;
    bool reported = false;
    JobStatus last;
    const bool ended = tarvotest::pollUntil(
        [&] {
            last = job->status();
            if (JobStatus::isFinished(last.phase)) return true;
            if (last.safeToEject || last.safeToFormat)
                saidSafe.push_back(JobStatus::rawValue(last.phase).toStdString());
            reported = reported || last.phase == P::reporting;
            if (last.diskWaits.size() == 2 && last.diskWaits[1].seconds >= ChildStat::answerLimit &&
                last.diskWaits[1].bound == stallTime && last.diskWaits[0].seconds < ChildStat::answerLimit)
                heldNamed = true;
            return false;
        },
        heldFor + 10 * 60 * 1000);
    runner.join();
    EXPECT_FALSE(watchdog.fired()) << "the job waited for the held PDF";
    watchdog.stop();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(gate.waitStalled(0)) << gate.log().toStdString();
    EXPECT_TRUE(reported);
    EXPECT_EQ(saidSafe, std::vector<std::string>()) << "polls that called the card safe before the end";
    EXPECT_TRUE(heldNamed) << "no status named the held disk's wait";
    const QString inReports = Msg::diskStoppedResponding(QStringLiteral("while the reports were written"));
    expectGoodDiskAlone(*job, inReports);
    EXPECT_TRUE(job->status().warning.value_or("").contains(inReports)) << job->status().warning.value_or("").toStdString();
    EXPECT_TRUE(job->status().diskWaits.isEmpty());

    gate.release();
    EXPECT_TRUE(tarvotest::pollUntil([&] { return !DiskDoor::heldAt(k.held); }, 60000));
}

// An append whose report step is held on one disk (every report file it makes there waits): the
// held disk is given up in that step, and the status and the card history say so in
// the words of that step, naming no path, as a first backup's held report step does. The other
// disk takes the new file verified.
TEST(JobHeldDisk, AnAppendsReportStepHeldFailsItsDiskInThatStepsWords)
{
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    Disks k;
    tarvotest::GateCard gate(k.backing, k.held, k.s.tmp.file("hold"), tarvotest::GateCard::Stall::make, "tarvo_report",
                             0, false);
    ASSERT_TRUE(gate.waitMounted(60000)) << gate.log().toStdString();

    JobConfig config = k.s.config();
    config.destRoots = {k.good, k.held};
    config.analyzeClips = false;
    QStringList cardPaths;
    {
        auto first = k.s.job(config);
        first->run({});
        ASSERT_TRUE(first->status().safeToFormat) << first->status().warning.value_or("").toStdString();
        ASSERT_TRUE(first->plan());
        cardPaths = first->plan()->cardPaths();
    }
    tarvotest::writeFile(k.s.card + "/PRIVATE/M4ROOT/CLIP/C0003.MP4", tarvotest::randomBytes(2 * kChunk, 9));
    gate.hold();
    JobConfig more = config;
    more.appendInto = cardPaths;
    auto job = k.s.job(more);
    job->engine().options.stallTimeout = stallTime;
    deaddisk::Watchdog watchdog(gate, heldFor);
    std::thread runner([&] { job->run({}); });
    const bool ended =
        tarvotest::pollUntil([&] { return JobStatus::isFinished(job->status().phase); }, heldFor + 10 * 60 * 1000);
    runner.join();
    EXPECT_FALSE(watchdog.fired()) << "the append waited for the held report step";
    watchdog.stop();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(gate.heldCount() > 0) << gate.log().toStdString();

    const QString inReports = Msg::diskStoppedResponding(QStringLiteral("while the reports were written"));
    const JobStatus st = job->status();
    EXPECT_FALSE(st.safeToFormat);
    ASSERT_EQ(st.diskFailures.size(), 2) << st.error.value_or("").toStdString();
    EXPECT_TRUE(st.diskFailures[0].isEmpty()) << st.diskFailures[0].toStdString();
    EXPECT_EQ(st.diskFailures[1].toStdString(), inReports.toStdString());
    EXPECT_FALSE(st.warning.value_or("").contains(k.held)) << st.warning.value_or("").toStdString();
    // The card history, which the card's tile and Today read, names the step too.
    const QList<HistoryEntry> entries = k.s.historyEntries();
    ASSERT_EQ(entries.size(), 1);
    ASSERT_EQ(entries.front().destinations.size(), 2);
    EXPECT_EQ(entries.front().destinations[0].failure, std::nullopt);
    EXPECT_EQ(entries.front().destinations[1].failure.value_or("").toStdString(), inReports.toStdString());

    gate.release();
    EXPECT_TRUE(tarvotest::pollUntil([&] { return !DiskDoor::heldAt(k.held); }, 60000));
}

// Each disk's day report goes to that disk's own door, whatever disks before it are out of reach:
// with the first disk's door held once the job has ended (a call of this process still waits on
// it), that disk is out of reach and gets nothing, and the second gets its day report at once,
// not behind the first disk's held door, and is not named short of it.
TEST(JobHeldDisk, ADayReportGoesToItsOwnDisksDoorWhenTheDiskBeforeItIsHeld)
{
    JobSetup s;
    JobConfig config = s.config();
    config.analyzeClips = false;
    config.dayReport = true;
    auto job = s.job(config);
    if (job->runCopy())
        job->runPost();
    ASSERT_EQ(job->status().phase, P::done) << job->status().error.value_or("").toStdString();
    if (DiskHandle::keyOf(s.roots[0]) == DiskHandle::keyOf(s.roots[1]))
        GTEST_SKIP() << "the two destinations share one door here: " << DiskHandle::keyOf(s.roots[0]).toStdString();

    // Every call the job asks of the held disk waits for it within the job's bound, short here.
    job->engine().options.stallTimeout = 1;
    std::shared_ptr<const void> hold = DiskHandle::reach(s.roots[0], 60, DiskTicket()).holdWhileBusy();
    job->writeDayReports();
    hold.reset();

    const QString page = "/2024-05-01/_REPORT/" + DayReport::htmlName("2024-05-01");
    EXPECT_TRUE(QFileInfo(s.roots[1] + page).isFile());
    EXPECT_FALSE(QFileInfo(s.roots[0] + page).exists());
    const QString note = job->status().note.value_or("");
    EXPECT_FALSE(note.contains(Msg::dayReportLacksCard(VolumeFacts::diskNameFromPath(s.roots[1]), "A001", {})))
        << note.toStdString();
}
