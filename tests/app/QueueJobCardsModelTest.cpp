// What the card actions do in the real model: pause only while the copy runs, and "Show in File
// Manager" only once the job has a plan, then on the card folder of the first destination.
#include "JobsHarness.h"

#include "job/Job.h"
#include "model/queue/JobItem.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace tarvoapp;
using namespace modeltest;

namespace {

std::shared_ptr<JobItem> unplannedJob(const JobsHarness& h)
{
    auto job = tarvo::TarvoJob::make(tarvo::JobConfig(h.tmp.file("no-such-card"), {h.tmp.file("d1"), h.tmp.file("d2")}));
    return std::make_shared<JobItem>(job, QStringLiteral("NOCARD"), false, 1000);
}

// Lets queued calls and background answers arrive for a while.
void spin(int ms)
{
    waitFor([] { return false; }, ms);
}

} // namespace

TEST(JobCardsModel, PauseIsIgnoredWhileTheJobWaitsAndAfterItHasFinished)
{
    JobsHarness h;
    AppModel& m = h.make();
    const auto item = unplannedJob(h);
    const QString id = item->id.toString(QUuid::WithoutBraces);
    m.enqueue(item);
    // Not polled yet: the card still reads waiting.
    ASSERT_FALSE(item->progress.isRunning());
    QSignalSpy changes(&m, &AppModel::jobItemChanged);
    m.pauseJob(id);
    EXPECT_FALSE(item->job->isPaused()) << "a waiting job is not paused";
    EXPECT_EQ(changes.count(), 0) << "nor is its card refreshed";

    ASSERT_TRUE(h.until([&] { return item->isFinished() && !m.anyBusy(); }));
    changes.clear();
    m.pauseJob(id);
    EXPECT_FALSE(item->job->isPaused()) << "a finished job is not paused";
    EXPECT_EQ(changes.count(), 0);
}

TEST(JobCardsModel, ShowInFileManagerDoesNothingBeforeThereIsAPlan)
{
    JobsHarness h;
    AppModel& m = h.make();
    const auto item = unplannedJob(h);
    item->job->cancel();  // it never plans
    m.enqueue(item);
    ASSERT_TRUE(h.until([&] { return item->isFinished() && !m.anyBusy(); }));
    ASSERT_FALSE(item->job->plan());
    m.revealJob(item->id.toString(QUuid::WithoutBraces));
    m.revealJob(QStringLiteral("not-a-job"));
    spin(300);
    EXPECT_TRUE(h.files->shown.isEmpty());
    EXPECT_FALSE(m.hasMessage());
}

TEST(JobCardsModel, ShowInFileManagerSelectsTheCardFolderOnTheFirstDestination)
{
    JobsHarness h;
    AppModel& m = h.make();
    const QString card = h.card("R001", 2, 20000);
    const QString d1 = h.dest("disk1"), d2 = h.dest("disk2");
    h.ready(card, {d1, d2});
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    m.start();
    ASSERT_TRUE(waitFor([&] { return m.jobItems().size() == 1u; }));
    const auto item = m.jobItems().front();
    ASSERT_TRUE(h.until([&] { return item->isFinished() && !m.anyBusy(); }));
    const auto plan = item->job->plan();
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->cardPaths().size(), 2);
    ASSERT_TRUE(plan->cardPaths().first().startsWith(d1));

    m.revealJob(item->id.toString(QUuid::WithoutBraces));
    ASSERT_TRUE(waitFor([&] { return !h.files->shown.isEmpty(); }));
    EXPECT_EQ(h.files->shown, QStringList {plan->cardPaths().first()});

    // The first disk lost the folder: the user is told rather than shown nothing.
    h.files->shown.clear();
    ASSERT_TRUE(QDir(plan->cardPaths().first()).removeRecursively());
    m.revealJob(item->id.toString(QUuid::WithoutBraces));
    ASSERT_TRUE(waitFor([&] { return m.hasMessage(); }));
    EXPECT_EQ(m.messageText(), "Folder not found: " + plan->cardPaths().first());
    EXPECT_TRUE(h.files->shown.isEmpty());
}
