#include "platform/SystemLog.h"
#include "support/TestSupport.h"

TEST(SystemLog, WritesTheLineToStandardError)
{
    testing::internal::CaptureStderr();
    tarvo::systemLog(QString::fromUtf8("Local copy of the report failed: 100% \u2014 %s %n"));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Local copy of the report failed: 100% \u2014 %s %n\n");
}
