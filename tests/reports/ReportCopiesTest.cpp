/*
 * Checks how a card's report copy on this computer is written, found again and matched to its card
 * once the backup disks are gone. Each test but the last builds reports in a temporary folder; the
 * last works on records in memory. A search takes roots, a day and a card name, and then needs
 * proof that a folder is the right one: the origin (start, name and source) when a record is
 * given, or the finish time when only a history entry is.
 */
#include "Fixtures.h"

#include "foundation/LocalReports.h"
#include "reports/SummaryReport.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tarvo;
using namespace reportstest;

namespace {

const QDateTime kStart(QDate(2026, 3, 5), QTime(9, 0, 0), QTimeZone::utc());
const QString kDay = "2026-03-05";

// The entry claims success and verification whatever the report says. Its finish time is taken
// from r, which is what the two-second test measures against.
HistoryEntry entryFor(const TarvoReport& r, const QString& id)
{
    HistoryEntry e(id, r.source, r.cardName, r.date, r.finished);
    e.success = true;
    e.verified = true;
    e.files = r.files.size();
    e.bytes = r.totalBytes;
    for (const auto& d : r.destinations) e.destinations << HistoryDestination(d.root, d.cardPath);
    return e;
}

// The local reports folder of this computer pointed at a test folder, copying switched on.
class LocalRootScope {
public:
    // The old settings are read in the initializer list, before the body changes them. They are
    // shared by the whole process, so a change left behind would reach other tests.
    explicit LocalRootScope(const QString& root) : oldRoot_(LocalReports::root()), oldEnabled_(LocalReports::enabled())
    {
        LocalReports::setRoot(root);
        LocalReports::setEnabled(true);
    }
    // Runs on an early return from a failed ASSERT as well. A scope declared after its TempDir is
    // destroyed first, so the settings are back before the TempDir ends.
    ~LocalRootScope()
    {
        LocalReports::setRoot(oldRoot_);
        LocalReports::setEnabled(oldEnabled_);
    }

private:
    QString oldRoot_;
    bool oldEnabled_;
};

} // namespace

TEST(ReportCopies, CopyIsWrittenUnderTheDayAndSurvivesTheDestinationVanishing)
{
    tarvotest::TempDir dir;
    const QString local = dir.file("local");
    LocalRootScope scope(local);
    // Two destinations; the first is already gone when the job copies its reports.
    const QString d1 = dir.file("media/u/DISK1"), d2 = dir.file("media/u/DISK2");
    const QString c1 = d1 + "/" + kDay + "/A001", c2 = d2 + "/" + kDay + "/A001";
    TarvoReport r = cardReport("A001", kDay, {c1, c2}, kStart, 2);
    r.clips = {clip("A001C001", "FX6", 12)};
    writeReport(c2, r);
    // c1 stands first in the list but was never written, so the copy can only come from c2; a
    // missing destination must not end the search for a report.
    const auto copy = LocalReports::sync(kDay, "A001", {c1, c2});
    ASSERT_EQ(copy, local + "/2026-03-05/A001");
    EXPECT_TRUE(QFileInfo(local + "/2026-03-05/A001/_REPORT/tarvo_report.json").isFile());

    // Now the second destination vanishes too; the history entry still knows both.
    ASSERT_TRUE(QDir(d2).removeRecursively());
    const HistoryEntry entry = entryFor(r, "e1");
    // There is no record to compare once both disks are gone, so the null record leaves the
    // history entry as the only proof.
    EXPECT_EQ(SummaryReport::findLocal({local}, kDay, "A001", nullptr, &entry), local + "/2026-03-05/A001");

    const SummaryModel model = SummaryReport::load({SummaryInput::ofEntry(entry)}, {local});
    ASSERT_EQ(model.cards.size(), 1);
    const SummaryCard& card = model.cards[0];
    EXPECT_EQ(card.source, SummarySource::localCopy);
    EXPECT_EQ(card.readFrom, local + "/2026-03-05/A001");
    EXPECT_EQ(card.localCopy, card.readFrom);
    EXPECT_EQ(card.name, "A001");
    EXPECT_EQ(card.clipCount(), 1);
    ASSERT_EQ(card.copies.size(), 2);
    for (const SummaryCopy& c : card.copies) {
        EXPECT_FALSE(c.connected);
        EXPECT_EQ(c.verified, true);
        EXPECT_EQ(c.basis, "per the report");
    }
    const auto notes = SummaryReport::notes(model);
    ASSERT_EQ(notes.size(), 1);
    EXPECT_EQ(notes[0].text, "the backup disk is not connected — data from the report copy on this computer");
}

