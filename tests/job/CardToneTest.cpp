// The queue colours backup jobs and verify-backup jobs with one set of tones: a file that sees
// both kinds of job compiles, and a tone of one kind compares with a tone of the other.

#include "backups/VerifyJob.h"
#include "job/JobProgress.h"

#include <gtest/gtest.h>

#include <type_traits>

using namespace tarvo;

TEST(CardTone, OneSetOfTonesForBackupAndVerifyJobs)
{
    static_assert(std::is_same_v<decltype(VerifyJobView::tone(VerifyJob::Status{})),
                                 decltype(JobProgress(QDateTime::currentDateTimeUtc()).tone())>);
    const CardChip chip{QStringLiteral("Safe to format"), CardTone::ok};
    EXPECT_EQ(chip.tone, CardTone::ok);
}
