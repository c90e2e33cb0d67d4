// The PDF report a backup prints at its end onto the disk that holds the card tells of a disk
// that failed what the window tells: that disk failed, with its reason, and the card is not safe
// to format. Not the "OK" count of its files (written there before the disk failed), not a
// verified card, and not an unfinished backup to finish, whatever the records written before the
// end say of it.

#include "PdfCheck.h"

#include "job/JobFixture.h"
#include "records/HTMLReport.h"
#include "records/ReportFixtures.h"
#include "reports/PDFReport.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace tarvo;
using namespace reportstest;

namespace {

// The second disk's card folder takes no report: its report folder is in the way (a file), from
// the step the test names on.
class NoReportsOnSecondDisk : public CopyFaults {
public:
    NoReportsOnSecondDisk(QString cardPath, bool beforePending) : cardPath_(std::move(cardPath)), beforePending_(beforePending) {}
    void beforeReadBack() override
    {
        if (!beforePending_)
            block();
    }
    void beforePendingReports() override
    {
        if (beforePending_)
            block();
    }

private:
    void block()
    {
        QDir(cardPath_ + "/_REPORT").removeRecursively();
        tarvotest::writeFile(cardPath_ + "/_REPORT", "in the way");
    }
    QString cardPath_;
    bool beforePending_;
};

} // namespace

TEST(FailedDiskPdf, TheGoodDisksPdfSaysTheOtherDiskFailedAsTheWindowDoes)
{
    SKIP_PRINTING_UNDER_SANITIZERS();
    SKIP_WITHOUT_POPPLER();
    for (const bool deferred : {false, true}) {
        SCOPED_TRACE(deferred ? "verified beside the clip pass, the second disk failing before its pending reports"
                              : "verified in the copy run, the second disk failing before the read-back");
        jobtest::JobSetup s;
        JobConfig c = s.config();
        c.analyzeClips = false;
        auto job = s.job(c);
        job->deferVerifyOverride = deferred;
        job->printer = &PDFReport::shared();
        job->engine().setFaults(std::make_shared<NoReportsOnSecondDisk>(s.cardPaths()[1], deferred));
        onWorker([&] { job->run(); });

        // The window: the second disk failed, with its reason; the card is not safe to format.
        const JobStatus st = job->status();
        EXPECT_EQ(st.phase, JobStatus::Phase::done) << st.error.value_or("").toStdString();
        EXPECT_FALSE(st.safeToFormat);
        ASSERT_EQ(st.diskFailures.size(), 2);
        EXPECT_TRUE(st.diskFailures[0].isEmpty()) << st.diskFailures[0].toStdString();
        EXPECT_TRUE(st.diskFailures[1].contains("_REPORT")) << st.diskFailures[1].toStdString();

        // The first disk's PDF says the same.
        const QString pdf = s.cardPaths()[0] + "/_REPORT/" + TarvoReport::pdfName("A001", 1);
        const QString text = pdfText(pdf);
        ASSERT_FALSE(text.isEmpty()) << "no PDF report at " << pdf.toStdString();
        // One line each, whatever the page's width: the words between the spaces pdftotext keeps.
        const QString flat = text.simplified();
        EXPECT_TRUE(flat.contains("FAILED")) << text.toStdString();
        EXPECT_TRUE(flat.contains("d2 failed:")) << text.toStdString();
        EXPECT_TRUE(flat.contains("do not format the card")) << text.toStdString();
        EXPECT_FALSE(flat.contains("VERIFIED")) << text.toStdString();
        EXPECT_FALSE(flat.contains("UNFINISHED")) << text.toStdString();
        EXPECT_FALSE(flat.contains("Finish interrupted backup")) << text.toStdString();
        EXPECT_FALSE(flat.contains("safe to format", Qt::CaseInsensitive)) << text.toStdString();
        // The failed disk's row gives no count of good files: dashes where the first disk's row
        // counts its files.
        bool rowSeen = false;
        for (const QString& line : text.split('\n')) {
            if (line.simplified().section(' ', 0, 0) != "d2")
                continue;
            rowSeen = true;
            EXPECT_TRUE(line.contains(QRegularExpression(QString::fromUtf8("\u2014\\s+\u2014\\s*$")))) << line.toStdString();
            EXPECT_FALSE(line.contains(QRegularExpression("\\b4\\s+0\\s*$"))) << line.toStdString();
        }
        EXPECT_TRUE(rowSeen) << text.toStdString();
    }
}

// The card PDF of a report whose second disk holds none of the card (failed, listed first or
// second, or left out of an append for letter case), as pdftotext reads it: one verdict, the
// failed disk's row how it failed and nothing of a verification, the disk left out named as
// refused, and no time the card became safe to format.
TEST(FailedDiskPdf, EachDisksRowTellsWhatHoldsOnIt)
{
    SKIP_PRINTING_UNDER_SANITIZERS();
    SKIP_WITHOUT_POPPLER();
    tarvotest::TempDir dir;
    for (const reportfixtures::DiskOutCase& c : reportfixtures::diskOutCases) {
        SCOPED_TRACE(c.what);
        const TarvoReport r = reportfixtures::reportWithDiskOut(c);
        const QString pdf = dir.file(QString("report%1.pdf").arg(&c - reportfixtures::diskOutCases));
        PDFReport::shared().writeHTML(HTMLReport::render(r, true), pdf, 60);
        const QString text = pdfText(pdf);
        ASSERT_FALSE(text.isEmpty());
        const QString flat = text.simplified();
        EXPECT_TRUE(flat.contains("FAILED")) << text.toStdString();
        EXPECT_TRUE(flat.contains("Verified on FLOWDST1; FLOWDST2 failed: ")) << text.toStdString();
        EXPECT_EQ(flat.count("FLOWDST2 failed"), 1) << text.toStdString();
        EXPECT_FALSE(flat.contains("safe to format", Qt::CaseInsensitive)) << text.toStdString();
        EXPECT_FALSE(flat.contains("UNFINISHED")) << text.toStdString();
        EXPECT_FALSE(flat.contains("cache")) << text.toStdString();
        if (c.leftOut)
            EXPECT_TRUE(flat.contains("FAILED: its file system ignores letter case")) << text.toStdString();
        EXPECT_FALSE(flat.contains("REFUSED")) << text.toStdString();
        // The layout of the table may set the lines of the next columns between the words of a cell.
        EXPECT_TRUE(flat.contains(QRegularExpression(c.leftOut ? "left out of .{0,200}this append" : "FAILED: ")))
            << text.toStdString();
    }
}
