// Two processes back up cards into one card history at once: every job's entry is there and
// finished, also when the history is large enough for the journal and when a card folder's path
// comes back (a destination emptied between jobs), so that entries of other jobs name it too;
// and also when the history is busy for so long that the records of both wait in their queues
// until the writers' very end.
#include "JobFixture.h"

#include "cards/HistoryEntry.h"
#include "cards/HistoryRecorder.h"
#include "foundation/FileLock.h"

#include <QFile>
#include <QProcess>
#include <QSet>

#include <gtest/gtest.h>

using namespace tarvo;
using namespace jobtest;

namespace {

constexpr int kJobsPerWriter = 6;
constexpr int kEarlierEntries = 90;

// An earlier history, large enough that the records go to the journal.
void writeEarlierHistory(const QString& history)
{
    const HistoryStore store(history, 60, 5000);
    for (int n = 0; n < kEarlierEntries; ++n) {
        HistoryEntry e(HistoryStore::newId(QDateTime(QDate(2024, 1, 1), QTime(9, 0), Qt::UTC).addSecs(n)),
                       "/media/op/CARD", QStringLiteral("B%1").arg(n), "2024-01-01",
                       QDateTime(QDate(2024, 1, 1), QTime(9, 0), Qt::UTC).addSecs(n));
        for (const char* disk : {"RAID_A", "SHUTTLE_1", "SHUTTLE_2"})
            e.destinations.append(HistoryDestination(QStringLiteral("/media/op/") + QLatin1String(disk),
                                                     QStringLiteral("/media/op/%1/2024-01-01/B%2").arg(QLatin1String(disk)).arg(n)));
        ASSERT_EQ(store.update(e.id, std::nullopt, [e](const std::optional<HistoryEntry>&) {
            return std::optional<std::pair<HistoryEntry, std::optional<QList<SourceFile>>>>({e, std::nullopt});
        }), HistoryWrite::written);
    }
    ASSERT_GT(QFileInfo(history + "/history.json").size(), 64 << 10);
}

// Starts the two writer processes; `done` names the file each writes once its jobs are over (the
// writer's number appended), none when they need not say.
QList<QProcess*> startWriters(const tarvotest::TempDir& tmp, const QString& history, int jobs, const QString& done = {})
{
    QList<QProcess*> writers;
    for (int w = 0; w < 2; ++w) {
        auto* p = new QProcess;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KESTRIX_TEST_TWO_WRITERS", history);
        env.insert("KESTRIX_TEST_TWO_WRITERS_JOBS", QString::number(jobs));
        if (!done.isEmpty()) env.insert("KESTRIX_TEST_TWO_WRITERS_DONE", done + QString::number(w));
        env.insert("KESTRIX_SETTINGS_DIR", tmp.file("support"));
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->start(QFile::symLinkTarget("/proc/self/exe"), {"--gtest_filter=JobTwoWritersChild.BackUpCards"});
        writers.append(p);
    }
    return writers;
}

void waitForWriters(QList<QProcess*>& writers)
{
    for (QProcess* p : writers) {
        // A watchdog only: the writers end when their jobs do.
        EXPECT_TRUE(p->waitForFinished(900000));
        EXPECT_EQ(p->exitCode(), 0) << p->readAll().toStdString();
        delete p;
    }
    writers.clear();
}

// Every backup of the writers is in the history once, finished and verified, beside the earlier
// entries.
void expectEveryJobFinished(const QString& history, int jobsPerWriter)
{
    HistoryStore::forgetCached();
    const QList<HistoryEntry> entries = HistoryStore(history, 60, 5000).load();
    EXPECT_EQ(entries.size(), kEarlierEntries + 2 * jobsPerWriter);
    int backups = 0;
    for (const HistoryEntry& e : entries) {
        if (e.cardName != "A001")
            continue;
        ++backups;
        SCOPED_TRACE(e.id.toStdString());
        EXPECT_FALSE(e.unfinished);
        EXPECT_TRUE(e.success);
        EXPECT_TRUE(e.verified);
    }
    EXPECT_EQ(backups, 2 * jobsPerWriter);
}

// The lock folder of the writers, for this process too, while it lives.
class SharedLockFolder {
public:
    explicit SharedLockFolder(const QString& folder)
        : old_(qgetenv("KESTRIX_SETTINGS_DIR")), had_(qEnvironmentVariableIsSet("KESTRIX_SETTINGS_DIR"))
    {
        qputenv("KESTRIX_SETTINGS_DIR", QFile::encodeName(folder));
    }
    ~SharedLockFolder()
    {
        if (had_)
            qputenv("KESTRIX_SETTINGS_DIR", old_);
        else
            qunsetenv("KESTRIX_SETTINGS_DIR");
    }

private:
    QByteArray old_;
    bool had_;
};

} // namespace

