// A queue whose work is stuck in the kernel (a disk that does not answer) must not hold up the
// end of the program: the drain gives up at its deadline, and the queue can be left behind.
#include "platform/SerialQueue.h"
#include "platform/SystemLog.h"
#include "support/TestSupport.h"

#include <condition_variable>
#include <memory>
#include <mutex>

using tarvo::SerialQueue;

namespace {

// Work that stands for a disk call that does not return until the test lets it.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;
    bool returned = false;

    void hold()
    {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
        returned = true;
        changed.notify_all();
    }
    void waitEntered()
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return entered; });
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

} // namespace

TEST(SerialQueueDrain, GivesUpAtTheDeadlineWhileWorkIsStuckAndLeavesTheQueueBehind)
{
    auto gate = std::make_shared<Gate>();
    auto queue = std::make_unique<SerialQueue>(QStringLiteral("app.dest"));
    queue->async([gate] { gate->hold(); });
    gate->waitEntered();

    EXPECT_FALSE(queue->drainFor(std::chrono::steady_clock::now() + std::chrono::milliseconds(100)));
    EXPECT_FALSE(gate->hasReturned()) << "the drain returned while the work is still stuck";

    testing::internal::CaptureStderr();
    SerialQueue::leaveBehind(std::move(queue), QStringLiteral("a disk that does not answer"));
    tarvo::flushSystemLog(60);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("app.dest"), std::string::npos) << log;
    EXPECT_NE(log.find("a disk that does not answer"), std::string::npos) << log;
    EXPECT_FALSE(queue);
    // The work left behind still runs to its end once the disk answers.
    gate->release();
}

TEST(SerialQueueDrain, AnIdleOrFinishingQueueDrainsWhole)
{
    SerialQueue queue(QStringLiteral("app.probe"));
    int ran = 0;
    for (int i = 0; i < 10; ++i) queue.async([&ran] { ++ran; });
    // The deadline is a safety net only: the drain ends as soon as the queue is empty.
    EXPECT_TRUE(queue.drainFor(std::chrono::steady_clock::now() + std::chrono::minutes(5)));
    EXPECT_EQ(ran, 10);
    bool inner = false;
    queue.sync([&] { inner = queue.drainFor(std::chrono::steady_clock::now()); });
    EXPECT_TRUE(inner) << "from its own work the queue has nothing before the caller";
}
