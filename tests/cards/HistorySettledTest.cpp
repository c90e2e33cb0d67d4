// Unfinished backups that no longer need the user: settled by a later complete backup that holds
// every file they knew, or put aside by the user. Neither reads "unfinished" in the lists; an
// entry whose files a later backup does not hold stays open.

#include "cards/HistoryRecorder.h"
#include "cards/HistoryStore.h"
#include "cards/HistoryView.h"

#include "cards/HistoryFixtures.h"

using namespace tarvo;
using tarvotest::at;
using tarvotest::entry;

namespace {

using Change = std::optional<std::pair<HistoryEntry, std::optional<QList<SourceFile>>>>;

// Every name gets the same size and time, and the defaults make two calls with equal names give
// equal lists. A test can therefore change one property at a time: files(card, 200) differs from
// files(card) in size alone.
QList<SourceFile> files(const QStringList& names, int64_t size = 100, int64_t seconds = 1700000000)
{
    QList<SourceFile> out;
    for (const QString& n : names)
        out << SourceFile(n, size, seconds, 0);
    return out;
}

// Stores the entry completed from these files (fingerprint, shape and list).
HistoryEntry put(const HistoryStore& store, HistoryEntry e, const QList<SourceFile>& list, bool withList = true)
{
    // The scan carries nothing but the file list, so what withCard derives from it depends on
    // these files alone.
    SourceScan scan;
    scan.files = list;
    const auto made = HistoryRecorder::withCard(e, std::nullopt, scan, std::nullopt);
    const HistoryEntry& complete = made.first;
    const auto& stored = made.second;
    // The callback ignores the entry it is handed and returns the completed one, so this works as
    // a plain write. Expecting "written" here makes a failed setup show up as such, not as a
    // puzzling result later in the test.
    EXPECT_EQ(store.update(complete.id, std::nullopt,
                           [&](const std::optional<HistoryEntry>&) -> Change {
                               // Without a list the entry itself is still stored as withCard
                               // completed it; only the second half of the pair is left empty.
                               return std::make_pair(complete, withList ? std::optional(stored) : std::nullopt);
                           }),
              HistoryWrite::written);
    return complete;
}

HistoryEntry unfinishedEntry(const QString& id, int minute)
{
    HistoryEntry e = entry(id, at(minute));
    e.unfinished = true;
    return e;
}

HistoryEntry completeEntry(const QString& id, int minute)
{
    HistoryEntry e = entry(id, at(minute));
    e.success = e.verified = true;
    return e;
}

// Loads from the store on each call, so the tests check what was saved and not the entry they hold
// in memory.
std::optional<HistoryEntry> byId(const HistoryStore& store, const QString& id)
{
    for (const HistoryEntry& e : store.load())
        if (e.id == id)
            return e;
    return std::nullopt;
}

// The times in the ids, 09:01 and 09:10, agree with the minutes 1 and 10 the tests pass for these
// entries, so id and time give the same order.
const QString idOld = "20250314T090100Z-00000001";
const QString idNew = "20250314T091000Z-00000002";

} // namespace

class HistorySettled : public tarvotest::HistoryFixture {};

TEST_F(HistorySettled, ALaterCompleteBackupSettlesOnlyWhatItHolds)
{
    const QStringList card{"A001C001.MOV", "A001C002.MOV"};
    struct Case {
        const char* what;
        QList<SourceFile> earlier;
        bool earlierList;            // the earlier entry's file list is stored
        QList<SourceFile> later;
        bool laterComplete;          // the later entry is verified and finished
        // Empty means the later entry gets cardA, the same record as the earlier one.
        std::optional<HistoryCard> laterCard;
        bool settled;
    };
    // The two records differ only in their second value, so the last row of the table tests that
    // difference alone.
    const HistoryCard cardA(std::nullopt, "AAAA", 64, std::nullopt, std::nullopt);
    const HistoryCard cardB(std::nullopt, "BBBB", 64, std::nullopt, std::nullopt);
    // Each row departs from the first in one or two points. An added clip still settles when the
    // earlier list is stored (row two), but not when it is missing (row seven); without the list,
    // only the unchanged files of row three settle.
    const QList<Case> cases{
        {"the same card, nothing changed", files(card), true, files(card), true, std::nullopt, true},
        {"clips added since", files(card), true, files(card + QStringList{"A001C003.MOV"}), true, std::nullopt, true},
        {"without the earlier list but the same files", files(card), false, files(card), true, std::nullopt, true},
        {"a clip of the earlier backup is gone", files(card), true, files({"A001C002.MOV"}), true, std::nullopt, false},
        {"a clip changed size", files(card), true, files(card, 200), true, std::nullopt, false},
        {"a clip changed time", files(card), true, files(card, 100, 1700000001), true, std::nullopt, false},
        {"the earlier list is missing and the card changed", files(card), false,
         files(card + QStringList{"A001C003.MOV"}), true, std::nullopt, false},
        {"the later backup is not verified", files(card), true, files(card), false, std::nullopt, false},
        {"another card record", files(card), true, files(card), true, cardB, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A fresh folder for each row keeps entries of one case from being settled or found in the
        // next.
        tarvotest::TempDir dir;
        const HistoryStore store(dir.file("hist"), 5, 5000);
        HistoryEntry old = unfinishedEntry(idOld, 1);
        old.card = cardA;
        put(store, old, k.earlier, k.earlierList);
        HistoryEntry later = completeEntry(idNew, 10);
        later.card = k.laterCard.value_or(cardA);
        // Only the verified mark is dropped; success stays true, so success alone must not be
        // enough to settle.
        if (!k.laterComplete)
            later.verified = false;
        put(store, later, k.later);

        // The return value tells whether an earlier entry was changed: "unchanged" is the expected
        // answer when nothing qualifies, not an error.
        EXPECT_EQ(store.supersedeEarlier(idNew), k.settled ? HistoryWrite::written : HistoryWrite::unchanged);
        const auto stored = byId(store, idOld);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->supersededBy, k.settled ? std::optional<QString>(idNew) : std::nullopt);
        EXPECT_EQ(stored->isOpenUnfinished(), !k.settled);
        // Settling adds a mark and leaves the unfinished flag as it was. Code that wants to know
        // whether the user still has to act must ask isOpenUnfinished().
        EXPECT_TRUE(stored->unfinished);
    }
}