// The half that runs in the writer processes: backups one after the other into the history named
// by the environment, each to the same destinations, emptied after each job. A writer told to say
// when its jobs are over finds the history busy all along: its records wait in the queue, each
// job goes on without them, and the writer ends right after saying so.
TEST(JobTwoWritersChild, BackUpCards)
{
    const QByteArray history = qgetenv("KESTRIX_TEST_TWO_WRITERS");
    if (history.isEmpty())
        GTEST_SKIP() << "runs only as a child of JobTwoWriters";
    const QString done = qEnvironmentVariable("KESTRIX_TEST_TWO_WRITERS_DONE");
    if (!done.isEmpty()) {
        // One look at the busy history per record, so that the jobs do not wait for it.
        HistoryRecorder::setWaitLimit(0);
        HistoryRecorder::setRetryDelay(0.05);
    }
    JobSetup s;
    const int jobs = qEnvironmentVariableIntValue("KESTRIX_TEST_TWO_WRITERS_JOBS") > 0
                         ? qEnvironmentVariableIntValue("KESTRIX_TEST_TWO_WRITERS_JOBS")
                         : kJobsPerWriter;
    for (int i = 0; i < jobs; ++i) {
        JobConfig c = s.config();
        c.historyFolder = QFile::decodeName(history);
        auto job = s.job(c);
        // The verification runs after the copy, as with proxies: its record comes last.
        job->deferVerifyOverride = true;
        job->run();
        ASSERT_EQ(job->status().phase, JobStatus::Phase::done) << job->status().error.value_or("").toStdString();
        for (const QString& root : s.roots)
            ASSERT_TRUE(QDir(root + "/2024-05-01").removeRecursively());
    }
    if (!done.isEmpty()) {
        ASSERT_GT(HistoryRecorder::waiting(), 0);
        // From now on each attempt waits its turn for the history, as it does by default.
        HistoryRecorder::setWaitLimit(60);
        tarvotest::writeFile(done, "done");
    }
}

TEST(JobTwoWriters, EveryJobIsRecordedFinished)
{
    tarvotest::TempDir tmp;
    const QString history = tmp.file("history");
    writeEarlierHistory(history);
    QList<QProcess*> writers = startWriters(tmp, history, kJobsPerWriter);
    waitForWriters(writers);
    expectEveryJobFinished(history, kJobsPerWriter);
}

// A third party holds the history while both writers run all their jobs and reach their end: the
// records of every job are still queued then, and both writers write them out before they end,
// once the history frees up.
TEST(JobTwoWriters, RecordsQueuedUntilTheWritersEndAreAllWritten)
{
    constexpr int jobs = 3;
    tarvotest::TempDir tmp;
    const QString history = tmp.file("history");
    writeEarlierHistory(history);
    std::shared_ptr<FileLock> held;
    {
        const SharedLockFolder locks(tmp.file("support"));
        held = FileLock::tryLock(Locks::history(history));
    }
    ASSERT_TRUE(held);
    const QString done = tmp.file("done-");
    QList<QProcess*> writers = startWriters(tmp, history, jobs, done);
    // Until both writers are through their jobs (a watchdog bound only).
    const auto over = [&](int w) {
        if (QFile::exists(done + QString::number(w)))
            return true;
        writers[w]->waitForFinished(0);   // takes note of a writer that ended early
        return writers[w]->state() == QProcess::NotRunning;
    };
    const bool bothDone = tarvotest::pollUntil([&] { return over(0) && over(1); }, 600000);
    EXPECT_TRUE(bothDone && QFile::exists(done + "0") && QFile::exists(done + "1"));
    held->release();
    waitForWriters(writers);
    expectEveryJobFinished(history, jobs);
}
