// The end of a run (the end records of its card folders, then the records that tell its verdict and
// its PDF reports, the disks that went, the card history's word that it ended) is written in one
// place, whichever run it is. A run stopped there, its copies proven, is one backup of the card with its reports unfinished: the history
// holds one entry, says so and offers Finish; Finish completes every disk's PDF report, end record
// and day report without reading the proven copies again. A cancel (the program told to quit by a
// closed terminal's SIGHUP or by SIGQUIT) while the reports are written does not make the backup
// a cancelled one beside the verified one.

#include "JobFixture.h"

#include "backups/BackupVerifier.h"
#include "cards/CardExaminer.h"
#include "cards/CardRules.h"
#include "cards/HistoryText.h"
#include "cards/HistoryView.h"
#include "copy/Manifest.h"
#include "reports/DayReport.h"
#include "support/GateCard.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <iostream>
#include <mutex>

using namespace tarvo;
using namespace jobtest;
using P = JobStatus::Phase;

namespace {

const QString day = QStringLiteral("2024-05-01");

// Writes the page as the "PDF" (as FakePrinter does), then calls `after` with its path.
class WatchedPrinter : public ReportPrinter {
public:
    std::function<void(const QString&)> after;
    void writeHTML(const QString& html, const QString& path, double) const override
    {
        tarvotest::writeFile(path, html.toUtf8());
        if (after)
            after(path);
    }
};

QString pdfOf(const QString& cardPath, int generation = 1)
{
    return cardPath + "/_REPORT/" + TarvoReport::pdfName("A001", generation);
}

bool closes(const QString& cardPath, int generation = 1)
{
    return ManifestFile::closes(ManifestFile::read(cardPath), generation);
}

} // namespace

// The child: a backup stopped in the end of its run, where the parent asks.
TEST(JobEndKilledChild, StopsInTheEndOfItsRun)
{
    const QByteArray base = qgetenv("KESTRIX_TEST_JOB_KILL");
    if (base.isEmpty())
        GTEST_SKIP() << "runs only as the child of the JobRunEnd tests";
    const QString folder = QFile::decodeName(base);
    const QByteArray at = qgetenv("KESTRIX_TEST_JOB_KILL_AT");
    // The second disk where the parent put it (a disk of its own), else beside the first.
    const QByteArray second = qgetenv("KESTRIX_TEST_JOB_ROOT2");
    auto job = childJob(folder, {folder + "/d1", second.isEmpty() ? folder + "/d2" : QFile::decodeName(second)}, false);
    WatchedPrinter printer;
    job->printer = &printer;
    if (at == "first-pdf") {
        // The verification in the copy run; stopped once the first disk's PDF report is written.
        job->deferVerifyOverride = false;
        job->afterPDFReport = [&folder](const QString&) { stopForTheKill(folder); };
    } else {
        // The verification beside the clip pass; stopped once the end records are written, before
        // the records that tell the verdict and the PDF reports.
        job->deferVerifyOverride = true;
        job->afterEndRecords = [&folder] { stopForTheKill(folder); };
    }
    job->run();
    ADD_FAILURE() << "the job was to be killed";
}

