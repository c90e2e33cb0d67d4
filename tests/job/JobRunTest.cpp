#include "JobFixture.h"

#include "cards/HistoryEntry.h"
#include "cards/HistoryRecorder.h"
#include "copy/Manifest.h"
#include "foundation/FileLock.h"
#include "foundation/Messages.h"
#include "job/JobProgress.h"
#include "media/ClipDetector.h"
#include "platform/ExfatFuseVolume.h"
#include "platform/VolumeFacts.h"
#include "verify/VerifyInProxy.h"
#include "verify/VerifySession.h"

#include <QFile>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <condition_variable>
#include <iostream>

extern char** environ;

using namespace tarvo;
using namespace jobtest;
using P = JobStatus::Phase;

namespace {

JobStatus finishInterrupted(JobSetup& s);

void expectBackupOnEveryDestination(const JobSetup& s, int generation = 1)
{
    for (const QString& path : s.cardPaths()) {
        EXPECT_TRUE(QFileInfo(path + "/PRIVATE/M4ROOT/CLIP/C0001.MP4").isFile()) << path.toStdString();
        EXPECT_TRUE(QFileInfo(path + "/_REPORT/A001.xxh64").isFile()) << path.toStdString();
        EXPECT_TRUE(QFileInfo(path + "/_REPORT/" + TarvoReport::pdfName("A001", generation)).isFile());
        EXPECT_TRUE(QDir(path + "/ascmhl").entryList({"*.mhl"}).size() >= 1) << path.toStdString();
        EXPECT_TRUE(partFilesUnder(path).isEmpty());
    }
}

// Waits, polling the job's status as the window does, until the condition holds.
bool waitForStatus(const TarvoJob& job, const std::function<bool(const JobStatus&)>& condition)
{
    for (int i = 0; i < 60000; ++i) {
        if (condition(job.status()))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

} // namespace

TEST(JobRun, BacksUpToTwoDestinationsAndVerifiesInTheEngine)
{
    JobSetup s;
    auto job = s.job(s.config());
    StatusPoller poller(job);
    // The copy takes a moment only: it waits at its first chunk until the poller has seen it.
    std::atomic<bool> seenCopying{false};
    stage(*job)->chunkRead = [&](int) {
        if (!seenCopying.exchange(true))
            poller.waitFor(P::copying);
    };
    ASSERT_TRUE(job->runCopy()) << job->status().error.value_or("").toStdString();
    EXPECT_EQ(job->status().phase, P::analyzing);
    job->runPost();
    poller.stop();

    const JobStatus st = job->status();
    EXPECT_EQ(st.phase, P::done);
    EXPECT_TRUE(st.safeToFormat);
    EXPECT_TRUE(st.safeToEject);
    EXPECT_EQ(st.copySucceeded, std::optional<bool>(true));
    EXPECT_FALSE(st.warning) << st.warning->toStdString();
    EXPECT_FALSE(st.paused);
    expectBackupOnEveryDestination(s);

    const QList<P> phases = poller.phases();
    EXPECT_EQ(phases.first(), P::waiting);
    EXPECT_EQ(phases.last(), P::done);
    EXPECT_TRUE(phases.contains(P::copying));
    // The phases the job walks through, in their order (the post step reports again at its end).
    const QList<P> walk{P::waiting,   P::copying, P::flushing,           P::verifying, P::reporting,
                        P::analyzing, P::proxies, P::finishingVerification, P::reporting, P::done};
    qsizetype at = 0;
    for (P phase : phases) {
        while (at < walk.size() && walk[at] != phase)
            ++at;
        EXPECT_LT(at, walk.size()) << "phase " << JobStatus::rawValue(phase).toStdString() << " out of order";
    }

    const QList<HistoryEntry> entries = s.historyEntries();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_FALSE(entries[0].unfinished);
    EXPECT_TRUE(entries[0].success);
    EXPECT_TRUE(entries[0].verified);
    ASSERT_EQ(entries[0].generations.size(), 1);
    EXPECT_EQ(entries[0].generations[0].kind, "full");
    EXPECT_TRUE(entries[0].generations[0].verified);
    EXPECT_EQ(entries[0].files, 4);
    EXPECT_EQ(entries[0].destinations.size(), 2);

    JobProgress progress(QDateTime::currentDateTimeUtc());
    progress.update(st, QDateTime::currentDateTimeUtc());
    EXPECT_EQ(progress.tone(), CardTone::ok);
    EXPECT_EQ(JobProgress::chips(st, false, 0).second.text, "Safe to format");
    EXPECT_TRUE(JobProgress::chime(st));
}

TEST(JobRun, DeferredVerificationIsCommittedByThePostStep)
{
    JobSetup s;
    auto job = s.deferredJob();
    std::atomic<bool> sawSession{false};
    job->onVerifySession = [&, own = job->onVerifySession](const std::shared_ptr<VerifySession>& session) {
        own(session);
        sawSession = true;
    };
    StatusPoller poller(job);
    // The commit waits until the poller has seen the verification being finished.
    job->beforeCommit = [&](const QString&) { poller.waitFor(P::finishingVerification); };
    ASSERT_TRUE(job->runCopy());
    EXPECT_TRUE(job->status().verifyInProxy);
    EXPECT_TRUE(job->report()->verifyPending.value_or(false));
    // The card folders stay locked for the pending verification.
    EXPECT_THROW(FolderLocks::acquire(s.cardPaths()), TarvoError);
    EXPECT_TRUE(s.historyEntries().value(0).unfinished);
    job->runPost();
    poller.stop();

    EXPECT_TRUE(sawSession);
    const JobStatus st = job->status();
    EXPECT_EQ(st.phase, P::done);
    EXPECT_TRUE(st.safeToFormat);
    EXPECT_FALSE(st.warning);
    EXPECT_TRUE(poller.phases().contains(P::finishingVerification));
    const TarvoReport r = *job->report();
    EXPECT_TRUE(r.verified);
    EXPECT_FALSE(r.verifyPending);
    EXPECT_TRUE(r.safeToFormat());
    EXPECT_NO_THROW(FolderLocks::acquire(s.cardPaths())->release());
    expectBackupOnEveryDestination(s);
    const QList<HistoryEntry> entries = s.historyEntries();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_FALSE(entries[0].unfinished);
    EXPECT_TRUE(entries[0].verified);
    EXPECT_TRUE(entries[0].generations.value(0).verified);
}

TEST(JobRun, PauseMidCopyThenResume)
{
    JobSetup s;
    std::shared_ptr<TarvoJob> job;
    JobConfig c = s.config();
    c.analyzeClips = false;
    TarvoOptions o;
    std::atomic<int> chunks{0};
    auto made = s.job(c);
    job = made;
    stage(*job)->chunkRead = [&](int) {
        if (++chunks == 2)
            job->pause();
    };
    std::thread copier([&] { job->runCopy(); });
    ASSERT_TRUE(waitForStatus(*job, [](const JobStatus& st) { return st.paused; }));
    const std::optional<QString> pausing = JobProgress::pauseText(job->status());
    ASSERT_TRUE(waitForStatus(*job, [](const JobStatus& st) { return st.pauseHeld; }));
    EXPECT_EQ(JobProgress::pauseText(job->status()), QString("Paused \u2014 Resume continues with the next file."));
    EXPECT_TRUE(pausing->startsWith("Paused") || pausing->startsWith("Pausing")) << pausing->toStdString();
    // The pause lasts long enough to be counted in the report.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    job->resume();
    copier.join();
    const JobStatus st = job->status();
    EXPECT_EQ(st.phase, P::done);
    EXPECT_TRUE(st.safeToFormat);
    EXPECT_GE(st.pausedTotal, 0.3);
    EXPECT_GE(job->report()->copyPausedSeconds.value_or(0), 0.3);
    job->pause(); // a finished job's gate is ended: nothing changes
    EXPECT_FALSE(job->status().paused);
}

TEST(JobRun, CancelMidCopyLeavesNoPartFileAndNoStartRecord)
{
    JobSetup s;
    auto job = s.job(s.config());
    std::atomic<int> chunks{0};
    std::atomic<bool> startRecorded{false};
    TarvoJob* raw = job.get();
    stage(*job)->chunkRead = [&](int) {
        if (++chunks == 5) {
            startRecorded = s.historyEntries().size() == 1 && s.historyEntries()[0].unfinished;
            raw->cancel();
        }
    };
    EXPECT_FALSE(job->runCopy());
    EXPECT_TRUE(startRecorded);
    const JobStatus st = job->status();
    EXPECT_EQ(st.phase, P::cancelled);
    EXPECT_FALSE(st.safeToFormat);
    for (const QString& root : s.roots)
        EXPECT_TRUE(partFilesUnder(root).isEmpty());
    EXPECT_TRUE(s.historyEntries().isEmpty());
    EXPECT_EQ(JobProgress::cancellingText(P::copying),
              QString("Cancelling \u2014 finishing the current block; partly copied files will be deleted\u2026"));
}

TEST(JobRun, CancelledBeforeItStarted)
{
    JobSetup s;
    auto job = s.job(s.config());
    job->cancel();
    EXPECT_EQ(job->status().phase, P::cancelled);
    EXPECT_FALSE(job->runCopy());
    EXPECT_EQ(job->status().phase, P::cancelled);
    EXPECT_FALSE(QFileInfo::exists(s.cardPaths()[0]));
    EXPECT_FALSE(QFileInfo::exists(s.history + "/history.json"));
}

TEST(JobRun, SpaceRefusal)
{
    JobSetup s;
    auto job = s.job(s.config());
    stage(*job)->free = 1000;
    EXPECT_FALSE(job->runCopy());
    const JobStatus st = job->status();
    EXPECT_EQ(st.phase, P::failed);
    EXPECT_EQ(st.errorCode, std::optional<PreflightCode>(PreflightCode::noSpace));
    EXPECT_TRUE(st.error.value_or("").startsWith("Not enough space on ")) << st.error.value_or("").toStdString();
    EXPECT_FALSE(st.copySucceeded);
    EXPECT_TRUE(s.historyEntries().isEmpty());
}

TEST(JobRun, HeldAppendLockFailsAnAppendAtOnce)
{
    JobSetup s;
    ASSERT_TRUE(s.job(s.config())->run());
    const auto held = FolderLocks::acquire(s.cardPaths());
    JobConfig c = s.config();
    c.appendInto = s.cardPaths();
    auto job = s.job(c);
    EXPECT_FALSE(job->runCopy());
    const JobStatus st = job->status();
    EXPECT_EQ(st.phase, P::failed);
    EXPECT_EQ(st.errorCode, std::optional<PreflightCode>(PreflightCode::appendBusy));
    EXPECT_TRUE(st.error.value_or("").startsWith(
        QString("Another job is working with this backup right now \u2014 an append, a repair or a verify with proxies (")));
    EXPECT_TRUE(st.error.value_or("").endsWith(QString(") \u2014 wait until it finishes.")));
}

// On a volume with a UUID, the card folders a deferred verification locks before the copy creates
// them are the folders an append of the same card locks afterwards: the append is refused as busy
// until the verification has committed.
TEST(JobRun, DeferredVerificationLocksTheFoldersAnAppendWants)
{
    tarvotest::ExfatFuseVolume volume;
    if (!volume.ready())
        GTEST_SKIP() << volume.why().toStdString();
    JobSetup s;
    s.roots = {volume.file("d1"), volume.file("d2")};
    for (const QString& r : s.roots)
        QDir().mkpath(r);
    ASSERT_TRUE(VolumeFacts::volumeUUID(s.roots[0])) << "the volume has no UUID";
    auto job = s.deferredJob();
    // The small image holds the card, not the estimate made for large clusters and proxies.
    stage(*job)->free = int64_t(1) << 40;
    ASSERT_TRUE(job->runCopy()) << job->status().error.value_or("").toStdString();
    ASSERT_TRUE(job->report()->verifyPending.value_or(false));

    JobConfig c = s.config();
    c.appendInto = s.cardPaths();
    auto append = s.job(c);
    stage(*append)->free = int64_t(1) << 40;
    EXPECT_FALSE(append->runCopy());
    JobStatus st = append->status();
    EXPECT_EQ(st.phase, P::failed);
    EXPECT_EQ(st.errorCode, std::optional<PreflightCode>(PreflightCode::appendBusy));
    EXPECT_TRUE(st.error.value_or("").startsWith(
        QString("Another job is working with this backup right now \u2014 an append, a repair or a verify with proxies (")))
        << st.error.value_or("").toStdString();

    job->runPost();
    EXPECT_EQ(job->status().phase, P::done);
    auto after = s.job(c);
    stage(*after)->free = int64_t(1) << 40;
    EXPECT_FALSE(after->runCopy());
    st = after->status();
    EXPECT_EQ(st.phase, P::done) << st.error.value_or("").toStdString();
    EXPECT_EQ(st.note, QString("Nothing new \u2014 the backup is complete."));
}

TEST(JobRun, AppendCopiesANewFileAndNothingNewAfterwards)
{
    JobSetup s;
    ASSERT_TRUE(s.job(s.config())->run());
    tarvotest::writeFile(s.card + "/PRIVATE/M4ROOT/CLIP/C0003.MP4", tarvotest::randomBytes(2 * kChunk + 3, 9));
    JobConfig c = s.config();
    c.appendInto = s.cardPaths();
    auto append = s.job(c);
    append->run();
    JobStatus st = append->status();
    EXPECT_EQ(st.phase, P::done) << st.error.value_or("").toStdString();
    EXPECT_TRUE(st.safeToFormat);
    for (const QString& path : s.cardPaths())
        EXPECT_TRUE(QFileInfo(path + "/PRIVATE/M4ROOT/CLIP/C0003.MP4").isFile());
    const QList<HistoryEntry> entries = s.historyEntries();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].generations.size(), 2);
    EXPECT_EQ(entries[0].files, 5);

