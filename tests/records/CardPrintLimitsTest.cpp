// What the printed card report asks of the printer: a time limit that grows with the rows it
// lists, and a list of all files as aligned lines of text rather than a table.

#include "foundation/Texts.h"
#include "records/HTMLReport.h"
#include "records/ReportPrinter.h"
#include "support/ClipFixtures.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace tarvo;

namespace {

TarvoReport cardWith(int files, int clips, int destinations)
{
    TarvoReport r;
    r.cardName = QStringLiteral("A001");
    r.hashAlgorithm = QStringLiteral("xxh64");
    for (int d = 0; d < destinations; ++d)
        r.destinations << TarvoReport::Destination("/mnt/d" + QString::number(d), "/mnt/d" + QString::number(d) + "/A001",
                                                   "ext4", files, 0);
    for (int i = 0; i < files; ++i) {
        TarvoReport::FileEntry f;
        f.path = QStringLiteral("DCIM/IMG_%1.CR3").arg(i);
        f.destinations = QStringList(destinations, QStringLiteral("verified"));
        r.files << f;
    }
    for (int i = 0; i < clips; ++i)
        r.clips << tarvotest::videoClipEntry("C" + QString::number(i), "C" + QString::number(i) + ".MP4", 2.0);
    r.totalFiles = files;
    return r;
}

} // namespace

TEST(CardPrintLimits, TheTimeLimitGrowsWithTheRowsListed)
{
    struct Case {
        int files;
        int clips;
        double base;
        double expected;
    };
    const Case cases[] = {
        {0, 0, 60, 60},
        {4, 0, 60, 60.04},
        {1000, 0, 60, 70},
        {20000, 0, 60, 260},
        {100, 25, 60, 62},   // a clip's row counts as four files
        {20000, 0, 30, 230},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.files << " files, " << c.clips << " clips, base " << c.base);
        EXPECT_DOUBLE_EQ(ReportPrinter::timeoutFor(cardWith(c.files, c.clips, 1), c.base), c.expected);
    }
}

TEST(CardPrintLimits, ThePrintedFileListIsOneAlignedLinePerFile)
{
    TarvoReport r = cardWith(4, 0, 2);
    r.files[0].path = QStringLiteral("A.MOV");
    r.files[1].path = QStringLiteral("DCIM/100/<b>&\"quoted\".MOV");
    r.files[2].path = QStringLiteral("CLIPS/") + QString(90, u'x') + QStringLiteral(".MOV");   // past the widest column
    r.files[3].destinations = {QStringLiteral("verified"), QStringLiteral("failed")};
    for (int i = 0; i < 4; ++i) {
        r.files[i].size = int64_t(1) << (10 * (i % 4));
        r.files[i].xxh64 = QStringLiteral("%1").arg(i + 1, 16, 16, QLatin1Char('0'));
    }
    const QString print = HTMLReport::render(r, true);

    // The lines of the list as the reader sees them: tags dropped, entities read back.
    const qsizetype from = print.indexOf("<div class=\"panel filelist\">");
    ASSERT_GE(from, 0) << print.toStdString();
    QString text = print.mid(from, print.indexOf("</div></details>", from) - from);
    text.remove(QRegularExpression("<[^>]*>"));
    text.replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", "\"").replace("&amp;", "&");
    const QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
    // The heading, one line per file, and one more for the path longer than the file column.
    ASSERT_EQ(lines.size(), 6) << print.toStdString();
    EXPECT_FALSE(print.mid(print.indexOf("All files (4)")).contains("<td")) << "no table in the printed list";
    // The checksum and the destinations start in the same column on every line but the one
    // whose path is longer than the file column.
    const qsizetype hashAt = lines[0].indexOf("xxh64");
    const qsizetype destAt = lines[0].indexOf("Dest. 2");
    ASSERT_GT(hashAt, 0);
    const std::pair<int, int> lineOfFile[] = {{1, 0}, {2, 1}, {5, 3}};
    for (const auto& [line, file] : lineOfFile) {
        SCOPED_TRACE(lines[line].toStdString());
        EXPECT_EQ(lines[line].indexOf(r.files[file].xxh64.value()), hashAt);
        EXPECT_EQ(lines[line].indexOf(file == 3 ? "FAILED" : "verified", hashAt + 16 + 12), destAt);
        EXPECT_TRUE(lines[line].startsWith(r.files[file].path));
    }
    // A path longer than the column goes on over lines of its own; the columns follow on its last.
    const QStringList longRow = lines.mid(3, 2);
    EXPECT_EQ(longRow.join(QString()).left(r.files[2].path.size()), r.files[2].path);
    EXPECT_EQ(longRow.last().indexOf(r.files[2].xxh64.value()), hashAt);
    EXPECT_LT(longRow.first().size(), hashAt);
    // States that read alike share one coloured span; a different one has its own.
    EXPECT_TRUE(print.contains("<span class=\"ok\">verified  verified")) << print.toStdString();
    EXPECT_TRUE(print.contains("<span class=\"ok\">verified  </span><span class=\"bad\">FAILED")) << print.toStdString();
    // The page on screen keeps its table.
    EXPECT_TRUE(HTMLReport::render(r, false).contains("<tr><td class=\"mono\"><bdi>A.MOV</bdi></td>"));
}