TEST(JobRunEnd, ARunKilledInItsReportsIsOneBackupThatFinishOrTheNextRunCompletes)
{
    const struct {
        const char* what;
        const char* at;
        // The PDF reports the killed run left, per disk.
        bool pdfs[2];
    } kills[] = {
        {"killed after the first disk's PDF report", "first-pdf", {true, false}},
        {"killed after the end records, before the PDF reports", "end-records", {false, false}},
    };
    for (const auto& k : kills) {
        // Finish with nothing new on the card, or the next run into the folders with a clip shot
        // since.
        for (const bool newClip : {false, true}) {
            SCOPED_TRACE(std::string(k.what) + (newClip ? ", then a new clip appended" : ", then Finish"));
            JobSetup s;
            ASSERT_TRUE(killJobChild(s, "JobEndKilledChild.*", k.at));

            // What the killed run left: its copies proven and recorded, its end records written
            // (they come before any record that tells the verdict), its PDF reports not all.
            for (int d = 0; d < 2; ++d) {
                const QString path = s.cardPaths()[d];
                EXPECT_TRUE(TarvoReport::read(path + "/_REPORT/" + TarvoReport::jsonName(1)).verified)
                    << path.toStdString();
                EXPECT_EQ(QFileInfo::exists(pdfOf(path, 1)), k.pdfs[d]) << path.toStdString();
                EXPECT_TRUE(closes(path, 1)) << path.toStdString();
            }

            // One backup of the card, its copies verified, its reports unfinished.
            const QList<HistoryEntry> history = s.historyEntries();
            ASSERT_EQ(history.size(), 1);
            const HistoryEntry& e = history[0];
            EXPECT_FALSE(e.unfinished);
            EXPECT_TRUE(e.success);
            EXPECT_TRUE(e.verified);
            EXPECT_TRUE(e.reportsUnfinished);
            const QDateTime now = e.finished.addSecs(60);
            const QList<HistoryDay> days = HistoryView::days(history, now, QTimeZone::utc(), {}, QList<LeftFolder>{});
            ASSERT_EQ(days.size(), 1);
            ASSERT_EQ(days[0].rows.size(), 1);
            EXPECT_EQ(days[0].rows[0].status, "! 2 copies verified \u00b7 reports unfinished");
            EXPECT_EQ(days[0].rows[0].tone, HistoryTone::warning);
            EXPECT_TRUE(days[0].summary.startsWith("1 card \u00b7 ")) << days[0].summary.toStdString();
            EXPECT_TRUE(days[0].summary.endsWith(" \u00b7 1 unfinished")) << days[0].summary.toStdString();

            // The card as the window inspects it: its line says the reports are unfinished, and
            // Finish is offered.
            const HistoryStore store(s.history, 5, 5000);
            const CardInsight insight = CardExaminer::inspect(s.card, store, history);
            ASSERT_TRUE(insight.match);
            EXPECT_EQ(insight.match->kind, HistoryMatchKind::identical);
            const auto [line, tone] = HistoryText::line(*insight.match, false);
            EXPECT_TRUE(line.contains(" \u2014 verified, but its reports are unfinished; it can be finished"))
                << line.toStdString();
            EXPECT_EQ(tone, HistoryTone::warning);
            EXPECT_TRUE(AppendRules::offer(insight));
            EXPECT_TRUE(AppendRules::isResume(*insight.match));
            EXPECT_EQ(AppendRules::checkboxText(*insight.match, insight.finishLeftBytes),
                      "Finish interrupted backup (writes its reports)");
            EXPECT_FALSE(BackedUpPrompt::shouldAsk(insight));
            EXPECT_TRUE(UnfinishedPrompt::shouldAsk(insight, false));
            if (HasFatalFailure())
                return;
            // A clip shot since, on a card volume, would be offered as appended by the finish.
            HistoryMatch withNew = *insight.match;
            withNew.kind = HistoryMatchKind::newFiles;
            withNew.newFiles = {SourceFile("PRIVATE/M4ROOT/CLIP/C0003.MP4", 2 * kChunk + 9, 0, 0)};
            withNew.newBytes = 2 * kChunk + 9;
            EXPECT_TRUE(AppendRules::checkboxText(withNew).startsWith("Finish interrupted backup (writes its reports, appends 1 file"))
                << AppendRules::checkboxText(withNew).toStdString();
            if (newClip)
                tarvotest::writeFile(s.card + "/PRIVATE/M4ROOT/CLIP/C0003.MP4", tarvotest::randomBytes(2 * kChunk + 9, 4));
            // What a kill in the middle of a record's write leaves beside it: the hidden temporary
            // file of our writers, on each disk. A file of another name is not ours, and a card's
            // own files are never looked at.
            const QStringList ours = {s.cardPaths()[0] + "/_REPORT/.A001_report.pdf.0123456789ab.tmp",
                                      s.cardPaths()[1] + "/_REPORT/.A001_report.pdf.a1b2c3d4e5f6.tmp",
                                      s.cardPaths()[1] + "/ascmhl/.ascmhl_chain.xml.00ff00ff00ff.new.tmp"};
            const QStringList others = {s.cardPaths()[0] + "/_REPORT/.A001_report.pdf.tmp",
                                        s.cardPaths()[1] + "/_REPORT/notes.0123456789ab.tmp"};
            for (const QString& p : ours + others)
                tarvotest::writeFile(p, "half a file");

            // Into the same folders; the proven copies are not read again.
            JobConfig c = s.config();
            c.analyzeClips = false;
            c.dayReport = true;
            c.appendInto = s.cardPaths();
            auto finish = s.job(c);
            std::atomic<int> readBacks{0};
            finish->readBack = [&readBacks](const QString& path, int64_t chunkSize,
                                            const std::function<void(const VerifyProgress&)>& progress,
                                            const std::function<bool()>& isCancelled) {
                ++readBacks;
                return BackupVerifier::verify(path, chunkSize, progress, isCancelled);
            };
            finish->run();
            const JobStatus st = finish->status();
            EXPECT_EQ(st.phase, P::done) << st.error.value_or("").toStdString();
            EXPECT_TRUE(st.safeToFormat) << st.warning.value_or("").toStdString();
            EXPECT_EQ(readBacks.load(), 0);

            // Every disk: the PDF report of every generation, the end record of the last, the
            // card in its day report; its folder passes the reference ASC MHL tool.
            const int last = newClip ? 2 : 1;
            for (const QString& path : s.cardPaths()) {
                for (int g = 1; g <= last; ++g) {
                    EXPECT_TRUE(QFileInfo::exists(pdfOf(path, g))) << path.toStdString() << " " << g;
                    EXPECT_TRUE(tarvotest::readFile(pdfOf(path, g)).contains("A001")) << path.toStdString();
                }
                EXPECT_TRUE(closes(path, last)) << path.toStdString();
                const QString dayPath = QFileInfo(path).path();
                QStringList names;
                for (const DayCard& card : DayReport::load(dayPath).cards())
                    names << card.name();
                EXPECT_EQ(names, QStringList{"A001"}) << dayPath.toStdString();
                const QString page = dayPath + "/_REPORT/" + DayReport::htmlName(day);
                EXPECT_TRUE(tarvotest::readFile(page).contains("A001")) << page.toStdString();
                if (const auto tool = tarvotest::ascMhlVerify(path))
                    EXPECT_EQ(tool->exitCode, 0) << tool->out.toStdString();
                else
                    std::cout << tarvotest::ascMhlMissing << "\n";
            }
            for (const QString& p : ours)
                EXPECT_FALSE(QFileInfo::exists(p)) << p.toStdString();
            for (const QString& p : others)
                EXPECT_TRUE(QFileInfo::exists(p)) << p.toStdString();
            const QList<HistoryEntry> after = s.historyEntries();
            ASSERT_EQ(after.size(), 1);
            EXPECT_FALSE(after[0].reportsUnfinished);
            EXPECT_FALSE(after[0].unfinished);
            EXPECT_TRUE(after[0].verified);
            EXPECT_EQ(HistoryView::row(after[0], QTimeZone::utc()).status, "\u2713 2 copies verified \u00b7 safe to format");
            // Nothing is left to finish: the card is offered nothing more.
            const CardInsight done = CardExaminer::inspect(s.card, store, after);
            ASSERT_TRUE(done.match);
            EXPECT_FALSE(AppendRules::offer(done));
        }
    }
}

