// What the printed card report asks of the printer: a time limit that grows with the rows it
// lists, and a list of all files as aligned lines of text rather than a table.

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
    QStringList lines;
    const QRegularExpression row("<div class=\"f[hr]\">(.*?)</div>\n", QRegularExpression::DotMatchesEverythingOption);
    for (auto it = row.globalMatch(print); it.hasNext();) {
        QString text = it.next().captured(1);
        text.remove(QRegularExpression("<[^>]*>"));
        text.replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", "\"").replace("&amp;", "&");
        lines << text;
    }
    ASSERT_EQ(lines.size(), 5) << print.toStdString();   // the heading and one line per file
    EXPECT_FALSE(print.mid(print.indexOf("All files (4)")).contains("<td")) << "no table in the printed list";
    // The checksum and the destinations start in the same column on every line but the one
    // whose path is longer than the file column.
    const qsizetype hashAt = lines[0].indexOf("xxh64");
    const qsizetype destAt = lines[0].indexOf("Dest. 2");
    ASSERT_GT(hashAt, 0);
    for (int i : {1, 2, 4}) {
        SCOPED_TRACE(lines[i].toStdString());
        EXPECT_EQ(lines[i].indexOf(r.files[i - 1].xxh64.value()), hashAt);
        EXPECT_EQ(lines[i].indexOf(i == 4 ? "FAILED" : "verified", hashAt + 16 + 12), destAt);
        EXPECT_TRUE(lines[i].startsWith(r.files[i - 1].path));
    }
    // A path longer than the column goes on over lines of its own; the columns follow on its last.
    const QStringList longRow = lines[3].split(u'\n');
    ASSERT_GE(longRow.size(), 2) << lines[3].toStdString();
    EXPECT_EQ(longRow.join(QString()).left(r.files[2].path.size()), r.files[2].path);
    EXPECT_EQ(longRow.last().indexOf(r.files[2].xxh64.value()), hashAt);
    for (const QString& part : longRow.mid(0, longRow.size() - 1))
        EXPECT_LT(part.size(), hashAt);
    EXPECT_TRUE(print.contains("<span class=\"bad\">FAILED</span>"));
    // The page on screen keeps its table.
    EXPECT_TRUE(HTMLReport::render(r, false).contains("<tr><td class=\"mono\"><bdi>A.MOV</bdi></td>"));
}
