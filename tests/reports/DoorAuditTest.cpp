// No call of the program reaches a destination but through that disk's door. Told by the disk
// itself, without knowing where a call might go round the door: the FUSE gate in its `count` mode
// logs the thread of every call it serves (the kernel id of the request's caller), and every
// thread the doors use is enlisted (DoorThreads: a door's own threads, and the copy's writers and
// the readers a door lends its disk to). Whole runs with the program's defaults (clip analysis,
// the PDF printer, day reports) go to two gated destinations, each a disk of its own: a backup,
// an append of a clip shot since, the finish of a backup stopped after its records (no PDF
// report, no end record), the card put back and examined, a Verify backup, and a backup with
// proxies on. Any call made by another thread of this process fails the test, named by its call,
// its path and the thread's name (the gate reads who asked while it serves the call). The looks
// the program asks of child processes are not its threads' calls.

#include "PdfCheck.h"

#include "backups/VerifyJob.h"
#include "job/JobFixture.h"
#include "reports/PDFReport.h"
#include "support/GateCard.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>


using namespace tarvo;

namespace {

// Runs f on a worker thread while this (the GUI) thread keeps its event loop turning: the
// printer prints on the GUI thread.
template <typename F>
void onWorker(F f)
{
    std::atomic<bool> done{false};
    std::thread t([&] {
        f();
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    t.join();
}

} // namespace

TEST(DoorAudit, EveryCallOnADestinationInWholeRunsIsMadeByAThreadOfItsDisksDoor)
{
    SKIP_PRINTING_UNDER_SANITIZERS();
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    if (!tarvotest::haveFfmpeg())
        GTEST_SKIP() << "ffmpeg and ffprobe are not installed";

    jobtest::JobSetup s;
    ASSERT_TRUE(tarvotest::makeClip(s.card + "/CLIPS/A001C001.mov", {}, 2.0));
    // Both destinations are gated disks, each with a door of its own.
    const QString good = s.tmp.file("DEST_T");
    const QString gated = s.tmp.file("DEST_G");
    const QString backing = s.tmp.file("backing");
    QDir().mkpath(s.tmp.file("backing_T"));
    QDir().mkpath(backing);
    tarvotest::GateCard other(s.tmp.file("backing_T"), good, s.tmp.file("hold_T"), tarvotest::GateCard::Stall::count,
                              {}, 0, false);
    tarvotest::GateCard gate(backing, gated, s.tmp.file("hold"), tarvotest::GateCard::Stall::count, {}, 0, false);
    ASSERT_TRUE(other.waitMounted(60000)) << other.log().toStdString();
    ASSERT_TRUE(gate.waitMounted(60000)) << gate.log().toStdString();
    const QStringList cardPaths {good + "/2024-05-01/A001", gated + "/2024-05-01/A001"};

    // The program's defaults: clip analysis on, the PDF printer, day reports.
    const auto configured = [&](bool into) {
        JobConfig c = s.config();
        c.destRoots = {good, gated};
        c.analyzeClips = JobConfig(s.card, {}).analyzeClips;
        c.dayReport = JobConfig(s.card, {}).dayReport;
        if (into) c.appendInto = cardPaths;
        return c;
    };
    const auto runJob = [&](const JobConfig& c) {
        auto job = s.job(c);
        job->printer = &PDFReport::shared();
        onWorker([&] { job->run(); });
        return job->status();
    };
    QStringList found;
    // Counts the next step from its first call on, with an empty log.
    const auto counted = [&](const QString& step, const std::function<void()>& body) {
        for (tarvotest::GateCard* g : {&other, &gate}) {
            g->settle();
            ASSERT_TRUE(g->arm(0)) << step.toStdString();
        }
        body();
        for (tarvotest::GateCard* g : {&other, &gate}) {
            g->settle();
            found << tarvotest::callsRoundTheDoors(*g, step + (g == &other ? " on DEST_T" : " on DEST_G"));
        }
    };

    counted("the backup", [&] {
        const JobStatus st = runJob(configured(false));
        EXPECT_EQ(st.phase, JobStatus::Phase::done) << st.error.value_or("").toStdString();
        EXPECT_TRUE(st.diskFailures.isEmpty()) << st.diskFailures.join("; ").toStdString();
    });

    tarvotest::writeFile(s.card + "/PRIVATE/M4ROOT/CLIP/C0003.MP4", tarvotest::randomBytes(5 * jobtest::kChunk + 11, 7));
    counted("an append of a new clip", [&] {
        const JobStatus st = runJob(configured(true));
        EXPECT_EQ(st.phase, JobStatus::Phase::done) << st.error.value_or("").toStdString();
        EXPECT_TRUE(st.diskFailures.isEmpty()) << st.diskFailures.join("; ").toStdString();
    });

    // What a run stopped after its records leaves: no PDF report of its generation, a manifest
    // that does not close it. Made before the count, through the mount.
    for (const QString& card : cardPaths) {
        QFile::remove(card + "/_REPORT/" + TarvoReport::pdfName("A001", 2));
        const QString manifest = card + "/_REPORT/tarvo-manifest.jsonl";
        QByteArray kept;
        for (const QByteArray& line : tarvotest::readFile(manifest).split('\n'))
            if (!line.isEmpty() && !line.contains("\"kind\":\"end\"")) kept += line + '\n';
        tarvotest::writeFile(manifest, kept);
    }
    counted("the finish of a backup stopped after its records", [&] {
        const JobStatus st = runJob(configured(true));
        EXPECT_EQ(st.phase, JobStatus::Phase::done) << st.error.value_or("").toStdString();
        EXPECT_TRUE(st.diskFailures.isEmpty()) << st.diskFailures.join("; ").toStdString();
    });
    EXPECT_TRUE(QFileInfo::exists(backing + "/2024-05-01/A001/_REPORT/" + TarvoReport::pdfName("A001", 2)));

    // The card put back with a clip shot since: examined against its history, as the window does
    // when a card is inserted, the gated disk's folder looked at for the append it offers.
    tarvotest::writeFile(s.card + "/PRIVATE/M4ROOT/CLIP/C0004.MP4", tarvotest::randomBytes(jobtest::kChunk + 3, 9));
    counted("the card examined", [&] {
        ASSERT_EQ(s.historyEntries().size(), 1);
        const CardInsight insight = s.examinedAsACard();
        ASSERT_FALSE(insight.error) << insight.error->toStdString();
        ASSERT_TRUE(insight.match);
        EXPECT_EQ(insight.match->kind, HistoryMatchKind::newFiles);
        EXPECT_TRUE(insight.appendReachable);
    });

    // "Verify backup" of the gated disk's copy, with its report printed.
    counted("a Verify backup", [&] {
        VerifyJob verify(cardPaths[1], true,
                         std::shared_ptr<const ReportPrinter>(&PDFReport::shared(), [](const ReportPrinter*) {}));
        onWorker([&] { verify.run(); });
        const VerifyJob::Status st = verify.currentStatus();
        EXPECT_EQ(VerifyJobView::statusText(st), "Verified") << st.error.value_or("").toStdString();
        EXPECT_TRUE(st.reportPath) << st.reportError.value_or("").toStdString();
    });

    // A new backup of the card with proxies on: the proxies written beside the clips, the
    // verification read during their render written into each card folder.
    counted("a backup with proxies on", [&] {
        JobConfig c = configured(false);
        c.proxy.enabled = true;
        const JobStatus st = runJob(c);
        EXPECT_EQ(st.phase, JobStatus::Phase::done) << st.error.value_or("").toStdString();
        EXPECT_TRUE(st.diskFailures.isEmpty()) << st.diskFailures.join("; ").toStdString();
    });

    EXPECT_TRUE(found.isEmpty()) << found.size() << " calls on a gated destination went round its door:\n"
                                 << found.mid(0, 40).join("\n").toStdString();
}
