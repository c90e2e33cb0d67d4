// A card report's PDF that cannot be made: the job's verdict stands, and its status says that the
// PDF is missing and where the same report can be read as HTML.

#include "JobFixture.h"

#include "foundation/Errors.h"
#include "records/Report.h"
#include "reports/DayReport.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using namespace tarvo;
using namespace jobtest;

namespace {

// A printer whose every print fails the way a print past its time limit does.
class FailingPrinter : public ReportPrinter {
public:
    void writeHTML(const QString&, const QString&, double) const override
    {
        throw TarvoError::failed(QStringLiteral("PDF: printing did not finish"));
    }
};

} // namespace

TEST(JobPdfFailed, TheCardSaysThePdfIsMissingAndWhereTheHtmlReportIs)
{
    FailingPrinter printer;
    // With the verification in the engine (no post step) and left to the post step.
    for (const bool deferred : {false, true}) {
        SCOPED_TRACE(deferred ? "verified in the post step" : "verified by the engine");
        JobSetup setup;
        tarvo::JobConfig c = setup.config();
        c.analyzeClips = false;
        auto job = setup.job(c);
        job->printer = &printer;
        if (deferred)
            job->deferVerifyOverride = true;
        if (job->runCopy())
            job->runPost();

        const JobStatus st = job->status();
        EXPECT_EQ(st.phase, JobStatus::Phase::done);
        EXPECT_TRUE(st.safeToFormat) << "a missing PDF does not change the verdict";
        EXPECT_FALSE(st.warning) << st.warning->toStdString();
        const QString html = setup.cardPaths().constFirst() + "/_REPORT/" + TarvoReport::htmlName("A001", 1);
        ASSERT_TRUE(QFileInfo(html).isFile());
        ASSERT_TRUE(st.note);
        EXPECT_EQ(*st.note, "The PDF report could not be made (PDF: printing did not finish); the HTML report is at " + html);
        for (const QString& path : setup.cardPaths())
            EXPECT_FALSE(QFileInfo::exists(path + "/_REPORT/" + TarvoReport::pdfName("A001", 1)));
    }
}

// The day report's PDF that cannot be made is named on the card too, with why, after the card's
// own: nothing of it is left to a line on a stream nobody on set watches.
TEST(JobPdfFailed, TheCardNamesADayReportPdfThatWasNotWritten)
{
    FailingPrinter printer;
    JobSetup setup;
    tarvo::JobConfig c = setup.config();
    c.analyzeClips = false;
    c.dayReport = true;
    auto job = setup.job(c);
    job->printer = &printer;
    DayReportService::setJobPDF(&printer);
    if (job->runCopy())
        job->runPost();
    const QStringList days = job->writeDayReports();
    DayReportService::setJobPDF(nullptr);
    ASSERT_FALSE(days.isEmpty());
    const JobStatus st = job->status();
    EXPECT_TRUE(st.safeToFormat);
    ASSERT_TRUE(st.note);
    const QString html = setup.cardPaths().constFirst() + "/_REPORT/" + TarvoReport::htmlName("A001", 1);
    QString said = "The PDF report could not be made (PDF: printing did not finish); the HTML report is at " + html;
    for (const QString& day : days) {
        const QString pdf = QFileInfo(day).path() + "/" + QFileInfo(day).completeBaseName() + ".pdf";
        EXPECT_FALSE(QFileInfo::exists(pdf));
        said += " The day report PDF " + pdf
                + " could not be made (PDF: printing did not finish); the HTML day report beside it holds the same.";
    }
    EXPECT_EQ(*st.note, said);
}

TEST(JobPdfFailed, APrintedPdfLeavesNoNote)
{
    JobSetup s;
    tarvo::JobConfig c = s.config();
    c.analyzeClips = false;
    auto job = s.job(c);
    if (job->runCopy())
        job->runPost();
    EXPECT_EQ(job->status().phase, JobStatus::Phase::done);
    EXPECT_FALSE(job->status().note) << job->status().note->toStdString();
}
