// The queue column's state against stand-ins for the desktop: the job list follows the work, and
// the status tick tells when copying starts and stops.

#include "ModelAppHarness.h"

#include <gtest/gtest.h>

using namespace tarvoapp;
using namespace modeltest;
using namespace modelapp;

namespace {

// The work's state is changed through the shared pointer after addWork, with no tick in between,
// so copyRunning, startQueues and the button title have to read the work afresh at each call. Work
// in "proxies" is listed yet leaves the start button at "Start offload"; "flushing" still counts
// as copying and turns it into "Add to queue".
TEST(ModelJobs, TheQueueListFollowsTheWork)
{
    Harness h;
    AppModel& m = h.make();
    EXPECT_EQ(m.jobs()->rowCount(), 0);
    EXPECT_FALSE(m.anyBusy());
    EXPECT_FALSE(m.startQueues());
    auto work = std::make_shared<FakeWork>();
    work->state = QStringLiteral("proxies");
    m.addWork(work);
    ASSERT_EQ(m.jobs()->rowCount(), 1);
    EXPECT_EQ(m.jobs()->data(m.jobs()->index(0), JobListModel::PhaseRole).toString().toStdString(), "proxies");
    EXPECT_FALSE(m.copyRunning()) << "rendering proxies does not block measuring";
    EXPECT_FALSE(m.startQueues());
    EXPECT_EQ(m.startButtonTitle().toStdString(), "Start offload");
    work->state = QStringLiteral("flushing");
    EXPECT_TRUE(m.copyRunning());
    EXPECT_TRUE(m.startQueues());
    EXPECT_EQ(m.startButtonTitle().toStdString(), "Add to queue");
}

TEST(ModelJobs, TheTickTellsWhenCopyingStartsAndStops)
{
    Harness h;
    AppModel& m = h.make();
    int changes = 0;
    QObject::connect(&m, &AppModel::copyRunningChanged, [&] { ++changes; });
    auto work = std::make_shared<FakeWork>();
    work->state = QStringLiteral("waiting");
    m.addWork(work);
    m.tick();
    EXPECT_EQ(changes, 0);
    // Two ticks over the same "copying" state may raise the signal once only: it marks the change,
    // not the state, so the count goes 0, 1, then 2 at "proxies".
    work->state = QStringLiteral("copying");
    m.tick();
    m.tick();
    EXPECT_EQ(changes, 1);
    work->state = QStringLiteral("proxies");
    m.tick();
    EXPECT_EQ(changes, 2);
}

} // namespace
