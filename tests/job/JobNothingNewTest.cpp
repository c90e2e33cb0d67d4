// An append of a card that holds nothing new answers from the records when they are complete and
// committed, without reading a byte of the copies; where the records are behind (a run stopped
// between its commit and its history record, inside its commit, a record missing, a history that
// speaks against the disks) it reads every copy back, all disks at once.

#include "JobFixture.h"

#include "backups/BackupVerifier.h"
#include "cards/HistoryEntry.h"
#include "copy/Manifest.h"
#include "foundation/Errors.h"
#include "job/JobProgress.h"
#include "support/CopyTampering.h"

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
            // The header's figures are the ones counted: every copy on both disks.
            const int64_t files = Scanner::scan(s.card).files.size();
            EXPECT_EQ(st.readBackPlan, std::optional(JobStatus::ReadBackPlan{2 * files, 2 * cardBytes(s.card)}));
            EXPECT_EQ(st.verifyFiles, 2 * files);
        } else {
            EXPECT_EQ(count.calls.load(), 0);
            EXPECT_EQ(count.bytes.load(), 0);
            // It says it reads nothing back.
            EXPECT_EQ(st.readBackPlan, std::optional(JobStatus::ReadBackPlan{}));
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

// A run killed after both disks' reports said verified and before its end (no end record in the
// card history, no PDF report, its manifests not closed) leaves records that do not stand for the
// copies, whatever the card history of the computer that reads them holds: another computer's
// home, a history damaged and set aside, the same folders named through a link all have no entry
// to ask, and the disks' own signs of the end decide. An append with nothing new reads every copy
// back and names a copy changed since, never "Nothing new"; once it has read them back it closes
// the run, and the next look answers at once. A run that came to its end, with its PDF report or
// without one, answers at once from the disks alone.
TEST(JobNothingNew, ARunThatDidNotEndIsReadBackWhereTheHistoryHasNoWord)
{
    enum class Home { same, fresh, damaged, linked };
    struct Case {
        const char* what;
        bool killed;
        Home home;
        bool copyChanged;
        bool printer = true;
    };
    const QList<Case> cases{
        {"killed, read on the same computer", true, Home::same, true},
        {"killed, read in a fresh home", true, Home::fresh, true},
        {"killed, the card history damaged and set aside", true, Home::damaged, true},
        {"killed, the folders named through a link", true, Home::linked, true},
        {"killed, read in a fresh home, the copies as written", true, Home::fresh, false},
        {"ended, read in a fresh home", false, Home::fresh, false},
        {"ended without a PDF report, read in a fresh home", false, Home::fresh, false, false},
        {"ended, the folders named through a link", false, Home::linked, false},
    };
    const QString changedFile = "PRIVATE/M4ROOT/CLIP/C0001.MP4";
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        JobSetup s;
        JobConfig first = s.config();
        first.analyzeClips = false;
        {
            auto job = s.job(first);
            job->deferVerifyOverride = false;
            if (!k.printer)
                job->printer = nullptr;
            if (k.killed)
                stage(*job)->reportsWritten = [] { throw SimulatedCrash(); };
            job->run();
            if (k.killed)
                ASSERT_EQ(job->status().error.value_or(""), "simulated crash");
            else
                ASSERT_TRUE(job->status().safeToFormat) << job->status().warning.value_or("").toStdString();
        }
        // What the run left: both disks' reports verified; the PDF report only where the run ended
        // with a printer.
        for (const QString& path : s.cardPaths()) {
            EXPECT_TRUE(TarvoReport::read(path + "/_REPORT/" + TarvoReport::jsonName(1)).verified);
            EXPECT_EQ(QFileInfo::exists(path + "/_REPORT/" + TarvoReport::pdfName("A001", 1)), !k.killed && k.printer)
                << path.toStdString();
        }
        if (k.killed) {
            ASSERT_EQ(s.historyEntries().size(), 1);
            EXPECT_TRUE(s.historyEntries()[0].unfinished);
        }
        if (k.copyChanged)
            tarvotest::flipByte(s.cardPaths()[1] + "/" + changedFile, 1000);
        if (HasFatalFailure())
            return;

        JobConfig c = first;
        QStringList folders = s.cardPaths();
        switch (k.home) {
        case Home::same:
            break;
        case Home::fresh:
            c.historyFolder = s.tmp.file("another-home");
            break;
        case Home::damaged:
            tarvotest::writeFile(s.history + "/history.json", tarvotest::randomBytes(4096, 7));
            break;
        case Home::linked: {
            const QString via = s.tmp.file("via");
            ASSERT_TRUE(QFile::link(s.tmp.path(), via));
            folders = {via + "/d1/2024-05-01/A001", via + "/d2/2024-05-01/A001"};
            break;
        }
        }
        c.appendInto = folders;
        auto append = s.job(c);
        ReadCount count;
        count.attach(*append);
        append->run();
        const JobStatus st = append->status();
        EXPECT_EQ(st.phase, P::done) << st.error.value_or("").toStdString();
        if (k.killed) {
            EXPECT_EQ(count.calls.load(), 2) << "the copies were not read back";
            // A copy that differs ends its disk's read-back early; the others are read whole.
            if (k.copyChanged)
                EXPECT_GT(count.bytes.load(), cardBytes(s.card));
            else
                EXPECT_EQ(count.bytes.load(), 2 * cardBytes(s.card));
        } else {
            EXPECT_EQ(count.calls.load(), 0);
            EXPECT_EQ(count.bytes.load(), 0);
        }
        if (k.copyChanged) {
            EXPECT_NE(st.note, QString("Nothing new \u2014 the backup is complete."));
            EXPECT_FALSE(st.safeToFormat);
            // The second disk is named, by the file that differs; the first holds the card.
            EXPECT_EQ(st.diskFailures.size(), 2) << st.diskFailures.join(" | ").toStdString();
            EXPECT_TRUE(st.diskFailures.value(0, "none").isEmpty()) << st.diskFailures.value(0).toStdString();
            EXPECT_TRUE(st.diskFailures.value(1).contains(changedFile)) << st.diskFailures.value(1).toStdString();
            EXPECT_TRUE(st.warning.value_or("").contains("C0001.MP4")) << st.warning.value_or("").toStdString();
            continue;
        }
        EXPECT_EQ(st.note, QString("Nothing new \u2014 the backup is complete."));
        EXPECT_TRUE(st.safeToFormat) << st.warning.value_or("").toStdString();
        for (const QString& path : s.cardPaths()) {
            EXPECT_TRUE(ManifestFile::closes(ManifestFile::read(path), 1)) << path.toStdString();
            if (const auto tool = tarvotest::ascMhlVerify(path))
                EXPECT_EQ(tool->exitCode, 0) << tool->out.toStdString();
            else
                std::cout << tarvotest::ascMhlMissing << "\n";
        }
        if (!k.killed)
            continue;
        // The finish that read the copies back closed the run: the next look answers at once.
        auto again = s.job(c);
        ReadCount second;
        second.attach(*again);
        again->run();
        EXPECT_EQ(again->status().note, QString("Nothing new \u2014 the backup is complete."));
        EXPECT_EQ(second.calls.load(), 0);
    }
}
