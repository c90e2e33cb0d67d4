// Every name of a card in its PDF's text, as the card has it: the list pages a card of many files
// gets (written apart from the web engine's page) draw a control character as its picture, as the
// HTML does, and keep names of other scripts and emoji in the text that pdftotext reads, also where
// the printer draws them from a font of their own or as a picture (colour emoji).

#include "Fixtures.h"
#include "PdfCheck.h"

#include "foundation/Texts.h"
#include "records/HTMLReport.h"
#include "reports/PDFReport.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QRegularExpression>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace tarvo;
using namespace reportstest;

namespace {

const QDateTime kStart(QDate(2026, 3, 5), QTime(13, 0, 0), QTimeZone::utc());

// The lines of the text that hold `needle`.
int linesWith(const QString& text, const QString& needle)
{
    int n = 0;
    for (const QString& line : text.split(u'\n'))
        if (line.contains(needle)) ++n;
    return n;
}

// The characters of a name that pdftotext gives in the order a line is read: for a name of
// right-to-left letters it gives the words in the order they are shown, so such a name is looked
// for by its characters (none lost), the others as they are.
QString sorted(QString text)
{
    std::sort(text.begin(), text.end());
    return text;
}

} // namespace

TEST(CardPdfNames, EveryNameOfACardOfManyFilesIsInTheTextAsTheCardHasIt)
{
    SKIP_PRINTING_UNDER_SANITIZERS();
    SKIP_WITHOUT_POPPLER();
    struct Name {
        const char* what;
        QString path;
    };
    const QString controls = QStringLiteral("Clips/ctl_") + QChar(1) + QChar(2) + QChar(0x1b) + QStringLiteral("[31m_19000.dat");
    const Name names[] = {
        {"C0 controls and an escape sequence", controls},
        {"the same name without its controls", QStringLiteral("Clips/ctl_[31m_19000.dat")},
        {"DEL", QStringLiteral("Clips/del_") + QChar(0x7f) + QStringLiteral("_x.dat")},
        {"C1 controls", QStringLiteral("Clips/c1_") + QChar(0x85) + QChar(0x9b) + QStringLiteral("_x.dat")},
        {"a tab and a line feed", QStringLiteral("Clips/tab\tand\nbreak.dat")},
        {"Hangul", QString::fromUtf8("Clips/한국어_촬영_01.mov")},
        {"Thai", QString::fromUtf8("Clips/ไฟล์ภาษาไทย_02.mov")},
        {"Devanagari", QString::fromUtf8("Clips/फ़ाइल_हिंदी_03.mov")},
        {"Arabic", QString::fromUtf8("Clips/ملف_عربي_04.mov")},
        {"CJK", QString::fromUtf8("Clips/撮影_東京_夜_05.mov")},
        {"an emoji", QString::fromUtf8("Clips/🎬_take_06.mov")},
        {"an emoji with a skin-tone modifier", QString::fromUtf8("Clips/👍🏽_ok_07.mov")},
        {"a character no font draws", QStringLiteral("Clips/none_") + QString::fromUcs4(U"\U0010FFFD") + QStringLiteral("_08.mov")},
    };
    // A folder whose name ends in an emoji, on many rows (as a card's folder of clips is).
    const QString folder = QString::fromUtf8("101_東京_🎬/");
    constexpr int kFolderRows = 120;
    const int files = int(HTMLReport::printListApartFrom) + 200;
    TarvoReport report = cardReport("A001", "2026-03-05", {"/mnt/d1/2026-03-05/A001", "/mnt/d2/2026-03-05/A001"}, kStart, files);
    int at = 10;
    for (const Name& n : names) report.files[at++].path = n.path;
    for (int i = 0; i < kFolderRows; ++i) report.files[300 + i].path = folder + QStringLiteral("B%1.mov").arg(i, 3, 10, QLatin1Char('0'));
    // Names the backup skipped are names of the card too: they follow the list.
    const QStringList skipped{folder + QStringLiteral("._B000.mov"), QStringLiteral("fifo_") + QChar(1) + QString::fromUtf8("_👍🏽")};
    report.skipped = skipped;
    ASSERT_TRUE(HTMLReport::printInTwo(report, kStart).has_value()) << "the list is written apart from the page";

    tarvotest::TempDir dir;
    const QString pdf = dir.file("A001_report.pdf");
    PDFReport::shared().writeCard(report, pdf, 900);
    if (const QString keep = qEnvironmentVariable("KESTRIX_KEEP_PDF"); !keep.isEmpty())
        QFile::copy(pdf, keep + QStringLiteral("/card-names.pdf"));
    const QString text = pdfText(pdf);
    ASSERT_FALSE(text.isEmpty());

    for (const Name& n : names) {
        SCOPED_TRACE(n.what);
        // As the HTML draws it: a control as its picture; the list's line stays one line.
        const QString drawn = Texts::withControlsDrawn(n.path, Texts::Breaks::drawn);
        if (Texts::turnsDirection(drawn)) {
            const QString characters = sorted(drawn);
            bool found = false;
            for (QString line : text.split(u'\n')) {
                line.remove(QRegularExpression(QStringLiteral("[\\s\u202a-\u202e\u2066-\u2069]")));
                const qsizetype end = line.indexOf(QStringLiteral(".mov"));
                found = found || (line.startsWith(QStringLiteral("mov.")) || end >= 0)
                                     && sorted(line.left(line.indexOf(QStringLiteral("1.50"))))
                                            .contains(characters.trimmed());
            }
            EXPECT_TRUE(found) << drawn.toStdString() << "\n" << text.toStdString();
        } else {
            EXPECT_EQ(linesWith(text, drawn), 1) << drawn.toStdString() << "\n" << text.toStdString();
        }
    }
    for (const QString& name : skipped)
        EXPECT_TRUE(text.contains(Texts::withControlsDrawn(name, Texts::Breaks::drawn))) << name.toStdString() << "\n"
                                                                                         << text.toStdString();
    // Two names that differ only by their controls print apart: the name without them is on
    // its own line only.
    EXPECT_EQ(linesWith(text, QStringLiteral("ctl_[31m_19000.dat")), 1) << text.toStdString();
    // The folder with its emoji on every row of it.
    for (int i = 0; i < kFolderRows; ++i)
        ASSERT_EQ(linesWith(text, folder + QStringLiteral("B%1.mov").arg(i, 3, 10, QLatin1Char('0'))), 1)
            << "row " << i << "\n" << text.toStdString();
    // Every other file of the card once.
    for (int i = 1; i <= files; ++i) {
        if ((i > 10 && i <= 10 + int(std::size(names))) || (i > 300 && i <= 300 + kFolderRows)) continue;
        ASSERT_EQ(linesWith(text, QStringLiteral("A001C%1.mov").arg(i, 3, 10, QLatin1Char('0'))), 1) << "file " << i;
    }
}