TEST(ReportCopies, CandidateNamesAndTheOrderOfRoots)
{
    tarvotest::TempDir dir;
    const QString first = dir.file("first"), second = dir.file("second");
    const TarvoReport r = cardReport("CARD", kDay, {"/media/u/D/2026-03-05/CARD"}, kStart);
    CardRecord record("/media/u/D/2026-03-05/CARD");
    record.generations << CardRecord::Generation{1, r};
    const QString origin = SummaryReport::originText(r);
    EXPECT_EQ(origin, "2026-03-05T09:00:00Z|CARD|/media/u/CARD");

    // Names that are not candidates hold the right report and must still be passed over.
    for (const QString& name : {"CARD_", "CARD_2b", "CARDX"}) writeReport(first + "/" + kDay + "/" + name, r);
    // CARD_ has no number, CARD_2b has a letter after it and CARDX has no underscore, so the
    // matching origin in them does not count.
    EXPECT_EQ(SummaryReport::findLocal({first, second}, kDay, "CARD", &record, nullptr), std::nullopt);

    // The name fits in another letter case too, and a root without a fitting folder passes the
    // search on to the next one.
    writeReport(second + "/" + kDay + "/card", r);
    EXPECT_EQ(SummaryReport::findLocal({first, second}, kDay, "CARD", &record, nullptr), second + "/" + kDay + "/card");
    // Both names fit. Character by character CARD_2 precedes Card_17, since 'A' sorts before 'a';
    // a comparison that ignored case would reach '1' before '2' and pick Card_17.
    writeReport(first + "/" + kDay + "/Card_17", r);
    writeReport(first + "/" + kDay + "/CARD_2", r);
    EXPECT_EQ(SummaryReport::findLocal({first, second}, kDay, "CARD", &record, nullptr), first + "/" + kDay + "/CARD_2")
        << "the earlier root wins; in it the name that sorts first";

    // Another backup of the same card (another start) is not this one's copy.
    TarvoReport other = r;
    other.started = kStart.addSecs(1);
    CardRecord otherRecord = record;
    otherRecord.generations[0].report = other;
    // One second more in the start changes the origin text, so every folder is refused although
    // the names fit.
    EXPECT_EQ(SummaryReport::findLocal({first, second}, kDay, "CARD", &otherRecord, nullptr), std::nullopt);
    EXPECT_EQ(SummaryReport::findLocal({first}, "", "CARD", &record, nullptr), std::nullopt);
}

TEST(ReportCopies, OriginFileIsReadOnlyWhenPlainAndOnlyItsBeginning)
{
    tarvotest::TempDir dir;
    const TarvoReport r = cardReport("CARD", kDay, {"/x/2026-03-05/CARD"}, kStart);
    const QString folder = dir.file("c");
    writeReport(folder, r);
    const QString file = folder + "/.tarvo-origin";

    EXPECT_EQ(SummaryReport::originOf(folder), SummaryReport::originText(r)) << "no origin file: the report's";
    tarvotest::writeFile(file, "\n\r\n  2020-01-01T00:00:00Z|OTHER|/src  \n\n");
    EXPECT_EQ(SummaryReport::originOf(folder), "2020-01-01T00:00:00Z|OTHER|/src");
    // Only the first 4 KiB count: an origin behind them is never seen.
    tarvotest::writeFile(file, QByteArray(4096, 'x') + "2020-01-01T00:00:00Z|OTHER|/src");
    EXPECT_EQ(SummaryReport::originOf(folder), QString(4096, 'x'));

    // A FIFO would hang a plain read; a link could point anywhere: both are passed over.
    QFile::remove(file);
    ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    EXPECT_EQ(SummaryReport::originOf(folder), SummaryReport::originText(r));
    QFile::remove(file);
    tarvotest::writeFile(dir.file("elsewhere"), "2020-01-01T00:00:00Z|OTHER|/src");
    // The target is a plain file with a well-formed origin, so following the link would show up as
    // OTHER here.
    ASSERT_TRUE(QFile::link(dir.file("elsewhere"), file));
    EXPECT_EQ(SummaryReport::originOf(folder), SummaryReport::originText(r));
    QFile::remove(file);
    QDir().mkpath(file);
    EXPECT_EQ(SummaryReport::originOf(folder), SummaryReport::originText(r));
    EXPECT_EQ(SummaryReport::originOf(dir.file("none")), std::nullopt);
}

