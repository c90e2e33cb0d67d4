// The card PDF's list of a card of many files, as the printer writes it with the fonts the computer
// has: a font that is missing (the printer's own for Chinese, Japanese and Korean, its emoji, or
// every font of a script) never ends the program, never splits a name in the text, never makes the
// digits pictures, and is said once in the log. Its columns (size, hash, each disk) begin at one
// place on every line, as a table's do, whatever letters the name before them has.
//
// Fonts are hidden from a child of this program (its fontconfig file rejects them), which prints
// the card: fontconfig reads its configuration once, when the application starts.

#include "Fixtures.h"
#include "PdfCheck.h"

#include "foundation/Texts.h"
#include "platform/SystemLog.h"
#include "records/HTMLReport.h"
#include "reports/PDFReport.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cmath>

using namespace tarvo;
using namespace reportstest;

namespace {

const QDateTime kStart(QDate(2026, 3, 5), QTime(13, 0, 0), QTimeZone::utc());
constexpr char kChildPdf[] = "KESTRIX_FONTS_CHILD_PDF";
constexpr int kFiles = int(HTMLReport::printListApartFrom) + 200;
// Where the list puts a file's hash and the states of its two disks.
const QString kHash = QStringLiteral("0123456789abcdef");

// Names of every kind the list draws: of other scripts, of wide letters, emoji, control pictures.
QStringList oddNames()
{
    return {
        QString::fromUtf8("Clips/한국어_촬영_01.mov"),
        QString::fromUtf8("Clips/ไฟล์ภาษาไทย_02.mov"),
        QString::fromUtf8("Clips/फ़ाइल_हिंदी_03.mov"),
        QString::fromUtf8("Clips/撮影_東京_夜_05.mov"),
        QString::fromUtf8("Clips/🎬_take_06.mov"),
        QString::fromUtf8("Clips/👍🏽_ok_07.mov"),
        QStringLiteral("Clips/ctl_") + QChar(1) + QChar(2) + QChar(0x1b) + QStringLiteral("[31m_08.dat"),
        QStringLiteral("Clips/tab\tand\nbreak_09.dat"),
        QString::fromUtf8("Clips/🎬🎬🎬🎬🎬🎬🎬🎬🎬🎬🎬🎬🎬🎬🎬🎬🎬🎬🎬🎬_10.mov"),
        QString::fromUtf8("Clips/한국어한국어한국어한국어한국어한국어한국어한국어_11.mov"),
    };
}

TarvoReport card()
{
    TarvoReport report =
        cardReport("A001", "2026-03-05", {"/mnt/d1/2026-03-05/A001", "/mnt/d2/2026-03-05/A001"}, kStart, kFiles);
    int at = 20;
    for (const QString& name : oddNames()) report.files[at++].path = name;
    return report;
}

// The lines of the text that hold `needle`.
int linesWith(const QString& text, const QString& needle)
{
    int n = 0;
    for (const QString& line : text.split(u'\n'))
        if (line.contains(needle)) ++n;
    return n;
}

// Where the columns of each row of the list begin on its page (pdftotext -bbox): the left edge of
// the size, the hash and each state, in points; one entry per row (a line that holds the hash).
struct Row {
    int page = 0;
    QString text;
    QList<double> starts;
};

QList<Row> rowsOf(const QString& pdf, const QString& folder)
{
    const QString html = folder + QStringLiteral("/bbox.html");
    if (tarvotest::run("pdftotext", {"-bbox", pdf, html}).exitCode != 0) return {};
    const QString text = QString::fromUtf8(tarvotest::readFile(html));
    static const QRegularExpression word(QStringLiteral(
        "<page |<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"[\\d.]+\" yMax=\"([\\d.]+)\">([^<]*)</word>"));
    struct Word {
        int page;
        double x;
        double top;
        double bottom;
        QString text;
    };
    QList<Word> words;
    int page = -1;
    for (auto it = word.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (m.captured(0).startsWith(QStringLiteral("<page")))
            ++page;
        else
            words.append({page, m.captured(1).toDouble(), m.captured(2).toDouble(), m.captured(3).toDouble(), m.captured(4)});
    }
    std::sort(words.begin(), words.end(), [](const Word& a, const Word& b) { return a.x < b.x; });
    // A row is the words whose middle lies within the height of a hash (the words of a name may
    // be of other fonts, higher or lower than the columns' face).
    QList<Row> rows;
    for (const Word& hash : words) {
        if (hash.text != kHash) continue;
        Row row;
        row.page = hash.page;
        for (const Word& w : words) {
            const double middle = (w.top + w.bottom) / 2;
            if (w.page != hash.page || middle < hash.top || middle > hash.bottom) continue;
            row.text += w.text + u' ';
            if (w.text == QStringLiteral("1.50") || w.text == kHash || w.text == QStringLiteral("verified")) row.starts << w.x;
        }
        rows << row;
    }
    return rows;
}

// Every row's columns begin where the first row's do.
void expectColumnsAligned(const QList<Row>& rows)
{
    ASSERT_GE(rows.size(), kFiles);
    const QList<double> first = rows.first().starts;
    ASSERT_EQ(first.size(), 4) << rows.first().text.toStdString();
    int ragged = 0;
    for (const Row& row : rows) {
        bool same = row.starts.size() == first.size();
        for (qsizetype c = 0; same && c < first.size(); ++c) same = std::abs(row.starts.at(c) - first.at(c)) < 0.5;
        if (!same && ++ragged <= 5) {
            QString starts;
            for (const double x : row.starts) starts += QString::number(x) + u' ';
            ADD_FAILURE() << "page " << row.page << ": " << row.text.toStdString() << "columns at " << starts.toStdString()
                          << "where the first row has them at " << first.at(0) << " " << first.at(1) << " " << first.at(2)
                          << " " << first.at(3);
        }
    }
    EXPECT_EQ(ragged, 0);
}

// Every name of the card whole, on one line of the text.
void expectNamesWhole(const QString& text)
{
    ASSERT_FALSE(text.isEmpty());
    for (const QString& name : oddNames()) {
        const QString drawn = Texts::withControlsDrawn(name, Texts::Breaks::drawn);
        EXPECT_EQ(linesWith(text, drawn), 1) << drawn.toStdString() << "\n" << text.toStdString();
    }
    for (int i = 1; i <= kFiles; ++i) {
        if (i > 20 && i <= 20 + int(oddNames().size())) continue;
        ASSERT_EQ(linesWith(text, QStringLiteral("Clips/A001C%1.mov").arg(i, 3, 10, QLatin1Char('0'))), 1)
            << "file " << i << "\n" << text.toStdString();
    }
}

// A fontconfig file: the computer's, with the fonts whose files match `hidden` rejected (those
// matching `kept` kept all the same).
QByteArray fontconfigHiding(const QStringList& hidden, const QStringList& kept)
{
    QByteArray xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
                     "  <include ignore_missing=\"no\">/etc/fonts/fonts.conf</include>\n  <selectfont>\n    <rejectfont>";
    for (const QString& glob : hidden) xml += "<glob>" + glob.toUtf8() + "</glob>";
    xml += "</rejectfont>\n    <acceptfont>";
    for (const QString& glob : kept) xml += "<glob>" + glob.toUtf8() + "</glob>";
    xml += "</acceptfont>\n  </selectfont>\n</fontconfig>\n";
    return xml;
}

// Whether fontconfig (with the given file) has a family.
bool hasFamily(const QString& conf, const QString& family)
{
    const tarvotest::RunResult r = tarvotest::runWithEnvironment(
        "fc-list", {family, QStringLiteral("family")}, {QStringLiteral("FONTCONFIG_FILE=") + conf}, 60000);
    return r.exitCode == 0 && !r.out.trimmed().isEmpty();
}

} // namespace