    auto again = s.job(c);
    EXPECT_FALSE(again->runCopy());
    st = again->status();
    EXPECT_EQ(st.phase, P::done);
    EXPECT_EQ(st.note, QString("Nothing new \u2014 the backup is complete."));
    EXPECT_TRUE(st.safeToFormat);
}

TEST(JobRun, CancelledAppendReleasesTheFolderLocks)
{
    JobSetup s;
    ASSERT_TRUE(s.job(s.config())->run());
    tarvotest::writeFile(s.card + "/PRIVATE/M4ROOT/CLIP/C0003.MP4", tarvotest::randomBytes(6 * kChunk + 3, 9));
    for (const bool deferred : {false, true}) {
        JobConfig c = s.config();
        c.appendInto = s.cardPaths();
        auto job = s.job(c);
        job->deferVerifyOverride = deferred;
        TarvoJob* raw = job.get();
        if (deferred)
            stage(*job)->pendingReports = [raw] { raw->cancel(); };
        else
            stage(*job)->chunkRead = [raw](int) { raw->cancel(); };
        EXPECT_FALSE(job->runCopy());
        EXPECT_EQ(job->status().phase, P::cancelled);
        EXPECT_NO_THROW(FolderLocks::acquire(s.cardPaths())->release()) << "deferred " << deferred;
    }
}

