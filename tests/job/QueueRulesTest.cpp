/*
 * Checks the rules for queued jobs and card ejection as plain calls: phases, paths, identities and
 * flags go in, and a bool, a path or an optional refusal text comes out. An empty optional means
 * there is no objection. The last cases pass real paths to CardEject instead of prepared flags.
 */
#include "job/QueueRules.h"

#include "cards/Volumes.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace tarvo;

TEST(QueueRules, PureRules)
{
    // The root keeps its slash, as stripping it would leave an empty path.
    EXPECT_EQ(QueueRules::trimmed("/"), "/");
    EXPECT_EQ(QueueRules::trimmed("/a///"), "/a");
    EXPECT_EQ(QueueRules::ejectProblem("uuid:A", std::nullopt, false), "card is not connected");
    // Identities are compared without regard to case.
    EXPECT_EQ(QueueRules::ejectProblem("uuid:a", "UUID:A", false), std::nullopt);
    EXPECT_EQ(QueueRules::ejectProblem("uuid:a", "uuid:b", false), QueueRules::otherCardText);
    EXPECT_EQ(QueueRules::reportPath("/V/2024-05-01/A001", "A001"), "/V/2024-05-01/A001/_REPORT/A001_report.html");
}

TEST(QueueRules, PausedQueueAndCardUse)
{
    using P = JobStatus::Phase;
    EXPECT_FALSE(PausedQueue::blocked(P::copying, {{P::copying, true}}));
    // One flagged entry in reporting is enough to hold a waiting job; the same flag on proxies is
    // not.
    EXPECT_TRUE(PausedQueue::blocked(P::waiting, {{P::done, false}, {P::reporting, true}}));
    EXPECT_FALSE(PausedQueue::blocked(P::waiting, {{P::proxies, true}}));
    EXPECT_FALSE(PausedQueue::blocked(P::waiting, {{P::copying, false}}));

    EXPECT_TRUE(QueueRules::cardInUse("/Volumes/CARD", {{"/Volumes/CARD/", P::copying}}));
    EXPECT_TRUE(QueueRules::cardInUse("/Volumes/CARD", {{"/Volumes/CARD/DCIM", P::waiting}}));
    // Overlap counts both ways: a source above the asked folder uses it too.
    EXPECT_TRUE(QueueRules::cardInUse("/Volumes/CARD/DCIM", {{"/Volumes/CARD", P::flushing}}));
    // Whole folder names must match, so CARD2 does not count as inside CARD.
    EXPECT_FALSE(QueueRules::cardInUse("/Volumes/CARD", {{"/Volumes/CARD2", P::copying}}));
    EXPECT_FALSE(QueueRules::cardInUse("/Volumes/CARD", {{"/Volumes/CARD", P::analyzing}, {"/Volumes/CARD", P::done}}));
    // "/" plus a separator gives "//", which begins no path, so the root needs its own case.
    EXPECT_TRUE(QueueRules::cardInUse("/", {{"/media/x", P::copying}}));

    EXPECT_FALSE(QueueRules::measureBlocked({P::waiting, P::reporting, P::proxies}));
    EXPECT_TRUE(QueueRules::measureBlocked({P::done, P::flushing}));

    VolumeItem item;
    item.path = "/media/u/CARD";
    item.identity = "UUID:ABC";
    EXPECT_TRUE(QueueRules::cardInDrive("/media/u/CARD/", std::optional<QString>("uuid:abc"), {item}));
    EXPECT_FALSE(QueueRules::cardInDrive("/media/u/CARD", std::nullopt, {item}));
    // A trailing slash is ignored on the asked path but not on the item's.
    item.path = "/media/u/CARD/";
    EXPECT_FALSE(QueueRules::cardInDrive("/media/u/CARD", std::optional<QString>("uuid:abc"), {item}));
}

TEST(QueueRules, EjectObjections)
{
    EXPECT_EQ(CardEject::problem(true, true, true, false, std::nullopt, false, false),
              QString("an internal disk cannot be ejected"));
    EXPECT_EQ(CardEject::problem(true, true, true, false, std::nullopt, true, false), std::nullopt);
    // Second and third flags are both false here, and the network text wins over the folder text.
    EXPECT_EQ(CardEject::problem(true, false, false, false, false, true, true), QString("a network folder is not ejected"));
    EXPECT_EQ(CardEject::problem(true, false, true, false, false, true, true),
              QString("the source is a folder, not a whole card"));
    EXPECT_EQ(CardEject::problem(true, true, true, true, false, true, true), QString("the system disk cannot be ejected"));
    EXPECT_EQ(CardEject::problem(false, true, true, false, false, true, true), QString("card is not connected"));

    EXPECT_EQ(CardEject::problem("/no/such/card"), QString("card is not connected"));
    EXPECT_EQ(CardEject::problem("/"), QString("the system disk cannot be ejected"));
    // This folder exists but is no mount of its own.
    tarvotest::TempDir tmp;
    EXPECT_EQ(CardEject::eject(tmp.path()).second, QString("the source is a folder, not a whole card"));
}
