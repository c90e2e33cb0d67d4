// A card report's PDF that cannot be made: the job's verdict stands, and its status says that the
// PDF is missing and where the same report can be read as HTML.

#include "JobFixture.h"

#include "foundation/Errors.h"
#include "records/Report.h"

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
        EXPECT_EQ(*st.note, "The PDF report could not be made; the HTML report is at " + html);
        for (const QString& path : setup.cardPaths())
            EXPECT_FALSE(QFileInfo::exists(path + "/_REPORT/" + TarvoReport::pdfName("A001", 1)));
    }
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
