// A destination disk that turns read-only, fills up or fails in the middle of a backup: the other
// disk's copy is complete and read back. What holds and what does not is said disk by disk, in
// the job's status while it runs and when it ends, and in the card history, which keeps the card
// known as backed up to the disk that holds it.

#include "JobFixture.h"

#include "cards/HistoryText.h"
#include "cards/HistoryView.h"
#include "foundation/Messages.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace tarvo;
using namespace jobtest;
using P = JobStatus::Phase;

namespace {

// The second disk refuses every data write from file `from` on with `error` (0: it writes), and,
// with `noReports`, its card folder takes no report (its report folder is in the way), as a disk
// remounted read-only does.
class FailingSecondDisk : public CopyFaults {
public:
    FailingSecondDisk(int from, int error, bool noReports, QString cardPath)
        : from_(from), error_(error), noReports_(noReports), cardPath_(std::move(cardPath))
    {
    }
    std::function<void(int)> chunkRead;

    int writeError(int dest, int file) override { return dest == 1 && file >= from_ ? error_ : 0; }
    void afterChunkRead(int file) override
    {
        if (chunkRead)
            chunkRead(file);
    }
    void beforeReadBack() override
    {
        if (!noReports_)
            return;
        QDir(cardPath_ + "/_REPORT").removeRecursively();
        tarvotest::writeFile(cardPath_ + "/_REPORT", "in the way");
    }

private:
    int from_;
    int error_;
    bool noReports_;
    QString cardPath_;
};

} // namespace