// A backup whose verification result reached only the first destination (the second could not be
// written) is completed by "Finish interrupted backup"; a card file added since is not part of
// that backup's generation and is left out, so the card is then not safe to format.
TEST(JobRun, FinishingAnInterruptedBackup)
{
    for (const bool added : {false, true}) {
        SCOPED_TRACE(added ? "a file added to the card since" : "the card as it was");
        JobSetup s;
        JobConfig c = s.config();
        c.analyzeClips = false;
        {
            auto first = s.job(c);
            first->deferVerifyOverride = true;
            const QString second = s.cardPaths()[1];
            first->beforeCommit = [second](const QString& path) {
                if (path == second)
                    throw IOError("write", path, EIO);
            };
            first->run();
            EXPECT_FALSE(first->status().safeToFormat);
        }
        ASSERT_EQ(s.historyEntries().size(), 1);
        EXPECT_TRUE(s.historyEntries()[0].unfinished);
        const TarvoReport pending = TarvoReport::read(s.cardPaths()[1] + "/_REPORT/" + TarvoReport::jsonName(1));
        EXPECT_TRUE(pending.verifyPending.value_or(false));

        if (added)
            tarvotest::writeFile(s.card + "/PRIVATE/M4ROOT/CLIP/C0009.MP4", tarvotest::randomBytes(kChunk, 11));
        c.appendInto = s.cardPaths();
        auto finish = s.job(c);
        finish->run();
        const JobStatus st = finish->status();
        EXPECT_EQ(st.phase, P::done) << st.error.value_or("").toStdString();
        if (added) {
            EXPECT_FALSE(QFileInfo::exists(s.cardPaths()[0] + "/PRIVATE/M4ROOT/CLIP/C0009.MP4"));
            EXPECT_FALSE(st.safeToFormat);
            EXPECT_EQ(st.warning, TarvoJob::leftOutText(1));
            EXPECT_NE(st.note, QString("Nothing new \u2014 the backup is complete."));
            EXPECT_EQ(JobProgress::chips(st, false, 0).second.text, "Do not format");
        } else {
            EXPECT_TRUE(st.safeToFormat) << st.warning.value_or("").toStdString();
            EXPECT_FALSE(s.historyEntries().value(0).unfinished);
        }
    }
}