// The program told to quit while a backup writes its reports (a closed terminal's SIGHUP, Ctrl+\'s
// SIGQUIT: the window cancels its jobs): the copies are proven, and the run ends as a run ends,
// on both verification paths: every PDF report and end record written, one verified backup in
// the history, the job done rather than cancelled (a cancelled backup would be told a second
// time, beside the verified one).
TEST(JobRunEnd, AQuitWhileTheReportsAreWrittenEndsTheRunAsItEnds)
{
    for (const bool deferred : {false, true}) {
        SCOPED_TRACE(deferred ? "verified beside the clip pass" : "verified in the copy run");
        JobSetup s;
        JobConfig c = s.config();
        c.analyzeClips = false;
        auto job = s.job(c);
        job->deferVerifyOverride = deferred;
        WatchedPrinter printer;
        job->printer = &printer;
        std::atomic<int> printed{0};
        printer.after = [&](const QString&) {
            ++printed;
            job->cancel();
        };
        job->run();
        EXPECT_EQ(printed.load(), 1);
        const JobStatus st = job->status();
        EXPECT_EQ(st.phase, P::done) << st.error.value_or("").toStdString();
        EXPECT_TRUE(st.safeToFormat) << st.warning.value_or("").toStdString();
        for (const QString& path : s.cardPaths()) {
            EXPECT_TRUE(QFileInfo::exists(pdfOf(path))) << path.toStdString();
            EXPECT_TRUE(closes(path)) << path.toStdString();
        }
        const QList<HistoryEntry> history = s.historyEntries();
        ASSERT_EQ(history.size(), 1);
        EXPECT_TRUE(history[0].verified);
        EXPECT_FALSE(history[0].unfinished);
        EXPECT_FALSE(history[0].reportsUnfinished);
    }
}

