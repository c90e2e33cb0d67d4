#include "platform/DiskDoor.h"
#include "platform/Mounted.h"
#include "platform/DoorStep.h"
#include "platform/DoorThreads.h"
#include "platform/Unanswering.h"
#include "support/GateCard.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <fcntl.h>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

using namespace tarvo;

namespace {

// A call that waits on a disk that does not answer until the test lets it go.
struct Hold {
    std::shared_ptr<std::promise<void>> gate = std::make_shared<std::promise<void>>();
    std::shared_future<void> open = gate->get_future().share();
    std::shared_ptr<std::atomic<bool>> in = std::make_shared<std::atomic<bool>>(false);
    std::function<void()> call() const
    {
        return [open = open, in = in] {
            in->store(true);
            open.wait();
        };
    }
    void release() const { gate->set_value(); }
};

constexpr double day = 24 * 3600.0;

} // namespace

// One call at a time, and each caller's bound is its own, counted from when it asked. A call not
// back within its bound is left to the door's thread: only its own caller is told the disk did not
// answer (and its job gives it up). Callers after it wait behind it, each within its own bound: one
// whose bound is long gets its turn, and is answered, when the late call returns (a disk spinning
// up answers its first call seconds late); one whose bound passes first is told the disk did not
// answer, and its call is never made. The undo the late call left runs when it returns, before the
// next call.
TEST(DiskDoor, EachCallersBoundIsItsOwnAndALongCallerIsAnsweredWhenTheLateCallReturns)
{
    auto door = std::make_shared<DiskDoor>(QStringLiteral("/test/DEST_H"));
    Hold hold;
    auto order = std::make_shared<std::vector<int>>();
    auto orderLock = std::make_shared<std::mutex>();
    const auto note = [order, orderLock](int n) {
        std::lock_guard<std::mutex> g(*orderLock);
        order->push_back(n);
    };

    // A look of the window with a short bound, and behind it a job's call with a long one, asked
    // while the look was still within its bound.
    DiskTicket look;
    DiskTicket job;
    std::future<DiskDoor::Outcome> first = std::async(std::launch::async, [&] {
        return door->ask(hold.call(), 0.3, look, [note] { note(1); });
    });
    ASSERT_TRUE(tarvotest::pollUntil([&] { return hold.in->load(); }, 60000));
    std::future<DiskDoor::Outcome> queued = std::async(std::launch::async, [&] {
        return door->ask([note] { note(2); }, day, job);
    });

    const DiskDoor::Outcome left = first.get();
    EXPECT_EQ(left.answer, DiskDoor::Answer::silent);
    EXPECT_TRUE(look.gaveUp(door->key()));
    EXPECT_FALSE(job.gaveUp(door->key())) << "a caller's bound gave the disk up for another caller";
    EXPECT_TRUE(door->isHeld());

    // A caller whose own bound passes while the late call is still out is told so, in its bound
    // and not at once, and its call is never made.
    DiskTicket brief;
    auto ranBrief = std::make_shared<std::atomic<bool>>(false);
    EXPECT_EQ(door->ask([ranBrief] { ranBrief->store(true); }, 0.3, brief).answer, DiskDoor::Answer::silent);
    EXPECT_FALSE(ranBrief->load()) << "a call was made beside the one still out on the disk";
    EXPECT_TRUE(brief.gaveUp(door->key()));
    EXPECT_FALSE(job.gaveUp(door->key()));

    // A later caller with a long bound waits behind the late call too.
    std::future<DiskDoor::Outcome> later = std::async(std::launch::async, [&] {
        return door->ask([note] { note(3); }, day, job);
    });
    // The long callers are still waiting, not told anything, for as long as the late call is out.
    EXPECT_EQ(queued.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "a caller with a day's bound was answered while the call ahead of it was still out";

    // The late call returns: its undo first, then the callers behind it in their order, answered.
    hold.release();
    ASSERT_EQ(queued.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(queued.get().answer, DiskDoor::Answer::answered);
    ASSERT_EQ(later.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(later.get().answer, DiskDoor::Answer::answered);
    EXPECT_FALSE(job.gaveUp(door->key()));
    ASSERT_TRUE(tarvotest::pollUntil([&] { return !door->isHeld(); }, 60000));
    const DiskDoor::Outcome again = door->ask([note] { note(4); }, day);
    EXPECT_EQ(again.answer, DiskDoor::Answer::answered);
    std::lock_guard<std::mutex> g(*orderLock);
    EXPECT_EQ(*order, (std::vector<int>{1, 2, 3, 4})) << "the undo did not run first, or not once";
}

// A caller whose bound passed while it waited for its turn leaves its undo as a late call does:
// it runs on the door's thread once the call ahead returns, before any other call.
TEST(DiskDoor, ACallerGivenUpBeforeItsTurnLeavesItsUndoForTheNextFreeMoment)
{
    auto door = std::make_shared<DiskDoor>(QStringLiteral("/test/DEST_Q"));
    Hold hold;
    auto order = std::make_shared<std::vector<int>>();
    auto orderLock = std::make_shared<std::mutex>();
    const auto note = [order, orderLock](int n) {
        std::lock_guard<std::mutex> g(*orderLock);
        order->push_back(n);
    };
    std::future<DiskDoor::Outcome> ahead = std::async(std::launch::async, [&] { return door->ask(hold.call(), day); });
    ASSERT_TRUE(tarvotest::pollUntil([&] { return hold.in->load(); }, 60000));
    auto undoTid = std::make_shared<std::atomic<long>>(0);
    EXPECT_EQ(door->ask([note] { note(0); }, 0.2, {}, [note, undoTid] {
                      undoTid->store(long(::gettid()));
                      note(1);
                  }).answer,
              DiskDoor::Answer::silent);
    EXPECT_FALSE(door->isHeld()) << "the call ahead is within its own bound";
    hold.release();
    EXPECT_EQ(ahead.get().answer, DiskDoor::Answer::answered);
    auto tid = std::make_shared<std::atomic<long>>(0);
    EXPECT_EQ(door->ask([note, tid] { tid->store(long(::gettid())); note(2); }, day).answer, DiskDoor::Answer::answered);
    std::lock_guard<std::mutex> g(*orderLock);
    EXPECT_EQ(*order, (std::vector<int>{1, 2})) << "the undo did not run before the next call, or the call ran";
    EXPECT_EQ(undoTid->load(), tid->load()) << "the undo ran off the door's thread";
}

// A job that gave a disk up asks it nothing more: the held call's step stops before its next call
// (stillAsked), the job's calls queued there are dropped, and a later ask of the same job is not
// made, while another job's ask is made once the disk answers.
TEST(DiskDoor, AJobThatGaveTheDiskUpAsksItNothingMore)
{
    auto door = std::make_shared<DiskDoor>(QStringLiteral("/test/DEST_T"));
    DiskTicket job;
    Hold hold;
    auto secondCall = std::make_shared<std::atomic<bool>>(false);
    const DiskDoor::Outcome left = door->ask(
        [call = hold.call(), secondCall] {
            call();
            if (!DoorStep::stillAsked()) return;
            secondCall->store(true);
        },
        0.2, job);
    EXPECT_EQ(left.answer, DiskDoor::Answer::silent);
    EXPECT_TRUE(job.gaveUp(door->key()));
    hold.release();
    ASSERT_TRUE(tarvotest::pollUntil([&] { return !door->isHeld(); }, 60000));
    EXPECT_FALSE(secondCall->load()) << "the step went on with its next call after its job gave the disk up";

    auto asked = std::make_shared<std::atomic<bool>>(false);
    EXPECT_EQ(door->ask([asked] { asked->store(true); }, day, job).answer, DiskDoor::Answer::dropped);
    EXPECT_FALSE(asked->load());
    DiskTicket other;
    EXPECT_EQ(door->ask([asked] { asked->store(true); }, day, other).answer, DiskDoor::Answer::answered);
    EXPECT_TRUE(asked->load());

    // A call queued behind another one is dropped when its job gives the disk up meanwhile (a
    // cancel), and never made.
    DiskTicket cancelled;
    Hold busy;
    std::future<DiskDoor::Outcome> ahead = std::async(std::launch::async, [&] { return door->ask(busy.call(), day); });
    ASSERT_TRUE(tarvotest::pollUntil([&] { return busy.in->load(); }, 60000));
    auto queuedRan = std::make_shared<std::atomic<bool>>(false);
    std::future<DiskDoor::Outcome> queued = std::async(std::launch::async, [&] {
        return door->ask([queuedRan] { queuedRan->store(true); }, day, cancelled);
    });
    cancelled.giveUpAll();
    ASSERT_EQ(queued.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(queued.get().answer, DiskDoor::Answer::dropped);
    busy.release();
    EXPECT_EQ(ahead.get().answer, DiskDoor::Answer::answered);
    EXPECT_FALSE(queuedRan->load());
}

// Several disks at once: each on its own door, a silent one costs its bound while the others
// answer (with their exceptions); a call asked from inside a call of the same door is made there
// and then (waiting for its turn would wait for itself); a hold taken for a call made outside the
// door (a copy's write given up) holds the door until it goes.
TEST(DiskDoor, DisksAreAskedAtOnceAndAHoldFromOutsideHoldsTheDoor)
{
    tarvotest::TempDir tmp;
    QDir().mkpath(tmp.file("DEST_A"));
    QDir().mkpath(tmp.file("DEST_B"));
    const QString a = tmp.file("DEST_A");
    const QString b = tmp.file("DEST_B");
    const std::shared_ptr<DiskDoor> rootDoor = DiskDoor::of(a);
    EXPECT_EQ(rootDoor.get(), DiskDoor::of(a + "/2026-12-16/CARD_A").get()) << "two doors for one disk";

    Hold hold;
    auto inner = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<DiskDoor> doorA = std::make_shared<DiskDoor>(QStringLiteral("/test/A"));
    std::shared_ptr<DiskDoor> doorB = std::make_shared<DiskDoor>(QStringLiteral("/test/B"));
    std::future<DiskDoor::Outcome> silent = std::async(std::launch::async, [&] { return doorA->ask(hold.call(), 0.3); });
    const DiskDoor::Outcome thrown = doorB->ask([] { throw std::runtime_error("refused"); }, day);
    ASSERT_EQ(thrown.answer, DiskDoor::Answer::answered);
    EXPECT_THROW(std::rethrow_exception(thrown.error), std::runtime_error);
    const DiskDoor::Outcome nested = doorB->ask([doorB, inner] { doorB->ask([inner] { inner->store(true); }, day); }, day);
    EXPECT_EQ(nested.answer, DiskDoor::Answer::answered);
    EXPECT_TRUE(inner->load());
    EXPECT_EQ(silent.get().answer, DiskDoor::Answer::silent);

    // Through the program's doors: the disk of one path held, the other asked.
    const std::vector<DiskDoor::Outcome> both = DiskDoor::askEach({a, b}, {[] {}, {}}, day);
    EXPECT_EQ(both[0].answer, DiskDoor::Answer::answered);
    EXPECT_EQ(both[1].answer, DiskDoor::Answer::answered);

    std::shared_ptr<const void> writerLeft = doorB->holdWhileBusy();
    EXPECT_TRUE(writerLeft) << "a hold its holder takes for none";
    EXPECT_TRUE(doorB->isHeld());
    // A call asked meanwhile waits for the hold as for a call out: within its own bound.
    auto ran = std::make_shared<std::atomic<bool>>(false);
    EXPECT_EQ(doorB->ask([ran] { ran->store(true); }, 0.2).answer, DiskDoor::Answer::silent);
    EXPECT_FALSE(ran->load()) << "a call was made on a disk a writer's call still waits on";
    EXPECT_EQ(doorB->askWhenFree([ran] { ran->store(true); }, day).answer, DiskDoor::Answer::held);
    std::future<DiskDoor::Outcome> waiting =
        std::async(std::launch::async, [&] { return doorB->ask([ran] { ran->store(true); }, day); });
    writerLeft.reset();
    EXPECT_EQ(waiting.get().answer, DiskDoor::Answer::answered);
    EXPECT_TRUE(ran->load());
    hold.release();
    EXPECT_TRUE(tarvotest::pollUntil([&] { return !doorA->isHeld(); }, 60000));
}

// A disk a call still waits on is held for the whole process, by its path (Unanswering names it
// from its path), and an answer to another question does not let it go; once the call returns
// its marks go with it.
TEST(DiskDoor, AHeldDoorHoldsItsDiskForThePathsBelowIt)
{
    tarvotest::TempDir tmp;
    const QString disk = tmp.file("DEST_H");
    const QString other = tmp.file("DEST_O");
    QDir().mkpath(disk);
    QDir().mkpath(other);
    std::shared_ptr<DiskDoor> door = DiskDoor::of(disk);
    Hold hold;
    EXPECT_EQ(door->ask(hold.call(), 0.2).answer, DiskDoor::Answer::silent);
    EXPECT_TRUE(DiskDoor::heldAt(disk + "/2024-05-01/A001"));
    EXPECT_TRUE(Unanswering::holds(disk));
    if (DiskDoor::keyOf(other) != door->key()) {
        EXPECT_FALSE(DiskDoor::heldAt(other));
    }
    Unanswering::mark(disk);
    Unanswering::forget(disk);
    EXPECT_TRUE(Unanswering::holds(disk)) << "an answer to another question let the held disk go";
    Unanswering::mark(disk);
    hold.release();
    EXPECT_TRUE(tarvotest::pollUntil([&] { return !DiskDoor::heldAt(disk); }, 60000));
    EXPECT_FALSE(Unanswering::holds(disk)) << "the disk's marks outlived the call it answered";
}

// ---- A door is the disk's ---------------------------------------------------------------------

namespace {

using tarvotest::enc;
using tarvotest::Mounted;

// Two disks (tmpfs) and the names a user may give them: a link on the root file system, a bind
// mount, a link on the first disk that leads to the second.
struct TwoDisks {
    tarvotest::TempDir tmp;
    Mounted d, e, bound;
    QString dest, other;
    bool ok = false;
    TwoDisks()
    {
        d = Mounted::tmpfs(tmp.file("d"));
        e = Mounted::tmpfs(tmp.file("e"));
        if (!d.ok || !e.ok) return;
        dest = tmp.file("d/DEST");
        other = tmp.file("e/DEST");
        QDir().mkpath(dest);
        QDir().mkpath(other);
        bound = Mounted::bind(dest, tmp.file("bound"));
        ok = bound.ok && QFile::link(dest, tmp.file("link")) && QFile::link("d/DEST", tmp.file("relative"))
            && QFile::link(other, tmp.file("d/toE"));
    }
};

QString threadName(long tid)
{
    return QString::fromLatin1(tarvotest::readFile("/proc/self/task/" + QString::number(tid) + "/comm")).trimmed();
}

} // namespace

// One disk is one door however it is named: through a link on the root file system (absolute or
// relative), a bind mount of one of its folders, a folder below any of them not made yet. A link
// on one disk that leads to another is the other disk's door. A folder of the root file system
// reached through a link is the folder's door. The name the quit shows is the disk's mount point.
TEST(DiskDoor, OneDiskIsOneDoorHoweverItIsNamed)
{
    TwoDisks disks;
    if (!disks.d.ok) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    ASSERT_TRUE(disks.ok);
    const QString& t = disks.tmp.path();
    const std::shared_ptr<DiskDoor> d = DiskDoor::of(disks.dest);
    const std::shared_ptr<DiskDoor> e = DiskDoor::of(disks.other);
    EXPECT_NE(d.get(), e.get());
    EXPECT_EQ(d->name(), t + "/d");
    for (const QString& name : {t + "/d", t + "/link", t + "/relative", t + "/bound", t + "/link/2024-05-01/A001",
                                t + "/bound/2024-05-01", t + "/relative/../d/DEST"}) {
        EXPECT_EQ(DiskDoor::of(name).get(), d.get()) << name.toStdString() << " has a door of its own";
        EXPECT_EQ(DiskDoor::keyOf(name), d->key()) << name.toStdString();
    }
    for (const QString& name : {t + "/d/toE", t + "/d/toE/2024-05-01"})
        EXPECT_EQ(DiskDoor::of(name).get(), e.get()) << name.toStdString() << " shares the door of the disk its link lies on";

    QDir().mkpath(t + "/FOLDER");
    ASSERT_TRUE(QFile::link(t + "/FOLDER", t + "/folderLink"));
    const std::shared_ptr<DiskDoor> folder = DiskDoor::of(t + "/FOLDER");
    EXPECT_EQ(DiskDoor::of(t + "/folderLink/CARD").get(), folder.get());
    EXPECT_NE(folder.get(), d.get());
}

// A call held on one disk holds that disk under all its names, and no other disk: not the disk a
// link on it leads to. The quit names the held disk by its mount point, once.
TEST(DiskDoor, AHeldCallHoldsItsDiskUnderEveryNameAndNoOther)
{
    TwoDisks disks;
    if (!disks.d.ok) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    ASSERT_TRUE(disks.ok);
    const QString& t = disks.tmp.path();
    // The destinations are asked before one of them holds.
    for (const QString& name : {disks.dest, disks.other, t + "/d/toE"}) DiskDoor::of(name);
    Hold hold;
    EXPECT_EQ(DiskDoor::of(t + "/link")->ask(hold.call(), 0.2).answer, DiskDoor::Answer::silent);
    for (const QString& name : {disks.dest, t + "/link", t + "/bound/A001", t + "/relative"})
        EXPECT_TRUE(DiskDoor::heldAt(name)) << name.toStdString();
    auto second = std::make_shared<std::atomic<bool>>(false);
    EXPECT_EQ(DiskDoor::of(t + "/bound")->ask([second] { second->store(true); }, 0.2).answer, DiskDoor::Answer::silent);
    EXPECT_FALSE(second->load()) << "a second name of the held disk made a call beside the held one";
    EXPECT_FALSE(DiskDoor::heldAt(t + "/d/toE"));
    EXPECT_FALSE(DiskDoor::heldAt(disks.other));
    auto asked = std::make_shared<std::atomic<bool>>(false);
    EXPECT_EQ(DiskDoor::of(t + "/d/toE")->ask([asked] { asked->store(true); }, day).answer, DiskDoor::Answer::answered)
        << "the disk a link on the held disk leads to was given up with it";
    EXPECT_TRUE(asked->load());
    EXPECT_TRUE(DiskDoor::heldKeys().contains(t + "/d")) << DiskDoor::heldKeys().join(", ").toStdString();
    EXPECT_FALSE(DiskDoor::heldKeys().contains(t + "/e"));
    hold.release();
    EXPECT_TRUE(tarvotest::pollUntil([&] { return !DiskDoor::heldAt(disks.dest); }, 60000));
}

// Another disk mounted where one was is another door, also while the one before still holds a
// call (and so is still known to the kernel, a file of it open): the new disk answers, the held one
// holds only its own door and the quit still names it.
TEST(DiskDoor, AnotherDiskMountedInTheSamePlaceIsAnotherDoor)
{
    tarvotest::TempDir tmp;
    const QString at = tmp.file("disk");
    Mounted first = Mounted::tmpfs(at);
    if (!first.ok) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    tarvotest::writeFile(at + "/clip", "x");
    const int open = ::open(enc(at + "/clip").constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(open, 0);
    const std::shared_ptr<DiskDoor> before = DiskDoor::of(at);
    Hold hold;
    EXPECT_EQ(before->ask(hold.call(), 0.2).answer, DiskDoor::Answer::silent);
    first.unmount();
    Mounted second = Mounted::tmpfs(at);
    ASSERT_TRUE(second.ok);
    const std::shared_ptr<DiskDoor> after = DiskDoor::of(at);
    EXPECT_NE(after.get(), before.get()) << "a disk mounted where another was took the other's door";
    EXPECT_NE(after->key(), before->key());
    EXPECT_FALSE(DiskDoor::heldAt(at)) << "the disk mounted where a held one was is refused as still waited on";
    EXPECT_EQ(after->ask([] {}, day).answer, DiskDoor::Answer::answered);
    EXPECT_TRUE(DiskDoor::heldKeys().contains(at)) << "the quit forgot the held disk";
    hold.release();
    EXPECT_TRUE(tarvotest::pollUntil([&] { return !before->isHeld(); }, 60000));
    ::close(open);
}

// A link on a disk the kernel does not keep names of (a FUSE disk that asks to be asked every
// time) is read on that disk's door, not on the caller's thread; while that disk holds a call, a
// path through it is told at once, and a link read before still leads to the other disk.
TEST(DiskDoor, ALinkOnADiskIsReadThroughThatDisksDoor)
{
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    tarvotest::TempDir tmp;
    Mounted other = Mounted::tmpfs(tmp.file("e"));
    if (!other.ok) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    QDir().mkpath(tmp.file("e/DEST"));
    QDir().mkpath(tmp.file("backing/DEST"));
    ASSERT_TRUE(QFile::link(tmp.file("e/DEST"), tmp.file("backing/toE")));
    const QString fuse = tmp.file("fuse");
    QDir().mkpath(fuse);
    tarvotest::GateCard gate(tmp.file("backing"), fuse, tmp.file("hold"), tarvotest::GateCard::Stall::count, {}, 0, false);
    ASSERT_TRUE(gate.waitMounted(60000)) << gate.log().toStdString();
    ASSERT_TRUE(gate.arm(0));

    const std::shared_ptr<DiskDoor> e = DiskDoor::of(tmp.file("e/DEST"));
    EXPECT_EQ(DiskDoor::of(fuse + "/toE/2024-05-01").get(), e.get());
    const std::shared_ptr<DiskDoor> gated = DiskDoor::of(fuse + "/DEST");
    EXPECT_NE(gated.get(), e.get());
    const QStringList calls = gate.calls();
    EXPECT_FALSE(calls.isEmpty()) << "the link was not read from the disk";
    for (const QString& call : calls) {
        const long tid = call.section(QLatin1Char(' '), 1, 1).toLong();
        EXPECT_TRUE(tid == 0 || DoorThreads::serves(tid)) << "asked the disk outside its door: " << call.toStdString();
    }

    gate.hold();
    ASSERT_TRUE(gate.arm(1));
    EXPECT_EQ(gated->ask([fuse] { QFileInfo(fuse + "/DEST").exists(); }, 0.3).answer, DiskDoor::Answer::silent);
    EXPECT_EQ(DiskDoor::of(fuse + "/toE").get(), e.get());
    EXPECT_FALSE(DiskDoor::heldAt(fuse + "/toE"));
    EXPECT_EQ(DiskDoor::of(fuse + "/DEST/new").get(), gated.get());
    EXPECT_TRUE(DiskDoor::heldAt(fuse + "/DEST/new"));
    gate.release();
    EXPECT_TRUE(tarvotest::pollUntil([&] { return !gated->isHeld(); }, 60000));
}

// A door makes its calls on one thread of its own, the same for every call (also those queued
// behind a call while it ran), named as the door's and known to be serving a disk; another door
// has another. Calls that wait behind a held call start no thread, and the held call's undo runs
// on the thread that made it.
TEST(DiskDoor, ADoorMakesItsCallsOnAThreadOfItsOwn)
{
    auto door = std::make_shared<DiskDoor>(QStringLiteral("/test/THREADS"));
    auto tids = std::make_shared<std::vector<long>>();
    auto tidsLock = std::make_shared<std::mutex>();
    const auto record = [tids, tidsLock] {
        std::lock_guard<std::mutex> g(*tidsLock);
        tids->push_back(long(::gettid()));
    };
    Hold busy;
    std::future<DiskDoor::Outcome> ahead = std::async(std::launch::async, [&] {
        return door->ask([call = busy.call(), record] { record(); call(); }, day);
    });
    ASSERT_TRUE(tarvotest::pollUntil([&] { return busy.in->load(); }, 60000));
    std::vector<std::future<DiskDoor::Outcome>> queued;
    for (int i = 0; i < 8; ++i)
        queued.push_back(std::async(std::launch::async, [&] { return door->ask(record, day); }));
    busy.release();
    for (auto& q : queued) EXPECT_EQ(q.get().answer, DiskDoor::Answer::answered);
    EXPECT_EQ(ahead.get().answer, DiskDoor::Answer::answered);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(door->ask(record, day).answer, DiskDoor::Answer::answered);

    ASSERT_EQ(tids->size(), 17u);
    const long worker = tids->front();
    EXPECT_EQ(std::count(tids->begin(), tids->end(), worker), 17) << "the door's calls ran on more than one thread";
    EXPECT_NE(worker, long(::gettid()));
    EXPECT_TRUE(DoorThreads::serves(worker));
    EXPECT_TRUE(DoorThreads::all().contains(worker));
    EXPECT_EQ(threadName(worker), QStringLiteral("tarvo.door"));

    auto otherDoor = std::make_shared<DiskDoor>(QStringLiteral("/test/THREADS_2"));
    auto otherTid = std::make_shared<std::atomic<long>>(0);
    EXPECT_EQ(otherDoor->ask([otherTid] { otherTid->store(long(::gettid())); }, day).answer, DiskDoor::Answer::answered);
    EXPECT_NE(otherTid->load(), worker);
    EXPECT_TRUE(DoorThreads::serves(otherTid->load()));

    Hold hold;
    auto heldTid = std::make_shared<std::atomic<long>>(0);
    auto undoTid = std::make_shared<std::atomic<long>>(0);
    EXPECT_EQ(door->ask([call = hold.call(), heldTid] { heldTid->store(long(::gettid())); call(); }, 0.2, {},
                        [undoTid] { undoTid->store(long(::gettid())); })
                  .answer,
              DiskDoor::Answer::silent);
    const QList<long> before = DoorThreads::all();
    for (int i = 0; i < 8; ++i) EXPECT_EQ(door->ask(record, 0.05).answer, DiskDoor::Answer::silent);
    for (long tid : DoorThreads::all())
        EXPECT_TRUE(before.contains(tid) || tid == otherTid->load()) << "an ask behind a held call started a thread";
    hold.release();
    ASSERT_TRUE(tarvotest::pollUntil([&] { return !door->isHeld(); }, 60000));
    EXPECT_EQ(undoTid->load(), heldTid->load());
    EXPECT_EQ(heldTid->load(), worker);
}

// A thread that served a disk stays known after it ended: the calls a disk saw are looked at once
// the run is over, when the writers and the idle doors' threads are gone.
TEST(DoorThreads, AThreadThatServedIsKnownAfterItEnded)
{
    std::atomic<long> tid {0};
    std::thread worker([&] {
        DoorThreads::Serving serving;
        tid = long(::gettid());
    });
    worker.join();
    ASSERT_NE(tid.load(), 0);
    EXPECT_TRUE(DoorThreads::serves(tid.load()));
    EXPECT_TRUE(DoorThreads::all().contains(tid.load()));
}

// The window's looks are no work: a door's thread ends after its while without work however often
// the window looks meanwhile, and the thread a look needed ends after it.
TEST(DiskDoor, AThreadEndsAfterAWhileWithoutWorkWhateverTheLooks)
{
    DiskDoor::setIdleEnd(std::chrono::milliseconds(200));
    struct Back {
        ~Back() { DiskDoor::setIdleEnd(std::chrono::seconds(30)); }
    } back;
    auto door = std::make_shared<DiskDoor>(QStringLiteral("/test/IDLE"));
    auto worker = std::make_shared<std::atomic<long>>(0);
    ASSERT_EQ(door->ask([worker] { worker->store(long(::gettid())); }, day).answer, DiskDoor::Answer::answered);
    const auto alive = [](long tid) {
        QFile comm("/proc/self/task/" + QString::number(tid) + "/comm");
        return comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "tarvo.door";
    };
    auto looked = std::make_shared<std::atomic<long>>(0);
    const auto look = [looked] { looked->store(long(::gettid())); };
    // Looks as the window makes them, one after another, until the thread that did the work ended.
    EXPECT_TRUE(tarvotest::pollUntil(
        [&] {
            EXPECT_EQ(door->look(look, day).answer, DiskDoor::Answer::answered);
            door->askWhenFree(look, day);
            return !alive(worker->load());
        },
        60000))
        << "the window's looks kept the door's thread";
    ASSERT_NE(looked->load(), 0);
    const long last = looked->load();
    EXPECT_TRUE(tarvotest::pollUntil([&] { return !alive(last); }, 60000)) << "a look's thread stayed";
    // Work keeps its thread for the while after it as before.
    DiskDoor::setIdleEnd(std::chrono::seconds(30));
    EXPECT_EQ(door->ask(look, day).answer, DiskDoor::Answer::answered);
    EXPECT_EQ(door->ask([worker] { worker->store(long(::gettid())); }, day).answer, DiskDoor::Answer::answered);
    EXPECT_EQ(worker->load(), looked->load()) << "two calls in a row took two threads";
}

// The window's looks at a destination hold nothing on its disk between them: the desktop's eject
// (an unmount that is refused while anything of the disk is open) goes through right after a
// round of looks, the door's thread still there.
TEST(DiskDoor, LooksLeaveNothingOpenOnTheirDisk)
{
    tarvotest::TempDir tmp;
    const QString at = tmp.file("disk");
    Mounted disk = Mounted::tmpfs(at);
    if (!disk.ok) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    const QString dest = at + "/DEST";
    QDir().mkpath(dest + "/2024-05-01");
    ASSERT_TRUE(QFile::link(dest, tmp.file("link")));
    const auto openOnDisk = [&] {
        QStringList open;
        for (const QFileInfo& fd : QDir("/proc/self/fd").entryInfoList(QDir::System | QDir::NoDotAndDotDot)) {
            const QString target = fd.symLinkTarget();
            if (target == at || target.startsWith(at + "/")) open << fd.fileName() + " " + target;
        }
        return open;
    };
    for (int i = 0; i < 3; ++i) {
        for (const QString& path : {dest, tmp.file("link"), dest + "/2024-05-01/A001"}) {
            EXPECT_FALSE(DiskDoor::heldAt(path));
            DiskDoor::keyOf(path);
            const std::optional<bool> there = DiskDoor::lookOf<bool>(path, [path] { return QFileInfo(path).isDir(); }, day);
            EXPECT_TRUE(there.has_value());
            DiskDoor::of(path)->askWhenFree([path] { QFileInfo(path).exists(); }, day);
        }
        EXPECT_EQ(openOnDisk(), QStringList()) << "a look left its disk open";
    }
    // Not lazily: refused while anything of the disk is open.
    EXPECT_EQ(::umount2(enc(at).constData(), 0), 0) << "the disk could not be unmounted after the looks: " << ::strerror(errno);
}