// A run stopped after the verification's commit but before its history record (and, worse, inside
// the commit, after the second destination's JSON report but before its text and HTML reports):
// the finish finds nothing to copy, records the backup as verified in the history, and leaves
// every destination's reports as the commit wrote them.
TEST(JobRun, FinishAfterAStopBetweenCommitAndHistoryRecordsItVerified)
{
    struct Case {
        const char* what;
        bool stalePendingReports;   // the second destination's text and HTML still say pending
        bool pdfMissing;            // the post step never wrote the PDF
        bool staleHTMLOnly = false; // stopped between the second destination's text and HTML
    };
    const QList<Case> cases{
        {"stopped between the commit and the history record", false, true},
        {"stopped inside the commit of the second destination", true, true},
        {"stopped after the reports, history not told", false, false},
        {"stopped between the text and the HTML report", false, true, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        JobSetup s;
        auto job = s.deferredJob();
        ASSERT_TRUE(job->runCopy());
        const QString second = s.cardPaths()[1] + "/_REPORT/";
        const QString textPath = second + TarvoReport::textName(1);
        const QString htmlPath = second + TarvoReport::htmlName("A001", 1);
        const QByteArray pendingText = tarvotest::readFile(textPath);
        const QByteArray pendingHTML = tarvotest::readFile(htmlPath);
        ASSERT_TRUE(pendingText.contains("PENDING"));
        job->runPost();
        ASSERT_EQ(job->status().phase, P::done);

        // What the stop left: the history entry as the finished record wrote it.
        const QList<HistoryEntry> before = s.historyEntries();
        ASSERT_EQ(before.size(), 1);
        HistoryStore(s.history, 5, 5000).update(before[0].id, std::nullopt, [](const std::optional<HistoryEntry>& e) {
            HistoryEntry entry = *e;
            entry.unfinished = true;
            entry.verified = true;
            for (HistoryGeneration& g : entry.generations)
                g.verified = false;
            return std::optional<std::pair<HistoryEntry, std::optional<QList<SourceFile>>>>({entry, std::nullopt});
        });
        if (k.stalePendingReports) {
            tarvotest::writeFile(textPath, pendingText);
            tarvotest::writeFile(htmlPath, pendingHTML);
        }
        if (k.staleHTMLOnly) {
            // The HTML report as the copy left it, older than the committed JSON report.
            tarvotest::writeFile(htmlPath, pendingHTML);
            const QFileInfo json(second + TarvoReport::jsonName(1));
            QFile html(htmlPath);
            ASSERT_TRUE(html.open(QIODevice::ReadWrite));
            ASSERT_TRUE(html.setFileTime(json.lastModified().addSecs(-60), QFileDevice::FileModificationTime));
        }
        if (k.pdfMissing)
            for (const QString& path : s.cardPaths())
                QFile::remove(path + "/_REPORT/" + TarvoReport::pdfName("A001", 1));
        ASSERT_TRUE(s.historyEntries().value(0).unfinished);
        QList<QByteArray> textsBefore;
        for (const QString& path : s.cardPaths())
            textsBefore.append(tarvotest::readFile(path + "/_REPORT/" + TarvoReport::textName(1)));

        const JobStatus st = finishInterrupted(s);
        EXPECT_EQ(st.phase, P::done) << st.error.value_or("").toStdString();
        EXPECT_EQ(st.note, QString("Nothing new \u2014 the backup is complete."));
        EXPECT_TRUE(st.safeToFormat);
        const HistoryEntry after = s.historyEntries().value(0);
        EXPECT_FALSE(after.unfinished);
        EXPECT_TRUE(after.verified);
        ASSERT_EQ(after.generations.size(), 1);
        EXPECT_TRUE(after.generations[0].verified);
        for (const QString& path : s.cardPaths()) {
            const QString dir = path + "/_REPORT/";
            EXPECT_FALSE(tarvotest::readFile(dir + TarvoReport::textName(1)).contains("PENDING")) << path.toStdString();
            EXPECT_FALSE(tarvotest::readFile(dir + TarvoReport::htmlName("A001", 1)).contains("VERIFYING"))
                << path.toStdString();
            EXPECT_TRUE(QFileInfo::exists(dir + TarvoReport::pdfName("A001", 1))) << path.toStdString();
        }
        EXPECT_EQ(tarvotest::readFile(s.cardPaths()[0] + "/_REPORT/" + TarvoReport::textName(1)),
                  tarvotest::readFile(textPath));
        // Reports that were all up to date are left as the commit wrote them, to the byte.
        if (!k.stalePendingReports && !k.staleHTMLOnly)
            for (qsizetype i = 0; i < textsBefore.size(); ++i)
                EXPECT_EQ(tarvotest::readFile(s.cardPaths()[i] + "/_REPORT/" + TarvoReport::textName(1)), textsBefore[i]);
    }
}

namespace {

// A copy's bytes replaced by others of the same length, its time kept: nothing in the records or
// the file's listing shows the change.
void changeKeepingSizeAndTime(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    ASSERT_EQ(::stat(name.constData(), &st), 0);
    tarvotest::writeFile(path, tarvotest::randomBytes(st.st_size, 77));
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, name.constData(), times, 0), 0);
}

// One disk's copy made a hard link to the other disk's copy of the same file (both destinations
// on one file system): the same bytes under both names, one file for both disks.
void linkToTheOtherDisk(const QString& own, const QString& other)
{
    ASSERT_TRUE(QFile::remove(own));
    ASSERT_EQ(::link(QFile::encodeName(other).constData(), QFile::encodeName(own).constData()), 0);
}

bool sameFile(const QString& a, const QString& b)
{
    struct stat x {}, y {};
    return ::stat(QFile::encodeName(a).constData(), &x) == 0 && ::stat(QFile::encodeName(b).constData(), &y) == 0 &&
           x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

} // namespace