// The child's part: prints the card where the parent asks, with the fonts its fontconfig file
// leaves, and writes its log out before it ends.
TEST(CardPdfFonts, ChildPrintsTheCard)
{
    const QByteArray pdf = qgetenv(kChildPdf);
    if (pdf.isEmpty()) GTEST_SKIP() << "runs only when CardPdfFonts.AMissingFontNeitherEndsThePrintNorSplitsAName starts it";
    PDFReport::shared().writeCard(card(), QFile::decodeName(pdf), 900);
    EXPECT_TRUE(flushSystemLog(30));
}

TEST(CardPdfFonts, AMissingFontNeitherEndsThePrintNorSplitsAName)
{
    SKIP_PRINTING_UNDER_SANITIZERS();
    SKIP_WITHOUT_POPPLER();
    if (!tarvotest::hasTool("fc-list")) GTEST_SKIP() << "fontconfig's fc-list is not installed";
    if (!QFileInfo::exists(QStringLiteral("/etc/fonts/fonts.conf"))) GTEST_SKIP() << "no /etc/fonts/fonts.conf to hide fonts from";
    struct Case {
        const char* name;
        QStringList hidden;
        QStringList kept;
    };
    const Case cases[] = {
        {"without Noto's fonts of the scripts (fonts-noto-core)", {"*/Noto*"}, {"*/NotoColorEmoji*", "*CJK*"}},
        {"without Noto's CJK fonts", {"*CJK*"}, {}},
        {"without the emoji font", {"*/NotoColorEmoji*"}, {}},
        {"without any Noto font", {"*/Noto*"}, {}},
    };
    const QStringList printerFonts{QStringLiteral("Noto Sans CJK JP"), QStringLiteral("Noto Sans Mono CJK JP"),
                                   QStringLiteral("Noto Color Emoji")};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tarvotest::TempDir dir;
        const QString conf = dir.file("fonts.conf");
        tarvotest::writeFile(conf, fontconfigHiding(c.hidden, c.kept));
        const QString pdf = dir.file("A001_report.pdf");
        const tarvotest::RunResult child = tarvotest::runWithEnvironment(
            QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget(), {"--gtest_filter=CardPdfFonts.ChildPrintsTheCard"},
            {QStringLiteral("FONTCONFIG_FILE=") + conf, QLatin1String(kChildPdf) + u'=' + pdf}, 300000);
        const QString output = QString::fromUtf8(child.err);
        // The printer's own lines of the log (Qt says its own about fonts too).
        QString log;
        for (const QString& line : output.split(u'\n'))
            if (line.startsWith(QStringLiteral("PDF printer: "))) log += line + u'\n';
        // A crash (or a print that never ends) is no exit code.
        EXPECT_EQ(child.exitCode, 0) << "the print crashed or did not end\n" << output.toStdString() << child.out.toStdString();
        if (child.exitCode != 0) continue;
        if (const QString keep = qEnvironmentVariable("KESTRIX_KEEP_PDF"); !keep.isEmpty())
            QFile::copy(pdf, keep + QStringLiteral("/fonts-") + QString::number(&c - cases) + QStringLiteral(".pdf"));

        expectNamesWhole(pdfText(pdf));
        expectColumnsAligned(rowsOf(pdf, dir.path()));
        // Digits drawn as pictures (from the emoji font) made the PDF of this card a hundred times
        // as large; its text in the fonts it has is a few hundred kilobytes.
        EXPECT_LT(QFileInfo(pdf).size(), 1500 * 1024);
        // Each of the printer's fonts that is missing named in the log, once; the others not.
        const qsizetype missingLines = log.count(QStringLiteral("not on this computer"));
        bool anyMissing = false;
        for (const QString& family : printerFonts) {
            const bool missing = !hasFamily(conf, family);
            anyMissing = anyMissing || missing;
            EXPECT_EQ(log.count(u'"' + family + u'"'), missing ? 1 : 0) << family.toStdString() << "\n" << log.toStdString();
        }
        EXPECT_EQ(missingLines, anyMissing ? 1 : 0) << log.toStdString();
        // Letters no font has, at most once.
        EXPECT_LE(log.count(QStringLiteral("no font on this computer draws")), 1) << log.toStdString();
    }
}

// With the computer's own fonts the columns begin at one place on every line, a row of Hangul,
// emoji or control pictures as a row of plain letters.
TEST(CardPdfFonts, TheColumnsBeginAtOnePlaceOnEveryLine)
{
    SKIP_PRINTING_UNDER_SANITIZERS();
    SKIP_WITHOUT_POPPLER();
    tarvotest::TempDir dir;
    const QString pdf = dir.file("A001_report.pdf");
    PDFReport::shared().writeCard(card(), pdf, 900);
    if (const QString keep = qEnvironmentVariable("KESTRIX_KEEP_PDF"); !keep.isEmpty())
        QFile::copy(pdf, keep + QStringLiteral("/columns.pdf"));
    expectNamesWhole(pdfText(pdf));
    expectColumnsAligned(rowsOf(pdf, dir.path()));
}
