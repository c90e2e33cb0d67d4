// The printer made ready at start: the page and renderer that the warm-up made are the ones the
// first report prints with, so nothing of the engine is set up on the GUI thread at that report.

#include "Fixtures.h"

#include "records/HTMLReport.h"
#include "reports/PDFReport.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <thread>

using namespace tarvo;

namespace {

QString cardReportPage()
{
    const QDateTime start(QDate(2026, 3, 5), QTime(13, 0, 0), QTimeZone::utc());
    return HTMLReport::render(
        reportstest::cardReport("A001", "2026-03-05", {"/mnt/d1/2026-03-05/A001"}, start, 12), true);
}

// Prints on a worker thread, as a job does, while this (the GUI) thread runs its events.
QByteArray printFromWorker(const QString& html, double timeout)
{
    std::atomic<bool> done{false};
    QByteArray pdf;
    std::exception_ptr error;
    std::thread worker([&] {
        try {
            pdf = PDFReport::shared().print(html, timeout);
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    worker.join();
    if (error) std::rethrow_exception(error);
    return pdf;
}

void waitForWarmUp()
{
    PDFReport::warmUp();
    while (!PDFReport::warm()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
}

} // namespace

TEST(PDFWarmUp, FirstReportPrintsOnThePageTheWarmUpMade)
{
    waitForWarmUp();
    const int made = PDFReport::pagesMade();
    ASSERT_GE(made, 1) << "the warm-up printed without a page";

    EXPECT_TRUE(printFromWorker(cardReportPage(), 60).startsWith("%PDF-"));
    EXPECT_EQ(PDFReport::pagesMade(), made) << "the first report set up a page of its own on the GUI thread";
    // And the report after it, as the second destination's copy of the card report.
    EXPECT_TRUE(printFromWorker(cardReportPage(), 60).startsWith("%PDF-"));
    EXPECT_EQ(PDFReport::pagesMade(), made);
}

TEST(PDFWarmUp, PageOfAFailedPrintIsNotKeptForTheNext)
{
    waitForWarmUp();
    // A deadline of zero ends the print while its page is still loading.
    EXPECT_THROW(printFromWorker(cardReportPage(), 0), std::exception);
    const int made = PDFReport::pagesMade();

    // The page that failed may still be busy with its load: the next print gets a new one.
    EXPECT_TRUE(printFromWorker(cardReportPage(), 60).startsWith("%PDF-"));
    EXPECT_EQ(PDFReport::pagesMade(), made + 1);
}
