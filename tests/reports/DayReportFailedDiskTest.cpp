// A backup whose run ended with one disk failed (the disk swapped for another during the proxies,
// its day or card folder bound away to other folders after the copy): the day report the job
// writes on the disk that holds the card tells the card as the window tells it. Its line is the
// window's verdict ("Verified on d2; d1 failed: <why>"), the day counts the card with errors,
// and nothing calls the day all verified or the backup unfinished with a Finish to do, whatever
// the card folder's reports written before the end said.

#include "PdfCheck.h"
#include "Fixtures.h"

#include "foundation/Messages.h"
#include "foundation/OutputMessages.h"
#include "job/JobFixture.h"
#include "job/SwappableDisk.h"
#include "records/HTMLReport.h"
#include "reports/DayReport.h"
#include "reports/PDFReport.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QLocale>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <thread>

#include <unistd.h>

using namespace tarvo;
using namespace jobtest;
using namespace reportstest;
using P = JobStatus::Phase;

namespace {

enum class Away {
    diskSwappedDuringProxies,   // the disk goes between two proxies, another one in its place
    dayFolderBound,             // another disk's day folder bound over the day folder
    cardFolderBound,            // another disk's card folder bound over the card folder
};
enum class When { copyReports, commit, proxies };

struct AwayCase {
    const char* what;
    Away how;
    When when;
    bool deferred; // the verification is made after the copy and committed afterwards
};

// The copy's reports, written for real once the hook has run.
class BeforeReports : public CopyFaults {
public:
    std::function<void()> hook;
    bool replaceReports(const TarvoReport&, const TarvoPlan&, bool) override
    {
        if (hook)
            hook();
        return false;
    }
};

bool printsForReal()
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    return false;
#else
    return tarvotest::hasTool("pdftotext") && tarvotest::hasTool("pdftoppm");
#endif
}

} // namespace

