/*
 * Checks how a scanned card is judged against one history entry and the file list stored with it.
 * Each test builds the card's files in memory, passes them with a stored list through one helper,
 * and compares the verdict, the new, changed and removed files, and the byte count. The entry's
 * fingerprint differs from the card's unless a test passes a matching one, so the result normally
 * comes from comparing the lists. The last test adds the file system, which decides how far times
 * may differ.
 */
#include "cards/HistoryMatcher.h"

#include "cards/CardFingerprint.h"
#include "cards/HistoryFixtures.h"

using namespace tarvo;

namespace {

constexpr int64_t hour = 3600;

SourceScan scanOf(const QList<SourceFile>& files)
{
    SourceScan s;
    s.root = "/card";
    s.files = files;
    return s;
}

// A null `stored` means the entry has no file list, which is not the same as an empty list.
HistoryMatch matchOf(const QList<SourceFile>& card, const std::optional<QList<SourceFile>>& stored,
                     const std::optional<QString>& fs = std::nullopt, const QString& entryFingerprint = "other")
{
    HistoryEntry e = tarvotest::entry("e", tarvotest::at(0));
    e.fingerprint = entryFingerprint;
    return HistoryMatcher::match(scanOf(card), CardFingerprint::compute(card).fingerprint, e, stored, fs);
}

const QList<SourceFile> three = {SourceFile("A/1.MOV", 10, 1000, 0), SourceFile("A/2.MOV", 20, 1000, 0),
                                 SourceFile("A/3.MOV", 30, 1000, 0)};

} // namespace

TEST(HistoryMatcher, FingerprintAndMissingList)
{
    const QList<SourceFile> changed = {SourceFile("A/1.MOV", 99, 1, 0)};
    // Size and time both differ from the stored A/1.MOV, yet the equal fingerprint settles it as
    // identical before the list counts.
    const HistoryMatch same = matchOf(changed, three, std::nullopt, CardFingerprint::compute(changed).fingerprint);
    EXPECT_EQ(same.kind, HistoryMatchKind::identical);
    EXPECT_TRUE(same.changed.isEmpty());
    const HistoryMatch none = matchOf(changed, std::nullopt);
    EXPECT_EQ(none.kind, HistoryMatchKind::notCompared);
    EXPECT_EQ(none.removed, 0);
}

TEST(HistoryMatcher, NewRemovedAndShared)
{
    QList<SourceFile> more = three;
    // A/0.MOV is added last although it sorts first, so the check on index 0 tells scan order from
    // sorted order. The new bytes are 5 + 7 = 12.
    more << SourceFile("A/4.MOV", 5, 2000, 0) << SourceFile("A/0.MOV", 7, 2000, 0);
    const HistoryMatch m = matchOf(more, three);
    EXPECT_EQ(m.kind, HistoryMatchKind::newFiles);
    ASSERT_EQ(m.newFiles.size(), 2);
    EXPECT_EQ(m.newFiles[0].relPath, "A/4.MOV");   // scan order
    EXPECT_EQ(m.newBytes, 12);
    EXPECT_EQ(m.removed, 0);

    const HistoryMatch fewer = matchOf(three.mid(0, 2), three);
    EXPECT_EQ(fewer.kind, HistoryMatchKind::identical);
    EXPECT_EQ(fewer.removed, 1);

    // With no path in common the files are reported as changed, not new, so `newBytes` stays 0.
    const HistoryMatch other = matchOf({SourceFile("B/1.MOV", 1, 1, 0), SourceFile("B/2.MOV", 1, 1, 0)}, three);
    EXPECT_EQ(other.kind, HistoryMatchKind::changed);
    EXPECT_EQ(other.changed, (QStringList{"B/1.MOV", "B/2.MOV"}));
    EXPECT_TRUE(other.newFiles.isEmpty());
    EXPECT_EQ(other.newBytes, 0);
    EXPECT_EQ(other.removed, 3);

    EXPECT_EQ(matchOf(three, QList<SourceFile>{}).kind, HistoryMatchKind::newFiles);

    // A path stored twice: the later record counts, once.
    const QList<SourceFile> twice = {SourceFile("A/1.MOV", 99, 1, 0), SourceFile("A/1.MOV", 10, 1000, 0)};
    // If the earlier 99-byte record counted, this 10-byte file would come out as changed.
    const HistoryMatch dup = matchOf({three[0]}, twice);
    EXPECT_EQ(dup.kind, HistoryMatchKind::identical);
    EXPECT_EQ(dup.removed, 0);
}

TEST(HistoryMatcher, TimeToleranceOfFatCards)
{
    struct Case { const char* fs; int64_t shiftSeconds; int64_t sizeDelta; bool unchanged; };
    // On the FAT names a shift of whole hours passes in either direction, 14 hours included but
    // not 15; half an hour or a one-byte size difference fails. Other or unknown file systems need
    // the exact time.
    const Case cases[] = {
        {"msdos", hour, 0, true},       {"vfat", hour, 0, true},        {"FAT32", 14 * hour, 0, true},
        {"FAT32", 15 * hour, 0, false}, {"vfat", hour / 2, 0, false},   {"exfat", hour, 0, false},
        {"ext4", hour, 0, false},       {nullptr, hour, 0, false},      {"vfat", -2 * hour, 0, true},
        {"vfat", 0, 1, false},          {"vfat", hour, 1, false},       {"ext4", 0, 0, true},
    };
    for (const Case& c : cases) {
        const QList<SourceFile> card = {SourceFile("C.MOV", 100 + c.sizeDelta, 5000 + c.shiftSeconds, 0)};
        const QList<SourceFile> stored = {SourceFile("C.MOV", 100, 5000, 0)};
        const auto fs = c.fs ? std::optional<QString>(c.fs) : std::nullopt;
        const HistoryMatch m = matchOf(card, stored, fs);
        EXPECT_EQ(m.kind, c.unchanged ? HistoryMatchKind::identical : HistoryMatchKind::changed)
            << (c.fs ? c.fs : "none") << " " << c.shiftSeconds << " " << c.sizeDelta;
        if (!c.unchanged) {
            EXPECT_EQ(m.changed, QStringList{"C.MOV"});
        }
    }
}
