/*
 * Checks that one worker thread runs queued work in order and that sync hands an exception back to
 * its caller. Results written on the worker are read only after a sync or the queue's destruction,
 * since either one waits for the work queued before it. The last test needs no queue and checks
 * how labels are cut to thread names.
 */
#include "platform/SerialQueue.h"
#include "support/TestSupport.h"

#include <atomic>
#include <pthread.h>
#include <stdexcept>
#include <thread>
#include <vector>

using tarvo::SerialQueue;

TEST(SerialQueue, RunsInOrderAndEmptySyncJoins)
{
    SerialQueue queue(QStringLiteral("tarvo.test"));
    std::vector<int> order; // touched only by the worker until the join
    for (int i = 0; i < 1000; ++i) queue.async([&order, i] { order.push_back(i); });
    queue.sync();
    ASSERT_EQ(order.size(), 1000u);
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(order[size_t(i)], i);
}

TEST(SerialQueue, SyncRunsOnTheWorkerAndPassesExceptions)
{
    SerialQueue queue(QStringLiteral("tarvo.dest12"));
    std::thread::id worker;
    char name[32] = {};
    queue.sync([&] {
        worker = std::this_thread::get_id();
        pthread_getname_np(pthread_self(), name, sizeof name);
        EXPECT_TRUE(queue.isCurrent());
    });
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_STREQ(name, "tarvo.dest12");
    EXPECT_FALSE(queue.isCurrent());

    EXPECT_THROW(queue.sync([] { throw std::runtime_error("disk gone"); }), std::runtime_error);
    // Work that fails unobserved does not stop the queue.
    queue.async([] { throw std::runtime_error("logged and dropped"); });
    int after = 0;
    queue.sync([&] { after = 1; });
    EXPECT_EQ(after, 1);
}

TEST(SerialQueue, SyncFromItsOwnWorkDoesNotHang)
{
    SerialQueue queue(QStringLiteral("tarvo.hash"));
    int inner = 0;
    // The inner sync is called on the worker itself; if it queued its work and waited, the worker
    // would wait for itself forever.
    queue.sync([&] { queue.sync([&] { inner = 1; }); });
    EXPECT_EQ(inner, 1);
}

TEST(SerialQueue, DestructionRunsWhatIsQueued)
{
    std::atomic<int> done{0};
    {
        SerialQueue queue(QStringLiteral("tarvo.drain"));
        // Keeps the worker busy so that the counting jobs are still waiting when the queue goes
        // out of scope.
        queue.async([] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
        for (int i = 0; i < 100; ++i) queue.async([&] { ++done; });
    }
    EXPECT_EQ(done.load(), 100);
}

TEST(SerialQueue, ManyProducers)
{
    SerialQueue queue(QStringLiteral("tarvo.many"));
    int total = 0; // only the worker touches it
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p)
        producers.emplace_back([&] {
            for (int i = 0; i < 500; ++i) queue.async([&] { ++total; });
            // Waits for this producer's own 500 items, queued before it, whatever the others add.
            queue.sync();
        });
    for (auto& t : producers) t.join();
    queue.sync();
    EXPECT_EQ(total, 2000);
}

TEST(SerialQueue, ThreadNamesKeepTheMeaningfulEnd)
{
    struct Case {
        QString label;
        QByteArray name;
    };
    const Case cases[] = {
        {QStringLiteral("tarvo.dest0"), "tarvo.dest0"},
        {QStringLiteral("fifteen-bytes-x"), "fifteen-bytes-x"},
        {QStringLiteral("com.kestrix.verify.dest3"), "rix.verify.dest3"},
        {QString::fromUtf8("kestrix.\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9.dest"), "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9.dest"},
    };
    for (const Case& c : cases) {
        const QByteArray name = SerialQueue::threadName(c.label);
        EXPECT_LE(name.size(), 15);
        // Linux allows 15 bytes and a terminator. The third case's name has 16 bytes, so right(15)
        // leaves "ix.verify.dest3"; in the last, five two-byte letters and ".dest" fill 15
        // exactly.
        EXPECT_EQ(name, c.name.right(15)) << c.label.toStdString();
    }
}