TEST(DayReportFailedDisk, TheGoodDisksDayReportTellsTheCardAsTheWindowDoes)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs or binding a folder needs root";
    const AwayCase cases[] = {
        {"a disk swapped during the proxies", Away::diskSwappedDuringProxies, When::proxies, true},
        {"the day folder bound away before the copy's reports", Away::dayFolderBound, When::copyReports, false},
        {"the day folder bound away before the verification's commit", Away::dayFolderBound, When::commit, true},
        {"the card folder bound away before the copy's reports", Away::cardFolderBound, When::copyReports, false},
    };
    const bool realPdf = printsForReal();
    if (!realPdf)
        std::cout << "[   NOTE   ] the day report PDF is not printed here (poppler or Qt WebEngine missing)" << std::endl;

    const auto runCase = [&](const AwayCase& c) {
        const bool proxies = c.how == Away::diskSwappedDuringProxies;
        if (proxies && (!tarvotest::hasTool("ffmpeg") || !tarvotest::hasTool("ffprobe"))) {
            std::cout << "[   NOTE   ] " << c.what << ": ffmpeg and ffprobe are not installed" << std::endl;
            return;
        }
        JobSetup s;
        if (proxies) {
            QDir(s.card).removeRecursively();
            const QStringList mpeg4{"-c:v", "mpeg4", "-q:v", "2", "-an"};
            for (const char* name : {"A001C001", "A001C002", "A001C003"})
                ASSERT_TRUE(tarvotest::makeClip(s.card + "/CLIPS/" + name + ".mov", mpeg4, 1.0));
        }
        const QString gone = s.roots[0];
        const QString good = s.roots[1];
        const QString goneDay = gone + "/2024-05-01";
        const QString goneCard = goneDay + "/A001";
        SwappableDisk disk{gone};
        if (proxies && !disk.mount()) {
            std::cout << "[   NOTE   ] " << c.what << ": tmpfs cannot be mounted here" << std::endl;
            return;
        }
        // The other disk's folders of the same day and card, bound over this disk's.
        const QString other = s.tmp.file("other");
        for (const QString& folder : foldersOnTheNewDisk)
            ASSERT_TRUE(QDir().mkpath(other + "/" + folder));
        QString bound;
        const auto bindAway = [&] {
            if (!bound.isEmpty())
                return;
            const bool day = c.how == Away::dayFolderBound;
            const QString target = day ? goneDay : goneCard;
            const auto out = tarvotest::run("mount", {"--bind", other + (day ? "/2024-05-01" : "/2024-05-01/A001"), target});
            if (out.exitCode == 0)
                bound = target;
        };

        JobConfig config = s.config();
        config.analyzeClips = proxies;
        config.dayReport = true;
        if (proxies) {
            config.proxy.enabled = true;
            config.proxy.height = 120;
            config.proxy.skipLighterSources = false;
            config.proxy.copyToAllDestinations = true;
        }
        auto job = s.job(config);
        job->deferVerifyOverride = c.deferred;
        const ReportPrinter* printer = realPdf ? static_cast<const ReportPrinter*>(&PDFReport::shared()) : &s.printer;
        job->printer = printer;
        auto faults = std::make_shared<BeforeReports>();
        job->engine().setFaults(faults);
        if (!proxies && c.when == When::copyReports)
            faults->hook = bindAway;
        if (!proxies && c.when == When::commit)
            job->beforeCommit = [&](const QString& path) {
                if (path == goneCard)
                    bindAway();
            };

        // Between two clips of the proxy pass, the job held there while the disk goes.
        std::thread watcher;
        if (proxies) {
            watcher = std::thread([&] {
                const auto atProxies = [&] {
                    const P phase = job->status().phase;
                    return phase == P::proxies || JobStatus::isFinished(phase);
                };
                if (!tarvotest::pollUntil(atProxies, 10 * 60 * 1000) || job->status().phase != P::proxies)
                    return;
                job->pause();
                if (tarvotest::pollUntil([&] { return job->status().pauseHeld; }, 10 * 60 * 1000) &&
                    job->status().phase == P::proxies)
                    disk.swap();
                job->resume();
            });
        }
        DayReportService::setJobPDF(printer);
        onWorker([&] {
            if (job->runCopy())
                job->runPost();
            if (watcher.joinable())
                watcher.join();
            job->writeDayReports();
        });
        DayReportService::setJobPDF(nullptr);
        if (!bound.isEmpty())
            tarvotest::run("umount", {"-l", bound});
        ASSERT_TRUE(proxies ? disk.swapped.load() : !bound.isEmpty()) << "the disk or folder never went";

        // The window: the first disk failed, with its reason; the card is not safe to format.
        const JobStatus st = job->status();
        const QString said =
            QStringList{st.error.value_or(""), st.warning.value_or(""), st.diskFailures.join(" | ")}.join(" | ");
        ASSERT_EQ(st.phase, P::done) << said.toStdString();
        ASSERT_EQ(st.diskFailures.size(), 2) << said.toStdString();
        ASSERT_FALSE(st.diskFailures[0].isEmpty()) << said.toStdString();
        ASSERT_TRUE(st.diskFailures[1].isEmpty()) << said.toStdString();
        EXPECT_FALSE(st.safeToFormat);
        // The card's line as the window makes it from the job's disk failures, each disk named by
        // the last part of its root.
        const QString verdict = Msg::disksVerdict({"d2"}, {{"d1", st.diskFailures[0]}}, true);

        // The day report of the disk that holds the card says the same, and the day is no
        // verified day.
        const QString day = good + "/2024-05-01";
        const QString page = day + "/_REPORT/" + DayReport::htmlName("2024-05-01");
        ASSERT_TRUE(QFileInfo(page).isFile()) << page.toStdString();
        const QString html = QString::fromUtf8(tarvotest::readFile(page));
        EXPECT_TRUE(html.contains(HTMLReport::esc(verdict))) << verdict.toStdString() << "\n" << html.toStdString();
        for (const char* never : {"ALL VERIFIED", "UNFINISHED", "Finish interrupted backup"})
            EXPECT_FALSE(html.contains(never)) << never;

        const DayTally tally = DayReport::load(day).tally();
        EXPECT_EQ(tally.cards, 1);
        EXPECT_EQ(tally.withErrors, 1) << tally.summary().toStdString();
        EXPECT_EQ(tally.verified, 0) << tally.summary().toStdString();
        EXPECT_EQ(tally.unfinished, 0) << tally.summary().toStdString();
        EXPECT_FALSE(tally.allVerified());
        EXPECT_TRUE(tally.summary().contains("1 card with errors")) << tally.summary().toStdString();

        if (realPdf) {
            const QString pdf = day + "/_REPORT/" + DayReport::pdfName("2024-05-01");
            const QString text = pdfText(pdf);
            ASSERT_FALSE(text.isEmpty()) << "no day report PDF at " << pdf.toStdString();
            // One line, whatever the page's width: the words between the spaces pdftotext keeps.
            const QString flat = text.simplified();
            EXPECT_TRUE(flat.contains(verdict.simplified())) << verdict.toStdString() << "\n" << text.toStdString();
            for (const char* never : {"ALL VERIFIED", "UNFINISHED", "Finish interrupted backup"})
                EXPECT_FALSE(flat.contains(never)) << never << "\n" << text.toStdString();
        }
    };
    for (const AwayCase& c : cases) {
        SCOPED_TRACE(c.what);
        runCase(c);
    }
}

