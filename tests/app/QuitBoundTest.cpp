// Quitting always ends: work stuck on a disk that does not answer does not hold up the model's
// shutdown, and a quit nobody can be asked about (a logout's SIGTERM) is the answer "Quit".
// The settings are the program's defaults (clip analysis on, …), with the stuck disk as the
// destination where there is one; each case is met once with nothing listed and once as a fresh
// user meets it, a card of real clips listed (and looked at) beside it.
#include "ModelFixtures.h"
#include "platform/SystemLog.h"

#include "settings/SettingsStore.h"
#include "support/TestSupport.h"

#include <QDir>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace tarvoapp;
using namespace modeltest;

namespace {

// A destination that stops answering: its probe blocks until the test lets it go.
struct DeadDisk {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;
    bool returned = false;

    DestinationStatus probe()
    {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
        returned = true;
        return {};
    }
    bool waitEntered()
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::minutes(2), [&] { return entered; });
    }
    void release()
    {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    bool hasReturned()
    {
        std::lock_guard lock(mutex);
        return returned;
    }
};

// The name a card's i-th clip has (from 1).
QString clipName(int i) { return "C" + QString::number(i).rightJustified(4, '0') + ".MP4"; }

// Beside the stuck disk or the quit: nothing listed, or a card of real clips.
enum class Listed { nothing, realClips };

class QuitBound : public testing::TestWithParam<Listed> {
protected:
    void SetUp() override
    {
        if (GetParam() == Listed::realClips && !tarvotest::haveFfmpeg())
            GTEST_SKIP() << "ffmpeg and ffprobe are not installed: no real clips";
    }

    // The card of the row, listed through the folder picker and looked at (its insight made)
    // while the disk is stuck; nothing for the row without it.
    void listCard(AppModel& model, ScriptedPickers& pickers)
    {
        if (GetParam() != Listed::realClips) return;
        const QString card = tmp.file("cards/A001");
        for (int i = 1; i <= 3; ++i)
            ASSERT_TRUE(tarvotest::makeClip(card + "/DCIM/" + clipName(i))) << "ffmpeg made no clip " << i;
        pickers.folders.push_back(card);
        model.addManualSource();
        ASSERT_TRUE(waitFor([&] { return model.insights().contains(card); }, 120000))
            << "the card was not looked at while the disk was stuck";
    }

    // The default settings with the stuck disk as their one destination.
    AppModel::Services services(const QString& destination, const std::shared_ptr<DeadDisk>& disk)
    {
        auto storage = std::make_shared<MemoryStorage>();
        tarvo::AppSettings s;
        s.destRoots = {destination};
        storage->stored = tarvo::SettingsStore::encode(s);
        AppModel::Services services = quietServices(tmp.path(), storage, pickers, &luts);
        services.probeRoot = [disk](const QString&) { return disk->probe(); };
        return services;
    }

    tarvotest::TempDir tmp;
    tarvo::LutCatalog luts;
    std::shared_ptr<ScriptedPickers> pickers = std::make_shared<ScriptedPickers>();
};

} // namespace

TEST_P(QuitBound, AStuckDestinationProbeDoesNotHoldUpTheShutdownAndIsNamedInTheLog)
{
    auto disk = std::make_shared<DeadDisk>();
    {
        AppModel model(services(tmp.file("dead-share"), disk));
        ASSERT_TRUE(disk->waitEntered()) << "no destination probe started";
        listCard(model, *pickers);
        if (HasFatalFailure()) {
            disk->release();
            return;
        }

        testing::internal::CaptureStderr();
        const bool whole = model.shutdown(0.2);
        tarvo::flushSystemLog(60);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(whole);
        EXPECT_FALSE(disk->hasReturned()) << "the shutdown returned only once the disk answered";
        EXPECT_NE(log.find("app.dest"), std::string::npos) << log;
    }
    // The model is gone while its probe is still stuck; the disk answers later, into nothing.
    EXPECT_FALSE(disk->hasReturned());
    disk->release();
}

TEST_P(QuitBound, ASignalIsTheAnswerQuitWithoutAQuestion)
{
    AppModel model(quietServices(tmp.path(), std::make_shared<MemoryStorage>(), pickers, &luts));
    listCard(model, *pickers);
    if (HasFatalFailure()) return;
    EXPECT_EQ(model.quitWithoutQuestion(), AppModel::TerminateReply::now) << "nothing busy: at once";

    auto work = std::make_shared<FakeWork>();
    model.addWork(work);
    // The question is already up when the logout comes: nobody will answer it.
    EXPECT_EQ(model.shouldTerminate(), AppModel::TerminateReply::cancel);
    ASSERT_TRUE(model.quitAsking());
    bool ended = false;
    QObject::connect(&model, &AppModel::terminateNow, [&] { ended = true; });

    EXPECT_EQ(model.quitWithoutQuestion(), AppModel::TerminateReply::cancel);
    EXPECT_FALSE(model.quitAsking()) << "the question is answered";
    EXPECT_TRUE(model.terminating());
    EXPECT_EQ(work->cancels.load(), 1) << "the running work is cancelled";
    EXPECT_FALSE(ended) << "the cancelled work cleans up first";

    work->busy = false;
    model.tick();
    EXPECT_TRUE(ended) << "the quit goes ahead once the work has cleaned up";
}

// Work that ends before the deadline is waited for: the shutdown returns once the queue has
// finished it, and says that nothing was left behind.
TEST_P(QuitBound, WorkThatEndsBeforeTheDeadlineIsWaitedFor)
{
    auto disk = std::make_shared<DeadDisk>();
    AppModel model(services(tmp.file("slow-disk"), disk));
    ASSERT_TRUE(disk->waitEntered()) << "no destination probe started";
    listCard(model, *pickers);
    if (HasFatalFailure()) {
        disk->release();
        return;
    }

    // The disk answers while the shutdown waits (or just before it: either way it is waited for).
    std::atomic<bool> quitting {false};
    std::thread answer([&] {
        while (!quitting) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        disk->release();
    });
    testing::internal::CaptureStderr();
    quitting = true;
    const bool whole = model.shutdown(120);
    tarvo::flushSystemLog(60);
    const std::string log = testing::internal::GetCapturedStderr();
    answer.join();
    EXPECT_TRUE(whole) << log;
    EXPECT_TRUE(disk->hasReturned()) << "the shutdown returned before the queue had finished its work";
    EXPECT_EQ(log.find("left running"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(NothingAndRealClips, QuitBound, testing::Values(Listed::nothing, Listed::realClips),
                         [](const testing::TestParamInfo<Listed>& info) {
                             return info.param == Listed::realClips ? "DefaultsRealClipsListed" : "NothingListed";
                         });