TEST(JobDiskFault, TheDiskThatHoldsTheCardIsKeptAndTheOneThatFailedIsNamed)
{
    const struct {
        const char* what;
        int from;
        int error;
        bool noReports;
        const char* reason;
        // The card's line says the failure in words; the status and the history keep the system's.
        const char* inWords;
    } cases[] = {
        {"turned read-only", 1, EROFS, true, "Read-only file system", "the disk is read-only"},
        {"took no report at the end", 99, 0, true, "_REPORT", "_REPORT"},
        {"filled up", 2, ENOSPC, false, "No space left on device", "no space left on the disk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        JobSetup s;
        JobConfig config = s.config();
        config.analyzeClips = false;
        auto job = s.job(config);
        job->deferVerifyOverride = false;
        job->engine().setFaults(std::make_shared<FailingSecondDisk>(c.from, c.error, c.noReports, s.cardPaths()[1]));
        job->run();

        const JobStatus st = job->status();
        EXPECT_EQ(st.phase, P::done) << st.error.value_or("").toStdString();
        EXPECT_FALSE(st.safeToFormat);
        EXPECT_EQ(st.copySucceeded, std::optional<bool>(false));
        ASSERT_EQ(st.diskFailures.size(), 2);
        EXPECT_TRUE(st.diskFailures[0].isEmpty()) << st.diskFailures[0].toStdString();
        EXPECT_TRUE(st.diskFailures[1].contains(c.reason)) << st.diskFailures[1].toStdString();
        ASSERT_TRUE(job->report());
        EXPECT_TRUE(job->report()->verified);
        EXPECT_TRUE(QFileInfo::exists(s.cardPaths()[0] + "/_REPORT/" + TarvoReport::jsonName(1)));

        // The history: a finished backup, held by the first disk, failed on the second.
        const QList<HistoryEntry> entries = s.historyEntries();
        ASSERT_EQ(entries.size(), 1);
        const HistoryEntry& e = entries[0];
        EXPECT_FALSE(e.unfinished);
        EXPECT_FALSE(e.success);
        EXPECT_FALSE(e.verified);
        EXPECT_EQ(e.files, 4);
        ASSERT_EQ(e.generations.size(), 1);
        EXPECT_FALSE(e.generations[0].verified);
        ASSERT_EQ(e.destinations.size(), 2);
        EXPECT_FALSE(e.destinations[0].failure);
        ASSERT_TRUE(e.destinations[1].failure);
        EXPECT_TRUE(e.destinations[1].failure->contains(c.reason));

        HistoryMatch match;
        match.entry = e;
        match.kind = HistoryMatchKind::identical;
        const auto [line, tone] = HistoryText::line(match, false);
        EXPECT_TRUE(line.contains(" \u2014 verified on d1; d2 failed: ")) << line.toStdString();
        EXPECT_TRUE(line.contains(c.inWords)) << line.toStdString();
        EXPECT_TRUE(line.endsWith("(do not format the card)")) << line.toStdString();
        EXPECT_EQ(tone, HistoryTone::error);
        const HistoryRow row = HistoryView::row(e, QTimeZone::utc());
        EXPECT_TRUE(row.status.startsWith("\u2715 verified on d1; d2 failed: ")) << row.status.toStdString();
        EXPECT_EQ(row.files, "4 files");
    }
}

// A disk that fails while the card is still being read shows as failed on the running job at
// once, with its reason, while the copy to the other disk goes on.
TEST(JobDiskFault, AFailingDiskShowsWhileTheCopyRuns)
{
    JobSetup s;
    JobConfig config = s.config();
    config.analyzeClips = false;
    auto job = s.job(config);
    job->deferVerifyOverride = false;
    auto faults = std::make_shared<FailingSecondDisk>(0, ENOSPC, false, s.cardPaths()[1]);
    std::atomic<bool> seen{false};
    QStringList problems;
    int chunks = 0;
    // Holds the reader (at most a minute) until the status tells of the full disk.
    faults->chunkRead = [&](int) {
        if (++chunks != 20 || seen)
            return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            const JobStatus st = job->status();
            if (st.phase == P::copying && st.copy && st.copy->destProblems.size() == 2 &&
                !st.copy->destProblems[1].isEmpty()) {
                problems = st.copy->destProblems;
                seen = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
    job->engine().setFaults(faults);
    job->run();
    ASSERT_TRUE(seen) << "the full disk did not show while the card was read";
    EXPECT_TRUE(problems[0].isEmpty()) << problems[0].toStdString();
    EXPECT_TRUE(problems[1].contains("No space left on device")) << problems[1].toStdString();
    EXPECT_EQ(job->status().phase, P::done);
}

// A copy that the read-back finds damaged on the second disk is tied to that disk alike, whether
// the read-back runs in the copy run or during the proxies (the default): in the job's status and
// in the card history, the first disk verified and the second failed, with the reason.
TEST(JobDiskFault, ACopyThatFailsItsReadBackNamesItsDiskOnBothPaths)
{
    const QString clip = "PRIVATE/M4ROOT/CLIP/C0001.MP4";
    // Flips one byte of the written copy in place (the same file), before it is read back.
    class DamagedSecondCopy : public CopyFaults {
    public:
        explicit DamagedSecondCopy(QString path) : path_(std::move(path)) {}
        void beforeReadBack() override { damage(); }
        void beforePendingReports() override { damage(); }

    private:
        void damage()
        {
            QFile f(path_);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(f.seek(5 * kChunk + 3));
            char c = 0;
            ASSERT_TRUE(f.getChar(&c));
            ASSERT_TRUE(f.seek(5 * kChunk + 3));
            ASSERT_TRUE(f.putChar(char(c ^ 0x21)));
            f.close();
        }
        QString path_;
    };
    for (const bool inProxies : {false, true}) {
        SCOPED_TRACE(inProxies ? "read back during the proxies" : "read back in the copy run");
        JobSetup s;
        JobConfig config = s.config();
        config.analyzeClips = false;
        auto job = s.job(config);
        job->deferVerifyOverride = inProxies;
        job->engine().setFaults(std::make_shared<DamagedSecondCopy>(s.cardPaths()[1] + "/" + clip));
        job->run();

        const JobStatus st = job->status();
        EXPECT_EQ(st.phase, P::done) << st.error.value_or("").toStdString();
        EXPECT_FALSE(st.safeToFormat);
        ASSERT_EQ(st.diskFailures.size(), 2);
        EXPECT_TRUE(st.diskFailures[0].isEmpty()) << st.diskFailures[0].toStdString();
        // In words, by the file's name: the disk is named beside it, and no hash is quoted.
        EXPECT_EQ(st.diskFailures[1], Msg::copyDoesNotMatch(clip));
        EXPECT_FALSE(st.warning.value_or("").contains("MISMATCH")) << st.warning.value_or("").toStdString();
        ASSERT_TRUE(job->report());
        EXPECT_EQ(job->report()->files.size(), 4);

        const QList<HistoryEntry> entries = s.historyEntries();
        ASSERT_EQ(entries.size(), 1);
        const HistoryEntry& e = entries[0];
        EXPECT_FALSE(e.success);
        EXPECT_FALSE(e.verified);
        ASSERT_EQ(e.destinations.size(), 2);
        EXPECT_FALSE(e.destinations[0].failure);
        ASSERT_TRUE(e.destinations[1].failure);
        EXPECT_EQ(*e.destinations[1].failure, st.diskFailures[1]);
        HistoryMatch match;
        match.entry = e;
        match.kind = HistoryMatchKind::identical;
        const QString line = HistoryText::line(match, false).first;
        EXPECT_TRUE(line.contains(" \u2014 verified on d1; d2 failed: " + Msg::copyDoesNotMatch(clip)))
            << line.toStdString();
    }
}

// A backup whose second disk filled up, stopped while it wrote its reports, is finished: the
// finish's card says which disk holds the card (the first, verified) and which failed and why,
// never only that files "still do not match" with the card to be kept in the reader.
TEST(JobDiskFault, AFinishOfABackupWithAFailedDiskNamesTheDiskThatHoldsTheCard)
{
    JobSetup s;
    JobConfig config = s.config();
    config.analyzeClips = false;
    {
        auto job = s.job(config);
        job->deferVerifyOverride = false;
        job->engine().setFaults(std::make_shared<FailingSecondDisk>(2, ENOSPC, false, s.cardPaths()[1]));
        job->run();
        ASSERT_EQ(job->status().phase, P::done) << job->status().error.value_or("").toStdString();
    }
    // The stop: the run's end was not recorded.
    const QList<HistoryEntry> before = s.historyEntries();
    ASSERT_EQ(before.size(), 1);
    ASSERT_TRUE(before[0].destinations.value(1).failure);
    HistoryStore(s.history, 5, 5000).update(before[0].id, std::nullopt, [](const std::optional<HistoryEntry>& e) {
        HistoryEntry entry = *e;
        entry.reportsUnfinished = true;
        return std::optional<std::pair<HistoryEntry, std::optional<QList<SourceFile>>>>({entry, std::nullopt});
    });

    JobConfig c = config;
    c.appendInto = s.cardPaths();
    auto finish = s.job(c);
    finish->run();
    const JobStatus st = finish->status();
    EXPECT_FALSE(st.safeToFormat);
    const QString said = st.warning.value_or(st.error.value_or(""));
    EXPECT_TRUE(said.startsWith("Verified on d1; d2 failed: no space left on the disk")) << said.toStdString();
    EXPECT_FALSE(said.contains("do not eject")) << said.toStdString();
}
