// An append of a card that holds nothing new answers from the records when they are complete and
// committed, without reading a byte of the copies; where the records are behind (a run stopped
// between its commit and its history record, inside its commit, a record missing, a history that
// speaks against the disks) it reads every copy back, all disks at once.

#include "JobFixture.h"

#include "backups/BackupVerifier.h"
#include "cards/HistoryEntry.h"
#include "copy/Manifest.h"
#include "job/JobProgress.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>

using namespace tarvo;
using namespace jobtest;
using P = JobStatus::Phase;

namespace {

int64_t cardBytes(const QString& card)
{
    int64_t total = 0;
    for (const SourceFile& f : Scanner::scan(card).files)
        total += f.size;
    return total;
}

// Counts what the job reads back from the copies, and whether the disks were read at once: each
// reader waits (for a long bound, never a timed assert) until every disk's reader has begun.
struct ReadCount {
    std::atomic<int64_t> bytes{0};
    std::atomic<int> calls{0};
    std::mutex lock;
    std::condition_variable started;
    int begun = 0;
    int disks = 2;
    bool allAtOnce = true;

    void attach(TarvoJob& job)
    {
        job.readBack = [this](const QString& path, int64_t chunkSize,
                              const std::function<void(const VerifyProgress&)>& progress,
                              const std::function<bool()>& isCancelled) {
            ++calls;
            {
                std::unique_lock guard(lock);
                ++begun;
                started.notify_all();
                if (!started.wait_for(guard, std::chrono::seconds(60), [&] { return begun >= disks; }))
                    allAtOnce = false;
            }
            const VerifyResult r = BackupVerifier::verify(path, chunkSize, progress, isCancelled);
            bytes += r.bytesRead;
            return r;
        };
    }
};

void updateEntry(const JobSetup& s, const std::function<void(HistoryEntry&)>& change)
{
    const QList<HistoryEntry> entries = s.historyEntries();
    ASSERT_EQ(entries.size(), 1);
    HistoryStore(s.history, 5, 5000).update(entries[0].id, std::nullopt, [&](const std::optional<HistoryEntry>& e) {
        HistoryEntry entry = *e;
        change(entry);
        return std::optional<std::pair<HistoryEntry, std::optional<QList<SourceFile>>>>({entry, std::nullopt});
    });
}

void dropManifestRecord(const QString& cardPath, const QString& relPath)
{
    const QString path = ManifestFile::path(cardPath);
    QByteArray kept;
    for (const QByteArray& line : tarvotest::readFile(path).split('\n'))
        if (!line.isEmpty() && !line.contains("\"" + relPath.toUtf8() + "\""))
            kept += line + '\n';
    tarvotest::writeFile(path, kept);
}

void makeOlder(const QString& path, const QString& than)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(QFileInfo(than).lastModified().addSecs(-60), QFileDevice::FileModificationTime));
}

} // namespace

