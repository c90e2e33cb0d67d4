// A backup whose copy on one disk failed its read-back is no verified backup in any report: the
// summary counts the card with errors, says "no" for the failed copy in its table of where
// everything is backed up, and the day report of the healthy disk names the disk the file failed
// on rather than leaving its reader to take the good copy in front of them for the failed one.

#include "PdfCheck.h"
#include "Fixtures.h"

#include "reports/DayReport.h"
#include "reports/PDFReport.h"
#include "reports/SummaryReport.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace tarvo;
using namespace reportstest;

namespace {

const QDateTime kStart(QDate(2026, 3, 5), QTime(9, 0, 0), QTimeZone::utc());
const QDateTime kNow(QDate(2026, 3, 6), QTime(14, 30, 12), QTimeZone::utc());
const QString kDay = "2026-03-05";
const QString kMismatch = "HASH MISMATCH: expected 0123456789abcdef, read back 1111111111111111";

// Three cards on the disks DEST_A and DEST_H; B001's second file failed its read-back on DEST_H
// (the reference tool's verify fails there), the rest is verified on both.
struct OneFailedCopy {
    tarvotest::TempDir dir;
    QString root(int d) const { return dir.file(d == 0 ? "DEST_A" : "DEST_H"); }
    QString cardPath(int d, const QString& card) const { return root(d) + "/" + kDay + "/" + card; }
    QString day(int d) const { return root(d) + "/" + kDay; }

    OneFailedCopy()
    {
        int minutes = 0;
        for (const QString card : {"A001", "B001", "C001"}) {
            const QStringList paths{cardPath(0, card), cardPath(1, card)};
            TarvoReport r = cardReport(card, kDay, paths, kStart.addSecs(60 * (minutes += 20)), 3);
            if (card == "B001") {
                r.files[1].destinations[1] = "failed";
                r.files[1].errors[1] = kMismatch;
                r.destinations[1].filesOK = 2;
                r.destinations[1].filesFailed = 1;
            }
            for (const QString& p : paths) writeReport(p, r);
        }
    }
};

QString read(const QString& path) { return QString::fromUtf8(tarvotest::readFile(path)); }

} // namespace

TEST(FailedCopyReports, TheSummaryCountsTheCardWithErrorsAndTheFailedCopyAsNotVerified)
{
    OneFailedCopy s;
    const SummaryModel model = SummaryReport::load(
        SummaryReport::inputs({s.cardPath(0, "A001"), s.cardPath(0, "B001"), s.cardPath(0, "C001")}, {}),
        {s.dir.file("local")});
    ASSERT_EQ(model.cards.size(), 3);
    const SummaryCard& b = model.cards[1];
    ASSERT_EQ(b.name, "B001");
    ASSERT_EQ(b.copies.size(), 2);
    EXPECT_EQ(b.copies[0].verified, true) << "the copy on DEST_A is whole";
    EXPECT_EQ(b.copies[1].verified, false) << "the copy on DEST_H failed at the backup";
    EXPECT_TRUE(b.copies[1].failedAtBackup);
    EXPECT_FALSE(b.verified());
    EXPECT_EQ(model.total().verifiedCards(), 2);

    const QString html = SummaryReport::html(model, false, "r.pdf", kNow);
    EXPECT_TRUE(html.contains("NEEDS ATTENTION")) << html.toStdString();
    EXPECT_FALSE(html.contains("ALL VERIFIED"));
    EXPECT_TRUE(html.contains("<div class=\"stat\"><b>2 / 3</b><span>verified cards</span></div>"));
    EXPECT_TRUE(html.contains("<td>2 / 3 verified</td>"));
    EXPECT_EQ(html.count("<td class=\"bad\">no <span class=\"note\">(a file failed on this disk at the backup)</span></td>"), 1);
    // The five other copies: connected and verified.
    EXPECT_EQ(html.count("<td class=\"ok\">yes</td><td class=\"ok\">yes</td>"), 5);
    // The warning says on which disk the file failed.
    EXPECT_TRUE(html.contains("<bdi>1 file failed on DEST_H: Clips/B001C002.mov</bdi>")) << html.toStdString();
}

