#include "platform/DiskDoor.h"
#include "platform/Unanswering.h"
#include "support/TestSupport.h"

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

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

// One call at a time; a call not back within its bound is left to its thread and holds the door.
// A call queued behind it while it was still within its bound is told at once when the bound
// passes, and so is every later ask, without starting anything on the disk; the undo the held call
// left runs when it returns, before the next call; the door then answers again.
TEST(DiskDoor, ACallLeftBehindHoldsTheDoorAndEveryLaterAskIsToldAtOnce)
{
    auto door = std::make_shared<DiskDoor>(QStringLiteral("/test/DEST_H"));
    Hold hold;
    auto order = std::make_shared<std::vector<int>>();
    auto orderLock = std::make_shared<std::mutex>();
    const auto note = [order, orderLock](int n) {
        std::lock_guard<std::mutex> g(*orderLock);
        order->push_back(n);
    };

    // A second job asks while the first call is still within its (long) bound: it waits its turn.
    auto ranQueued = std::make_shared<std::atomic<bool>>(false);
    std::future<DiskDoor::Outcome> first = std::async(std::launch::async, [&] {
        return door->ask(hold.call(), 1.0, {}, [note] { note(1); });
    });
    ASSERT_TRUE(tarvotest::pollUntil([&] { return hold.in->load(); }, 60000));
    std::future<DiskDoor::Outcome> queued = std::async(std::launch::async, [&] {
        return door->ask([ranQueued] { ranQueued->store(true); }, day);
    });

    const DiskDoor::Outcome left = first.get();
    EXPECT_EQ(left.answer, DiskDoor::Answer::silent);
    EXPECT_TRUE(door->isHeld());
    // The queued ask is told, not left waiting for the disk (its own bound is a day).
    ASSERT_EQ(queued.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(queued.get().answer, DiskDoor::Answer::held);
    EXPECT_FALSE(ranQueued->load()) << "a call was made on a disk a call still waits on";

    // A later ask with a day's bound is told at once as well.
    auto ranLater = std::make_shared<std::atomic<bool>>(false);
    EXPECT_EQ(door->ask([ranLater] { ranLater->store(true); }, day).answer, DiskDoor::Answer::held);
    EXPECT_FALSE(ranLater->load());

    hold.release();
    ASSERT_TRUE(tarvotest::pollUntil([&] { return !door->isHeld(); }, 60000));
    const DiskDoor::Outcome again = door->ask([note] { note(2); }, day);
    EXPECT_EQ(again.answer, DiskDoor::Answer::answered);
    std::lock_guard<std::mutex> g(*orderLock);
    EXPECT_EQ(*order, (std::vector<int>{1, 2})) << "the undo did not run first, or not once";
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
            if (!DiskDoor::stillAsked()) return;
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
    auto ran = std::make_shared<std::atomic<bool>>(false);
    EXPECT_EQ(doorB->ask([ran] { ran->store(true); }, day).answer, DiskDoor::Answer::held);
    writerLeft.reset();
    EXPECT_EQ(doorB->ask([ran] { ran->store(true); }, day).answer, DiskDoor::Answer::answered);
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
    if (DiskDoor::keyOf(other) != door->key()) EXPECT_FALSE(DiskDoor::heldAt(other));
    Unanswering::mark(disk);
    Unanswering::forget(disk);
    EXPECT_TRUE(Unanswering::holds(disk)) << "an answer to another question let the held disk go";
    Unanswering::mark(disk);
    hold.release();
    EXPECT_TRUE(tarvotest::pollUntil([&] { return !DiskDoor::heldAt(disk); }, 60000));
    EXPECT_FALSE(Unanswering::holds(disk)) << "the disk's marks outlived the call it answered";
}
