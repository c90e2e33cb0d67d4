#include "job/QueueRules.h"

#include <gtest/gtest.h>

using namespace tarvo;

TEST(QueueRules, PureRules)
{
    EXPECT_EQ(QueueRules::trimmed("/"), "/");
    EXPECT_EQ(QueueRules::trimmed("/a///"), "/a");
    EXPECT_EQ(QueueRules::ejectProblem("uuid:A", std::nullopt, false), "card is not connected");
    EXPECT_EQ(QueueRules::ejectProblem("uuid:a", "UUID:A", false), std::nullopt);
    EXPECT_EQ(QueueRules::ejectProblem("uuid:a", "uuid:b", false), QueueRules::otherCardText);
    EXPECT_EQ(QueueRules::reportPath("/V/2024-05-01/A001", "A001"), "/V/2024-05-01/A001/_REPORT/A001_report.html");
}