TEST(FailedCopyReports, TheDayReportsNameTheDiskTheFileFailedOn)
{
    OneFailedCopy s;
    // The healthy disk: its copy of B001 is good, the failed one is on DEST_H.
    const DayModel healthy = DayReport::load(s.day(0));
    EXPECT_EQ(healthy.tally().verified, 2);
    EXPECT_EQ(healthy.tally().withErrors, 1);
    const QString a = read(DayReportService::regenerate(s.day(0), 5, nullptr));
    EXPECT_TRUE(a.contains("<div class=\"stat\"><b>2 / 3</b><span>verified cards</span></div>")) << a.toStdString();
    EXPECT_TRUE(a.contains("<td class=\"warn\">verified, with errors</td>"));
    EXPECT_TRUE(a.contains("1 file failed on DEST_H (its copy on this disk is good): Clips/B001C002.mov"))
        << a.toStdString();
    // Plain names and paths stand without the isolates of plain text.
    EXPECT_FALSE(a.contains(QChar(0x2068))) << a.toStdString();
    EXPECT_FALSE(a.contains(QChar(0x2069))) << a.toStdString();

    // The failed disk: its own copy is the failed one.
    const DayModel failed = DayReport::load(s.day(1));
    EXPECT_EQ(failed.tally().withErrors, 1);
    const QString h = read(DayReportService::regenerate(s.day(1), 5, nullptr));
    EXPECT_TRUE(h.contains("<td class=\"bad\">FAILED on this disk</td>")) << h.toStdString();
    EXPECT_TRUE(h.contains("1 file failed on this disk: Clips/B001C002.mov")) << h.toStdString();
    EXPECT_FALSE(h.contains(QChar(0x2068))) << h.toStdString();
    EXPECT_FALSE(h.contains("its copy on this disk is good"));
}

// The printed pages, read back with pdftotext; KESTRIX_KEEP_PDF=<folder> keeps them to look at.
TEST(FailedCopyReports, PrintedPagesSayTheCardIsNotVerified)
{
    SKIP_PRINTING_UNDER_SANITIZERS();
    SKIP_WITHOUT_POPPLER();
    OneFailedCopy s;
    DayReportService::regenerate(s.day(0), 5, &PDFReport::shared());
    const QString dayPdf = s.day(0) + "/_REPORT/" + DayReport::pdfName(kDay);
    const QString dayText = pdfText(dayPdf).simplified();
    EXPECT_TRUE(dayText.contains("2/3")) << dayText.toStdString();
    EXPECT_TRUE(dayText.contains("verified, with errors")) << dayText.toStdString();
    EXPECT_TRUE(dayText.contains("DEST_H")) << dayText.toStdString();
    EXPECT_TRUE(dayText.contains("its copy on this disk is good")) << dayText.toStdString();

    const SummaryModel model = SummaryReport::load(
        SummaryReport::inputs({s.cardPath(0, "A001"), s.cardPath(0, "B001"), s.cardPath(0, "C001")}, {}),
        {s.dir.file("local")});
    const SummaryFiles files = SummaryReport::save(model, s.dir.file("local"), std::nullopt, kNow, {}, &PDFReport::shared());
    ASSERT_TRUE(files.pdf);
    const QString text = pdfText(*files.pdf).simplified();
    EXPECT_TRUE(text.contains("NEEDS ATTENTION")) << text.toStdString();
    EXPECT_FALSE(text.contains("ALL VERIFIED"));
    EXPECT_TRUE(QString(text).remove(' ').contains("2/3verifiedcards")) << text.toStdString();
    EXPECT_TRUE(text.contains("a file failed on this disk at the backup")) << text.toStdString();

    if (qEnvironmentVariableIsSet("KESTRIX_KEEP_PDF")) {
        const QString keep = qEnvironmentVariable("KESTRIX_KEEP_PDF");
        QFile::copy(dayPdf, keep + "/day-report-failed-copy.pdf");
        QFile::copy(*files.pdf, keep + "/summary-failed-copy.pdf");
    }
}
