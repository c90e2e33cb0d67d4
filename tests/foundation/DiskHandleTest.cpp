// A destination disk as a job holds it: reached once through its door, each call then made on
// that door's thread, which serves that disk alone; a handle that calls on the caller's thread is
// only the one a test makes for its own folders.

#include "foundation/DiskHandle.h"
#include "platform/DiskDoor.h"
#include "platform/DoorStep.h"
#include "platform/DoorThreads.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <memory>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <type_traits>

#include <sys/syscall.h>
#include <unistd.h>

using namespace tarvo;

namespace {

long thisTid()
{
    return long(::syscall(SYS_gettid));
}

} // namespace

// A handle is made only by reaching a disk (or, named so, by a test): a caller cannot hold an
// empty one and have its calls made wherever it happens to be.
static_assert(!std::is_default_constructible_v<DiskHandle>);

TEST(DiskHandle, ATestsHandleCallsOnTheCallersThread)
{
    const DiskHandle here = DiskHandle::callerThreadForTests(QStringLiteral("/tmp"));
    long on = 0;
    here.ask([&] { on = thisTid(); });
    EXPECT_EQ(on, thisTid());
    EXPECT_EQ(here.read<int>([] { return 7; }), 7);
    EXPECT_TRUE(here.doorKey().isEmpty());
}

TEST(DiskHandle, CallsRunOnTheDoorsThreadWhichServesThatDiskAlone)
{
    tarvotest::TempDir tmp;
    const QString folder = tmp.file("dest");
    QDir().mkpath(folder);
    const DiskHandle disk = DiskHandle::reach(folder, 60, DiskTicket());
    EXPECT_EQ(disk.doorKey(), DiskDoor::keyOf(folder));
    const long on = disk.read<long>([] { return thisTid(); });
    EXPECT_NE(on, thisTid());
    EXPECT_TRUE(DoorThreads::serves(on));
    EXPECT_EQ(DoorThreads::disksOf(on), QStringList {disk.doorKey()});
    // Asked again, the same door's thread answers, and it still serves that one disk.
    EXPECT_EQ(disk.read<QString>([] { return DoorStep::askingKey(); }), disk.doorKey());
    EXPECT_EQ(DoorThreads::disksOf(on), QStringList {disk.doorKey()});
    // The caller's thread is no disk's.
    EXPECT_TRUE(DoorThreads::disksOf(thisTid()).isEmpty());
}

TEST(DiskHandle, ACallsFailureComesBackToItsCaller)
{
    tarvotest::TempDir tmp;
    const DiskHandle disk = DiskHandle::reach(tmp.path(), 60, DiskTicket());
    EXPECT_THROW(disk.ask([] { throw std::runtime_error("no such thing"); }), std::runtime_error);
    // The door is free again for the next call.
    EXPECT_EQ(disk.read<int>([] { return 3; }), 3);
}

TEST(DiskHandle, ADiskItsJobGaveUpIsAskedNothingAndNamedAsTheHandleSays)
{
    tarvotest::TempDir tmp;
    const DiskTicket ticket;
    const DiskHandle disk = DiskHandle::reach(tmp.file("card"), 60, ticket, QStringLiteral("SHUTTLE_A"));
    ticket.giveUp(disk.doorKey());
    bool called = false;
    try {
        disk.ask([&] { called = true; });
        FAIL() << "a disk given up was asked";
    } catch (const DiskUnanswered& e) {
        EXPECT_TRUE(e.text.contains(QStringLiteral("SHUTTLE_A"))) << e.text.toStdString();
        EXPECT_EQ(e.path, tmp.file("card"));
    }
    EXPECT_FALSE(called);
}

TEST(DiskHandle, KeepsTheDiskItReachedWhateverItsPathLeadsToLater)
{
    // Two folders of the root file system are doors of their own. The handle is reached through
    // a link to the first; the link then leads to the second. The job's calls stay with the disk
    // it reached, and nothing walks the link again.
    tarvotest::TempDir tmp;
    const QString first = tmp.file("first");
    const QString second = tmp.file("second");
    QDir().mkpath(first);
    QDir().mkpath(second);
    const QString link = tmp.file("dest");
    ASSERT_TRUE(QFile::link(first, link));
    const DiskHandle disk = DiskHandle::reach(link, 60, DiskTicket());
    if (DiskDoor::keyOf(first) == DiskDoor::keyOf(second))
        GTEST_SKIP() << "the two folders share one door here: " << DiskDoor::keyOf(first).toStdString();
    const QString reached = DiskDoor::keyOf(first);
    ASSERT_EQ(disk.doorKey(), reached);
    ASSERT_TRUE(QFile::remove(link));
    ASSERT_TRUE(QFile::link(second, link));
    EXPECT_EQ(disk.read<QString>([] { return DoorStep::askingKey(); }), reached);
    // A folder below it is the same disk, nothing walked.
    const DiskHandle card = disk.at(link + QStringLiteral("/2026-12-17/A001"));
    EXPECT_EQ(card.doorKey(), reached);
    EXPECT_EQ(card.read<QString>([] { return DoorStep::askingKey(); }), reached);
    EXPECT_EQ(card.path(), link + QStringLiteral("/2026-12-17/A001"));
}

