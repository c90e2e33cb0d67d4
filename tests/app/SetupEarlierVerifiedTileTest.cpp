// A card backed up and verified, then copied again in full into a folder of its own, a copy that
// failed on one disk: the card's tile in the window speaks of the failed folder and still says
// that the earlier backup holds the whole card, verified.

#include "BackedUpCard.h"

#include "cards/HistoryStore.h"
#include "cards/HistoryText.h"

#include <gtest/gtest.h>

using namespace tarvoapp;
using namespace modeltest;

using EarlierVerifiedTile = BackedUpCard;

TEST_F(EarlierVerifiedTile, AFailedCopyAgainInFullLeavesTheEarlierVerifiedBackupOnTheTile)
{
    if (!backUp("E001", 2, 150000)) return;
    ASSERT_TRUE(tileSays("verified, safe to format")) << "the card reads as backed up and verified";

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
    m->loadHistory();

    ASSERT_TRUE(tileSays("An earlier backup on"));
    const auto line = m->historyLine(card);
    ASSERT_TRUE(line);
    // Both: the failed folder's disks, and the earlier backup that holds the whole card.
    EXPECT_TRUE(line->first.contains("disk2 failed: DCIM/C0002.MP4: No space left on device")) << line->first.toStdString();
    EXPECT_TRUE(line->first.contains("An earlier backup on " + tarvo::HistoryText::when(first.finished) +
                                     " to disk1, disk2 holds the whole card, verified."))
        << line->first.toStdString();

    expectWindowShows(line->first, "card-tile-earlier-verified.png");
}