// The printed list and the plain-text report share the rule: a plain name stays bare (a path
// copied from the text into a terminal names the file), one that could turn its line is isolated.
TEST(CardPrintLimits, OnlyANameThatCouldTurnItsLineIsIsolatedInThePrintedListAndTheTextReport)
{
    struct Case {
        const char* name;
        QString path;
        bool isolated;
    };
    const Case cases[] = {
        {"plain letters", QStringLiteral("DCIM/100/A001C001.MOV"), false},
        {"accented and far-eastern letters", QStringLiteral("Übersicht/撮影_001.MOV"), false},
        {"a picture character outside the basic plane", QStringLiteral("A") + QString::fromUcs4(U"\U0001F3AC") + ".MOV", false},
        {"Hebrew letters", QStringLiteral("DCIM/שלום.MOV"), true},
        {"Arabic letters", QStringLiteral("DCIM/مرحبا.MOV"), true},
        {"Arabic-Indic digits", QStringLiteral("DCIM/") + QChar(0x0661) + QChar(0x0662) + ".MOV", true},
        {"a right-to-left override", QStringLiteral("A") + QChar(0x202E) + "vom.exe", true},
        {"a right-to-left isolate", QStringLiteral("A") + QChar(0x2067) + "B", true},
        {"a letter of a right-to-left script outside the basic plane", QStringLiteral("A") + QString::fromUcs4(U"\U00010800") + ".MOV", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TarvoReport r = cardWith(1, 0, 1);
        r.files[0].path = c.path;
        const QString print = HTMLReport::render(r, true);
        const QString list = print.mid(print.indexOf("<div class=\"panel filelist\">"));
        // The name as it is, a direction control in it closed at once so that it turns nothing.
        const QString drawn = Texts::inStoredOrder(c.path);
        EXPECT_TRUE(list.contains(drawn)) << "the name as it is";
        EXPECT_EQ(list.contains("<bdi>" + drawn + "</bdi>"), c.isolated) << list.toStdString();

        r.files[0].destinations = QStringList{QStringLiteral("failed")};
        r.destinations[0].cardPath = "/mnt/d0/" + c.path.section(u'/', -1);
        const QString text = r.summary();
        const QString shown = c.isolated ? QChar(0x2068) + drawn + QChar(0x2069) : c.path;
        EXPECT_TRUE(text.contains("\n  " + shown + "\n")) << text.toStdString();
        const QString folder = r.destinations[0].cardPath;
        const QString folderShown = c.isolated ? QChar(0x2068) + Texts::inStoredOrder(folder) + QChar(0x2069) : folder;
        EXPECT_TRUE(text.contains("\nDestination: " + folderShown + " [")) << text.toStdString();
        EXPECT_EQ(text.contains(QChar(0x2068)), c.isolated) << text.toStdString();
    }
}

// A card of many files is printed in two: the page above the list (with its own closing tags, so
// that it is a whole page), and the list with the lines that follow it on the print page. The list
// is the one the print page shows, line for line; a card of a few files is printed whole.
TEST(CardPrintLimits, ACardOfManyFilesIsPrintedAsItsPageAndItsListApart)
{
    const QDateTime now(QDate(2026, 3, 5), QTime(14, 0, 0));
    for (const qsizetype files : {qsizetype(1), HTMLReport::printListApartFrom, HTMLReport::printListApartFrom + 1}) {
        SCOPED_TRACE(files);
        TarvoReport r = cardWith(int(files), 2, 2);
        r.skipped = {QStringLiteral(".Trashes")};
        const auto two = HTMLReport::printInTwo(r, now);
        ASSERT_EQ(two.has_value(), files > HTMLReport::printListApartFrom);
        if (!two) continue;
        const QString whole = HTMLReport::render(r, true, now);
        // The page is the print page up to its list, where the place the list goes on is named,
        // closed.
        const qsizetype listAt = whole.indexOf(QStringLiteral("<details open>"));
        ASSERT_GT(listAt, 0);
        const QString start = QLatin1String(HTMLReport::printListStart);
        EXPECT_EQ(two->page, whole.left(listAt) + QStringLiteral("<a href=\"#") + start + QStringLiteral("\"></a><div id=\"")
                                 + start + QStringLiteral("\"></div></main></body></html>\n"));
        EXPECT_TRUE(two->page.contains(QStringLiteral("<h2>Clips</h2>")));
        // The list's lines read as the print page's, tags dropped and entities read back.
        QString lines = whole.mid(listAt, whole.indexOf(QStringLiteral("</details>"), listAt) - listAt);
        lines.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
        lines.replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", "\"").replace("&amp;", "&");
        QStringList drawn{two->list.title, two->list.heading};
        for (const auto& row : two->list.rows) {
            for (const auto& line : row) {
                QString text;
                for (const auto& span : line) text += span.text;
                drawn << text;
            }
        }
        EXPECT_EQ(lines.split(u'\n', Qt::SkipEmptyParts), drawn);
        EXPECT_EQ(two->list.rows.size(), files);
        EXPECT_EQ(two->skipped, QStringLiteral("Skipped system files: ") + Texts::isolated(QStringLiteral(".Trashes")));
        EXPECT_TRUE(whole.contains(QStringLiteral("<footer>") + two->footer + QStringLiteral("</footer>")));
    }
}