TEST(DiskHandle, ACallMadeFromInsideItsOwnDoorRunsAtOnce)
{
    // A step on the door that asks its own disk again is part of the step out, not a call queued
    // behind itself (which would wait for its own bound).
    tarvotest::TempDir tmp;
    const DiskHandle disk = DiskHandle::reach(tmp.path(), 60, DiskTicket());
    const auto inner = disk.read<std::pair<long, long>>([disk] {
        const long outer = long(::syscall(SYS_gettid));
        return std::make_pair(outer, disk.read<long>([] { return long(::syscall(SYS_gettid)); }));
    });
    EXPECT_EQ(inner.first, inner.second);
}

TEST(DiskHandle, OneCallOnEachDiskAtOnceEachComingOutOnItsOwn)
{
    // Two disks of one step: the first holds its call until the test lets it go, the second
    // answers. The held one is silent at its bound (and only it, not its neighbour); a failure
    // comes back as the outcome's error, nothing thrown; an empty call is answered at once.
    tarvotest::TempDir tmp;
    QDir().mkpath(tmp.file("a"));
    QDir().mkpath(tmp.file("b"));
    const DiskTicket ticket;
    const DiskHandle held = DiskHandle::reach(tmp.file("a"), 60, ticket);
    const DiskHandle free = DiskHandle::reach(tmp.file("b"), 60, ticket);
    if (held.doorKey() == free.doorKey())
        GTEST_SKIP() << "the two folders share one door here: " << held.doorKey().toStdString();

    auto gate = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto open = std::make_shared<bool>(false);
    auto freeOn = std::make_shared<long>(0);
    const std::vector<DoorOutcome> out = DiskHandle::askEach(
        {held, free, free},
        {[gate, open] {
             std::unique_lock<std::mutex> g(gate->first);
             gate->second.wait(g, [&] { return *open; });
         },
         [freeOn] { *freeOn = long(::syscall(SYS_gettid)); }, {}},
        0.3);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].answer, DoorAnswer::silent);
    EXPECT_EQ(out[1].answer, DoorAnswer::answered);
    EXPECT_EQ(out[2].answer, DoorAnswer::answered);
    EXPECT_EQ(DoorThreads::disksOf(*freeOn), QStringList {free.doorKey()});
    // The job gave the silent disk up, and only it.
    EXPECT_TRUE(ticket.gaveUp(held.doorKey()));
    EXPECT_FALSE(ticket.gaveUp(free.doorKey()));
    EXPECT_TRUE(held.isHeld());
    {
        std::lock_guard<std::mutex> g(gate->first);
        *open = true;
    }
    gate->second.notify_all();

    const DoorOutcome failed = free.tryAsk([] { throw std::runtime_error("no room"); });
    EXPECT_TRUE(failed.answered());
    EXPECT_TRUE(failed.error);
    EXPECT_FALSE(free.answer<int>([]() -> int { throw std::runtime_error("no room"); }));
    EXPECT_EQ(free.boundTo(5).answer<int>([] { return 4; }), 4);
    // A test's handles call at once, in order.
    QStringList order;
    const QList<DiskHandle> mine = DiskHandle::callerThreadForTests(QStringList {tmp.file("a"), tmp.file("b")});
    const std::vector<DoorOutcome> here =
        DiskHandle::askEach(mine, {[&] { order << "a"; }, [&] { order << "b"; }}, 1);
    EXPECT_EQ(order, (QStringList {"a", "b"}));
    EXPECT_TRUE(here[0].answered() && here[1].answered());
}

TEST(DiskHandle, ACallWhenFreeWaitsForNoHoldAndIsMadeOnADiskItsJobGaveUp)
{
    // What must still be done on a disk a job gave up (taking back the folders a run made there)
    // is asked of it once its door is free, never dropped for the job's ticket, and never waits
    // behind a call or a hold.
    tarvotest::TempDir tmp;
    const QString folder = tmp.file("dest");
    QDir().mkpath(folder);
    const DiskTicket ticket;
    const DiskHandle disk = DiskHandle::reach(folder, 60, ticket);
    ticket.giveUp(disk.doorKey());
    auto called = std::make_shared<std::atomic<bool>>(false);
    {
        const auto hold = disk.holdWhileBusy();
        EXPECT_EQ(disk.tryAskWhenFree([called] { called->store(true); }).answer, DoorAnswer::held);
        EXPECT_FALSE(called->load());
    }
    const DoorOutcome o = disk.tryAskWhenFree([called] { called->store(true); });
    EXPECT_TRUE(o.answered());
    EXPECT_TRUE(called->load());
    // The job's own calls stay dropped.
    EXPECT_EQ(disk.tryAsk([] {}).answer, DoorAnswer::dropped);
}
