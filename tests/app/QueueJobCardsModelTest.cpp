// What the card actions do in the real model: pause only while the copy runs, and "Show in File
// Manager" only once the job has a plan, then on the card folder of the first destination.
#include "BackedUpCard.h"

#include "job/Job.h"
#include "model/queue/JobItem.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace tarvoapp;
using namespace modeltest;

namespace {

// Lets queued calls and background answers arrive for a while.
void spin(int ms)
{
    waitFor([] { return false; }, ms);
}

// The real model of every case, with a job that never plans (its card does not exist) or a card
// backed up onto two disks.
class JobCardsModel : public BackedUpCard {
protected:
    std::shared_ptr<JobItem> unplannedJob() const
    {
        auto job = tarvo::TarvoJob::make(tarvo::JobConfig(h.tmp.file("no-such-card"), {h.tmp.file("d1"), h.tmp.file("d2")}));
        return std::make_shared<JobItem>(job, QStringLiteral("NOCARD"), false, 1000);
    }
};

} // namespace

TEST_F(JobCardsModel, PauseIsIgnoredWhileTheJobWaitsAndAfterItHasFinished)
{
    const auto queued = unplannedJob();
    const QString id = queued->id.toString(QUuid::WithoutBraces);
    m->enqueue(queued);
    // Not polled yet: the card still reads waiting.
    ASSERT_FALSE(queued->progress.isRunning());
    QSignalSpy changes(m, &AppModel::jobItemChanged);
    m->pauseJob(id);
    EXPECT_FALSE(queued->job->isPaused()) << "a waiting job is not paused";
    EXPECT_EQ(changes.count(), 0) << "nor is its card refreshed";

    ASSERT_TRUE(h.until([&] { return queued->isFinished() && !m->anyBusy(); }));
    changes.clear();
    m->pauseJob(id);
    EXPECT_FALSE(queued->job->isPaused()) << "a finished job is not paused";
    EXPECT_EQ(changes.count(), 0);
}

TEST_F(JobCardsModel, ShowInFileManagerDoesNothingBeforeThereIsAPlan)
{
    const auto queued = unplannedJob();
    queued->job->cancel();  // it never plans
    m->enqueue(queued);
    ASSERT_TRUE(h.until([&] { return queued->isFinished() && !m->anyBusy(); }));
    ASSERT_FALSE(queued->job->plan());
    m->revealJob(queued->id.toString(QUuid::WithoutBraces));
    m->revealJob(QStringLiteral("not-a-job"));
    spin(300);
    EXPECT_TRUE(h.files->shown.isEmpty());
    EXPECT_FALSE(m->hasMessage());
}

TEST_F(JobCardsModel, ShowInFileManagerSelectsTheCardFolderOnTheFirstDestination)
{
    if (!backUp("R001", 2, 20000)) return;
    const auto plan = item->job->plan();
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->cardPaths().size(), 2);
    ASSERT_TRUE(plan->cardPaths().first().startsWith(d1));

    m->revealJob(item->id.toString(QUuid::WithoutBraces));
    ASSERT_TRUE(waitFor([&] { return !h.files->shown.isEmpty(); }));
    EXPECT_EQ(h.files->shown, QStringList {plan->cardPaths().first()});

    // The first disk lost the folder: the user is told rather than shown nothing.
    h.files->shown.clear();
    ASSERT_TRUE(QDir(plan->cardPaths().first()).removeRecursively());
    m->revealJob(item->id.toString(QUuid::WithoutBraces));
    ASSERT_TRUE(waitFor([&] { return m->hasMessage(); }));
    EXPECT_EQ(m->messageText(), "Folder not found: " + plan->cardPaths().first());
    EXPECT_TRUE(h.files->shown.isEmpty());
}
