// What an ended backup keeps in memory: once its end has settled, the job holds no per-file lists
// of the card, and its card, its report button and the day report still work.

#include "JobsHarness.h"

#include "model/AppModel.h"

#include "job/QueueRules.h"
#include "platform/Allocator.h"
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

// Where the resident pages lie, in KiB, from /proc/self/smaps: the main heap, the other
// anonymous mappings (the threads' allocator arenas, big allocations of their own, thread stacks)
// and the files mapped (libraries, fonts, caches on disk).
struct Resident {
    long heap = 0, anon = 0, files = 0, other = 0;
    long anonMappings = 0;
};

Resident resident()
{
    Resident r;
    QFile f("/proc/self/smaps");
    if (!f.open(QIODevice::ReadOnly)) return r;
    QByteArray name;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() >= 5 && parts[0].contains('-') && !line.endsWith(':') && !parts[0].endsWith(':')) {
            name = parts.size() >= 6 ? parts[5] : QByteArray();
            continue;
        }
        if (!line.startsWith("Rss:")) continue;
        const long kib = parts.value(1).toLong();
        if (name == "[heap]") r.heap += kib;
        else if (name.isEmpty()) {
            r.anon += kib;
            if (kib > 0) ++r.anonMappings;
        } else if (name.startsWith('/')) r.files += kib;
        else r.other += kib;
    }
    return r;
}

// Prints where the memory is at a stage of the measure; returns the resident KiB.
long print(const char* what)
{
    ::malloc_trim(0);
    const struct mallinfo2 mi = ::mallinfo2();
    const Resident r = resident();
    std::printf("%-26s in use %7.1f MiB (+ %5.1f mapped)  rss %7.1f MiB: heap %6.1f anon %6.1f (%ld maps) "
                "files %6.1f other %5.1f\n",
                what, double(mi.uordblks) / 1048576.0, double(mi.hblkhd) / 1048576.0, double(rssKiB()) / 1024.0,
                double(r.heap) / 1024.0, double(r.anon) / 1024.0, r.anonMappings, double(r.files) / 1024.0,
                double(r.other) / 1024.0);
    std::fflush(stdout);
    // MEASURE_SMAPS=<folder>: every mapping at each stage, to compare them afterwards.
    static int stage = 0;
    const QString folder = qEnvironmentVariable("MEASURE_SMAPS");
    if (!folder.isEmpty()) {
        QFile in("/proc/self/smaps");
        QFile out(QString("%1/%2-%3.smaps").arg(folder).arg(++stage).arg(QString(what).replace(' ', '_')));
        if (in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly)) out.write(in.readAll());
    }
    return rssKiB();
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
// (--gtest_also_run_disabled_tests; MEASURE_FILES sets the card's file count, MEASURE_SMAPS a
// folder for the process's mappings at each stage). The allocator is set up as the application's
// own, and the idle figure is taken once the PDF printer is ready, as the application has it a
// moment after its window shows: the printer's engine (some 50 MiB of its library's pages) is
// then part of the idle window, not of the backup.
TEST(JobsMemory, DISABLED_MeasureLargeCard)
{
    tarvo::setUpAllocator();
    const int asked = qEnvironmentVariableIntValue("MEASURE_FILES");
    const int n = asked > 0 ? asked : 20000;
    JobsHarness h;
    h.printer = &tarvo::PDFReport::shared();
    AppModel& m = h.make();
    print("model made");
    tarvo::PDFReport::warmUp();
    ASSERT_TRUE(waitFor([] { return tarvo::PDFReport::warm(); }, 120000));
    const long idle = print("idle, printer ready");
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
    const long after = print("finished jobs cleared");
    std::printf("%d files: idle %.1f MiB, after %.1f MiB, growth %.1f MiB\n", n, double(idle) / 1024.0,
                double(after) / 1024.0, double(after - idle) / 1024.0);
}
