#include "platform/DoorStep.h"
#include "platform/StallWatch.h"
#include "support/TestSupport.h"

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

using namespace tarvo;

// Two disks read at once for longer than the stall time: the one whose read keeps moving is read
// to its end; the one whose read stands still is given up (its job's ticket gives it up, its door
// is held while the read still waits) without the watch waiting for it, and once that read comes
// back its steps are told the disk is no longer asked and its door opens again.
TEST(StallWatch, AReadThatStandsStillGivesItsDiskUpWhileOneThatMovesIsReadToItsEnd)
{
    tarvotest::TempDir tmp;
    const QString moving = tmp.file("DEST_A");
    const QString still = tmp.file("DEST_H");
    // Each its own door (folders of the root file system are doors of their own, named first).
    const QString movingKey = DiskDoor::of(moving)->key();
    const QString stillKey = DiskDoor::of(still)->key();
    ASSERT_NE(movingKey, stillKey);

    struct Seen {
        std::atomic<bool> movingDone {false};
        std::atomic<bool> stillIn {false};
        std::atomic<bool> stillBack {false};
        std::atomic<bool> askedAfter {true};
        std::atomic<bool> givenUpAfter {false};
    };
    auto seen = std::make_shared<Seen>();
    auto gate = std::make_shared<std::promise<void>>();
    std::shared_future<void> open = gate->get_future().share();

    // Moves often, for longer in all than the stall time.
    const auto readMoving = [seen](const StallWatch::Read& read) {
        for (int i = 0; i < 200; ++i) {
            read.moved();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        seen->movingDone = true;
    };
    // Moves once, then waits in a "call" until the test lets it go.
    const auto readStill = [seen, open](const StallWatch::Read& read) {
        read.moved();
        seen->stillIn = true;
        open.wait();
        seen->askedAfter = DoorStep::stillAsked();
        seen->givenUpAfter = read.givenUp();
        seen->stillBack = true;
    };
    const DiskTicket ticket;
    const std::vector<StallWatch::Outcome> outcomes =
        StallWatch::run({moving, still}, {readMoving, readStill}, 3, ticket);
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0], StallWatch::Outcome::read);
    EXPECT_EQ(outcomes[1], StallWatch::Outcome::stalled);
    EXPECT_TRUE(seen->movingDone);
    EXPECT_TRUE(seen->stillIn);
    EXPECT_FALSE(seen->stillBack) << "the watch waited for the read that stood still";
    EXPECT_FALSE(ticket.gaveUp(movingKey));
    EXPECT_TRUE(ticket.gaveUp(stillKey));
    EXPECT_FALSE(DiskDoor::heldAt(moving));
    EXPECT_TRUE(DiskDoor::heldAt(still)) << "a disk whose read still waits was left open to other calls";

    gate->set_value();
    ASSERT_TRUE(tarvotest::pollUntil([&] { return seen->stillBack.load(); }, 60000));
    EXPECT_FALSE(seen->askedAfter) << "a read given up was told its disk is still asked";
    EXPECT_TRUE(seen->givenUpAfter);
    EXPECT_TRUE(tarvotest::pollUntil([&] { return !DiskDoor::heldAt(still); }, 60000));
}

// A disk its job gave up already is not read at all; one a call of this process still waits on is
// read once that call is back, and stalls this read when it is not back within the read's own
// stall time (nothing is read beside it); a disk without a read is none of the watch's business.
TEST(StallWatch, ADiskGivenUpIsNotReadAgainAndOneStillWaitedOnIsReadOnceItsCallIsBack)
{
    tarvotest::TempDir tmp;
    const QString givenUp = tmp.file("DEST_G");
    const QString waitedOn = tmp.file("DEST_W");
    const QString good = tmp.file("DEST_A");
    const QString none = tmp.file("DEST_N");
    const DiskTicket ticket;
    ticket.giveUp(DiskDoor::of(givenUp)->key());
    auto hold = DiskDoor::of(waitedOn)->holdWhileBusy();
    DiskDoor::of(good);
    DiskDoor::of(none);
    auto reads = std::make_shared<std::atomic<int>>(0);
    const auto read = [reads](const StallWatch::Read&) { ++*reads; };
    const std::vector<StallWatch::Outcome> outcomes =
        StallWatch::run({givenUp, waitedOn, good, none}, {read, read, read, {}}, 1, ticket);
    EXPECT_EQ(outcomes, (std::vector<StallWatch::Outcome> {StallWatch::Outcome::notAsked,
                                                           StallWatch::Outcome::stalled, StallWatch::Outcome::read,
                                                           StallWatch::Outcome::none}));
    EXPECT_EQ(reads->load(), 1);
    EXPECT_TRUE(ticket.gaveUp(DiskDoor::of(waitedOn)->key()));

    // Another read of the disk, with a long stall time, waits for the call and reads once it is back.
    const DiskTicket later;
    std::future<std::vector<StallWatch::Outcome>> waiting = std::async(std::launch::async, [&] {
        return StallWatch::run({waitedOn}, {read}, 600, later);
    });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "the disk was read beside the call that still waits on it";
    hold.reset();
    EXPECT_EQ(waiting.get(), (std::vector<StallWatch::Outcome> {StallWatch::Outcome::read}));
    EXPECT_EQ(reads->load(), 2);
}
