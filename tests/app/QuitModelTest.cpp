// The quit decision against stand-ins for the desktop: nothing busy quits at once, a busy job asks
// and Keep running keeps it, Quit cancels and ends once nothing is busy.

#include "ModelAppHarness.h"

#include <gtest/gtest.h>

using namespace tarvoapp;
using namespace modeltest;
using namespace modelapp;

namespace {

TEST(ModelQuit, NothingBusyQuitsAtOnce)
{
    Harness h;
    AppModel& m = h.make();
    EXPECT_EQ(m.shouldTerminate(), AppModel::TerminateReply::now);
    EXPECT_FALSE(m.quitAsking());
    auto idle = std::make_shared<FakeWork>();
    idle->busy = false;
    m.addWork(idle);
    EXPECT_EQ(m.shouldTerminate(), AppModel::TerminateReply::now);
}

TEST(ModelQuit, ABusyJobAsksAndKeepRunningKeepsIt)
{
    Harness h;
    AppModel& m = h.make();
    auto work = std::make_shared<FakeWork>();
    m.addWork(work);
    EXPECT_TRUE(m.anyBusy());
    EXPECT_TRUE(m.copyRunning());
    EXPECT_EQ(m.shouldTerminate(), AppModel::TerminateReply::cancel);
    EXPECT_TRUE(m.quitAsking());
    EXPECT_EQ(m.quitQuestion().toStdString(), "An offload is running. Quit anyway?");
    EXPECT_EQ(m.quitNote().toStdString(), "Files in progress are deleted; finished files stay.");
    EXPECT_EQ(m.quitButton().toStdString(), "Quit");
    EXPECT_EQ(m.keepRunningButton().toStdString(), "Keep running");
    m.answerQuit(false);
    EXPECT_FALSE(m.quitAsking());
    EXPECT_FALSE(m.terminating());
    EXPECT_EQ(work->cancels, 0);
}

TEST(ModelQuit, QuitCancelsAndEndsOnceNothingIsBusy)
{
    Harness h;
    AppModel& m = h.make();
    auto work = std::make_shared<FakeWork>();
    m.addWork(work);
    bool ended = false;
    QObject::connect(&m, &AppModel::terminateNow, [&] { ended = true; });
    m.shouldTerminate();
    m.answerQuit(true);
    EXPECT_TRUE(m.terminating());
    EXPECT_EQ(work->cancels, 1);
    EXPECT_FALSE(ended);
    EXPECT_FALSE(m.canStart());
    // A second attempt while the cancelled job cleans up only says so.
    EXPECT_EQ(m.shouldTerminate(), AppModel::TerminateReply::cancel);
    EXPECT_FALSE(m.quitAsking());
    EXPECT_EQ(m.messageText().toStdString(), "Quitting \u2014 waiting for the cancelled jobs to clean up.");
    work->busy = false;
    m.tick();
    ASSERT_TRUE(waitFor([&] { return ended; }));
}

} // namespace