// A finish that cannot take the card history's word for a run killed in its reports (this
// computer holds no history of it) reads every copy back; the card counts the copies read on every
// disk as its bytes are counted, not "1 / 4 files" while one disk has read all four and the other
// is still at its second.
TEST(JobRunEnd, AFinishThatReadsTheCopiesBackCountsTheCopiesReadOnEveryDisk)
{
    JobSetup s;
    // Stopped after its end records, its records still saying it is not finished.
    ASSERT_TRUE(killJobChild(s, "JobEndKilledChild.*", "end-records"));
    ASSERT_TRUE(QDir(s.history).removeRecursively());

    JobConfig c = s.config();
    c.analyzeClips = false;
    c.appendInto = s.cardPaths();
    auto finish = s.job(c);
    const QStringList cardPaths = s.cardPaths();
    ASSERT_EQ(cardPaths.size(), 2);
    // The second disk, at its second file, waits until the first has read all four: the status
    // then counts the first disk's four copies and the second's one.
    int64_t countedWhileLagging = -1;
    int64_t copiesWhileLagging = -1;
    std::atomic<int> readBacks{0};
    finish->readBack = [&](const QString& path, int64_t chunkSize,
                           const std::function<void(const VerifyProgress&)>& progress,
                           const std::function<bool()>& isCancelled) {
        ++readBacks;
        bool waited = false;
        const bool lagging = QFileInfo(path).canonicalFilePath() == QFileInfo(cardPaths[1]).canonicalFilePath();
        return BackupVerifier::verify(
            path, chunkSize,
            [&](const VerifyProgress& p) {
                progress(p);
                if (!lagging || waited || p.fileIndex != 1)
                    return;
                waited = true;
                // Waits for the first disk's count itself (the limit is a safety net only).
                tarvotest::pollUntil(
                    [&] {
                        const JobStatus st = finish->status();
                        countedWhileLagging = st.verifyFilesDone;
                        copiesWhileLagging = st.verifyFiles;
                        return countedWhileLagging >= 5;
                    },
                    120000);
            },
            isCancelled);
    };
    finish->run();
    const JobStatus st = finish->status();
    EXPECT_EQ(st.phase, P::done) << st.error.value_or("").toStdString();
    EXPECT_TRUE(st.safeToFormat) << st.warning.value_or("").toStdString();
    ASSERT_EQ(readBacks.load(), 2) << "the finish was to read every copy back";
    // The card holds 4 files on each of 2 disks: 8 copies, 4 + 1 read while the second lags.
    EXPECT_EQ(copiesWhileLagging, 8);
    EXPECT_EQ(countedWhileLagging, 5);
    EXPECT_EQ(st.verifyFilesDone, 8);
    for (const QString& path : cardPaths) {
        EXPECT_TRUE(QFileInfo::exists(pdfOf(path))) << path.toStdString();
        EXPECT_TRUE(closes(path)) << path.toStdString();
    }
}

// A Finish of a run killed in its reports onto a disk whose folders' identities tell no folder
// apart (a FUSE disk that gives no birth time): once the job has let its card folders go, the day
// report opens that folder again and takes it on the word of the report the Finish ended, read
// through it. The day report there lists the card, as on the other disk, and nothing is said
// against either.
TEST(JobRunEnd, AFinishWritesTheDayReportOnADiskThatTellsNoFolderApart)
{
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    JobSetup s;
    const QString backing = s.tmp.file("backing");
    ASSERT_TRUE(QDir().mkpath(backing));
    // The gate holds no call: a plain FUSE disk.
    tarvotest::GateCard disk(backing, s.tmp.file("FUSE_D"), s.tmp.file("hold"), tarvotest::GateCard::Stall::count, {},
                             0, false);
    ASSERT_TRUE(disk.waitMounted(60000)) << disk.log().toStdString();
    s.roots[1] = disk.mountPoint() + "/DEST";
    ASSERT_TRUE(QDir().mkpath(s.roots[1]));
    ::setenv("KESTRIX_TEST_JOB_ROOT2", QFile::encodeName(s.roots[1]).constData(), 1);
    const bool killed = killJobChild(s, "JobEndKilledChild.*", "end-records");
    ::unsetenv("KESTRIX_TEST_JOB_ROOT2");
    ASSERT_TRUE(killed);
    // Its end records written, its records not yet telling the verdict, no PDF report.
    for (const QString& path : s.cardPaths()) {
        ASSERT_TRUE(closes(path)) << path.toStdString();
        ASSERT_TRUE(TarvoReport::read(path + "/_REPORT/" + TarvoReport::jsonName(1)).unfinished.value_or(false))
            << path.toStdString();
        ASSERT_FALSE(QFileInfo::exists(pdfOf(path))) << path.toStdString();
    }

    JobConfig c = s.config();
    c.analyzeClips = false;
    c.dayReport = true;
    c.appendInto = s.cardPaths();
    auto finish = s.job(c);
    QStringList logged;
    finish->run([&logged](const QString& line) { logged << line; });
    const JobStatus st = finish->status();
    EXPECT_EQ(st.phase, P::done) << st.error.value_or("").toStdString();
    EXPECT_TRUE(st.safeToFormat) << st.warning.value_or("").toStdString();
    EXPECT_FALSE(st.note.value_or("").contains("day report")) << st.note.value_or("").toStdString();
    for (const QString& path : s.cardPaths()) {
        EXPECT_TRUE(closes(path)) << path.toStdString();
        const QString dayPath = QFileInfo(path).path();
        QStringList names;
        for (const DayCard& card : DayReport::load(dayPath).cards())
            names << card.name();
        EXPECT_EQ(names, QStringList{"A001"}) << dayPath.toStdString();
    }
    for (const QString& line : logged)
        EXPECT_FALSE(line.startsWith("The day report on")) << line.toStdString();
}
