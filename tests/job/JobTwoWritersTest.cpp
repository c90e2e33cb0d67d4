// Two processes back up cards into one card history at once: every job's entry is there and
// finished, also when the history is large enough for the journal and when a card folder's path
// comes back (a destination emptied between jobs), so that entries of other jobs name it too.
#include "JobFixture.h"

#include "cards/HistoryEntry.h"
#include "cards/HistoryRecorder.h"

#include <QFile>
#include <QProcess>
#include <QSet>

#include <gtest/gtest.h>

using namespace tarvo;
using namespace jobtest;

namespace {

constexpr int kJobsPerWriter = 6;
constexpr int kEarlierEntries = 90;

} // namespace

// The half that runs in the writer processes: backups one after the other into the history named
// by the environment, each to the same destinations, emptied after each job.
TEST(JobTwoWritersChild, BackUpCards)
{
    const QByteArray history = qgetenv("KESTRIX_TEST_TWO_WRITERS");
    if (history.isEmpty())
        GTEST_SKIP() << "runs only as a child of JobTwoWriters";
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
}

TEST(JobTwoWriters, EveryJobIsRecordedFinished)
{
    tarvotest::TempDir tmp;
    const QString history = tmp.file("history");
    // An earlier history, large enough that the records go to the journal.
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
    }
    ASSERT_GT(QFileInfo(history + "/history.json").size(), 64 << 10);

    QList<QProcess*> writers;
    for (int w = 0; w < 2; ++w) {
        auto* p = new QProcess;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KESTRIX_TEST_TWO_WRITERS", history);
        env.insert("KESTRIX_SETTINGS_DIR", tmp.file("support"));
        p->setProcessEnvironment(env);
        p->start(QFile::symLinkTarget("/proc/self/exe"), {"--gtest_filter=JobTwoWritersChild.BackUpCards"});
        writers.append(p);
    }
    for (QProcess* p : writers) {
        // A watchdog only: the writers end when their jobs do.
        ASSERT_TRUE(p->waitForFinished(900000));
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardOutput().toStdString();
        delete p;
    }
    HistoryStore::forgetCached();
    const QList<HistoryEntry> entries = HistoryStore(history, 60, 5000).load();
    EXPECT_EQ(entries.size(), kEarlierEntries + 2 * kJobsPerWriter);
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
    EXPECT_EQ(backups, 2 * kJobsPerWriter);
}
