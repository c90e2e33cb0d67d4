// The card listed again before it is called safe to format: what differs from the listing the copy
// worked from, and when the card can no longer be looked at (which is no change).

#include "copy/CardChanges.h"
#include "copy/Scanner.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <functional>

using namespace tarvo;
using tarvotest::TempDir;

namespace {

// Path, size, then the date as seconds and nanoseconds. The cases below pick entries by index, so
// adding or moving an entry here shifts what f[0], f[1] and f[2] stand for and which names those
// cases must expect.
const QList<SourceFile> copied{
    SourceFile("A001/C0001.MOV", 1000, 1714550000, 120000000),
    SourceFile("A001/C0002.MOV", 2000, 1714550100, 0),
    SourceFile("ONE.BIN", 1, 1714550200, 5),
};

// The change works on a copy, so the shared listing stays as it is and each case starts from the
// same three files.
QList<SourceFile> with(const std::function<void(QList<SourceFile>&)>& change)
{
    QList<SourceFile> files = copied;
    change(files);
    return files;
}

} // namespace

TEST(CardChanges, ComparesNamesSizesAndDates)
{
    struct Case {
        const char* name;
        QList<SourceFile> now;
        QStringList changed, added, removed;
    };
    // Size, seconds and nanoseconds are altered in rows of their own: a comparison that dropped
    // the nanoseconds would fail the fourth row and no other. Inserted and appended entries keep
    // the list in path order.
    const std::vector<Case> cases{
        {"same listing", copied, {}, {}, {}},
        {"size change", with([](auto& f) { f[0].size += 37; }), {"A001/C0001.MOV"}, {}, {}},
        {"date change (seconds)", with([](auto& f) { f[1].mtimeSec += 1; }), {"A001/C0002.MOV"}, {}, {}},
        {"date change (nanoseconds)", with([](auto& f) { f[2].mtimeNsec += 1; }), {"ONE.BIN"}, {}, {}},
        {"file added", with([](auto& f) { f.insert(2, SourceFile("A001/C0003.MOV", 5, 1, 0)); }), {},
         {"A001/C0003.MOV"}, {}},
        {"file removed", with([](auto& f) { f.removeAt(1); }), {}, {}, {"A001/C0002.MOV"}},
        {"everything at once",
         with([](auto& f) {
             // C0001.MOV goes from 1000 bytes to 1 and counts as changed, ONE.BIN as removed and
             // B.BIN as added. C0002.MOV is left alone and must turn up in none of the three
             // lists.
             f.removeAt(2);
             f[0].size = 1;
             f.append(SourceFile("B.BIN", 2, 3, 4));
         }),
         {"A001/C0001.MOV"}, {"B.BIN"}, {"ONE.BIN"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CardChanges::Changes got = CardChanges::compare(copied, c.now);
        EXPECT_EQ(got.changed, c.changed);
        EXPECT_EQ(got.added, c.added);
        EXPECT_EQ(got.removed, c.removed);
        EXPECT_EQ(got.isEmpty(), c.changed.isEmpty() && c.added.isEmpty() && c.removed.isEmpty());
    }
}

TEST(CardChanges, TheTextNamesAFewAndCountsTheRest)
{
    CardChanges::Changes two;
    // Two differences are few enough to be named in full, the changed file before the new one.
    two.changed = {"A001/C0001.MOV"};
    two.added = {"A001/C0002.MOV"};
    EXPECT_EQ(two.text(), QString::fromUtf8("The card changed during the backup: A001/C0001.MOV changed size or date, "
                                            "A001/C0002.MOV is new \u2014 it is not safe to format; back up the card "
                                            "again."));
    CardChanges::Changes many;
    // Six differences, of which three are named: A, B and C, then 6 - 3 = 3 more. Added names come
    // before removed ones, so F falls into the count.
    many.added = {"A", "B", "C", "D", "E"};
    many.removed = {"F"};
    EXPECT_EQ(many.text(), QString::fromUtf8("The card changed during the backup: A is new, B is new, C is new and 3 "
                                             "more \u2014 it is not safe to format; back up the card again."));
}

TEST(CardChanges, RecheckListsTheCardAgain)
{
    struct Case {
        const char* name;
        std::function<void(const QString& card)> change;
        bool gone; // none: the card can no longer be looked at
        QStringList changed, added, removed;
    };
    const std::vector<Case> cases{
        {"untouched", [](const QString&) {}, false, {}, {}, {}},
        {"line appended",
         [](const QString& card) {
             // Grows the clip from 3000 to 3014 bytes, so the size alone gives the change away and
             // the case does not hang on how finely the disk keeps dates.
             QFile f(card + "/A001/C0001.MOV");
             ASSERT_TRUE(f.open(QIODevice::Append));
             f.write("one more line\n");
         },
         false, {"A001/C0001.MOV"}, {}, {}},
        {"clip added", [](const QString& card) { tarvotest::writeFile(card + "/A001/C0003.MOV", "new"); }, false,
         {}, {"A001/C0003.MOV"}, {}},
        {"clip removed", [](const QString& card) { ASSERT_TRUE(QFile::remove(card + "/A001/C0002.MOV")); }, false,
         {}, {}, {"A001/C0002.MOV"}},
        // What the scanner leaves out anyway never counts.
        {"junk the scanner skips",
         [](const QString& card) {
             tarvotest::writeFile(card + "/.fseventsd/0000000000000001", "x");
             tarvotest::writeFile(card + "/A001/._C0001.MOV", "x");
             tarvotest::writeFile(card + "/.DS_Store", "x");
         },
         false, {}, {}, {}},
        {"card ejected", [](const QString& card) { ASSERT_TRUE(QDir(card).removeRecursively()); }, true, {}, {}, {}},
        {"empty mount point left behind",
         [](const QString& card) {
             // The folder is there again but holds nothing. That must read as a card that is gone,
             // not as a card from which both clips were removed.
             ASSERT_TRUE(QDir(card).removeRecursively());
             ASSERT_TRUE(QDir().mkpath(card));
         },
         true, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const QString card = tmp.file("card");
        tarvotest::writeFile(card + "/A001/C0001.MOV", tarvotest::randomBytes(3000, 1));
        tarvotest::writeFile(card + "/A001/C0002.MOV", tarvotest::randomBytes(10, 2));
        // The listing has to be taken before the change, since it stands for what the copy worked
        // from.
        const SourceScan scan = Scanner::scan(card);
        c.change(card);
        // No identity and no function to ask for one are passed, so these cases rest on the
        // listing alone.
        const auto got = CardChanges::recheck(scan.files, card, std::nullopt, {});
        // Fatal on a mismatch, because the lines below read the lists out of the result. Where the
        // card is rightly gone there are no lists to compare.
        ASSERT_EQ(!got.has_value(), c.gone);
        if (!got) continue;
        EXPECT_EQ(got->changed, c.changed);
        EXPECT_EQ(got->added, c.added);
        EXPECT_EQ(got->removed, c.removed);
    }
}

TEST(CardChanges, AnotherCardInTheReaderIsNoChange)
{
    TempDir tmp;
    const QString card = tmp.file("card");
    tarvotest::writeFile(card + "/A001/C0001.MOV", "abc");
    const SourceScan scan = Scanner::scan(card);
    // Makes the listing differ, so that a recheck which ignored the identity would report a new
    // clip.
    tarvotest::writeFile(card + "/A001/C0009.MOV", "another card's clip");
    const auto identity = [](const QString&) -> std::optional<QString> { return QStringLiteral("uuid:other"); };
    EXPECT_FALSE(CardChanges::recheck(scan.files, card, QStringLiteral("uuid:first"), identity).has_value());
    const auto same = [](const QString&) -> std::optional<QString> { return QStringLiteral("uuid:first"); };
    // The same folder with the identity that was expected: now the extra clip is reported, which
    // shows that the missing answer above came from the identity and not from the listing.
    const auto got = CardChanges::recheck(scan.files, card, QStringLiteral("uuid:first"), same);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->added, QStringList{"A001/C0009.MOV"});
}
