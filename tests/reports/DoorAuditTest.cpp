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
#include "platform/DiskDoor.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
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

// Two gated destinations, each a disk of its own, and the card: whole runs with the program's
// defaults (clip analysis on, the PDF printer, day reports), each counted from its first call.
struct Audit {
    jobtest::JobSetup s;
    QString good = s.tmp.file("DEST_T");
    QString gated = s.tmp.file("DEST_G");
    QString backing = s.tmp.file("backing");
    std::unique_ptr<tarvotest::GateCard> other;
    std::unique_ptr<tarvotest::GateCard> gate;
    QStringList cardPaths {good + "/2024-05-01/A001", gated + "/2024-05-01/A001"};
    QStringList found;

    // Why the audit cannot run here; empty when it can.
    QString start()
    {
        if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty())
            return why;
        if (!tarvotest::haveFfmpeg())
            return QStringLiteral("ffmpeg and ffprobe are not installed");
        // MPEG-4 part 2, heavier than its proxy: the proxy is rendered, not left out as pointless.
        if (!tarvotest::makeClip(s.card + "/CLIPS/A001C001.mov", {"-c:v", "mpeg4", "-q:v", "2"}, 2.0))
            return QStringLiteral("no clip could be made");
        QDir().mkpath(s.tmp.file("backing_T"));
        QDir().mkpath(backing);
        other = std::make_unique<tarvotest::GateCard>(s.tmp.file("backing_T"), good, s.tmp.file("hold_T"),
                                                      tarvotest::GateCard::Stall::count, QString(), 0, false);
        gate = std::make_unique<tarvotest::GateCard>(backing, gated, s.tmp.file("hold"),
                                                     tarvotest::GateCard::Stall::count, QString(), 0, false);
        return {};
    }
    bool mounted() const { return other->waitMounted(60000) && gate->waitMounted(60000); }

    QList<tarvotest::GatedDisk> disks() const
    {
        return {{other.get(), QStringLiteral("DEST_T"), DiskDoor::keyOf(good)},
                {gate.get(), QStringLiteral("DEST_G"), DiskDoor::keyOf(gated)}};
    }

    JobConfig configured(bool into) const
    {
        JobConfig c = s.config();
        c.destRoots = {good, gated};
        c.analyzeClips = JobConfig(s.card, {}).analyzeClips;
        c.dayReport = JobConfig(s.card, {}).dayReport;
        if (into) c.appendInto = cardPaths;
        return c;
    }
    JobStatus runJob(const JobConfig& c)
    {
        auto job = s.job(c);
        job->printer = &PDFReport::shared();
        onWorker([&] { job->run(); });
        return job->status();
    }
    // Counts the step from its first call on, with an empty log; what went off its disk is found.
    void counted(const QString& step, const std::function<void()>& body)
    {
        for (tarvotest::GateCard* g : {other.get(), gate.get()}) {
            g->settle();
            ASSERT_TRUE(g->arm(0)) << step.toStdString();
        }
        body();
        for (tarvotest::GateCard* g : {other.get(), gate.get()})
            g->settle();
        found << tarvotest::callsOffTheirDisk(disks(), step);
        std::cout << "calls by thread, " << step.toStdString() << ":\n";
        for (const QString& line : tarvotest::callsByThread(disks()))
            std::cout << "  " << line.toStdString() << "\n";
    }
    void backup(const QString& step, bool proxies)
    {
        counted(step, [&] {
            JobConfig c = configured(false);
            c.proxy.enabled = proxies;
            const JobStatus st = runJob(c);
            EXPECT_EQ(st.phase, JobStatus::Phase::done) << st.error.value_or("").toStdString();
            EXPECT_TRUE(st.diskFailures.isEmpty()) << st.diskFailures.join("; ").toStdString();
        });
    }
};

} // namespace