TEST(JobNothingNew, ReadsTheCopiesBackOnlyWhereTheRecordsAreBehind)
{
    struct Case {
        const char* what;
        std::function<void(const JobSetup&)> meanwhile;
        bool readBack;
        bool recordHistory = true;
        bool appendedBefore = false;   // a second generation appended a new file first
    };
    const QList<Case> cases{
        {"complete, committed records", [](const JobSetup&) {}, false},
        {"committed records, no card history kept", [](const JobSetup&) {}, false, false},
        {"complete, committed records of two generations", [](const JobSetup&) {}, false, true, true},
        {"stopped between the commit and the history record",
         [](const JobSetup& s) {
             updateEntry(s, [](HistoryEntry& e) {
                 e.unfinished = true;
                 for (HistoryGeneration& g : e.generations)
                     g.verified = false;
             });
         },
         true},
        {"stopped inside the commit: the second disk's text report older than its JSON report",
         [](const JobSetup& s) {
             const QString dir = s.cardPaths()[1] + "/_REPORT/";
             makeOlder(dir + TarvoReport::textName(1), dir + TarvoReport::jsonName(1));
         },
         true},
        {"the second disk's manifest has no record of a card file",
         [](const JobSetup& s) { dropManifestRecord(s.cardPaths()[1], "ONE.BIN"); }, true},
        {"the history names the second disk as failed",
         [](const JobSetup& s) {
             updateEntry(s, [](HistoryEntry& e) {
                 e.destinations[1].failure = QStringLiteral("PRIVATE/M4ROOT/CLIP/C0002.MP4 is missing");
             });
         },
         true},
        {"a later Verify backup found the first disk's copy damaged",
         [](const JobSetup& s) {
             updateEntry(s, [&](HistoryEntry& e) {
                 e.laterChecks.append(HistoryCheck(s.cardPaths()[0], e.finished.addSecs(60), false, 1));
             });
         },
         true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        JobSetup s;
        JobConfig first = s.config();
        first.analyzeClips = false;
        first.recordHistory = k.recordHistory;
        {
            auto job = s.job(first);
            job->run();
            ASSERT_TRUE(job->status().safeToFormat) << job->status().warning.value_or("").toStdString();
        }
        if (k.appendedBefore) {
            tarvotest::writeFile(s.card + "/PRIVATE/M4ROOT/CLIP/C0003.MP4", tarvotest::randomBytes(2 * kChunk + 3, 9));
            JobConfig c = first;
            c.appendInto = s.cardPaths();
            auto append = s.job(c);
            append->run();
            ASSERT_TRUE(append->status().safeToFormat) << append->status().warning.value_or("").toStdString();
        }
        k.meanwhile(s);
        if (HasFatalFailure())
            return;

        JobConfig c = first;
        c.appendInto = s.cardPaths();
        auto append = s.job(c);
        ReadCount count;
        count.attach(*append);
        append->run();
        const JobStatus st = append->status();
        EXPECT_EQ(st.phase, P::done) << st.error.value_or("").toStdString();
        EXPECT_EQ(st.note, QString("Nothing new \u2014 the backup is complete."));
        EXPECT_TRUE(st.safeToFormat) << st.warning.value_or("").toStdString();
        if (k.readBack) {
            // Every byte of every copy, each disk read once, all at once.
            EXPECT_EQ(count.calls.load(), 2);
            EXPECT_EQ(count.bytes.load(), 2 * cardBytes(s.card));
            EXPECT_TRUE(count.allAtOnce) << "one disk was read after the other";
            EXPECT_EQ(st.verifyDone, st.verifyTotal);
            EXPECT_EQ(st.verifyTotal, 2 * cardBytes(s.card));
        } else {
            EXPECT_EQ(count.calls.load(), 0);
            EXPECT_EQ(count.bytes.load(), 0);
        }
        if (k.recordHistory) {
            const HistoryEntry after = s.historyEntries().value(0);
            EXPECT_FALSE(after.unfinished);
        }
        for (const QString& path : s.cardPaths()) {
            if (const auto tool = tarvotest::ascMhlVerify(path))
                EXPECT_EQ(tool->exitCode, 0) << tool->out.toStdString();
            else
                std::cout << tarvotest::ascMhlMissing << "\n";
        }
    }
}

// The read-back of a finish is a step the card shows from its start: the phase and the bytes to
// read are set before the first byte is read, and the figure moves with the bytes.
TEST(JobNothingNew, AFinishShowsItsReadBackFromItsStart)
{
    JobSetup s;
    JobConfig first = s.config();
    first.analyzeClips = false;
    {
        auto job = s.job(first);
        job->run();
        ASSERT_TRUE(job->status().safeToFormat);
    }
    updateEntry(s, [](HistoryEntry& e) { e.unfinished = true; });
    JobConfig c = first;
    c.appendInto = s.cardPaths();
    auto finish = s.job(c);
    QList<JobStatus> seen;
    std::mutex seenLock;
    std::weak_ptr<TarvoJob> weak = finish;
    finish->readBack = [&](const QString& path, int64_t chunkSize,
                           const std::function<void(const VerifyProgress&)>& progress,
                           const std::function<bool()>& isCancelled) {
        const auto observe = [&](const VerifyProgress& p) {
            progress(p);
            if (const auto j = weak.lock()) {
                std::lock_guard guard(seenLock);
                seen.append(j->status());
            }
        };
        if (const auto j = weak.lock()) {
            std::lock_guard guard(seenLock);
            seen.append(j->status());
        }
        return BackupVerifier::verify(path, chunkSize, observe, isCancelled);
    };
    finish->run();
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.first().phase, P::finishingVerification);
    EXPECT_EQ(seen.first().verifyTotal, 2 * cardBytes(s.card));
    EXPECT_EQ(seen.first().verifyDone, 0);
    int64_t last = 0;
    for (const JobStatus& st : seen) {
        EXPECT_EQ(st.phase, P::finishingVerification);
        EXPECT_GE(st.verifyDone, 0);
        last = std::max(last, st.verifyDone);
    }
    EXPECT_GT(last, 0);
    EXPECT_TRUE(finish->status().safeToFormat);
}