// A run stopped between the verification's commit and its history record leaves the card offered
// as "Finish interrupted backup (finishes the verification)". What the records say is then no
// longer proof of what the disks hold: the finish reads every copy back, and a copy changed since,
// or replaced by the other disk's file, makes it "Do not format", naming the disk and the file.
TEST(JobRun, FinishAfterAStopBetweenCommitAndHistoryReadsTheCopiesBack)
{
    const QString clip = "PRIVATE/M4ROOT/CLIP/C0002.MP4";
    struct Case {
        const char* what;
        std::function<void(const JobSetup&)> meanwhile;
        bool safe;
        QString why;   // in the second disk's failure, beside the file's name
    };
    const QList<Case> cases{
        {"nothing changed", [](const JobSetup&) {}, true, {}},
        {"the second disk's copy changed",
         [&](const JobSetup& s) { changeKeepingSizeAndTime(s.cardPaths()[1] + "/" + clip); }, false,
         "no longer matches"},
        {"the second disk's copy made a link to the first's",
         [&](const JobSetup& s) { linkToTheOtherDisk(s.cardPaths()[1] + "/" + clip, s.cardPaths()[0] + "/" + clip); },
         false, "no longer the copy that was written"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        JobSetup s;
        {
            auto job = s.job([&] {
                JobConfig c = s.config();
                c.analyzeClips = false;
                return c;
            }());
            job->run();
            ASSERT_TRUE(job->status().safeToFormat);
        }
        // The stop: the history entry as the start record left it.
        const QList<HistoryEntry> before = s.historyEntries();
        ASSERT_EQ(before.size(), 1);
        HistoryStore(s.history, 5, 5000).update(before[0].id, std::nullopt, [](const std::optional<HistoryEntry>& e) {
            HistoryEntry entry = *e;
            entry.unfinished = true;
            for (HistoryGeneration& g : entry.generations)
                g.verified = false;
            return std::optional<std::pair<HistoryEntry, std::optional<QList<SourceFile>>>>({entry, std::nullopt});
        });
        k.meanwhile(s);

        const JobStatus st = finishInterrupted(s);
        EXPECT_EQ(st.phase, P::done) << st.error.value_or("").toStdString();
        EXPECT_EQ(st.safeToFormat, k.safe) << st.warning.value_or("").toStdString();
        const HistoryEntry after = s.historyEntries().value(0);
        EXPECT_FALSE(after.unfinished);
        if (k.safe) {
            EXPECT_EQ(st.note, QString("Nothing new \u2014 the backup is complete."));
            EXPECT_TRUE(st.diskFailures.isEmpty());
            EXPECT_TRUE(after.verified);
            continue;
        }
        EXPECT_EQ(JobProgress::chips(st, false, 0).second.text, "Do not format");
        ASSERT_EQ(st.diskFailures.size(), 2);
        EXPECT_TRUE(st.diskFailures[0].isEmpty()) << st.diskFailures[0].toStdString();
        EXPECT_TRUE(st.diskFailures[1].contains(clip)) << st.diskFailures[1].toStdString();
        EXPECT_TRUE(st.diskFailures[1].contains(k.why)) << st.diskFailures[1].toStdString();
        const QString warning = st.warning.value_or("");
        EXPECT_TRUE(warning.contains(VolumeFacts::diskName(s.roots[1]) + " failed: ")) << warning.toStdString();
        EXPECT_TRUE(warning.contains(clip)) << warning.toStdString();
        EXPECT_FALSE(after.verified);
        EXPECT_FALSE(after.success);
        // The finish ended with what it found: no further finish is offered for it.
        EXPECT_FALSE(after.needsFinish());
        ASSERT_EQ(after.destinations.size(), 2);
        EXPECT_TRUE(after.destinations[1].failure.value_or("").contains(clip));
        EXPECT_FALSE(after.destinations[0].failure.has_value());

        // What an independent look at the disks finds.
        const QString own = s.cardPaths()[1] + "/" + clip;
        const QString other = s.cardPaths()[0] + "/" + clip;
        EXPECT_EQ(sameFile(own, other), QString(k.why).contains("written"));
        if (!tarvotest::hasTool("xxhsum")) {
            std::cout << "xxhsum is not installed: the copies were not hashed by it\n";
            continue;
        }
        const QStringList card = tarvotest::toolHashes("xxhsum", {"-H1"}, {clip}, s.card);
        EXPECT_EQ(tarvotest::toolHashes("xxhsum", {"-H1"}, {clip}, s.cardPaths()[0]), card);
        EXPECT_EQ(tarvotest::toolHashes("xxhsum", {"-H1"}, {clip}, s.cardPaths()[1]) == card,
                  QString(k.why).contains("written"));
        if (const auto tool = tarvotest::ascMhlVerify(s.cardPaths()[1]))
            EXPECT_EQ(tool->exitCode, QString(k.why).contains("written") ? 0 : 11) << tool->out.toStdString();
        else
            std::cout << tarvotest::ascMhlMissing << "\n";
    }
}

TEST(JobRun, DestinationFolderGoneBeforeTheCommit)
{
    JobSetup s;
    auto job = s.deferredJob();
    const QString gone = s.cardPaths()[1];
    job->beforeCommit = [&](const QString& path) {
        if (path == s.cardPaths()[0])
            QDir(gone).removeRecursively();
    };
    job->run();
    const JobStatus st = job->status();
    EXPECT_EQ(st.phase, P::done);
    EXPECT_FALSE(st.safeToFormat);
    ASSERT_TRUE(st.warning);
    EXPECT_TRUE(st.warning->contains("do not format") || st.warning->contains("Do not format")) << st.warning->toStdString();
    EXPECT_TRUE(job->report()->verifyIncomplete.value_or(false));
    const TarvoReport kept = TarvoReport::read(s.cardPaths()[0] + "/_REPORT/" + TarvoReport::jsonName(1));
    EXPECT_TRUE(kept.verifyIncomplete.value_or(false));
    EXPECT_EQ(JobProgress::chips(st, false, 0).second.text, "Do not format");
    EXPECT_TRUE(s.historyEntries().value(0).unfinished);
}

// The clip pass renders through the verification's leases: the range server's token never reaches
// the log or the report in the clear, and a cancelled job's RAW pre-read does not wait.
TEST(JobRun, ClipPassLeasesKeepTheTokenOutOfLogsAndStopOnCancel)
{
    JobSetup s;
    JobConfig c = s.config();
    auto job = s.job(c);
    job->deferVerifyOverride = true;
    QString url;
    bool rawReturned = false;
    job->clipPass = [&](TarvoJob& j, const TarvoPlan&, const TarvoReport& report, const TarvoJob::LogFn& log) {
        TarvoReport out = report;
        const auto session = j.verifySession();
        if (!session)
            return out;
        Clip video;
        video.name = "C0001";
        video.path = "PRIVATE/M4ROOT/CLIP/C0001.MP4";
        video.segments = {video.path};
        video.bytes = 40 * kChunk + 5;
        if (const auto lease = j.leaseFor(video, session->primary())) {
            url = lease->url().value_or("");
            log("ffmpeg: " + url + ": Connection refused");
            ClipEntry entry;
            entry.clip = video;
            entry.proxyStatus = ProxyStatus::failed;
            entry.proxyNote = "could not open " + url;
            out.clips.append(entry);
            lease->end();
        }
        j.cancel();
        Clip raw = video;
        raw.format = ClipFormat::braw;
        raw.path = raw.segments[0] = "DCIM/100CANON/IMG_0001.CR3";
        j.leaseFor(raw, session->primary());
        rawReturned = true;
        return out;
    };
    QStringList logged;
    ASSERT_TRUE(job->runCopy());
    job->runPost([&](const QString& line) { logged.append(line); });
    EXPECT_TRUE(rawReturned);
    EXPECT_EQ(job->status().phase, P::cancelled);
    ASSERT_TRUE(url.startsWith("http://127.0.0.1:")) << url.toStdString();
    const QString token = url.section('/', 3, 3);
    ASSERT_GE(token.size(), 16);
    const QString all = logged.join("\n");
    EXPECT_TRUE(all.contains("Connection refused"));
    EXPECT_FALSE(all.contains(token));
    ASSERT_EQ(job->report()->clips.size(), 1);
    EXPECT_FALSE(job->report()->clips[0].proxyNote->contains(token));
}

TEST(JobRun, BusyHistoryWarnsAndTheWarningClearsOnceWritten)
{
    JobSetup s;
    QDir().mkpath(s.history);
    HistoryRecorder::setWaitLimit(0.0);
    HistoryRecorder::setRetryDelay(0.02);
    auto held = FileLock::tryLock(Locks::history(s.history));
    ASSERT_TRUE(held);
    JobConfig c = s.config();
    c.analyzeClips = false;
    auto job = s.job(c);
    job->run();
    JobStatus st = job->status();
    EXPECT_EQ(st.phase, P::done);
    EXPECT_EQ(st.warning, TarvoJob::historyBusyText);
    EXPECT_TRUE(st.safeToFormat);
    EXPECT_GE(HistoryRecorder::waiting(), 1);
    held->release();
    EXPECT_TRUE(HistoryRecorder::drain(30));
    EXPECT_FALSE(job->status().warning);
    const QList<HistoryEntry> entries = s.historyEntries();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_FALSE(entries[0].unfinished);
    EXPECT_TRUE(entries[0].verified);
    HistoryRecorder::setWaitLimit(60.0);
    HistoryRecorder::setRetryDelay(5.0);
}

// A history that refuses the records (a file stands where its folder should be) is not busy:
// nothing is queued behind it, and the job says on its card that its backup is not in the
// history, keeping its verdict: the copies are proven.
TEST(JobRun, AHistoryThatRefusesTheRecordIsSaidOnTheCard)
{
    JobSetup s;
    tarvotest::writeFile(s.history, "not a folder");
    JobConfig c = s.config();
    c.analyzeClips = false;
    auto job = s.job(c);
    job->run();
    const JobStatus st = job->status();
    EXPECT_EQ(st.phase, P::done);
    EXPECT_TRUE(st.historyFailed);
    EXPECT_EQ(st.warning, Msg::historyRecordFailed());
    EXPECT_TRUE(st.safeToFormat);
    EXPECT_EQ(HistoryRecorder::waiting(), 0);
    JobProgress progress(QDateTime::currentDateTimeUtc());
    progress.update(st, QDateTime::currentDateTimeUtc());
    EXPECT_EQ(progress.tone(), CardTone::warning);
    EXPECT_TRUE(HistoryRecorder::drain(30));
}

// What stands in the history's place and is no history (a folder, a FIFO, an empty file) never
// costs the backup its record: it is set aside as it is, and the record is written.
TEST(JobRun, AHistoryFileThatIsNoHistoryIsSetAsideAndTheBackupRecorded)
{
    for (const char* what : {"folder", "FIFO", "empty"}) {
        SCOPED_TRACE(what);
        JobSetup s;
        const QString document = s.history + "/history.json";
        QDir().mkpath(s.history);
        if (QByteArray(what) == "folder") ASSERT_TRUE(QDir().mkpath(document + "/inside"));
        if (QByteArray(what) == "FIFO") ASSERT_EQ(::mkfifo(QFile::encodeName(document).constData(), 0600), 0);
        if (QByteArray(what) == "empty") tarvotest::writeFile(document, "");
        JobConfig c = s.config();
        c.analyzeClips = false;
        auto job = s.job(c);
        job->run();
        const JobStatus st = job->status();
        EXPECT_EQ(st.phase, P::done);
        EXPECT_FALSE(st.historyFailed);
        EXPECT_FALSE(st.warning) << st.warning.value_or("").toStdString();
        EXPECT_TRUE(st.safeToFormat);
        const QList<HistoryEntry> entries = s.historyEntries();
        ASSERT_EQ(entries.size(), 1);
        EXPECT_FALSE(entries[0].unfinished);
        EXPECT_TRUE(entries[0].verified);
        EXPECT_EQ(QDir(s.history).entryList({"history.json.corrupt-*"}, QDir::AllEntries | QDir::System).size(), 1);
        EXPECT_EQ(HistoryStore(s.history, 5, 5000).takeSetAside().size(), 1);
    }
}

TEST(JobRun, LittleHeadroomWarnsAndTheJobGoesOn)
{
    JobSetup s;
    JobConfig c = s.config();
    c.analyzeClips = false;
    auto probe = s.job(c);
    stage(*probe)->free = int64_t(1) << 50;
    probe->prepare();
    ASSERT_FALSE(probe->engine().spaceLines().isEmpty());
    const int64_t need = probe->engine().spaceLines()[0].need.total();

    auto job = s.job(c);
    stage(*job)->free = need + need / 40;
    job->run();
    const JobStatus st = job->status();
    EXPECT_EQ(st.phase, P::done);
    ASSERT_TRUE(st.warning);
    EXPECT_TRUE(st.warning->startsWith("Only ")) << st.warning->toStdString();
    EXPECT_TRUE(st.warning->endsWith(QString(" after the offload \u2014 under 5% headroom, the proxy estimate is approximate.")));
    EXPECT_TRUE(st.safeToFormat);
    // A warning keeps the card green only without it: the card shows the warning tone.
    JobProgress progress(QDateTime::currentDateTimeUtc());
    progress.update(st, QDateTime::currentDateTimeUtc());
    EXPECT_EQ(progress.tone(), CardTone::warning);
}

// The child: a job whose verification runs beside a clip pass that never ends, so that the parent
// kills it with the verification pending.
TEST(JobKilledChild, StopsWhereTheParentAsks)
{
    const QByteArray base = qgetenv("KESTRIX_TEST_JOB_KILL");
    if (base.isEmpty())
        GTEST_SKIP() << "runs only as the child of the JobRun.Killed… tests";
    const QString folder = QFile::decodeName(base);
    JobConfig c(folder + "/card", {folder + "/d1", folder + "/d2"});
    c.cardName = "A001";
    c.date = "2024-05-01";
    c.historyFolder = folder + "/history";
    c.dayReport = false;
    TarvoOptions o = TarvoJob::optionsFor(c);
    o.chunkSize = kChunk;
    o.allowSameDevice = true;
    o.allowSourceVolume = true;
    o.checkpointBlocks = 8;
    auto job = TarvoJob::make(c, o);
    job->deferVerifyOverride = true;
    const auto stopHere = [&folder] {
        tarvotest::writeFile(folder + "/stopped", "1");
        for (;;)
            ::pause();
    };
    if (qgetenv("KESTRIX_TEST_JOB_KILL_AT") == "start") {
        // Killed at the second chunk the card gave: no file is complete and no part file holds
        // the blocks of a checkpoint, so nothing of the backup is recorded yet.
        std::atomic<int> chunks{0};
        stage(*job)->chunkRead = [&](int) {
            if (++chunks == 2)
                stopHere();
        };
    }
    if (qgetenv("KESTRIX_TEST_JOB_KILL_AT") == "copy") {
        // Killed inside the large clip, after its part file was checkpointed.
        std::atomic<int> chunks{0};
        stage(*job)->chunkRead = [&](int) {
            if (++chunks == 24)
                stopHere();
        };
    }
    job->clipPass = [&](TarvoJob&, const TarvoPlan&, const TarvoReport& r, const TarvoJob::LogFn&) {
        stopHere();
        return r;
    };
    ASSERT_TRUE(job->runCopy());
    job->runPost();
    ADD_FAILURE() << "the job was to be killed";
}

namespace {

// Runs JobKilledChild in a child process over the setup's card and kills it where it stops (in
// the clip pass, beside the deferred verification, or in the middle of the copy).
bool killJobChild(const JobSetup& s, const char* at)
{
    return jobtest::killJobChild(s, "JobKilledChild.*", at);
}

// "Finish interrupted backup" of the setup's card folders; the finishing job's status.
JobStatus finishInterrupted(JobSetup& s)
{
    JobConfig c = s.config();
    c.appendInto = s.cardPaths();
    c.analyzeClips = false;
    auto finish = s.job(c);
    finish->run();
    return finish->status();
}

} // namespace

TEST(JobRun, KilledDuringTheVerificationIsFinishedLater)
{
    JobSetup s;
    ASSERT_TRUE(killJobChild(s, "verification"));

    for (const QString& path : s.cardPaths()) {
        const TarvoReport r = TarvoReport::read(path + "/_REPORT/" + TarvoReport::jsonName(1));
        EXPECT_TRUE(r.verifyPending.value_or(false)) << path.toStdString();
        EXPECT_FALSE(r.safeToFormat());
    }
    ASSERT_EQ(s.historyEntries().size(), 1);
    EXPECT_TRUE(s.historyEntries()[0].unfinished);

    const JobStatus st = finishInterrupted(s);
    EXPECT_EQ(st.phase, P::done) << st.error.value_or("").toStdString();
    EXPECT_TRUE(st.safeToFormat) << st.warning.value_or("").toStdString();
    EXPECT_FALSE(s.historyEntries().value(0).unfinished);
    for (const QString& path : s.cardPaths())
        EXPECT_TRUE(TarvoReport::read(path + "/_REPORT/" + TarvoReport::jsonName(1)).verified ||
                    QFileInfo::exists(path + "/_REPORT/" + TarvoReport::jsonName(2)));
}

// Killed in the middle of the copy, and a clip shot on the card since. The interrupted run wrote
// no report, so no file list was fixed yet: the finish takes the card as it is now, the new clip
// included, and only then is the card safe to format. (A run killed after its report fixed the
// list leaves the new clip out and says so: FinishingAnInterruptedBackup.)
TEST(JobRun, KilledDuringTheCopyIsFinishedWithTheFilesAddedSince)
{
    JobSetup s;
    ASSERT_TRUE(killJobChild(s, "copy"));
    ASSERT_EQ(s.historyEntries().size(), 1);
    EXPECT_TRUE(s.historyEntries()[0].unfinished);
    EXPECT_FALSE(partFilesUnder(s.cardPaths()[0]).isEmpty());

    tarvotest::writeFile(s.card + "/PRIVATE/M4ROOT/CLIP/C0009.MP4", tarvotest::randomBytes(kChunk, 12));
    const JobStatus st = finishInterrupted(s);
    EXPECT_EQ(st.phase, P::done) << st.error.value_or("").toStdString();
    EXPECT_TRUE(st.safeToFormat) << st.warning.value_or("").toStdString();
    for (const QString& path : s.cardPaths()) {
        for (const QString& file : {QString("PRIVATE/M4ROOT/CLIP/C0001.MP4"), QString("PRIVATE/M4ROOT/CLIP/C0009.MP4")})
            EXPECT_EQ(tarvotest::readFile(path + "/" + file), tarvotest::readFile(s.card + "/" + file)) << file.toStdString();
        EXPECT_TRUE(partFilesUnder(path).isEmpty());
        EXPECT_TRUE(TarvoReport::read(path + "/_REPORT/" + TarvoReport::jsonName(1)).verified);
    }
    EXPECT_FALSE(s.historyEntries().value(0).unfinished);
}

// A configuration with a number the copy cannot take fails at once, in its own words, before
// anything is scanned, allocated or written; an append too.
TEST(JobRun, BufferCountOutOfRangeFailsBeforeAnything)
{
    for (const bool append : {false, true}) {
        SCOPED_TRACE(append ? "append" : "copy");
        JobSetup s;
        JobConfig c = s.config();
        c.buffers = 121474836486;   // 1,215,752,198 buffers once cut to 32 bits
        if (append) c.appendInto = QStringList{s.cardPaths()[0]};
        auto job = s.job(c);
        EXPECT_FALSE(job->runCopy());
        const JobStatus st = job->status();
        EXPECT_EQ(st.phase, P::failed);
        EXPECT_EQ(st.errorCode, std::optional<PreflightCode>(PreflightCode::bufferCount));
        EXPECT_EQ(st.error.value_or(""), "Buffer count must be between 2 and 1024 (got 121474836486).");
        EXPECT_FALSE(QFileInfo::exists(s.cardPaths()[0]));
    }
}

// Killed before the backup recorded anything (no manifest record, no report): "Finish interrupted
// backup" was offered, so the finish copies the whole card again into the same card folders, and
// only then is the card safe to format.
TEST(JobRun, KilledBeforeItsFirstRecordIsFinishedByCopyingTheCardAgain)
{
    JobSetup s;
    ASSERT_TRUE(killJobChild(s, "start"));
    ASSERT_EQ(s.historyEntries().size(), 1);
    EXPECT_TRUE(s.historyEntries()[0].unfinished);
    for (const QString& path : s.cardPaths()) {
        ASSERT_TRUE(QFileInfo(path).isDir()) << path.toStdString();
        ASSERT_TRUE(ManifestFile::read(path).isEmpty()) << path.toStdString();
        ASSERT_FALSE(QFileInfo::exists(path + "/_REPORT/" + TarvoReport::jsonName(1)));
    }

    const JobStatus st = finishInterrupted(s);
    EXPECT_EQ(st.phase, P::done) << st.error.value_or("").toStdString();
    EXPECT_FALSE(st.error) << st.error->toStdString();
    EXPECT_TRUE(st.safeToFormat) << st.warning.value_or("").toStdString();
    const QStringList files{"DCIM/100CANON/IMG_0001.CR3", "PRIVATE/M4ROOT/CLIP/C0001.MP4",
                            "PRIVATE/M4ROOT/CLIP/C0002.MP4", "ONE.BIN"};
    for (const QString& path : s.cardPaths()) {
        for (const QString& file : files)
            EXPECT_TRUE(tarvotest::readFile(path + "/" + file) == tarvotest::readFile(s.card + "/" + file))
                << file.toStdString();
        EXPECT_TRUE(partFilesUnder(path).isEmpty());
        const TarvoReport r = TarvoReport::read(path + "/_REPORT/" + TarvoReport::jsonName(1));
        EXPECT_TRUE(r.verified);
        EXPECT_EQ(r.files.size(), files.size());
    }
    ASSERT_EQ(s.historyEntries().size(), 1);
    EXPECT_FALSE(s.historyEntries()[0].unfinished);
    EXPECT_TRUE(s.historyEntries()[0].verified);
}

// Killed with its verification pending, then a clip rewritten on the card with its old size and
// time: the finish reads the clip again, copies it again and proves the new copies; the backup
// never keeps the old bytes under a "Safe to format".
TEST(JobRun, AClipRewrittenAfterTheKillIsCopiedAgainByTheFinish)
{
    JobSetup s;
    ASSERT_TRUE(killJobChild(s, "verification"));
    const QString clip = "PRIVATE/M4ROOT/CLIP/C0001.MP4";
    const QByteArray path = QFile::encodeName(s.card + "/" + clip);
    struct stat st {};
    ASSERT_EQ(::stat(path.constData(), &st), 0);
    tarvotest::writeFile(s.card + "/" + clip, tarvotest::randomBytes(st.st_size, 99));
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);

    const JobStatus finished = finishInterrupted(s);
    EXPECT_EQ(finished.phase, P::done) << finished.error.value_or("").toStdString();
    EXPECT_TRUE(finished.safeToFormat) << finished.warning.value_or("").toStdString();
    for (const QString& cardPath : s.cardPaths()) {
        EXPECT_TRUE(tarvotest::readFile(cardPath + "/" + clip) == tarvotest::readFile(s.card + "/" + clip))
            << "the copy on " << cardPath.toStdString() << " is not the card's clip";
        EXPECT_TRUE(TarvoReport::read(cardPath + "/_REPORT/" + TarvoReport::jsonName(1)).verified);
    }
    EXPECT_FALSE(s.historyEntries().value(0).unfinished);
}

