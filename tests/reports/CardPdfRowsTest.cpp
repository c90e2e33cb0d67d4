// The PDF of a card with many files: every file of the card is in it, on pages filled densely
// enough that the print of a large card stays a matter of seconds. What the print of ten and
// twenty thousand files costs is measured by bench/CardPdfBench; here the card is as large as a
// busy machine prints well within the watchdog's bound.

#include "PdfCheck.h"
#include "Fixtures.h"

#include "records/ReportPrinter.h"
#include "records/HTMLReport.h"
#include "reports/PDFReport.h"
#include "support/TestSupport.h"

#include <QRegularExpression>
#include <QSet>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace tarvo;
using namespace reportstest;

TEST(CardPdfRows, AThousandFileCardListsEveryFile)
{
    SKIP_PRINTING_UNDER_SANITIZERS();
    SKIP_WITHOUT_POPPLER();
    constexpr int kFiles = 1000;
    // Only a watchdog: a print that never ends fails here rather than holding the suite.
    constexpr double kWatchdogSeconds = 900;
    const QDateTime start(QDate(2026, 3, 5), QTime(13, 0, 0), QTimeZone::utc());
    const TarvoReport report = cardReport("A001", "2026-03-05", {"/mnt/d1/2026-03-05/A001", "/mnt/d2/2026-03-05/A001"},
                                          start, kFiles);
    tarvotest::TempDir dir;
    const QString pdf = dir.file("A001_report.pdf");
    PDFReport::shared().writeHTML(HTMLReport::render(report, true), pdf, kWatchdogSeconds);

    // Each file's name once per row, whatever the line breaks of the text.
    QSet<int> listed;
    const QString text = pdfText(pdf);
    const QRegularExpression name("A001C(\\d+)\\.mov");
    for (auto it = name.globalMatch(text); it.hasNext();)
        listed.insert(it.next().captured(1).toInt());
    EXPECT_EQ(listed.size(), kFiles);
    EXPECT_TRUE(listed.contains(1) && listed.contains(kFiles / 2) && listed.contains(kFiles));
    // The file list is what makes the pages: at least 40 rows on a page (each page costs the
    // printer about the same, so the page count is what the print of a large card costs).
    const int pages = pageCount(pdf);
    EXPECT_GT(pages, 0);
    EXPECT_LE(pages, kFiles / 40) << pages << " pages";
}