TEST(DoorAudit, EveryCallOfABackupAndOfABackupWithProxiesIsMadeByAThreadOfThatDisk)
{
    SKIP_PRINTING_UNDER_SANITIZERS();
    Audit a;
    if (const QString why = a.start(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    ASSERT_TRUE(a.mounted()) << a.other->log().toStdString() << a.gate->log().toStdString();

    a.backup("the backup", false);

    // The card put back with a clip shot since: examined against its history, as the window does
    // when a card is inserted, the gated disk's folder looked at for the append it offers.
    tarvotest::writeFile(a.s.card + "/PRIVATE/M4ROOT/CLIP/C0004.MP4", tarvotest::randomBytes(jobtest::kChunk + 3, 9));
    a.counted("the card examined", [&] {
        ASSERT_EQ(a.s.historyEntries().size(), 1);
        const CardInsight insight = a.s.examinedAsACard();
        ASSERT_FALSE(insight.error) << insight.error->toStdString();
        ASSERT_TRUE(insight.match);
        EXPECT_EQ(insight.match->kind, HistoryMatchKind::newFiles);
        EXPECT_TRUE(insight.appendReachable);
    });

    // A new backup of the card with proxies on: the proxies rendered into one card folder and
    // copied to the other, the verification read during their render.
    a.backup("a backup with proxies on", true);

    EXPECT_TRUE(a.found.isEmpty()) << a.found.size() << " calls on a gated destination were not made by its disk's thread:\n"
                                   << a.found.mid(0, 40).join("\n").toStdString();
}

// The runs that read an earlier backup's records: an append, the finish of a backup stopped after
// its records, and a Verify backup. Each reader lent one disk must read only that disk's records
// and copies; one that first reads the other disk's tarvo_report.json fails here by name.
TEST(DoorAudit, EveryCallOfAnAppendAFinishAndAVerifyBackupIsMadeByAThreadOfThatDisk)
{
    SKIP_PRINTING_UNDER_SANITIZERS();
    Audit a;
    if (const QString why = a.start(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    ASSERT_TRUE(a.mounted()) << a.other->log().toStdString() << a.gate->log().toStdString();

    a.backup("the backup", false);

    tarvotest::writeFile(a.s.card + "/PRIVATE/M4ROOT/CLIP/C0003.MP4", tarvotest::randomBytes(5 * jobtest::kChunk + 11, 7));
    a.counted("an append of a new clip", [&] {
        const JobStatus st = a.runJob(a.configured(true));
        EXPECT_EQ(st.phase, JobStatus::Phase::done) << st.error.value_or("").toStdString();
        EXPECT_TRUE(st.diskFailures.isEmpty()) << st.diskFailures.join("; ").toStdString();
    });

    // What a run stopped after its records leaves: no PDF report of its generation, a manifest
    // that does not close it. Made before the count, through the mount.
    for (const QString& card : a.cardPaths) {
        QFile::remove(card + "/_REPORT/" + TarvoReport::pdfName("A001", 2));
        const QString manifest = card + "/_REPORT/tarvo-manifest.jsonl";
        QByteArray kept;
        for (const QByteArray& line : tarvotest::readFile(manifest).split('\n'))
            if (!line.isEmpty() && !line.contains("\"kind\":\"end\"")) kept += line + '\n';
        tarvotest::writeFile(manifest, kept);
    }
    a.counted("the finish of a backup stopped after its records", [&] {
        const JobStatus st = a.runJob(a.configured(true));
        EXPECT_EQ(st.phase, JobStatus::Phase::done) << st.error.value_or("").toStdString();
        EXPECT_TRUE(st.diskFailures.isEmpty()) << st.diskFailures.join("; ").toStdString();
    });
    EXPECT_TRUE(QFileInfo::exists(a.backing + "/2024-05-01/A001/_REPORT/" + TarvoReport::pdfName("A001", 2)));

    // "Verify backup" of the gated disk's copy, with its report printed.
    a.counted("a Verify backup", [&] {
        VerifyJob verify(a.cardPaths[1], true,
                         std::shared_ptr<const ReportPrinter>(&PDFReport::shared(), [](const ReportPrinter*) {}));
        onWorker([&] { verify.run(); });
        const VerifyJob::Status st = verify.currentStatus();
        EXPECT_EQ(VerifyJobView::statusText(st), "Verified") << st.error.value_or("").toStdString();
        EXPECT_TRUE(st.reportPath) << st.reportError.value_or("").toStdString();
    });

    EXPECT_TRUE(a.found.isEmpty()) << a.found.size() << " calls on a gated destination were not made by its disk's thread:\n"
                                   << a.found.mid(0, 40).join("\n").toStdString();
}