// The same from the records alone, as any computer reads the disk: the good disk's report of a run
// that named a disk failed at its end, whatever its files' states written before say of that
// disk (all verified, four files failed there, or the verification result missing there).
TEST(DayReportFailedDisk, ARecordedDiskFailureIsTheCardsLineAndItsCount)
{
    enum class Before { allVerified, filesFailed, resultMissing };
    const struct {
        const char* what;
        Before before;
    } cases[] = {
        {"every file verified on both disks", Before::allVerified},
        {"four files failed on the other disk", Before::filesFailed},
        {"the verification result missing on the other disk", Before::resultMissing},
    };
    const QString why = Msg::folderNoLongerTheCopy("/media/u/DEST_2/2026-03-05/A001");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tarvotest::TempDir dir;
        const QString day = dir.file("DEST_1/2026-03-05");
        const QStringList paths{day + "/A001", dir.file("DEST_2/2026-03-05/A001")};
        TarvoReport r = cardReport("A001", "2026-03-05", paths, QDateTime(QDate(2026, 3, 5), QTime(9, 0), QTimeZone::utc()), 4);
        switch (c.before) {
        case Before::allVerified: break;
        case Before::filesFailed:
            for (TarvoReport::FileEntry& f : r.files) {
                f.destinations[1] = "failed";
                f.errors[1] = "read " + paths[1] + "/" + f.path + ": No such file or directory";
            }
            r.destinations[1].filesOK = 0;
            r.destinations[1].filesFailed = 4;
            break;
        case Before::resultMissing: r.verifyIncomplete = true; break;
        }
        r.destinations[1].failure = why;
        writeReport(paths[0], r);

        const QString verdict = Msg::disksVerdict({"DEST_1"}, {{"DEST_2", why}}, true);
        const DayModel model = DayReport::load(day);
        ASSERT_EQ(model.cards().size(), 1);
        EXPECT_EQ(model.cards()[0].disksVerdict().value_or(""), verdict);
        const DayTally tally = model.tally();
        EXPECT_EQ(tally.withErrors, 1) << tally.summary().toStdString();
        EXPECT_EQ(tally.unfinished, 0) << tally.summary().toStdString();
        EXPECT_FALSE(tally.allVerified());

        const QString html = DayReport::html(model, false);
        EXPECT_TRUE(html.contains(HTMLReport::esc(verdict))) << html.toStdString();
        EXPECT_TRUE(html.contains("<td class=\"warn\">verified, with errors</td>")) << html.toStdString();
        for (const char* never : {"ALL VERIFIED", "UNFINISHED", "Finish interrupted backup"})
            EXPECT_FALSE(html.contains(never)) << never;
    }
}

namespace {

// The second disk stands for one that ignores letter case.
class SecondDiskFoldsCase : public CopyFaults {
public:
    std::optional<bool> foldsCase(int dest) override { return dest == 1; }
};

} // namespace

