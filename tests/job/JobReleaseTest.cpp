// What a job keeps once it has ended: the engine with its per-file state goes, the plan, the
// report, the status and the controls stay usable; a job that has not ended keeps everything.

#include "JobFixture.h"

#include <gtest/gtest.h>

using namespace tarvo;
using namespace jobtest;
using P = JobStatus::Phase;

TEST(JobRelease, AnEndedJobDropsItsEngineAndKeepsWhatItsReadersRead)
{
    JobSetup s;
    auto job = s.job(s.config());
    job->pause();
    job->resume();
    ASSERT_TRUE(job->run());
    const JobStatus before = job->status();
    ASSERT_EQ(before.phase, P::done) << before.error.value_or("").toStdString();
    ASSERT_TRUE(job->holdsRunState());

    job->releaseRunState();
    EXPECT_FALSE(job->holdsRunState());

    const JobStatus after = job->status();
    EXPECT_EQ(after.phase, P::done);
    EXPECT_TRUE(after.safeToFormat);
    EXPECT_EQ(after.copySucceeded, std::optional<bool>(true));
    ASSERT_TRUE(after.copy);
    EXPECT_EQ(after.copy->readBytes, before.copy->readBytes);
    EXPECT_EQ(after.copy->totalFiles, 4);
    EXPECT_EQ(after.pausedTotal, before.pausedTotal);
    const std::optional<TarvoReport> report = job->report();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->files.size(), 4);
    EXPECT_TRUE(report->safeToFormat());
    const std::optional<TarvoPlan> plan = job->plan();
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->cardPaths(), s.cardPaths());
    EXPECT_EQ(plan->scan.files.size(), 4);

    // The controls of a card the window still shows have nothing left to act on.
    job->pause();
    EXPECT_FALSE(job->status().paused);
    job->resume();
    job->cancel();
    EXPECT_EQ(job->status().phase, P::done);
    job->releaseRunState();
    EXPECT_FALSE(job->holdsRunState());
}

struct KeptCase {
    const char* name;
    bool cancelFirst;
    bool released;
};

class JobReleaseBeforeTheEnd : public ::testing::TestWithParam<KeptCase> {};

// A job that has not ended keeps its engine; one cancelled before it started never runs, so it
// lets go at once and its copy step still ends as cancelled.
TEST_P(JobReleaseBeforeTheEnd, OnlyAJobThatCannotRunAnyMoreLetsGo)
{
    const KeptCase c = GetParam();
    JobSetup s;
    auto job = s.job(s.config());
    if (c.cancelFirst)
        job->cancel();
    job->releaseRunState();
    EXPECT_EQ(job->holdsRunState(), !c.released);
    const bool more = job->runCopy();
    if (c.cancelFirst) {
        EXPECT_FALSE(more);
        EXPECT_EQ(job->status().phase, P::cancelled);
        EXPECT_FALSE(QDir(s.roots[0] + "/2024-05-01").exists());
        return;
    }
    if (more)
        job->runPost();
    EXPECT_EQ(job->status().phase, P::done) << job->status().error.value_or("").toStdString();
    EXPECT_TRUE(job->status().safeToFormat);
    EXPECT_TRUE(job->holdsRunState());
}

INSTANTIATE_TEST_SUITE_P(Cases, JobReleaseBeforeTheEnd,
                         ::testing::Values(KeptCase {"waiting", false, false}, KeptCase {"cancelledWaiting", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });
