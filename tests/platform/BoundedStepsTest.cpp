#include "platform/BoundedSteps.h"
#include "platform/Unanswering.h"
#include "support/TestSupport.h"

#include <atomic>

#include <future>
#include <memory>
#include <stdexcept>

using namespace tarvo;

// A step that never comes back while the caller waits (held until the test lets it go, as a call
// on a disk that does not answer) is left behind: the call returns with its outcome instead of
// waiting, and the step still finishes on its own thread afterwards, with what it owns. Steps that
// come back are told as they did (done, failed, none to run), and the call does not wait for the
// bound then.
TEST(BoundedSteps, AStepThatDoesNotComeBackIsLeftAndTheOthersAreTold)
{
    auto gate = std::make_shared<std::promise<void>>();
    std::shared_future<void> open = gate->get_future().share();
    auto finished = std::make_shared<std::promise<int>>();
    std::future<int> late = finished->get_future();
    const std::vector<BoundedSteps::Outcome> held = BoundedSteps::run(
        {[open, finished] {
            open.wait();
            finished->set_value(7);
        }},
        0.1);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_FALSE(held[0].answered);
    EXPECT_FALSE(held[0].error);
    gate->set_value();
    EXPECT_EQ(late.get(), 7);

    // A bound no step comes near on any machine: the call ends as soon as every step is back.
    auto answered = std::make_shared<int>(0);
    const std::vector<BoundedSteps::Outcome> outcomes = BoundedSteps::run(
        {
            [] { throw std::runtime_error("refused"); },
            [answered] { *answered = 1; },
            {},
        },
        24 * 3600.0);
    ASSERT_EQ(outcomes.size(), 3u);
    ASSERT_TRUE(outcomes[0].answered);
    ASSERT_TRUE(outcomes[0].error);
    EXPECT_THROW(std::rethrow_exception(outcomes[0].error), std::runtime_error);
    EXPECT_TRUE(outcomes[1].answered);
    EXPECT_FALSE(outcomes[1].error);
    EXPECT_EQ(*answered, 1);
    EXPECT_TRUE(outcomes[2].answered);
}

// A step named with its disk and left behind holds that disk, for the whole process, until that
// very step comes back: an answer to another question (forget, as a stat answered from what the
// kernel keeps) does not let it go, and no later step is started there meanwhile (it is told as
// held, at once), while a step on another disk runs. Once the step comes back the disk answers
// again and its marks go with it.
TEST(BoundedSteps, AStepLeftOnADiskHoldsItUntilThatStepComesBack)
{
    tarvotest::TempDir tmp;
    const QString disk = tmp.file("DEST_H");
    const QString other = tmp.file("DEST_A");
    auto gate = std::make_shared<std::promise<void>>();
    std::shared_future<void> open = gate->get_future().share();
    const std::vector<BoundedSteps::Outcome> left = BoundedSteps::run({[open] { open.wait(); }}, 1.0, {disk});
    ASSERT_EQ(left.size(), 1u);
    EXPECT_FALSE(left[0].answered);
    EXPECT_FALSE(left[0].held);
    EXPECT_TRUE(Unanswering::callWaits(disk));
    EXPECT_TRUE(Unanswering::holds(disk + "/2024-05-01/A001"));
    EXPECT_FALSE(Unanswering::callWaits(other));
    Unanswering::mark(disk);
    Unanswering::forget(disk);
    EXPECT_TRUE(Unanswering::holds(disk)) << "an answer to another question let the held disk go";

    auto started = std::make_shared<std::atomic<bool>>(false);
    auto ranOther = std::make_shared<std::atomic<bool>>(false);
    const std::vector<BoundedSteps::Outcome> next = BoundedSteps::run(
        {[started] { started->store(true); }, [ranOther] { ranOther->store(true); }}, 24 * 3600.0, {disk, other});
    ASSERT_EQ(next.size(), 2u);
    EXPECT_FALSE(next[0].answered);
    EXPECT_TRUE(next[0].held);
    EXPECT_FALSE(started->load()) << "a step was started on a disk a call still waits on";
    EXPECT_TRUE(next[1].answered);
    EXPECT_TRUE(ranOther->load());

    Unanswering::mark(disk);
    gate->set_value();
    EXPECT_TRUE(tarvotest::pollUntil([&] { return !Unanswering::callWaits(disk); }, 60000));
    EXPECT_FALSE(Unanswering::holds(disk)) << "the disk's marks outlived the call it answered";
    const std::vector<BoundedSteps::Outcome> again = BoundedSteps::run({[started] { started->store(true); }}, 24 * 3600.0, {disk});
    EXPECT_TRUE(again[0].answered);
    EXPECT_TRUE(started->load());
}
