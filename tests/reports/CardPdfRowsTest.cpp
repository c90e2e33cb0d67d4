// The PDF of a card's report as the job writes it (the printer's writeCard): a card of a few files
// is its print page; a card of many files is the page printed by the web engine and the file list
// written apart, joined. Either way every file of the card is in it once, in the report's order,
// as selectable text, on pages in order with no empty one, the lines of one file on one page, the
// clips' pictures kept, the lines after the list (skipped files, footer) after its last row. What
// the print of twenty thousand files costs is measured by bench/CardPdfBench.

#include "PdfCheck.h"
#include "Fixtures.h"

#include "records/HTMLReport.h"
#include "reports/PDFReport.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QImage>
#include <QRegularExpression>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace tarvo;
using namespace reportstest;

namespace {

const QDateTime kStart(QDate(2026, 3, 5), QTime(13, 0, 0), QTimeZone::utc());

QByteArray jpeg(Qt::GlobalColor colour)
{
    QImage picture(64, 36, QImage::Format_RGB32);
    picture.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG");
    return bytes;
}

// The pictures pdfimages lists (its table after the two header lines); -1 when the tool fails.
int imagesIn(const QString& pdf)
{
    const tarvotest::RunResult r = tarvotest::run("pdfimages", {"-list", pdf});
    if (r.exitCode != 0) return -1;
    return std::max<int>(0, int(QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts).size()) - 2);
}

// The long path's last line, read as a file number of its own.
constexpr int kTail = -1;

// The numbers of the files named on each page, in the order pdftotext reads them ("A001C<n>.mov";
// the long path's first line reads "A001C<n>-", its last "…-tail.mov", read as kTail).
QList<QList<int>> rowsByPage(const QString& pdf)
{
    QList<QList<int>> pages;
    static const QRegularExpression name(QStringLiteral("A001C(\\d+)(\\.mov|-)|-tail\\.mov"));
    for (const QString& page : pdfText(pdf).split(u'\f')) {
        QList<int> rows;
        for (auto it = name.globalMatch(page); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            rows << (m.captured(1).isEmpty() ? kTail : m.captured(1).toInt());
        }
        pages << rows;
    }
    // pdftotext ends the last page with a form feed too.
    if (!pages.isEmpty() && pages.last().isEmpty() && pdfText(pdf).endsWith(u'\f')) pages.removeLast();
    return pages;
}

} // namespace

