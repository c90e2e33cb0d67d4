// The day reports of a backup are written after its job has ended, on a queue of their own: a day
// report whose PDF could not be made is named on the backup's card all the same, beside its own
// PDF report's note, and not left to a line on standard error.

#include "JobsHarness.h"

#include "foundation/Errors.h"
#include "model/AppModel.h"
#include "reports/DayReport.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using namespace tarvoapp;
using namespace modeltest;

namespace {

// A printer whose every print fails the way a print past its time limit does.
class FailingPrinter : public tarvo::ReportPrinter {
public:
    void writeHTML(const QString&, const QString&, double) const override
    {
        throw tarvo::TarvoError::failed(QStringLiteral("PDF: printing did not finish"));
    }
};

} // namespace

TEST(JobsDayReport, ADayReportPdfThatWasNotMadeIsNamedOnTheCard)
{
    JobsHarness h;
    // The day reports print on a queue that outlives the model, through the printer set for the
    // whole program: it is never freed, so that a later test never meets a freed printer.
    h.printer = new FailingPrinter;
    AppModel& m = h.make();
    ASSERT_TRUE(m.settings().outputs.dayReport);
    const QString card = h.card("A001", 2, 100000);
    const QString d1 = h.dest("disk1"), d2 = h.dest("disk2");
    h.ready(card, {d1, d2});
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    const auto item = startAndFind(h, card);
    ASSERT_TRUE(item);
    ASSERT_TRUE(h.until([&] { return item->isFinished() && m.dayReportsRunning() == 0 && !m.anyBusy(); }));

    const auto plan = item->job->plan();
    ASSERT_TRUE(plan);
    const JobCardState s = m.cardState(*item);
    // The card's own PDF first, then each day report's.
    EXPECT_TRUE(s.text.contains("The PDF report could not be made (PDF: printing did not finish)")) << s.text.toStdString();
    for (const QString& cardPath : plan->cardPaths()) {
        const QString day = QFileInfo(cardPath).path();
        const QString html = day + "/_REPORT/" + tarvo::DayReport::htmlName(plan->date);
        const QString pdf = day + "/_REPORT/" + tarvo::DayReport::pdfName(plan->date);
        EXPECT_TRUE(QFileInfo(html).isFile()) << html.toStdString();
        EXPECT_FALSE(QFileInfo::exists(pdf)) << pdf.toStdString();
        EXPECT_TRUE(s.text.contains("The day report PDF " + pdf + " could not be made (PDF: printing did not finish)"))
            << pdf.toStdString() << "\n" << s.text.toStdString();
    }
}
