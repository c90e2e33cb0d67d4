// C4 ids against the ASC MHL reference tool's vectors and the chains of its sample histories.

#include "foundation/C4.h"

#include "support/TestSupport.h"

#include <QFile>
#include <QRegularExpression>

using namespace tarvo;
using namespace tarvotest;

TEST(C4Test, ReferenceVectors)
{
    const auto vectors = c4Vectors();
    ASSERT_FALSE(vectors.isEmpty()) << "c4-vectors.txt is missing";
    int checked = 0;
    for (const auto& [content, expected] : vectors) {
        const QString id = C4::of(content);
        EXPECT_EQ(id.toStdString(), expected.toStdString());
        EXPECT_EQ(id.size(), 90);
        ++checked;
    }
    EXPECT_GE(checked, 4);
}

// The generation files of a history written by the reference tool against the C4 ids its chain
// records. (The schema examples' chain was written by hand and does not match its file.)
TEST(C4Test, ReferenceChainMatchesItsFiles)
{
    const QString folder = ascMhlDir() + "/samples/two_generations";
    QFile chain(folder + "/ascmhl_chain.xml");
    ASSERT_TRUE(chain.open(QIODevice::ReadOnly)) << "the ASC MHL samples are missing";
    const QRegularExpression entry(QStringLiteral("<path>([^<]+)</path>\\s*<c4>([^<]+)</c4>"));
    int checked = 0;
    for (auto it = entry.globalMatch(QString::fromUtf8(chain.readAll())); it.hasNext();) {
        const auto m = it.next();
        EXPECT_EQ(C4::of(readFile(folder + "/" + m.captured(1))).toStdString(),
                  m.captured(2).toStdString())
            << m.captured(1).toStdString();
        ++checked;
    }
    EXPECT_EQ(checked, 2);
}

TEST(C4Test, DigitsAndPadding)
{
    const QString ones88(88, QLatin1Char('1'));
    QByteArray digest(64, '\0');
    EXPECT_EQ(C4::ofSHA512(digest), "c4" + ones88);

    digest[63] = 1;
    EXPECT_EQ(C4::ofSHA512(digest), "c4" + ones88.left(87) + "2");
    digest[63] = 57;
    EXPECT_EQ(C4::ofSHA512(digest), "c4" + ones88.left(87) + "z");
    digest[63] = 58; // one base-58 place up: "21"
    EXPECT_EQ(C4::ofSHA512(digest), "c4" + ones88.left(86) + "21");

    // The largest digest needs all 88 digits: no padding, and still 90 characters.
    const QString largest = C4::ofSHA512(QByteArray(64, '\xff'));
    EXPECT_EQ(largest.size(), 90);
    EXPECT_TRUE(largest.startsWith("c4"));
    EXPECT_NE(largest[2], QLatin1Char('1'));

    EXPECT_EQ(C4::of("abc"), C4::of("abc"));
    EXPECT_NE(C4::of("abc"), C4::of("abd"));
}
