// A copy that a later "Verify backup" found damaged is no verified copy in the reports either: the
// day report of the disk that holds it reads the finding from the verification report the check
// left on the disk (so that any computer makes the same page of the same disk), the summary's
// table of where everything is backed up from the card history or the disk, by the same rule as
// the window, while the other disk's copy and the day report of the other disk stay verified.

#include "PdfCheck.h"
#include "Fixtures.h"

#include "backups/VerifyReport.h"
#include "cards/HistoryEntry.h"
#include "reports/DayReport.h"
#include "reports/PDFReport.h"
#include "reports/SummaryReport.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace tarvo;
using namespace reportstest;

namespace {

const QDateTime kStart(QDate(2026, 3, 5), QTime(9, 0, 0), QTimeZone::utc());
const QDateTime kNow(QDate(2026, 3, 6), QTime(14, 30, 12), QTimeZone::utc());
const QString kDay = "2026-03-05";

// Two cards, each backed up and verified on the disks d1 and d2, with their history entries.
struct TwoDisks {
    tarvotest::TempDir dir;
    QString root(int d) const { return dir.file(QString("d%1").arg(d + 1)); }
    QString cardPath(int d, const QString& card) const { return root(d) + "/" + kDay + "/" + card; }
    QString day(int d) const { return root(d) + "/" + kDay; }
    QList<HistoryEntry> history;

    TwoDisks()
    {
        int minutes = 0;
        for (const QString card : {"A001", "B001"}) {
            const QStringList paths{cardPath(0, card), cardPath(1, card)};
            TarvoReport r = cardReport(card, kDay, paths, kStart.addSecs(60 * (minutes += 20)), 2);
            r.clips = {clip(card + "C001", "FX6", 10)};
            for (const QString& p : paths) writeReport(p, r);
            HistoryEntry e("e-" + card, r.source, r.cardName, r.date, r.finished);
            e.success = true;
            e.verified = r.verified;
            e.files = r.files.size();
            e.bytes = r.totalBytes;
            for (const auto& d : r.destinations) e.destinations << HistoryDestination(d.root, d.cardPath);
            history.prepend(e);
        }
    }
    HistoryEntry& entry(const QString& card)
    {
        for (HistoryEntry& e : history)
            if (e.cardName == card) return e;
        ADD_FAILURE() << "no entry " << card.toStdString();
        return history.first();
    }
};

QString read(const QString& path) { return QString::fromUtf8(tarvotest::readFile(path)); }

// What a Verify backup of the folder leaves on the disk, written by its own writer: a check that
// ended at `when` and found `damaged` files changed (none: it proved the folder).
void leaveCheck(const QString& cardPath, const QDateTime& when, int damaged)
{
    VerifyResult r(cardPath);
    r.started = when.addSecs(-30);
    r.finished = when;
    r.generations = 1;
    r.hashAlgorithms = {"xxh64"};
    r.totalFiles = r.checked = 2;
    r.ok = 2 - damaged;
    for (int i = 0; i < damaged; ++i) r.changed << QString("Clips/x%1.mov").arg(i);
    VerifyReport::write(r, false);
}

} // namespace

TEST(LaterFindingReports, TheDayReportOfTheDiskWithTheDamagedCopySaysSo)
{
    TwoDisks s;
    // Before any later check both day reports count both cards verified.
    for (int d = 0; d < 2; ++d) {
        const QString html = read(DayReportService::regenerate(s.day(d), 5, nullptr));
        EXPECT_TRUE(html.contains("<div class=\"stat\"><b>2 / 2</b><span>verified cards</span></div>")) << d;
        EXPECT_TRUE(html.contains("ALL VERIFIED")) << d;
    }

    // A later Verify backup found one file of A001 damaged on d2; B001 checked out on d2. The
    // pages are made from the disks alone, with no card history at all: as on another computer.
    const QDateTime aFinished = s.entry("A001").finished, bFinished = s.entry("B001").finished;
    leaveCheck(s.cardPath(1, "A001"), aFinished.addSecs(3600), 1);
    leaveCheck(s.cardPath(1, "B001"), bFinished.addSecs(3600), 0);

    const DayModel damaged = DayReport::load(s.day(1));
    EXPECT_EQ(damaged.tally().verified, 1);
    EXPECT_EQ(damaged.tally().damagedLater, 1);
    const QString html = read(DayReportService::regenerate(s.day(1), 5, nullptr));
    EXPECT_TRUE(html.contains("<div class=\"stat\"><b>1 / 2</b><span>verified cards</span></div>")) << html.toStdString();
    EXPECT_TRUE(html.contains("NEEDS ATTENTION"));
    EXPECT_FALSE(html.contains("ALL VERIFIED"));
    EXPECT_TRUE(html.contains("<td class=\"bad\">verified at the backup · damaged copy found later</td>"));
    EXPECT_EQ(html.count("<td class=\"ok\">verified</td>"), 1) << "B001 stays verified";
    EXPECT_TRUE(html.contains("a later Verify backup found 1 damaged file in this copy on "));
    EXPECT_TRUE(html.contains("do not format the card before it is copied again"));

    // The other disk holds A001 whole: its day report stays verified.
    const QString other = read(DayReportService::regenerate(s.day(0), 5, nullptr));
    EXPECT_TRUE(other.contains("<div class=\"stat\"><b>2 / 2</b><span>verified cards</span></div>"));
    EXPECT_FALSE(other.contains("damaged"));

    // A check made before the backup's last record (a repair or append written since) does not
    // count, as in the card history; a newer check that proves the folder ends the finding.
    leaveCheck(s.cardPath(0, "A001"), aFinished.addSecs(-60), 1);
    EXPECT_EQ(DayReport::load(s.day(0)).tally().verified, 2);
    leaveCheck(s.cardPath(1, "A001"), aFinished.addSecs(7200), 0);
    EXPECT_EQ(DayReport::load(s.day(1)).tally().verified, 2);
}

