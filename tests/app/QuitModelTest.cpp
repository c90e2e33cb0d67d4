// The quit decision against stand-ins for the desktop: nothing busy quits at once, a busy job asks
// and Keep running keeps it, Quit cancels and ends once nothing is busy.

#include "ModelAppHarness.h"

#include "platform/DiskDoor.h"
#include "texts/WindowText.h"

#include "platform/ChildStat.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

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

// A disk a call of the program still waits on keeps it from ending: the question names it as it
// is asked, and the note while the quit waits says so too; once that call has come back neither
// does.
TEST(ModelQuit, TheQuestionAndTheQuittingNoteNameADiskThatHoldsACall)
{
    Harness h;
    AppModel& m = h.make();
    auto work = std::make_shared<FakeWork>();
    m.addWork(work);
    const QString disk = h.tmp.file("disks/DEST_H");
    QDir().mkpath(disk);
    auto held = tarvo::DiskDoor::of(disk)->holdWhileBusy();
    ASSERT_TRUE(held);
    EXPECT_EQ(m.shouldTerminate(), AppModel::TerminateReply::cancel);
    ASSERT_TRUE(m.quitAsking());
    // Read from the program's own list of waiting calls (another test's disk may still be on it).
    ASSERT_TRUE(QuitFlow::heldDisks().contains(QStringLiteral("DEST_H"))) << QuitFlow::heldDisks().join(", ").toStdString();
    EXPECT_EQ(m.quitNote(), QuitText::note(QuitFlow::heldDisks()));
    EXPECT_TRUE(m.quitNote().contains(QStringLiteral("Disk DEST_H has not answered")) ||
                m.quitNote().contains(QStringLiteral("DEST_H and")) || m.quitNote().contains(QStringLiteral("DEST_H,")))
        << m.quitNote().toStdString();
    m.answerQuit(true);
    EXPECT_EQ(m.messageText(), QuitText::quitting(QuitFlow::heldDisks()));
    EXPECT_EQ(m.shouldTerminate(), AppModel::TerminateReply::cancel);
    EXPECT_TRUE(m.messageText().contains(QStringLiteral("DEST_H"))) << m.messageText().toStdString();
    // The call came back: nothing more is said of that disk.
    held.reset();
    EXPECT_FALSE(m.quitNote().contains(QStringLiteral("DEST_H"))) << m.quitNote().toStdString();
    EXPECT_EQ(m.shouldTerminate(), AppModel::TerminateReply::cancel);
    EXPECT_FALSE(m.messageText().contains(QStringLiteral("DEST_H"))) << m.messageText().toStdString();
    work->busy = false;
    m.tick();
}

// The question names the disk that keeps the program from ending, from the moment a call on it
// has waited as long as a plain question may take (as the running card says it), not only once
// that call has passed its bound.
TEST(ModelQuit, AQuestionNamesADiskWhoseCallHasWaitedNoticeablyWithinItsBound)
{
    const struct {
        QStringList held;
        const char* question;
    } cases[] = {
        {{}, "An offload is running. Quit anyway?"},
        {{QStringLiteral("DEST_H")}, "An offload is running and disk DEST_H is not answering. Quit anyway?"},
        {{QStringLiteral("A"), QStringLiteral("B")}, "An offload is running and disks A and B are not answering. Quit anyway?"},
    };
    for (const auto& c : cases) EXPECT_EQ(QuitText::question(c.held).toStdString(), c.question);

    Harness h;
    h.make();
    const QString disk = h.tmp.file("media/DEST_W");
    QDir().mkpath(disk);
    std::mutex lock;
    std::condition_variable cv;
    bool letGo = false;
    // A call out on the disk, well within its long bound.
    std::thread caller([&] {
        tarvo::DiskDoor::of(disk)->ask([&] {
            std::unique_lock<std::mutex> g(lock);
            cv.wait(g, [&] { return letGo; });
        }, 3600);
    });
    EXPECT_FALSE(QuitFlow::heldDisks({disk}).contains(QStringLiteral("DEST_W")));
    ASSERT_TRUE(waitFor([&] { return tarvo::DiskDoor::of(disk)->busyFor() >= tarvo::ChildStat::answerLimit; }, 60000));
    const QStringList named = QuitFlow::heldDisks({disk});
    EXPECT_TRUE(named.contains(QStringLiteral("DEST_W"))) << named.join(", ").toStdString();
    // Not a disk the quit waits on: another job's destination is not named for it.
    EXPECT_FALSE(QuitFlow::heldDisks({}).contains(QStringLiteral("DEST_W")));
    {
        std::lock_guard<std::mutex> g(lock);
        letGo = true;
    }
    cv.notify_all();
    caller.join();
    EXPECT_FALSE(QuitFlow::heldDisks({disk}).contains(QStringLiteral("DEST_W")));
}

} // namespace