// Killed with its verification pending (both destinations on one file system), then one disk's
// copy made a hard link to the other's: the same bytes under both names read back right on both,
// yet they are one file. The finish proves each disk's copy a file of its own, as the copy run
// proves the copies it wrote, and the card is not safe to format.
TEST(JobRun, AFinishFindsACopyThatIsTheOtherDisksFile)
{
    JobSetup s;
    ASSERT_TRUE(killJobChild(s, "verification"));
    const QString clip = "PRIVATE/M4ROOT/CLIP/C0002.MP4";
    const QString own = s.cardPaths()[1] + "/" + clip;
    const QString other = s.cardPaths()[0] + "/" + clip;
    linkToTheOtherDisk(own, other);
    ASSERT_TRUE(sameFile(own, other));

    const JobStatus st = finishInterrupted(s);
    EXPECT_EQ(st.phase, P::done) << st.error.value_or("").toStdString();
    EXPECT_FALSE(st.safeToFormat) << st.warning.value_or("").toStdString();
    EXPECT_EQ(JobProgress::chips(st, false, 0).second.text, "Do not format");
    ASSERT_EQ(st.diskFailures.size(), 2);
    EXPECT_TRUE(st.diskFailures[0].isEmpty()) << st.diskFailures[0].toStdString();
    EXPECT_TRUE(st.diskFailures[1].contains(clip)) << st.diskFailures[1].toStdString();
    EXPECT_TRUE(st.diskFailures[1].contains("no longer the copy that was written")) << st.diskFailures[1].toStdString();
    const TarvoReport second = TarvoReport::read(s.cardPaths()[1] + "/_REPORT/" + TarvoReport::jsonName(1));
    EXPECT_FALSE(second.safeToFormat());
    const HistoryEntry after = s.historyEntries().value(0);
    EXPECT_FALSE(after.verified);
    EXPECT_FALSE(after.needsFinish());
    // The bytes alone cannot tell: an independent hash of both names is the card's.
    if (!tarvotest::hasTool("xxhsum")) GTEST_SKIP() << "xxhsum is not installed";
    const QStringList card = tarvotest::toolHashes("xxhsum", {"-H1"}, {clip}, s.card);
    EXPECT_EQ(tarvotest::toolHashes("xxhsum", {"-H1"}, {clip}, s.cardPaths()[0]), card);
    EXPECT_EQ(tarvotest::toolHashes("xxhsum", {"-H1"}, {clip}, s.cardPaths()[1]), card);
}

