// A backup through the model lets go of its engine once its end has been handled, and everything
// that reads the job afterwards (its card, the rates, the history, the day report, the report
// commands) still works.

#include "JobsHarness.h"

#include "model/AppModel.h"

#include "job/QueueRules.h"
#include "reports/PDFReport.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace tarvoapp;
using namespace modeltest;
using Phase = tarvo::JobStatus::Phase;

TEST(JobsRelease, AnEndedJobHoldsNoEngineAndItsCardStillReads)
{
    JobsHarness h;
    h.printer = &tarvo::PDFReport::shared();
    AppModel& m = h.make();
    const QString card = h.card("A001", 3, 300000);
    const auto item = h.startOnTwoDisks(card);
    if (!item) return;
    ASSERT_TRUE(h.until([&] { return item->ended && m.dayReportsRunning() == 0 && !m.anyBusy(); }));

    EXPECT_FALSE(item->job->holdsRunState()) << "the ended job still holds its engine";

    // Every reader after the end.
    item->refresh();
    EXPECT_EQ(item->status().phase, Phase::done);
    EXPECT_TRUE(item->status().safeToFormat);
    const JobCardState s = m.cardState(*item);
    EXPECT_EQ(s.kind, JobCardState::Kind::done) << s.text.toStdString();
    EXPECT_EQ(s.text, "All 3 files are on both disks and verified (xxHash64).");
    EXPECT_TRUE(s.hasReport);
    const std::optional<tarvo::TarvoReport> report = item->job->report();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->files.size(), 3);
    const auto plan = item->job->plan();
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->cardPaths().size(), 2);
    const JobView view = item->view();
    ASSERT_TRUE(view.plan);
    EXPECT_EQ(view.plan->files, 3);
    EXPECT_FALSE(item->job->writtenDayReports().isEmpty());
    const QString dayFolder = QFileInfo(plan->cardPaths().first()).path();
    EXPECT_FALSE(QDir(dayFolder + "/_REPORT").entryList({"*day_report.html"}, QDir::Files).isEmpty());
    ASSERT_TRUE(waitFor([&] {
        return m.history() && std::any_of(m.history()->begin(), m.history()->end(),
                                          [&](const tarvo::HistoryEntry& e) { return e.source == card; });
    }));
    const auto today = m.today();
    ASSERT_TRUE(today);
    EXPECT_EQ(today->rows.size(), 1);

    // The card's buttons on an ended job.
    const QString id = item->id.toString(QUuid::WithoutBraces);
    m.pauseJob(id);
    m.resumeJob(id);
    item->refresh();
    EXPECT_FALSE(item->status().paused);
    m.openReport(item);
    ASSERT_TRUE(waitFor([&] { return !h.files->opened.isEmpty(); }));
    EXPECT_EQ(h.files->opened.last(), tarvo::QueueRules::reportPath(plan->cardPaths().first(), plan->cardName));
}

// The memory a job's end frees goes back to the system once, after the work that follows the end
// has run: the day report, the history read and the card's inspection each build per-file lists of
// the card, and what they free after a give-back stays with the process.
TEST(JobsRelease, FreedMemoryIsGivenBackOnceTheEndHasSettled)
{
    JobsHarness h;
    h.printer = &tarvo::PDFReport::shared();
    std::atomic<int> released {0};
    h.releaseMemory = [&released] { ++released; };
    AppModel& m = h.make();
    const QString card = h.card("A001", 3, 300000);
    const QString d1 = h.dest("disk1"), d2 = h.dest("disk2");
    h.ready(card, {d1, d2});
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;

    // What the model had given back when each piece of the end's work came in.
    struct Seen {
        const char* what;
        int releases;
    };
    std::vector<Seen> seen;
    QObject::connect(&m, &AppModel::dayReportsRunningChanged, &m, [&] {
        if (m.dayReportsRunning() == 0) seen.push_back({"day report written", m.memoryReleases()});
    });
    QObject::connect(&m, &AppModel::historyChanged, &m, [&] { seen.push_back({"history read", m.memoryReleases()}); });
    QObject::connect(&m, &AppModel::insightsChanged, &m, [&] { seen.push_back({"card inspected", m.memoryReleases()}); });

    m.start();
    ASSERT_TRUE(waitFor([&] { return m.jobItems().size() == 1u; }));
    const auto item = m.jobItems().front();
    ASSERT_TRUE(h.until([&] {
        return item->ended && m.dayReportsRunning() == 0 && !m.anyBusy() && m.history() && !m.isInspecting(card) &&
               released.load() > 0;
    }));

    EXPECT_FALSE(item->job->holdsRunState());
    EXPECT_EQ(m.memoryReleases(), 1);
    EXPECT_EQ(released.load(), 1);
    ASSERT_FALSE(seen.empty());
    for (const Seen& s : seen) EXPECT_EQ(s.releases, 0) << "memory was given back before: " << s.what;
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const Seen& s) { return std::string(s.what) == "day report written"; }));
}
