// A "Verify backup" that finds a damaged copy writes its finding beside the backup's entry in the
// card history: the entry still says what the backup proved (verified), and its row, the day's
// line and the stored entry carry the later finding. A later check that proves the folder again
// replaces the finding of that folder.

#include "BackupFixture.h"

#include "backups/VerifyJob.h"
#include "cards/HistoryRecorder.h"
#include "cards/HistoryStore.h"
#include "cards/HistoryView.h"

#include <QTimeZone>

using namespace tarvo;
using namespace backuptest;

namespace {

HistoryEntry storedEntry(const HistoryStore& store, const QString& id)
{
    for (const HistoryEntry& e : store.load())
        if (e.id == id) return e;
    ADD_FAILURE() << "no entry " << id.toStdString();
    return {};
}

} // namespace

TEST(LaterFinding, ADamagedCopyFoundLaterStandsBesideTheVerifiedBackup)
{
    Earlier s;
    standardCard(s);
    const TarvoReport report = s.backup();
    const QString folder = s.tmp.file("support");
    QDir().mkpath(folder);
    const HistoryStore store(folder, 5.0, 5000);
    const QString id = HistoryStore::newId(report.finished);
    HistoryEntry entry(id, s.card, s.name, s.date, report.finished);
    entry.success = true;
    entry.verified = true;
    entry.bytes = report.totalBytes;
    entry.files = report.totalFiles;
    for (int d = 0; d < s.roots.size(); ++d) entry.destinations << HistoryDestination(s.roots[d], s.cardPath(d));
    ASSERT_EQ(store.update(id, std::nullopt, [&](const std::optional<HistoryEntry>&) {
        return std::make_optional(std::make_pair(entry, std::optional<QList<SourceFile>>()));
    }), HistoryWrite::written);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto todayLine = [&] {
        const auto today = HistoryView::today(store.load(), now, QTimeZone::utc());
        return today ? today->summary : QString();
    };
    ASSERT_TRUE(todayLine().endsWith("all verified")) << todayLine().toStdString();

    // The copy on the second disk is damaged after the backup; Verify backup finds it.
    flipByte(s.cardPath(1) + "/DCIM/100/A002.MOV", 5);
    {
        VerifyJob job(s.cardPath(1), false);
        job.historyFolder = folder;
        job.run();
        ASSERT_TRUE(job.currentStatus().result);
        ASSERT_FALSE(job.currentStatus().result->success());
    }
    ASSERT_TRUE(HistoryRecorder::drain(60));
    HistoryEntry after = storedEntry(store, id);
    // What the backup proved is left as it was.
    EXPECT_TRUE(after.verified);
    EXPECT_TRUE(after.success);
    ASSERT_EQ(after.laterChecks.size(), 1);
    EXPECT_EQ(after.laterChecks[0].cardPath, s.cardPath(1));
    EXPECT_FALSE(after.laterChecks[0].proved);
    EXPECT_EQ(after.laterChecks[0].damaged, 1);
    ASSERT_TRUE(after.damagedLater());
    const HistoryRow row = HistoryView::row(after, QTimeZone::utc());
    EXPECT_EQ(row.status, "\u2715 Verify backup later: 1 file damaged on d2 \u00b7 verified at the backup");
    EXPECT_EQ(row.tone, HistoryTone::error);
    EXPECT_TRUE(todayLine().endsWith("1 damaged later")) << todayLine().toStdString();
    EXPECT_FALSE(todayLine().contains("all verified"));

    // The first disk's copy checks out: a finding of its own beside the other one.
    {
        VerifyJob job(s.cardPath(0), false);
        job.historyFolder = folder;
        job.run();
    }
    ASSERT_TRUE(HistoryRecorder::drain(60));
    after = storedEntry(store, id);
    ASSERT_EQ(after.laterChecks.size(), 2);
    EXPECT_TRUE(after.damagedLater()) << "the second disk's copy is still damaged";

    // The damaged copy is put right and checked again: that folder's finding is replaced.
    flipByte(s.cardPath(1) + "/DCIM/100/A002.MOV", 5);
    {
        VerifyJob job(s.cardPath(1), false);
        job.historyFolder = folder;
        job.run();
    }
    ASSERT_TRUE(HistoryRecorder::drain(60));
    after = storedEntry(store, id);
    ASSERT_EQ(after.laterChecks.size(), 2);
    EXPECT_FALSE(after.damagedLater());
    EXPECT_TRUE(todayLine().endsWith("all verified")) << todayLine().toStdString();
    // Stored and read back alike; an entry without a check stores no such key.
    EXPECT_EQ(HistoryEntry::fromJson(after.toJson()), after);
    EXPECT_FALSE(entry.toJson().contains("laterChecks"));
}
