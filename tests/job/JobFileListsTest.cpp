// An ended job lets go of its per-file lists: the plan keeps no listing of the card, the report
// keeps only the entries of files that are not fine, and the whole report is read back from the
// disks when asked. The verdict, the totals and the card folders read the same as before.

#include "JobFixture.h"

#include "foundation/Layout.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace tarvo;
using namespace jobtest;
using P = JobStatus::Phase;

namespace {

enum class Ending { done, failedFile, cancelled };

struct ListsCase {
    const char* name;
    Ending ending;
    P phase;
    // The file entries the report keeps: its failed ones, or every one of a cancelled job.
    bool keepsWholeReport;
};

// Runs the job to its end as the case asks.
void runTo(JobSetup& s, std::shared_ptr<TarvoJob>& job, Ending ending)
{
    switch (ending) {
    case Ending::done:
        job = s.job(s.config());
        job->run();
        return;
    case Ending::failedFile:
        // The copy on the second disk is changed before the read-back compares it.
        job = s.deferredJob();
        ASSERT_TRUE(job->runCopy()) << job->status().error.value_or("").toStdString();
        tarvotest::writeFile(s.cardPaths()[1] + "/ONE.BIN", "2");
        job->runPost();
        return;
    case Ending::cancelled: {
        job = s.job(s.config());
        TarvoJob* raw = job.get();
        std::atomic<int> chunks {0};
        stage(*job)->chunkRead = [&chunks, raw](int) {
            if (++chunks == 45)
                raw->cancel();
        };
        job->run();
        return;
    }
    }
}

QString jsonReport(const QString& cardPath)
{
    return cardPath + "/" + Layout::reportDirName + "/" + TarvoReport::jsonName(1);
}

} // namespace

class JobFileLists : public ::testing::TestWithParam<ListsCase> {};

TEST_P(JobFileLists, AnEndedJobKeepsOnlyWhatItsCardReads)
{
    const ListsCase c = GetParam();
    JobSetup s;
    std::shared_ptr<TarvoJob> job;
    runTo(s, job, c.ending);
    if (HasFatalFailure())
        return;
    ASSERT_EQ(job->status().phase, c.phase) << job->status().error.value_or("").toStdString();
    const std::optional<TarvoReport> before = job->report();
    const std::optional<TarvoPlan> planBefore = job->plan();
    ASSERT_TRUE(before && planBefore);
    const int64_t bytes = planBefore->scan.totalBytes();
    ASSERT_EQ(planBefore->scan.files.size(), 4);

    // Nothing goes while the engine is held.
    job->releaseFileLists();
    EXPECT_EQ(job->plan()->scan.files.size(), 4);
    EXPECT_EQ(job->heldReport()->files.size(), before->files.size());

    job->releaseRunState();
    job->releaseFileLists();

    const std::optional<TarvoPlan> plan = job->plan();
    ASSERT_TRUE(plan);
    EXPECT_TRUE(plan->scan.files.isEmpty()) << "the ended job still holds the card's listing";
    EXPECT_EQ(plan->cardPaths(), planBefore->cardPaths());
    EXPECT_EQ(plan->cardName, planBefore->cardName);
    const std::optional<TarvoJob::PlanTotals> totals = job->planTotals();
    ASSERT_TRUE(totals);
    EXPECT_EQ(totals->files, 4);
    EXPECT_EQ(totals->bytes, bytes);

    // The card's verdict reads the same from what is held.
    const std::optional<TarvoReport> held = job->heldReport();
    ASSERT_TRUE(held);
    const QList<TarvoReport::FileEntry> kept = c.keepsWholeReport ? before->files : before->failedFiles();
    EXPECT_EQ(held->files, kept);
    EXPECT_EQ(job->heldFileEntries(), kept.size());
    EXPECT_EQ(held->failedFiles(), before->failedFiles());
    EXPECT_EQ(held->safeToFormat(), before->safeToFormat());
    EXPECT_EQ(held->success(), before->success());
    EXPECT_EQ(held->totalFiles, before->totalFiles);
    EXPECT_EQ(held->totalBytes, before->totalBytes);
    EXPECT_EQ(held->destinations, before->destinations);
    EXPECT_EQ(job->status().phase, c.phase);

    // The whole report is still there for whoever asks.
    const std::optional<TarvoReport> whole = job->report();
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->files.size(), before->files.size());
    if (!c.keepsWholeReport) {
        EXPECT_TRUE(*whole == TarvoReport::read(jsonReport(s.cardPaths()[0])));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, JobFileLists,
                         ::testing::Values(ListsCase {"done", Ending::done, P::done, false},
                                           ListsCase {"failedFile", Ending::failedFile, P::done, false},
                                           ListsCase {"cancelled", Ending::cancelled, P::cancelled, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// With the reports gone from every disk the job has no whole report to give: never the few
// entries it kept, as if they were the card's files.
TEST(JobFileListsRead, NoWholeReportWhenNoDiskHoldsIt)
{
    JobSetup s;
    auto job = s.job(s.config());
    job->run();
    ASSERT_EQ(job->status().phase, P::done) << job->status().error.value_or("").toStdString();
    job->releaseRunState();
    job->releaseFileLists();
    ASSERT_TRUE(job->report());

    // The first disk's report is unreadable, the second's is gone: only their whole reports count.
    tarvotest::writeFile(jsonReport(s.cardPaths()[0]), "{");
    ASSERT_TRUE(job->report());
    EXPECT_EQ(job->report()->files.size(), 4);
    ASSERT_TRUE(QFile::remove(jsonReport(s.cardPaths()[1])));
    EXPECT_FALSE(job->report());
    ASSERT_TRUE(job->heldReport());
    EXPECT_TRUE(job->heldReport()->safeToFormat());
}