// The list goes on below the card's summary, as the web engine's print of the whole page sets it
// (not on a page of its own): the page that ends the summary holds the list's title, and the card's
// PDF takes no more pages than that print.
TEST(CardPdfNames, TheListGoesOnBelowTheSummaryAsTheWholePrintSetsIt)
{
    SKIP_PRINTING_UNDER_SANITIZERS();
    SKIP_WITHOUT_POPPLER();
    if (!tarvotest::hasTool("pdfinfo")) GTEST_SKIP() << "poppler-utils (pdfinfo) is not installed";
    const int files = int(HTMLReport::printListApartFrom) + 100;
    const TarvoReport report =
        cardReport("A001", "2026-03-05", {"/mnt/d1/2026-03-05/A001", "/mnt/d2/2026-03-05/A001"}, kStart, files);
    tarvotest::TempDir dir;
    const QString pdf = dir.file("A001_report.pdf");
    PDFReport::shared().writeCard(report, pdf, 900);
    const QString whole = dir.file("whole.pdf");
    PDFReport::shared().writeHTML(HTMLReport::render(report, true), whole, 900);

    const QStringList pages = pdfText(pdf).split(u'\f');
    qsizetype summaryEnds = -1;
    for (qsizetype p = 0; p < pages.size(); ++p)
        if (pages.at(p).contains(QStringLiteral("Source:"))) summaryEnds = p;
    ASSERT_GE(summaryEnds, 0) << pdfText(pdf).toStdString();
    EXPECT_TRUE(pages.at(summaryEnds).contains(QStringLiteral("All files (%1)").arg(files)))
        << pages.at(summaryEnds).toStdString();
    EXPECT_TRUE(pages.at(summaryEnds).contains(QStringLiteral("Clips/A001C001.mov"))) << pages.at(summaryEnds).toStdString();
    EXPECT_LE(pageCount(pdf), pageCount(whole));
}
