#include "platform/BoundedSteps.h"
#include "support/TestSupport.h"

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
