// Plain names on the printed pages, read back with pdftotext as a person would copy them: a disk
// named by its mount point stays on one line in the summary, and a day report holds no invisible
// isolate around a name that could not turn its line (a path copied from it would name no file).
// A name that could turn the line is still isolated.

#include "Fixtures.h"
#include "PdfCheck.h"

#include "reports/DayReport.h"
#include "reports/PDFReport.h"
#include "reports/SummaryReport.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QRegularExpression>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace tarvo;
using namespace reportstest;

namespace {

const QDateTime kStart(QDate(2026, 3, 5), QTime(9, 0, 0), QTimeZone::utc());
const QDateTime kNow(QDate(2026, 3, 6), QTime(14, 30, 12), QTimeZone::utc());
const QString kDay = "2026-03-05";

const QChar kIsolate(0x2068), kPop(0x2069);

void keep(const QString& pdf, const QString& name)
{
    // To look at the page by hand: KESTRIX_KEEP_PDF=<folder>.
    if (qEnvironmentVariableIsSet("KESTRIX_KEEP_PDF"))
        QFile::copy(pdf, qEnvironmentVariable("KESTRIX_KEEP_PDF") + "/" + name);
}

} // namespace

// The summary's table of where each card is: the Disk column holds mount points that end in a
// digit; the paths beside them are long. Each disk is printed whole on one line.
TEST(PlainNamesPrinted, TheSummaryPrintsEachDiskOnOneLine)
{
    SKIP_PRINTING_UNDER_SANITIZERS();
    SKIP_WITHOUT_POPPLER();
    tarvotest::TempDir dir;
    QList<SummaryInput> inputs;
    for (int n = 1; n <= 3; ++n) {
        // Long card names (and so long paths beside the disks) that leave the table little room.
        const QString name = QString("A00%1 second unit at the north ridge before dawn, wide lens, take after take").arg(n);
        const QString folder = dir.file("disk/" + kDay + "/" + name);
        // Two copies: this folder, and one on disks that are not connected, named by mount point.
        TarvoReport r = cardReport(name, kDay,
                                   {folder, "/media/root/FLOWDST1/" + kDay + "/" + name,
                                    "/media/root/FLOWDST2/" + kDay + "/" + name},
                                   kStart.addSecs(n * 60), 1);
        writeReport(folder, r);
        inputs << SummaryInput::ofFolder(folder);
    }
    const SummaryModel model = SummaryReport::load(inputs, {dir.file("local-copies-of-the-reports-on-this-computer")});
    ASSERT_EQ(model.cards.size(), 3);
    const QString pdf = dir.file("summary.pdf");
    PDFReport::shared().writeHTML(SummaryReport::html(model, true, std::nullopt, kNow), pdf, 60);
    keep(pdf, "summary-disks.pdf");
    const QString text = pdfText(pdf);
    ASSERT_FALSE(text.isEmpty());
    // Each disk whole, once for each card: followed by a blank or the line's end (in the paths
    // beside it, a slash follows).
    for (const QString& disk : {QString("/media/root/FLOWDST1"), QString("/media/root/FLOWDST2")}) {
        const QRegularExpression whole(QRegularExpression::escape(disk) + "(?=[ \\t]|$)",
                                       QRegularExpression::MultilineOption);
        EXPECT_EQ(text.count(whole), 3) << disk.toStdString() << " is broken over two lines:\n" << text.toStdString();
    }
}

// A day report with a file that failed on the other disk: its line names the disk and the file as
// they are; a right-to-left file name in the same place stands between the isolates.
TEST(PlainNamesPrinted, TheDayReportIsolatesOnlyNamesThatCouldTurnTheLine)
{
    SKIP_PRINTING_UNDER_SANITIZERS();
    SKIP_WITHOUT_POPPLER();
    tarvotest::TempDir dir;
    const QString day = dir.file("DEST_A/" + kDay);
    const QString rtl = QString::fromUtf8("Clips/\u05d0\u05d1\u05d2.mov");
    for (const QString& name : {QString("A001"), QString("B001")}) {
        const QString card = day + "/" + name;
        TarvoReport r = cardReport(name, kDay, {card, dir.file("DEST_H/" + kDay + "/" + name)}, kStart, 2);
        r.files[1].destinations = {"verified", "failed"};
        r.files[1].errors = {std::nullopt, QString("write x: No space left on device (errno 28)")};
        if (name == "B001") r.files[1].path = rtl;
        writeReport(card, r);
    }
    const DayModel model = DayReport::load(day);
    const QString html = DayReport::html(model, true);
    EXPECT_TRUE(html.contains("1 file failed on DEST_H (its copy on this disk is good): Clips/A001C002.mov"))
        << html.toStdString();
    EXPECT_TRUE(html.contains(QString("1 file failed on DEST_H (its copy on this disk is good): ") + kIsolate + rtl + kPop))
        << html.toStdString();
    EXPECT_EQ(html.count(kIsolate), 1) << html.toStdString();
    EXPECT_EQ(html.count(kPop), 1) << html.toStdString();

    const QString pdf = dir.file("day.pdf");
    PDFReport::shared().writeHTML(html, pdf, 60);
    keep(pdf, "day-plain-names.pdf");
    const QString text = pdfText(pdf);
    ASSERT_FALSE(text.isEmpty());
    EXPECT_TRUE(text.contains("Clips/A001C002.mov")) << text.toStdString();
    // The isolates of the right-to-left name are the only ones printed.
    EXPECT_LE(text.count(kIsolate), 1) << text.toStdString();
    EXPECT_FALSE(text.contains(kIsolate + QString("DEST_H"))) << text.toStdString();
    EXPECT_FALSE(text.contains(kIsolate + QString("Clips/A001C002.mov"))) << text.toStdString();
}
