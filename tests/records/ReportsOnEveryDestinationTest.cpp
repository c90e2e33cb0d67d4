// A whole copy run, seen from its records: every destination's card folder carries the JSON, text
// and HTML reports and a hash list that an independent tool accepts from inside the folder.

#include "../copy/CopyFixture.h"

#include "records/CardRecord.h"
#include "records/Report.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using namespace tarvo;
using namespace tarvotest;

TEST(ReportsOnEveryDestinationTest, EachCardFolderHoldsCheckableReports)
{
    // The hash list is checked by xxhsum itself, so the test is skipped where that tool isn't
    // installed.
    SKIP_WITHOUT_TOOL("xxhsum");
    TempDir tmp;
    const QString card = tmp.file("card");
    const auto files = copytest::makeCard(card);
    const QStringList roots{tmp.file("d1"), tmp.file("d2")};
    for (const QString& r : roots) QDir().mkpath(r);

    TarvoEngine engine(copytest::smallOptions());
    const TarvoReport report = engine.run(copytest::planFor(card, roots));
    // Stops at a failed run, since the checks below take a complete, verified copy for granted.
    ASSERT_TRUE(report.verified);

    for (const QString& root : roots) {
        const QString cardPath = root + "/2024-05-01/CARD01";
        const QString dir = cardPath + "/_REPORT/";
        for (const char* name : {"tarvo_report.json", "tarvo_report.txt", "CARD01_report.html",
                                 "CARD01.xxh64"})
            EXPECT_TRUE(QFileInfo(dir + name).isFile()) << root.toStdString() << " " << name;

        const TarvoReport stored = TarvoReport::read(dir + "tarvo_report.json");
        // Comparing bytes shows that each disk holds the very report the engine returned.
        EXPECT_EQ(stored.jsonData(), report.jsonData()) << root.toStdString();
        // The text's dates follow the computer's time zone; this matches because both texts are
        // made under the same one.
        EXPECT_EQ(readFile(dir + "tarvo_report.txt").toStdString(), report.summary().toStdString());
        EXPECT_EQ(TarvoReport::listLines(readFile(dir + "CARD01.xxh64")).size(), files.size());

        // The list's paths are relative to the card folder, not to _REPORT, so xxhsum has to run
        // from cardPath. One missing or differing file would make the exit code nonzero.
        const RunResult check = run("xxhsum", {"-c", "_REPORT/CARD01.xxh64"}, cardPath);
        EXPECT_EQ(check.exitCode, 0) << check.out.toStdString() << check.err.toStdString();

        const CardRecord record = CardRecord::load(cardPath, std::nullopt, std::optional<QString>());
        EXPECT_TRUE(record.verified()) << root.toStdString();
        EXPECT_EQ(record.files.size(), files.size());
    }
}
