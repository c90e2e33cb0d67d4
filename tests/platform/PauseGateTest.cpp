/*
 * Checks how PauseGate holds worker threads and how it counts the time they stand. Workers
 * register through work(); a pause stands once every busy worker is waiting, and paused time runs
 * from then until a resume or a cancel. Waits run on threads of their own, so a test polls the
 * gate's counters until a worker has arrived before it takes the next step. Where durations matter
 * the clock is a fake one, moved by hand, which makes the totals exact.
 */
#include "platform/PauseGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace tarvo;
using namespace std::chrono_literals;

namespace {

struct FakeClock {
    std::shared_ptr<std::atomic<double>> now = std::make_shared<std::atomic<double>>(1000.0);
    PauseGate::Clock fn() const
    {
        // The function holds its own share of the counter and not a pointer to this struct, so it
        // stays valid wherever it is copied, and a later advance shows through it.
        auto n = now;
        return [n] { return n->load(); };
    }
    // A load and a separate store, not one atomic addition: advance from one thread at a time.
    void advance(double s) { *now = *now + s; }
};

// Tries about once a millisecond, for at least two seconds, then one last time. The predicate runs
// repeatedly, so it must bear being asked again.
template <typename Pred>
bool eventually(Pred pred)
{
    for (int i = 0; i < 2000; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return pred();
}

} // namespace

TEST(PauseGate, RequestsAndEnd)
{
    auto gate = PauseGate::make();
    gate->pause();
    gate->pause();
    // A second pause during a pause is not a new request.
    EXPECT_EQ(gate->requests(), 1);
    gate->resume();
    gate->end();
    gate->pause();
    EXPECT_FALSE(gate->isPaused());
    EXPECT_EQ(gate->requests(), 1);
    // After the end nothing is paused: the wait returns true at once and is not counted as a hold.
    EXPECT_TRUE(gate->wait(nullptr, [] { return false; }));
    EXPECT_EQ(gate->holds(), 0);
}

TEST(PauseGate, CancelledWaitReturnsAtOnceWithoutCounting)
{
    auto gate = PauseGate::make();
    gate->pause();
    auto w = gate->work();
    // False means cancelled. The cancel is seen before the worker counts as holding, and the
    // worker stays busy.
    EXPECT_FALSE(gate->wait(w, [] { return true; }));
    EXPECT_EQ(gate->holds(), 0);
    EXPECT_EQ(gate->busyCount(), 1);
}

TEST(PauseGate, StandsOnlyWhenEveryBusyWorkerWaits)
{
    FakeClock clock;
    auto gate = PauseGate::make(clock.fn());
    auto a = gate->work();
    auto b = gate->work();
    gate->pause();
    auto fa = std::async(std::launch::async, [&] { return gate->wait(a, [] { return false; }); });
    ASSERT_TRUE(eventually([&] { return gate->holding() == 1; }));
    EXPECT_FALSE(gate->isHeld());
    // Worker b still runs, so these 5 seconds do not count; the 3 after b arrives do.
    clock.advance(5);
    EXPECT_EQ(gate->pausedTotal(), 0.0);
    auto fb = std::async(std::launch::async, [&] { return gate->wait(b, [] { return false; }); });
    ASSERT_TRUE(eventually([&] { return gate->isHeld(); }));
    clock.advance(3);
    EXPECT_DOUBLE_EQ(gate->pausedTotal(), 3.0);
    gate->resume();
    EXPECT_TRUE(fa.get());
    EXPECT_TRUE(fb.get());
    EXPECT_EQ(gate->busyCount(), 2);
    clock.advance(10);
    EXPECT_DOUBLE_EQ(gate->pausedTotal(), 3.0);
}

TEST(PauseGate, AWorkerThatLeavesDuringItsWaitStaysGone)
{
    auto gate = PauseGate::make();
    auto w = gate->work();
    gate->pause();
    auto f = std::async(std::launch::async, [&] { return gate->wait(w, [] { return false; }); });
    ASSERT_TRUE(eventually([&] { return gate->holding() == 1; }));
    // The wait that returns after this must not mark the worker busy again.
    gate->leave(w);
    gate->resume();
    EXPECT_TRUE(f.get());
    EXPECT_EQ(gate->busyCount(), 0);
    EXPECT_FALSE(w->isBusy());
}

TEST(PauseGate, CancelDuringAStandingPeriodEndsIt)
{
    FakeClock clock;
    auto gate = PauseGate::make(clock.fn());
    auto w = gate->work();
    gate->pause();
    std::atomic<bool> cancel{false};
    auto f = std::async(std::launch::async, [&] { return gate->wait(w, [&] { return cancel.load(); }); });
    ASSERT_TRUE(eventually([&] { return gate->isHeld(); }));
    clock.advance(2);
    // Nobody notifies the gate of this flag, so the wait has to look at it again by itself.
    cancel = true;
    ASSERT_EQ(f.wait_for(2s), std::future_status::ready);
    EXPECT_FALSE(f.get());
    EXPECT_FALSE(gate->isHeld());
    clock.advance(5);
    // The 2 seconds before the cancel count, the 5 after it do not, though the pause was never
    // resumed.
    EXPECT_DOUBLE_EQ(gate->pausedTotal(), 2.0);
}

TEST(PauseGate, EndReleasesEveryWaiter)
{
    auto gate = PauseGate::make();
    gate->pause();
    auto f1 = std::async(std::launch::async, [&] { return gate->waitWhilePaused([] { return false; }); });
    auto f2 = std::async(std::launch::async, [&] { return gate->waitWhilePaused([] { return false; }); });
    ASSERT_TRUE(eventually([&] { return gate->holding() == 2; }));
    gate->end();
    EXPECT_TRUE(f1.get());
    EXPECT_TRUE(f2.get());
}

// What is let go when the job ends goes once, at the end, also when asked for after it; the
// gate's own questions may be asked from it.
TEST(PauseGate, WhenEndedRunsOnceAtTheEnd)
{
    auto gate = PauseGate::make();
    int ran = 0;
    bool endedThen = false;
    gate->whenEnded([&] {
        ++ran;
        endedThen = gate->hasEnded();
    });
    EXPECT_EQ(ran, 0);
    gate->end();
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(endedThen);
    gate->end();
    EXPECT_EQ(ran, 1);
    // Registered after the end, it runs at once, bringing the count to 2.
    gate->whenEnded([&] { ++ran; });
    EXPECT_EQ(ran, 2);
}

TEST(PauseGate, WhileIdleLetsAPauseStand)
{
    auto gate = PauseGate::make();
    auto post = gate->work();
    auto reader = gate->work();
    gate->pause();
    auto f = std::async(std::launch::async, [&] { return reader->waitWhilePaused([] { return false; }); });
    ASSERT_TRUE(eventually([&] { return reader->isHolding(); }));
    EXPECT_FALSE(gate->isHeld());
    // The busy post worker keeps the pause from standing. For the length of this call it does not
    // count as busy, so the waiting reader is enough; afterwards it counts again and the gate is
    // no longer held.
    post->whileIdle([&] { EXPECT_TRUE(eventually([&] { return gate->isHeld(); })); });
    EXPECT_FALSE(gate->isHeld());
    gate->resume();
    EXPECT_TRUE(f.get());
}
