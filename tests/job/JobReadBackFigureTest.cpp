// The bytes a backup read back from its destinations are what its verification speed counts. They
// are recorded whether the read-back runs in the copy run or during the proxies: an append reads
// back only its new files, and a report without the figure would count the whole card at the
// verification's speed.

#include "JobFixture.h"

#include <gtest/gtest.h>

using namespace tarvo;
using namespace jobtest;
using P = JobStatus::Phase;

TEST(JobReadBackFigure, TheBytesReadBackAreRecordedOnBothPaths)
{
    constexpr int64_t added = 2 * kChunk + 3;
    for (const bool inProxies : {false, true}) {
        SCOPED_TRACE(inProxies ? "read back during the proxies" : "read back in the copy run");
        JobSetup s;
        JobConfig config = s.config();
        config.analyzeClips = false;
        int64_t cardBytes = 0;
        {
            auto first = s.job(config);
            first->deferVerifyOverride = inProxies;
            first->run();
            ASSERT_EQ(first->status().phase, P::done) << first->status().error.value_or("").toStdString();
            ASSERT_TRUE(first->report());
            cardBytes = first->report()->totalBytes;
            EXPECT_EQ(first->report()->copiedBytes, std::optional<int64_t>(cardBytes));
            EXPECT_EQ(first->report()->readBackBytes, std::optional<int64_t>(cardBytes));
        }
        tarvotest::writeFile(s.card + "/PRIVATE/M4ROOT/CLIP/C0003.MP4", tarvotest::randomBytes(added, 9));
        config.appendInto = s.cardPaths();
        auto append = s.job(config);
        append->deferVerifyOverride = inProxies;
        append->run();
        const JobStatus st = append->status();
        ASSERT_EQ(st.phase, P::done) << st.error.value_or("").toStdString();
        EXPECT_TRUE(st.safeToFormat) << st.warning.value_or("").toStdString();
        ASSERT_TRUE(append->report());
        const TarvoReport r = *append->report();
        EXPECT_TRUE(r.verified);
        EXPECT_EQ(r.copiedBytes, std::optional<int64_t>(added));
        EXPECT_EQ(r.readBackBytes, std::optional<int64_t>(added));
        EXPECT_EQ(r.verifySpeedBytes(), added);
        // What every disk keeps, which the statistics and the day's speeds are read from.
        for (const QString& path : s.cardPaths()) {
            SCOPED_TRACE(path.toStdString());
            const TarvoReport kept = TarvoReport::read(path + "/_REPORT/" + TarvoReport::jsonName(2));
            EXPECT_FALSE(kept.verifyPending.value_or(false));
            EXPECT_EQ(kept.copiedBytes, std::optional<int64_t>(added));
            EXPECT_EQ(kept.readBackBytes, std::optional<int64_t>(added));
        }
    }
}
