// A card backed up and verified, then copied again in full into a folder of its own, a copy that
// failed on one disk: the card's tile in the window speaks of the failed folder and still says
// that the earlier backup holds the whole card, verified.

#include "JobsHarness.h"
#include "UiHarness.h"

#include "cards/HistoryStore.h"
#include "cards/HistoryText.h"

#include <gtest/gtest.h>

using namespace tarvoapp;
using namespace modeltest;

TEST(EarlierVerifiedTile, AFailedCopyAgainInFullLeavesTheEarlierVerifiedBackupOnTheTile)
{
    JobsHarness h;
    AppModel& m = h.make();
    const QString card = h.card("E001", 2, 150000);
    const QString d1 = h.dest("disk1"), d2 = h.dest("disk2");
    h.ready(card, {d1, d2});
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    m.start();
    ASSERT_TRUE(waitFor([&] { return m.jobItems().size() == 1u; }));
    const auto item = m.jobItems().front();
    ASSERT_TRUE(h.until([&] { return item->isFinished() && !m.anyBusy() && m.dayReportsRunning() == 0; }));
    ASSERT_TRUE(waitFor([&] {
        const auto line = m.historyLine(card);
        return line && line->first.contains("verified, safe to format");
    })) << "the card reads as backed up and verified";

    // The copy again in full an hour later, into E001_2 beside the first, failed on disk2: its
    // record is the card history's newest of the card.
    const tarvo::HistoryStore store(h.tmp.file("support"), 5, 5000);
    const QList<tarvo::HistoryEntry> entries = store.load();
    ASSERT_EQ(entries.size(), 1);
    const tarvo::HistoryEntry& first = entries[0];
    tarvo::HistoryEntry again = first;
    again.finished = first.finished.addSecs(3600);
    again.id = tarvo::HistoryStore::newId(again.finished);
    again.cardName = first.cardName + "_2";
    for (tarvo::HistoryDestination& d : again.destinations)
        d.cardPath = d.cardPath + "_2";
    again.success = again.verified = false;
    again.failedFiles = 1;
    again.destinations[1].failure = QStringLiteral("DCIM/C0002.MP4: No space left on device");
    for (tarvo::HistoryGeneration& g : again.generations)
        g.verified = false;
    const std::optional<QList<tarvo::SourceFile>> files = store.readFileList(first);
    ASSERT_TRUE(files);
    ASSERT_EQ(store.update(again.id, std::nullopt, [&](const auto&) {
        return std::optional<std::pair<tarvo::HistoryEntry, std::optional<QList<tarvo::SourceFile>>>>({again, files});
    }), tarvo::HistoryWrite::written);
    m.loadHistory();

    std::optional<std::pair<QString, tarvo::HistoryTone>> line;
    ASSERT_TRUE(waitFor([&] {
        line = m.historyLine(card);
        return line && line->first.contains("An earlier backup on");
    })) << (line ? line->first.toStdString() : "no line");
    // Both: the failed folder's disks, and the earlier backup that holds the whole card.
    EXPECT_TRUE(line->first.contains("disk2 failed: DCIM/C0002.MP4: No space left on device")) << line->first.toStdString();
    EXPECT_TRUE(line->first.contains("An earlier backup on " + tarvo::HistoryText::when(first.finished) +
                                     " to disk1, disk2 holds the whole card, verified."))
        << line->first.toStdString();

    uitest::WindowHarness w(&m);
    QString error;
    ASSERT_TRUE(w.load(&error)) << error.toStdString();
    w.window()->resize(1400, 820);
    w.settle();
    QStringList names;
    for (const auto& n : w.accessibleNodes()) names << n.name;
    EXPECT_TRUE(names.contains(line->first)) << names.join(" | ").toStdString();
    if (const QByteArray dir = qgetenv("KESTRIX_SHOTS"); !dir.isEmpty())
        w.grab().save(QString::fromLocal8Bit(dir) + "/card-tile-earlier-verified.png");
    EXPECT_TRUE(w.warnings().isEmpty()) << w.warnings().join("\n").toStdString();
}