TEST(CardPdfRows, EveryFileOnceInOrderOnFullPagesWithThePicturesKept)
{
    SKIP_PRINTING_UNDER_SANITIZERS();
    SKIP_WITHOUT_POPPLER();
    if (!tarvotest::hasTool("pdfimages") || !tarvotest::hasTool("pdfinfo"))
        GTEST_SKIP() << "poppler-utils (pdfimages, pdfinfo) are not installed";
    struct Case {
        const char* name;
        int files;
        // The file whose path is longer than the file column (0: none; the 60th is the last line of
        // the list's first page, where its two lines do not fit), and the one that failed on the
        // second disk.
        int longPath;
        int failed;
    };
    const Case cases[] = {
        {"a card of a few files: its print page", 6, 0, 3},
        {"a card of many files: the page and the list written apart", 1500, 60, 1200},
    };
    // Only a watchdog: a print that never ends fails here rather than holding the suite.
    constexpr double kWatchdogSeconds = 900;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TarvoReport report = cardReport("A001", "2026-03-05", {"/mnt/d1/2026-03-05/A001", "/mnt/d2/2026-03-05/A001"},
                                        kStart, c.files);
        // Clips with their pictures, shown on the first page.
        report.clips = {clip("A001C001", "ALEXA Mini", 12.5, "10:00:00:00"), clip("A001C002", "ALEXA Mini", 8, "10:01:00:00")};
        report.clips[0].thumbnails = {Thumbnail{jpeg(Qt::darkCyan), "10:00:00:00"}, Thumbnail{jpeg(Qt::darkRed), "10:00:06:00"}};
        report.clips[1].thumbnails = {Thumbnail{jpeg(Qt::darkGreen), "10:01:00:00"}};
        if (c.longPath > 0)
            report.files[c.longPath - 1].path = QStringLiteral("Clips/A001C%1-").arg(c.longPath, 3, 10, QLatin1Char('0'))
                                                + QString(80, u'x') + QStringLiteral("-tail.mov");
        report.files[c.failed - 1].destinations[1] = QStringLiteral("failed");
        report.files[c.failed - 1].errors[1] = QStringLiteral("write error");
        report.skipped = {QStringLiteral(".Trashes")};

        tarvotest::TempDir dir;
        const QString pdf = dir.file("A001_report.pdf");
        PDFReport::shared().writeCard(report, pdf, kWatchdogSeconds);
        if (const QString keep = qEnvironmentVariable("KESTRIX_KEEP_PDF"); !keep.isEmpty())
            QFile::copy(pdf, keep + QStringLiteral("-%1.pdf").arg(c.files));

        const QList<QList<int>> pages = rowsByPage(pdf);
        // As many pages as pdfinfo counts; a card of a few files on as many as its whole print page
        // takes.
        ASSERT_EQ(pages.size(), pageCount(pdf));
        if (c.files <= HTMLReport::printListApartFrom) {
            const QString whole = dir.file("whole.pdf");
            PDFReport::shared().writeHTML(HTMLReport::render(report, true), whole, kWatchdogSeconds);
            EXPECT_EQ(pages.size(), pageCount(whole));
        }
        // Every file once, in the report's order, across the pages in their order, none of them
        // empty. Before the list the page names the failed file (its error) and the clips.
        QList<int> listed;
        QList<int> before;
        bool inList = false;
        for (int p = 0; p < pages.size(); ++p) {
            SCOPED_TRACE(p + 1);
            QList<int> rows = pages.at(p);
            if (!inList) {
                qsizetype start = -1;
                for (qsizetype i = 0; start < 0 && i + 2 < rows.size(); ++i)
                    if (rows.at(i) == 1 && rows.at(i + 1) == 2 && rows.at(i + 2) == 3) start = i;
                before += rows.mid(0, start < 0 ? rows.size() : start);
                if (start < 0) continue;
                rows = rows.mid(start);
                inList = true;
            }
            // A page after the last file's holds the lines after the list.
            EXPECT_TRUE(!rows.isEmpty() || (!listed.isEmpty() && listed.last() == c.files)) << "an empty page";
            // The long path's lines on one page: its last line right after its first.
            if (const qsizetype at = rows.indexOf(c.longPath); c.longPath > 0 && at >= 0)
                EXPECT_EQ(rows.value(at + 1), kTail) << "the lines of one file parted by a page break";
            for (int n : rows)
                if (n != kTail) listed << n;
        }
        EXPECT_EQ(before, QList<int>({c.failed, 1, 2})) << "the card's page: the failed file, the clips";
        ASSERT_EQ(listed.size(), c.files);
        for (int i = 0; i < c.files; ++i) ASSERT_EQ(listed.at(i), i + 1) << "row " << i + 1;
        // The pages of the list are full: every page between the list's first and its last holds
        // at least 60 files.
        for (int p = 2; p + 1 < pages.size(); ++p) EXPECT_GE(pages.at(p).size(), 60) << "page " << p + 1;
        const QString text = pdfText(pdf);
        // The failed copy stands on its file's line, the lines after the list after its last row.
        const QRegularExpression failedLine(QStringLiteral("A001C%1\\.mov.*verified\\s+FAILED").arg(c.failed, 3, 10, QLatin1Char('0')));
        EXPECT_TRUE(failedLine.match(text).hasMatch());
        const qsizetype lastRow = text.indexOf(QStringLiteral("A001C%1.mov").arg(c.files, 3, 10, QLatin1Char('0')));
        EXPECT_GT(text.indexOf(QStringLiteral("Skipped system files"), lastRow), lastRow);
        EXPECT_GT(text.indexOf(QStringLiteral("ASC MHL in"), lastRow), lastRow);
        // The three pictures of the clips.
        EXPECT_EQ(imagesIn(pdf), 3);
    }
}

// A card on very many disks: its list is wider than the paper at the print size, and is shrunk to
// the paper's width as the print page shrinks what is wider, so that its last column stays on the
// paper (the text of the page read within the page's own bounds).
TEST(CardPdfRows, AListWiderThanThePaperIsShrunkToItsWidth)
{
    SKIP_PRINTING_UNDER_SANITIZERS();
    SKIP_WITHOUT_POPPLER();
    QStringList disks;
    for (int d = 1; d <= 14; ++d) disks << QStringLiteral("/mnt/d%1/2026-03-05/A001").arg(d);
    const int files = int(HTMLReport::printListApartFrom) + 100;
    TarvoReport report = cardReport("A001", "2026-03-05", disks, kStart, files);
    // A path as wide as the file column gets.
    report.files[0].path = QStringLiteral("Clips/") + QString(80, u'x') + QStringLiteral(".mov");
    tarvotest::TempDir dir;
    const QString pdf = dir.file("A001_report.pdf");
    PDFReport::shared().writeCard(report, pdf, 900);
    // The pages, each read within the paper (A4 landscape: 842 × 595 points at 72 dpi).
    const auto r = tarvotest::run("pdftotext", {"-layout", "-x", "0", "-y", "0", "-W", "842", "-H", "595", pdf, "-"});
    ASSERT_EQ(r.exitCode, 0);
    const QString page = QString::fromUtf8(r.out);
    EXPECT_TRUE(page.contains(QStringLiteral("Dest. 14"))) << page.toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("A001C002\\.mov.*(verified\\s+){14}")).match(page).hasMatch())
        << page.toStdString();
}