// Killed in the middle of the copy, then a card file that the killed run had already copied is
// changed: the finish cannot take that copy, and says so, naming the destination and what happened.
TEST(JobRun, KilledDuringTheCopyThenACardFileChangedIsRefusedWithWhatHappened)
{
    JobSetup s;
    ASSERT_TRUE(killJobChild(s, "copy"));
    // A small file read before the kill: the killed run finished its copy, or (when the kill came
    // before its writer got there) it is finished here as that run would have, with the card
    // file's size and time and no record.
    const QString rel = "ONE.BIN";
    const QFileInfo onCard(s.card + "/" + rel);
    for (const QString& path : s.cardPaths()) {
        if (QFileInfo(path + "/" + rel).isFile())
            continue;
        QFile::remove(path + "/." + rel + ".tarvo-part");
        ASSERT_TRUE(QFile::copy(onCard.filePath(), path + "/" + rel));
        QFile copy(path + "/" + rel);
        ASSERT_TRUE(copy.open(QIODevice::ReadWrite));
        ASSERT_TRUE(copy.setFileTime(onCard.lastModified(), QFileDevice::FileModificationTime));
    }
    tarvotest::writeFile(s.card + "/" + rel, tarvotest::randomBytes(5 * kChunk + 1, 21));

    const JobStatus st = finishInterrupted(s);
    EXPECT_EQ(st.phase, P::failed);
    EXPECT_EQ(st.errorCode, std::optional<PreflightCode>(PreflightCode::appendConflict));
    const QString error = st.error.value_or("");
    EXPECT_TRUE(error.contains(Msg::finishChangedFile("d1", rel))) << error.toStdString();
    EXPECT_TRUE(error.contains(Msg::finishChangedFile("d2", rel))) << error.toStdString();
    EXPECT_FALSE(error.contains("no report knows")) << error.toStdString();
    EXPECT_TRUE(error.contains("Make a full copy")) << error.toStdString();
}
