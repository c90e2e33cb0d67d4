// Work handed to the GUI thread from other threads: it runs there, in the order each thread
// posted it, and sees everything the posting thread wrote before posting. The data is plain (no
// atomics), so under the thread sanitizer a hand-over it cannot follow is reported here.
#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

QCoreApplication& application()
{
    static int argc = 1;
    static char name[] = "test_platform";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

} // namespace

TEST(MainThread, WorkFromOtherThreadsRunsOnTheGuiThreadInOrderWithWhatWasWrittenBefore)
{
    QCoreApplication& app = application();
    struct Payload {
        int index = 0;
        QString text;
        std::vector<int> numbers;
    };
    constexpr int perThread = 200;
    // Touched on the GUI thread only.
    std::vector<std::vector<int>> seen(2);
    int wrongThread = 0, wrongData = 0;
    QThread* const gui = app.thread();

    std::vector<std::thread> posters;
    for (int who = 0; who < 2; ++who) {
        posters.emplace_back([&, who] {
            for (int i = 0; i < perThread; ++i) {
                auto p = std::make_shared<Payload>();
                p->index = i;
                p->text = QString::number(i * 3);
                p->numbers.assign(size_t(i % 5 + 1), i);
                tarvo::postToMain([p, who, gui, &seen, &wrongThread, &wrongData] {
                    if (QThread::currentThread() != gui) ++wrongThread;
                    if (p->text != QString::number(p->index * 3) || p->numbers.size() != size_t(p->index % 5 + 1))
                        ++wrongData;
                    seen[size_t(who)].push_back(p->index);
                });
            }
        });
    }
    for (std::thread& t : posters) t.join();
    QElapsedTimer clock;
    clock.start();
    while ((seen[0].size() < perThread || seen[1].size() < perThread) && clock.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    std::vector<int> expected(perThread);
    for (int i = 0; i < perThread; ++i) expected[size_t(i)] = i;
    EXPECT_EQ(seen[0], expected);
    EXPECT_EQ(seen[1], expected);
    EXPECT_EQ(wrongThread, 0);
    EXPECT_EQ(wrongData, 0);
}
