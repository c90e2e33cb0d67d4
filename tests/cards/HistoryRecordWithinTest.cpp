// A record the caller waits for (the start record of a backup, which must be on disk before the
// copy begins): written before the call returns when the history is free or frees up in time,
// even behind earlier queued records; still queued, and written later, when it stays busy.

#include "cards/HistoryRecorder.h"

#include "foundation/FileLock.h"

#include "cards/HistoryFixtures.h"

#include <atomic>

using namespace tarvo;
using tarvotest::entry;

namespace {

HistoryRecorder::Pending adding(const QString& folder, const QString& id)
{
    HistoryRecorder::Pending p;
    p.what = "start";
    p.folder = folder;
    p.card = "CARD-" + id;
    p.write = [id](HistoryStore& store) {
        return store.update(id, std::nullopt, [id](const std::optional<HistoryEntry>&) {
            return std::optional<std::pair<HistoryEntry, std::optional<QList<SourceFile>>>>(
                {entry(id, QDateTime::currentDateTimeUtc()), std::nullopt});
        });
    };
    return p;
}

class HistoryRecordWithin : public tarvotest::HistoryFixture {
protected:
    void SetUp() override
    {
        HistoryFixture::SetUp();
        HistoryRecorder::setWaitLimit(0.0);
        HistoryRecorder::setRetryDelay(0.02);
    }
    void TearDown() override
    {
        EXPECT_TRUE(HistoryRecorder::drain(30));
        HistoryRecorder::setWaitLimit(60.0);
        HistoryRecorder::setRetryDelay(5.0);
        HistoryFixture::TearDown();
    }
    bool stored(const QString& id) const
    {
        for (const HistoryEntry& e : HistoryStore(folder(), 1, 5000).peek())
            if (e.id == id)
                return true;
        return false;
    }
};

} // namespace

TEST_F(HistoryRecordWithin, AFreeHistoryIsWrittenBeforeTheCallReturns)
{
    std::atomic<int> delayed{0};
    EXPECT_TRUE(HistoryRecorder::recordWithin(adding(folder(), "a"), 5, {}, [&] { ++delayed; }));
    EXPECT_TRUE(stored("a"));
    EXPECT_EQ(delayed.load(), 0);
    EXPECT_EQ(HistoryRecorder::waiting(), 0);
}

TEST_F(HistoryRecordWithin, ABusyHistoryQueuesTheRecordAndTheCallerGoesOn)
{
    auto held = FileLock::tryLock(Locks::history(folder()));
    ASSERT_TRUE(held);
    std::atomic<int> delayed{0};
    EXPECT_FALSE(HistoryRecorder::recordWithin(adding(folder(), "a"), 5, {}, [&] { ++delayed; }));
    EXPECT_EQ(delayed.load(), 1);
    EXPECT_EQ(HistoryRecorder::waiting(), 1);
    EXPECT_FALSE(stored("a"));
    held->release();
    ASSERT_TRUE(HistoryRecorder::drain(30));
    EXPECT_TRUE(stored("a"));
}

// Behind an earlier record that waits for the history: the caller waits until both are written,
// in their order, once the history is free.
TEST_F(HistoryRecordWithin, BehindAnEarlierRecordItIsWrittenOnceTheHistoryFreesUp)
{
    auto held = FileLock::tryLock(Locks::history(folder()));
    ASSERT_TRUE(held);
    HistoryRecorder::record(adding(folder(), "earlier"), {}, {});
    ASSERT_EQ(HistoryRecorder::waiting(), 1);
    // The history frees up once the record has been queued behind the earlier one.
    EXPECT_TRUE(HistoryRecorder::recordWithin(adding(folder(), "later"), 60, {}, [&] { held->release(); }));
    EXPECT_TRUE(stored("earlier"));
    EXPECT_TRUE(stored("later"));
}
