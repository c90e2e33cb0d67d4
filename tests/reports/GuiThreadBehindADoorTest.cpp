// A disk's door asked on the GUI thread, whose call hands the GUI thread work and waits for it (a
// report's print): the GUI thread does that work while it waits, the call ends, and the healthy
// disk is not given up at the door's bound. A headless program that writes its day reports on its
// GUI thread gets them, PDFs included, on every disk.

#include "PdfCheck.h"

#include "job/JobFixture.h"
#include "platform/DiskDoor.h"
#include "platform/MainThread.h"
#include "reports/DayReport.h"
#include "reports/PDFReport.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <ostream>
#include <thread>

using namespace tarvo;
using namespace jobtest;

namespace {

// Far below the door's bound: a call held for its bound would fail the test long before it.
constexpr double bound = 45;

// The GUI thread's part of a call, as a report's print hands it over.
enum class Work {
    print, // a page printed by the web engine
    timer, // work that ends from the GUI thread's events a moment later (no web engine)
};

// Runs the work on the GUI thread from the calling thread, and says what it gave.
QByteArray onGui(Work work)
{
    if (work == Work::print)
        return PDFReport::shared().print(QStringLiteral("<html><body><h1>Behind a door</h1></body></html>"), 60);
    auto said = std::make_shared<QByteArray>();
    awaitOnMain([said](std::function<void()> done) {
        QTimer::singleShot(10, QCoreApplication::instance(), [said, done] {
            *said = "%PDF-";
            done();
        });
    });
    return *said;
}

struct DoorCase {
    const char* what;
    Work work;
    bool fromWorker; // the working call is a worker's; the GUI thread asks the same door after it
};

void PrintTo(const DoorCase& c, std::ostream* os) { *os << c.what; }

class GuiThreadBehindADoor : public testing::TestWithParam<DoorCase> {};

} // namespace

TEST_P(GuiThreadBehindADoor, TheCallGetsItsWorkDoneAndTheDiskStays)
{
    const DoorCase& c = GetParam();
    if (c.work == Work::print)
        SKIP_PRINTING_UNDER_SANITIZERS();
    ASSERT_TRUE(onMainThread());
    const auto door = std::make_shared<DiskDoor>(QStringLiteral("/a disk behind its door"));
    std::atomic<bool> entered{false};
    QByteArray made;
    const auto working = [&] {
        entered = true;
        made = onGui(c.work);
    };
    DiskDoor::Outcome worked;
    DiskDoor::Outcome after;
    bool afterRan = false;
    if (!c.fromWorker) {
        worked = door->ask(working, bound);
    } else {
        std::thread worker([&] { worked = door->ask(working, bound); });
        // The worker's call has handed its work over; this thread has not turned its events
        // since, so only the wait below can do it.
        while (!entered)
            std::this_thread::yield();
        after = door->ask([&] { afterRan = true; }, bound);
        worker.join();
        EXPECT_TRUE(after.answered()) << "the GUI thread's own call behind the working one was held";
        EXPECT_TRUE(afterRan);
    }
    EXPECT_TRUE(worked.answered()) << "the call waited for the GUI thread until its bound";
    EXPECT_FALSE(worked.error);
    EXPECT_TRUE(made.startsWith("%PDF-"));
    EXPECT_FALSE(door->isHeld()) << "a disk that answered is held";
}

INSTANTIATE_TEST_SUITE_P(Cases, GuiThreadBehindADoor,
                         testing::Values(DoorCase{"guiAsksAPrint", Work::print, false},
                                         DoorCase{"guiAsksBehindAWorkersPrint", Work::print, true},
                                         DoorCase{"guiAsksTimedWork", Work::timer, false},
                                         DoorCase{"guiAsksBehindAWorkersTimedWork", Work::timer, true}),
                         [](const testing::TestParamInfo<DoorCase>& info) { return std::string(info.param.what); });

// As a headless program writes them (a bench, a script): the job run and its day reports written
// on the GUI thread, with the application's printer for the day reports' PDFs.
TEST(DayReportOnTheGuiThread, EveryDiskGetsItsDayReportAndItsPdf)
{
    SKIP_PRINTING_UNDER_SANITIZERS();
    JobSetup setup;
    JobConfig c = setup.config();
    c.analyzeClips = false;
    c.dayReport = true;
    auto job = setup.job(c);
    if (job->runCopy())
        job->runPost();
    ASSERT_EQ(job->status().phase, JobStatus::Phase::done);

    DayReportService::setJobPDF(&PDFReport::shared());
    const QStringList days = job->writeDayReports();
    DayReportService::setJobPDF(nullptr);

    const JobStatus st = job->status();
    EXPECT_TRUE(st.diskFailures.join(QString()).isEmpty()) << st.diskFailures.join(" | ").toStdString();
    EXPECT_TRUE(st.safeToFormat);
    EXPECT_FALSE(st.note) << st.note->toStdString();
    ASSERT_EQ(days.size(), setup.roots.size()) << days.join(" | ").toStdString();
    for (const QString& root : setup.roots) {
        const QString day = root + "/2024-05-01/_REPORT/";
        const auto html = std::find_if(days.cbegin(), days.cend(), [&](const QString& d) { return d.startsWith(day); });
        ASSERT_NE(html, days.cend()) << "no day report on " << root.toStdString();
        const QString pdf = QFileInfo(*html).path() + "/" + QFileInfo(*html).completeBaseName() + ".pdf";
        QFile f(pdf);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << pdf.toStdString();
        EXPECT_TRUE(f.read(5) == "%PDF-") << pdf.toStdString();
        if (tarvotest::hasTool("pdftotext")) {
            const QString text = reportstest::pdfText(pdf);
            EXPECT_TRUE(text.contains("Day report")) << text.toStdString();
            EXPECT_TRUE(text.contains("A001")) << text.toStdString();
        }
    }
}