// A disk refused for letter case: at the card's backup (it holds no folder of the card), or at an
// append (its folder holds the card as it was before), and left out of a later append. Its day
// report, HTML and PDF, names the card and why, never calls the card verified nor the day all
// verified, and says the same after the later append.
TEST(DayReportFailedDisk, TheDiskRefusedForLetterCaseNamesTheCardAndWhy)
{
    const bool realPdf = printsForReal();
    if (!realPdf)
        std::cout << "[   NOTE   ] the day report PDF is not printed here (poppler or Qt WebEngine missing)" << std::endl;
    const QString reason = Msg::namesDifferOnlyByCase("CLIPS/A.MOV", "CLIPS/a.mov");
    const struct {
        const char* what;
        bool atAppend;
    } cases[] = {{"refused at the backup", false}, {"refused at an append", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        JobSetup s;
        tarvotest::writeFile(s.card + "/CLIPS/A.MOV", tarvotest::randomBytes(3 * kChunk + 11, 31));
        if (!c.atAppend)
            tarvotest::writeFile(s.card + "/CLIPS/a.mov", tarvotest::randomBytes(2 * kChunk + 7, 32));
        const ReportPrinter* printer = realPdf ? static_cast<const ReportPrinter*>(&PDFReport::shared()) : &s.printer;
        DayReportService::setJobPDF(printer);
        const auto runJob = [&](const std::optional<QStringList>& appendInto) {
            JobConfig config = s.config();
            config.analyzeClips = false;
            config.dayReport = true;
            config.appendInto = appendInto;
            auto job = s.job(config);
            job->deferVerifyOverride = false;
            job->printer = printer;
            job->engine().setFaults(std::make_shared<SecondDiskFoldsCase>());
            onWorker([&] { job->run(); });
            return job->status();
        };
        runJob(std::nullopt);
        if (c.atAppend) {
            tarvotest::writeFile(s.card + "/CLIPS/a.mov", tarvotest::randomBytes(2 * kChunk + 7, 32));
            const JobStatus st = runJob(s.cardPaths());
            ASSERT_EQ(st.diskFailures.value(1).toStdString(), reason.toStdString());
        }
        const QString day = s.roots[1] + "/2024-05-01";
        const QList<DayRefusal> recorded = DayReport::refusals(CardFolder::open(s.roots[1], day)).refused;
        ASSERT_EQ(recorded.size(), 1);
        EXPECT_EQ(recorded[0].card, "A001");
        EXPECT_EQ(recorded[0].reason, reason);
        EXPECT_EQ(recorded[0].atAppend, c.atAppend);
        const QString since = QLocale::c().toString(recorded[0].at.toLocalTime(), "yyyy-MM-dd HH:mm");
        const QString line = c.atAppend ? Msg::appendRefusedOnThisDisk(reason, since) : Msg::cardRefusedOnThisDisk(reason);

        // Then a new clip appended: the refused disk is left out of it, and its report says the same.
        tarvotest::writeFile(s.card + "/CLIPS/B.MOV", tarvotest::randomBytes(kChunk, 33));
        const JobStatus later = runJob(s.cardPaths());
        EXPECT_EQ(later.phase, P::done) << later.error.value_or("").toStdString();
        DayReportService::setJobPDF(nullptr);
        EXPECT_EQ(DayReport::refusals(CardFolder::open(s.roots[1], day)).refused, recorded);

        const QString page = day + "/_REPORT/" + DayReport::htmlName("2024-05-01");
        ASSERT_TRUE(QFileInfo(page).isFile()) << page.toStdString();
        const QString html = QString::fromUtf8(tarvotest::readFile(page));
        EXPECT_TRUE(html.contains(HTMLReport::esc(line))) << line.toStdString() << "\n" << html.toStdString();
        EXPECT_TRUE(html.contains("<td><bdi>A001</bdi></td>")) << html.toStdString();
        for (const char* never : {"ALL VERIFIED", ">verified<"})
            EXPECT_FALSE(html.contains(never)) << never;
        const DayTally tally = DayReport::load(day).tally();
        EXPECT_EQ(tally.cards, 1);
        EXPECT_EQ(tally.withErrors, 1) << tally.summary().toStdString();

        if (realPdf) {
            const QString pdf = day + "/_REPORT/" + DayReport::pdfName("2024-05-01");
            const QString text = pdfText(pdf);
            ASSERT_FALSE(text.isEmpty()) << "no day report PDF at " << pdf.toStdString();
            EXPECT_TRUE(text.contains("A001")) << text.toStdString();
            // One line, whatever the page's width, without the card's name that the problem's
            // row sets beside its middle line.
            QStringList lines = text.split('\n');
            lines.removeIf([](const QString& l) { return l.trimmed() == "A001"; });
            const QString flat = lines.join(' ').simplified();
            EXPECT_TRUE(flat.contains(line.simplified())) << line.toStdString() << "\n" << text.toStdString();
            EXPECT_TRUE(flat.contains("NEEDS ATTENTION")) << text.toStdString();
            EXPECT_FALSE(flat.contains("ALL VERIFIED")) << text.toStdString();
        }
    }
}