// A later backup never settles one made after it, and an entry is settled once.
TEST_F(HistorySettled, OnlyEarlierEntriesAreSettled)
{
    // The unfinished entry is from minute 20 and the complete one from minute 10, with the same
    // file in both, so only the time stands in the way. It is also stored first, so going by the
    // order of writing would wrongly settle it.
    const HistoryStore store(folder(), 5, 5000);
    put(store, unfinishedEntry("20250314T092000Z-00000003", 20), files({"A.MOV"}));
    put(store, completeEntry(idNew, 10), files({"A.MOV"}));
    EXPECT_EQ(store.supersedeEarlier(idNew), HistoryWrite::unchanged);
    EXPECT_TRUE(byId(store, "20250314T092000Z-00000003")->isOpenUnfinished());
}

TEST_F(HistorySettled, DismissPutsOnlyAnOpenUnfinishedEntryAside)
{
    const HistoryStore store(folder(), 5, 5000);
    put(store, unfinishedEntry(idOld, 1), files({"A.MOV"}));
    put(store, completeEntry(idNew, 10), files({"B.MOV"}));
    // A complete entry has nothing to put aside, so the call changes nothing.
    EXPECT_EQ(store.dismiss(idNew), HistoryWrite::unchanged);
    EXPECT_EQ(store.dismiss(idOld), HistoryWrite::written);
    // The second call finds the entry no longer open and reports no change.
    EXPECT_EQ(store.dismiss(idOld), HistoryWrite::unchanged);
    const auto stored = byId(store, idOld);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->dismissed);
    EXPECT_FALSE(stored->isOpenUnfinished());
    // The mark survives the round trip through the document.
    EXPECT_EQ(HistoryEntry::fromJson(stored->toJson()), *stored);
    // A mark that is not set leaves its key out of the document altogether, here and for the other
    // entry below.
    EXPECT_FALSE(stored->toJson().contains("supersededBy"));
    EXPECT_FALSE(byId(store, idNew)->toJson().contains("dismissed"));
}

TEST(HistorySettledView, RowsAndSummary)
{
    tarvotest::TimeZone utc("UTC");
    const QDateTime now = at(30);
    HistoryEntry open = unfinishedEntry("open", 1);
    HistoryEntry settled = unfinishedEntry("settled", 2);
    settled.supersededBy = QStringLiteral("later");
    HistoryEntry aside = unfinishedEntry("aside", 3);
    aside.dismissed = true;
    HistoryEntry later = completeEntry("later", 10);
    struct Case {
        HistoryEntry e;
        QString status;
        HistoryTone tone;
        bool canDismiss;
    };
    // The first three entries all carry the unfinished flag, yet only the one without a mark warns
    // and offers to be put aside.
    const QList<Case> cases{
        {open, "! unfinished", HistoryTone::warning, true},
        {settled, "superseded \u00b7 backed up again later", HistoryTone::neutral, false},
        {aside, "unfinished \u00b7 put aside", HistoryTone::neutral, false},
        {later, "\u2713 0 copies verified \u00b7 safe to format", HistoryTone::ok, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.e.id.toStdString());
        const HistoryRow r = HistoryView::row(k.e, QTimeZone::utc());
        EXPECT_EQ(r.status, k.status);
        EXPECT_EQ(r.tone, k.tone);
        EXPECT_EQ(r.canDismiss, k.canDismiss);
    }
    // Settled and put-aside entries still count as cards but do not spoil "all verified".
    EXPECT_EQ(HistoryView::summary({settled, aside, later}), "3 cards \u00b7 0 B \u00b7 all verified");
    // Two of the three have the unfinished flag, but only the open one is counted.
    EXPECT_EQ(HistoryView::summary({open, settled, later}), "3 cards \u00b7 0 B \u00b7 1 unfinished");
    const auto today = HistoryView::today({open, settled, aside, later}, now, QTimeZone::utc());
    // The result is optional and must be checked before the summary is read.
    ASSERT_TRUE(today);
    EXPECT_EQ(today->summary, "4 cards \u00b7 0 B \u00b7 1 unfinished");
}
