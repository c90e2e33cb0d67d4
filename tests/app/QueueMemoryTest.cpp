// What an ended backup keeps in memory: once its end has settled, the job holds no per-file lists
// of the card, and its card, its report button and the day report still work.

#include "JobsHarness.h"

#include "model/AppModel.h"

#include "job/QueueRules.h"
#include "reports/PDFReport.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <malloc.h>

#include <cstdio>

#include <gtest/gtest.h>

using namespace tarvoapp;
using namespace modeltest;

namespace {

long rssKiB()
{
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

void print(const char* what)
{
    ::malloc_trim(0);
    const struct mallinfo2 mi = ::mallinfo2();
    std::printf("%-40s in use %8.1f MiB (+ %6.1f MiB mapped)  rss %8.1f MiB\n", what, double(mi.uordblks) / 1048576.0,
                double(mi.hblkhd) / 1048576.0, double(rssKiB()) / 1024.0);
    std::fflush(stdout);
}

// Lets the work queued after the end (history rows, texts) run.
void settle(AppModel& m)
{
    for (int i = 0; i < 20; ++i) {
        m.tick();
        QCoreApplication::processEvents();
    }
}

} // namespace

TEST(JobsMemory, AnEndedBackupHoldsNoFileListsAndItsCardStillReads)
{
    constexpr int n = 60;
    JobsHarness h;
    h.printer = &tarvo::PDFReport::shared();
    AppModel& m = h.make();
    const QString card = h.card("A001", n, 1000);
    const auto item = h.startOnTwoDisks(card);
    if (!item) return;
    ASSERT_TRUE(h.until([&] { return item->ended && m.dayReportsRunning() == 0 && !m.anyBusy(); }));
    ASSERT_EQ(item->status().phase, tarvo::JobStatus::Phase::done) << item->status().error.value_or("").toStdString();

    EXPECT_EQ(item->job->heldFileEntries(), 0) << "the ended job still holds per-file lists of its card";
    const auto plan = item->job->plan();
    ASSERT_TRUE(plan);
    EXPECT_TRUE(plan->scan.files.isEmpty());

    // The card reads as it did with the lists.
    item->refresh();
    const JobCardState s = m.cardState(*item);
    EXPECT_EQ(s.kind, JobCardState::Kind::done) << s.text.toStdString();
    EXPECT_EQ(s.text, "All 60 files are on both disks and verified (xxHash64).");
    EXPECT_TRUE(s.sub.startsWith("60 files \u00b7 ")) << s.sub.toStdString();
    EXPECT_TRUE(s.hasReport);
    EXPECT_FALSE(s.summary.isEmpty());
    EXPECT_TRUE(s.failed.isEmpty());
    const JobView view = item->view();
    ASSERT_TRUE(view.plan);
    EXPECT_EQ(view.plan->files, n);
    EXPECT_EQ(view.plan->bytes, int64_t(n) * 1000);

    // The whole report comes back from the disks.
    const std::optional<tarvo::TarvoReport> report = item->job->report();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->files.size(), n);

    // The report button and the day report.
    m.openReport(item);
    ASSERT_TRUE(waitFor([&] { return !h.files->opened.isEmpty(); }));
    EXPECT_EQ(h.files->opened.last(), tarvo::QueueRules::reportPath(plan->cardPaths().first(), plan->cardName));
    EXPECT_FALSE(item->job->writtenDayReports().isEmpty());
    const QString dayFolder = QFileInfo(plan->cardPaths().first()).path();
    EXPECT_FALSE(QDir(dayFolder + "/_REPORT").entryList({"*day_report.html"}, QDir::Files).isEmpty());
    ASSERT_TRUE(waitFor([&] { return m.today() && m.today()->rows.size() == 1; }));
}

// By hand: the memory in use after a large card's backup through the model has settled
// (--gtest_also_run_disabled_tests; MEASURE_FILES sets the card's file count).
TEST(JobsMemory, DISABLED_MeasureLargeCard)
{
    const int asked = qEnvironmentVariableIntValue("MEASURE_FILES");
    const int n = asked > 0 ? asked : 20000;
    JobsHarness h;
    h.printer = &tarvo::PDFReport::shared();
    AppModel& m = h.make();
    print("model made");
    const QString card = h.card("A001", n, 64);
    print("card made");
    h.pickers->folders.push_back(card);
    m.addManualSource();
    tarvo::AppSettings st = m.settings();
    // The room the start asks for a card of many files is far above what it writes.
    for (const char* name : {"disk1", "disk2"}) {
        const QString dir = h.tmp.file(name);
        QDir().mkpath(dir);
        if (tarvotest::run("mount", {"-t", "tmpfs", "-o", "size=64g", "tmpfs", dir}).exitCode != 0)
            GTEST_SKIP() << "mounting a tmpfs disk is refused here";
        h.mounts << dir;
        st.destRoots << dir;
    }
    m.setSettings(st);
    m.refreshDestinations();
    ASSERT_TRUE(h.until([&] { return !m.probing() && m.insights().contains(card) && m.canStart(); }, 600000))
        << m.startProblemText().toStdString();
    print("card inspected");
    m.start();
    ASSERT_TRUE(waitFor([&] { return m.jobItems().size() == 1u; }));
    auto item = m.jobItems().front();
    print("started");
    ASSERT_TRUE(h.until(
        [&] { return item->ended && m.dayReportsRunning() == 0 && !m.anyBusy() && m.memoryReleases() > 0; }, 600000));
    ASSERT_TRUE(waitFor([&] { return !m.isInspecting(card); }));
    settle(m);
    print("settled");
    (void)m.cardState(*item);
    print("card state read");
    std::printf("file entries the job holds: %lld\n", static_cast<long long>(item->job->heldFileEntries()));
    // What is left once the job itself is gone.
    const std::weak_ptr<JobItem> weak = item;
    item.reset();
    m.clearFinished();
    settle(m);
    EXPECT_TRUE(weak.expired());
    print("finished jobs cleared");
}