TEST(ReportCopies, EntryAloneIsConfirmedByTimeWithinTwoSeconds)
{
    tarvotest::TempDir dir;
    const QString root = dir.path();
    TarvoReport r = cardReport("A001", kDay, {"/media/u/D/2026-03-05/A001"}, kStart);
    HistoryEntry entry = entryFor(r, "e1");

    TarvoReport exact = r;
    // The limit itself still counts: exactly 2000 ms apart is accepted.
    exact.finished = r.finished.addMSecs(2000);
    writeReport(root + "/" + kDay + "/A001", exact);
    EXPECT_EQ(SummaryReport::findLocal({root}, kDay, "A001", nullptr, &entry), root + "/" + kDay + "/A001");

    // Reports store whole seconds: the next possible time is 3 s away.
    exact.finished = r.finished.addMSecs(3000);
    writeReport(root + "/" + kDay + "/A001", exact);
    EXPECT_EQ(SummaryReport::findLocal({root}, kDay, "A001", nullptr, &entry), std::nullopt);

    // Two folders that both fit: which one is meant cannot be told.
    writeReport(root + "/" + kDay + "/A001", r);
    writeReport(root + "/" + kDay + "/A001_2", r);
    EXPECT_EQ(SummaryReport::findLocal({root}, kDay, "A001", nullptr, &entry), std::nullopt);
    // Another card name or source does not fit.
    entry.source = "/media/u/OTHER";
    EXPECT_EQ(SummaryReport::findLocal({root}, kDay, "A001", nullptr, &entry), std::nullopt);
}

TEST(ReportCopies, VerifiedAtOneCardFolder)
{
    const QString p1 = "/media/u/D1/2026-03-05/A001", p2 = "/media/u/D2/2026-03-05/A001";
    TarvoReport r = cardReport("A001", kDay, {p1, p2}, kStart, 2);
    // States go by destination position: the first belongs to p1, the second to p2. The report's
    // own verified flag is switched off to show that, when there are files, their states decide.
    for (auto& f : r.files) f.destinations = {"verified", "written"};
    r.verified = false;
    CardRecord record(p1);
    record.generations << CardRecord::Generation{1, r};
    for (const auto& f : r.files) record.files.insert(f.path, RecordedFile{f, 1, r});
    EXPECT_TRUE(SummaryReport::verifiedAt(record, p1 + "/"));
    EXPECT_TRUE(SummaryReport::verifiedAt(record, p1 + "//"));
    EXPECT_FALSE(SummaryReport::verifiedAt(record, p2));
    // An incomplete record is refused although its files at p1 are all verified.
    record.incomplete = true;
    EXPECT_FALSE(SummaryReport::verifiedAt(record, p1));

    // No files: every generation's report must be verified.
    CardRecord empty(p1);
    TarvoReport g1 = cardReport("A001", kDay, {p1}, kStart, 0), g2 = g1;
    g1.verified = true;
    g2.verified = false;
    empty.generations << CardRecord::Generation{1, g1} << CardRecord::Generation{2, g2};
    // Generation 1 is verified and generation 2 is not: one unverified generation is enough to
    // refuse the folder.
    EXPECT_FALSE(SummaryReport::verifiedAt(empty, p1));
    empty.generations[1].report.verified = true;
    EXPECT_TRUE(SummaryReport::verifiedAt(empty, p1));
    // A problem noted on the record outweighs verified reports.
    empty.problems << "bad append";
    EXPECT_FALSE(SummaryReport::verifiedAt(empty, p1));
}