TEST(LaterFindingReports, TheSummarySaysWhichCopyIsNoLongerVerified)
{
    TwoDisks s;
    HistoryEntry& a = s.entry("A001");
    a.laterChecks << HistoryCheck(s.cardPath(1, "A001"), a.finished.addSecs(3600), false, 2);
    const QStringList noLocal{s.dir.file("local")};
    const SummaryModel model =
        SummaryReport::load({SummaryInput::ofEntry(s.entry("A001")), SummaryInput::ofEntry(s.entry("B001"))}, noLocal);
    ASSERT_EQ(model.cards.size(), 2);
    const SummaryCard& card = model.cards[0];
    ASSERT_EQ(card.name, "A001");
    ASSERT_EQ(card.copies.size(), 2);
    EXPECT_EQ(card.copies[0].verified, true) << "the copy on d1 is whole";
    EXPECT_EQ(card.copies[1].verified, false);
    EXPECT_EQ(card.copies[1].basis, "damaged copy found later by Verify backup");
    EXPECT_FALSE(card.verified());
    EXPECT_EQ(model.cards[1].copies[1].verified, true) << "B001 on d2 is not touched";

    const QString html = SummaryReport::html(model, false, "r.pdf", kNow);
    const QString damagedCell = "<td class=\"bad\">no <span class=\"note\">(damaged copy found later by Verify backup)</span></td>";
    EXPECT_EQ(html.count(damagedCell), 1) << html.toStdString();
    // Connected, and verified: the three other copies.
    EXPECT_EQ(html.count("<td class=\"ok\">yes</td><td class=\"ok\">yes</td>"), 3);
}

// A copy is read below its destination's root with no link followed: a day folder that is a link
// to another disk's folders, whose records and findings say something else, is no copy of the card.
TEST(LaterFindingReports, TheSummaryTakesNoFindingThroughALink)
{
    TwoDisks s;
    const QString elsewhere = s.dir.file("elsewhere/" + kDay);
    QDir().mkpath(s.dir.file("elsewhere"));
    ASSERT_TRUE(QDir().rename(s.day(1), elsewhere));
    leaveCheck(elsewhere + "/A001", s.entry("A001").finished.addSecs(3600), 1);
    ASSERT_TRUE(QFile::link(elsewhere, s.day(1)));

    const SummaryModel model = SummaryReport::load({SummaryInput::ofEntry(s.entry("A001"))}, {s.dir.file("local")});
    ASSERT_EQ(model.cards.size(), 1);
    const SummaryCard& card = model.cards[0];
    ASSERT_EQ(card.copies.size(), 2);
    EXPECT_TRUE(card.copies[0].connected);
    EXPECT_FALSE(card.copies[1].connected) << "read through the link";
    EXPECT_FALSE(card.copies[1].damagedLater) << "the finding of the folder the link leads to";
    EXPECT_EQ(card.copies[1].verified, true) << card.copies[1].basis.toStdString();
}

// The pages as they are printed, to look at by hand: KESTRIX_KEEP_PDF=<folder>.
TEST(LaterFindingReports, PrintedPagesNameTheDamagedCopy)
{
    SKIP_PRINTING_UNDER_SANITIZERS();
    SKIP_WITHOUT_POPPLER();
    TwoDisks s;
    HistoryEntry& a = s.entry("A001");
    a.laterChecks << HistoryCheck(s.cardPath(1, "A001"), a.finished.addSecs(3600), false, 1);
    leaveCheck(s.cardPath(1, "A001"), a.finished.addSecs(3600), 1);

    DayReportService::regenerate(s.day(1), 5, &PDFReport::shared());
    const QString dayPdf = s.day(1) + "/_REPORT/" + DayReport::pdfName(kDay);
    QString text = pdfText(dayPdf).simplified();
    EXPECT_TRUE(text.contains("damaged copy found later")) << text.toStdString();
    EXPECT_TRUE(text.contains("1/2")) << text.toStdString();

    const SummaryModel model =
        SummaryReport::load({SummaryInput::ofEntry(s.entry("A001")), SummaryInput::ofEntry(s.entry("B001"))},
                            {s.dir.file("local")});
    const SummaryFiles files = SummaryReport::save(model, s.dir.file("local"), std::nullopt, kNow, {}, &PDFReport::shared());
    ASSERT_TRUE(files.pdf);
    text = pdfText(*files.pdf).simplified();
    EXPECT_TRUE(text.contains("damaged copy found later by Verify backup")) << text.toStdString();

    if (qEnvironmentVariableIsSet("KESTRIX_KEEP_PDF")) {
        const QString keep = qEnvironmentVariable("KESTRIX_KEEP_PDF");
        QFile::copy(dayPdf, keep + "/day-report-damaged-copy.pdf");
        QFile::copy(*files.pdf, keep + "/summary-damaged-copy.pdf");
    }
}
