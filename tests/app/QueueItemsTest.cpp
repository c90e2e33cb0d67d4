// The items of the queue on their own: the smoothed rate of a verify job, the end of a job
// cancelled while it waited, destination names, and what the model counts of its queue.

#include "model/AppModel.h"
#include "model/queue/JobItem.h"
#include "model/queue/VerifyItem.h"

#include <gtest/gtest.h>

using namespace tarvoapp;

TEST(JobsItems, VerifyRateBlendsOnlyEveryThirdOfASecond)
{
    const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    // Two polls 0.1 s apart change nothing.
    EXPECT_FALSE(VerifyItem::nextRate(0, 0, t0, 10000000, t0.addMSecs(100)));
    // 50 MB in 0.5 s: 100 MB/s as it is.
    const auto first = VerifyItem::nextRate(0, 0, t0, 50000000, t0.addMSecs(500));
    ASSERT_TRUE(first);
    EXPECT_DOUBLE_EQ(*first, 100e6);
    // Then 30 MB in 0.5 s: 0.6 × 100 + 0.4 × 60 = 84 MB/s.
    const auto second = VerifyItem::nextRate(*first, 50000000, t0.addMSecs(500), 80000000, t0.addMSecs(1000));
    ASSERT_TRUE(second);
    EXPECT_NEAR(*second, 84e6, 1);
    // A count that goes back gives a negative momentary rate that enters the blend.
    const auto back = VerifyItem::nextRate(100e6, 80000000, t0, 70000000, t0.addMSecs(1000));
    EXPECT_NEAR(*back, 0.6 * 100e6 + 0.4 * -10e6, 1);
}

TEST(JobsItems, AVerifyJobCancelledWhileWaitingIsFinishedAtItsFirstPoll)
{
    auto job = std::make_shared<tarvo::VerifyJob>("/nonexistent/card", false);
    VerifyItem item(job);
    EXPECT_TRUE(item.isBusy());
    item.cancel();
    EXPECT_EQ(item.status.state, tarvo::VerifyJob::State::cancelled);
    EXPECT_TRUE(item.finishedAt);
    EXPECT_EQ(item.rate, 0);
    EXPECT_FALSE(item.isBusy());
}

TEST(JobsItems, AJobCancelledWhileWaitingHasAFinishTimeAndNoStart)
{
    auto job = tarvo::TarvoJob::make(tarvo::JobConfig("/nonexistent/card", {"/d/A", "/d/B/", "/"}));
    JobItem item(job, "CARD", false, 64000000000);
    item.refresh();
    EXPECT_EQ(item.status().phase, tarvo::JobStatus::Phase::waiting);
    item.cancel();
    EXPECT_EQ(item.status().phase, tarvo::JobStatus::Phase::cancelled);
    EXPECT_TRUE(item.finishedAt);
    EXPECT_FALSE(item.startedAt);
    EXPECT_FALSE(item.chain);
    EXPECT_EQ(item.destNames(), QStringList({"A", "B", "/"}));
    const JobCardState s = JobCardState::make(item.view());
    EXPECT_EQ(s.kind, JobCardState::Kind::cancelled);
    EXPECT_EQ(s.text, QString::fromUtf8("The card isn't fully backed up \u2014 copy it again in full."));
}

#include "ModelFixtures.h"
#include "desktop/QuitSignals.h"

#include <csignal>

// Every usual request to end reaches the quit path, the closed terminal's SIGHUP and Ctrl+\'s
// SIGQUIT as SIGTERM and SIGINT do: none of them ends the window on the spot.
TEST(JobsQuitSignals, EveryRequestToEndReachesTheQuitPathOnTheGuiThread)
{
    // As a program started from a terminal (a test run under nohup passes SIGHUP on ignored).
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) ::signal(sig, SIG_DFL);
    QuitSignals signals;
    QList<int> got;
    QObject::connect(&signals, &QuitSignals::quitRequested, [&](int s) { got << s; });
    for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(sigabbrev_np(sig));
        const qsizetype before = got.size();
        ::raise(sig);
        ASSERT_TRUE(modeltest::waitFor([&] { return got.size() == before + 1; }, 10000));
        EXPECT_EQ(got.last(), sig);
    }
}

// A program started with a request to end ignored (nohup's SIGHUP) keeps it ignored: whoever
// started it asked it to outlive the terminal. The others still reach the quit path.
TEST(JobsQuitSignals, ASignalIgnoredAtTheStartStaysIgnored)
{
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) ::signal(sig, SIG_DFL);
    ::signal(SIGHUP, SIG_IGN);
    {
        QuitSignals signals;
        QList<int> got;
        QObject::connect(&signals, &QuitSignals::quitRequested, [&](int s) { got << s; });
        struct sigaction now {};
        ASSERT_EQ(::sigaction(SIGHUP, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, SIG_IGN);
        // Raised before the one that is heard: had it been taken, it would arrive first.
        ::raise(SIGHUP);
        ::raise(SIGTERM);
        ASSERT_TRUE(modeltest::waitFor([&] { return !got.isEmpty(); }, 10000));
        EXPECT_EQ(got, QList<int>{SIGTERM});
    }
    struct sigaction after {};
    ASSERT_EQ(::sigaction(SIGHUP, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, SIG_IGN) << "left as it was found";
    ::signal(SIGHUP, SIG_DFL);
}
