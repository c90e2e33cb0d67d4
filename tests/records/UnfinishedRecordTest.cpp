// A record written before its run's end: the text, the HTML page and the printed page say the run
// is not finished and never that the card is safe to format (nor when it became so), whatever the
// copies' states; a failure the record already knows still fails it. The JSON keeps the mark
// through a read and writes no key for it once the run has ended; a record without the mark reads
// as a record of an ended run.

#include "ReportFixtures.h"

#include "foundation/Texts.h"
#include "records/HTMLReport.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace tarvo;
using namespace reportfixtures;

TEST(UnfinishedRecord, SaysTheRunIsNotFinishedInEveryFormAndNeverSafe)
{
    const struct {
        const char* what;
        bool unfinished;
        bool failedFile;
        const char* header;
    } rows[] = {
        {"verified, the run ended", false, false, "OFFLOAD REPORT \u2014 OK\n"},
        {"verified, written before the run's end", true, false, "OFFLOAD REPORT \u2014 NOT FINISHED\n"},
        {"a failed file, written before the run's end", true, true, "OFFLOAD REPORT \u2014 FAILED\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TarvoReport r = plainReport();
        r.safeToFormatSeconds = 12.5;
        if (row.unfinished)
            r.unfinished = true;
        if (row.failedFile) {
            r.files[0].destinations[0] = "failed";
            r.files[0].errors[0] = QStringLiteral("read back differs");
        }
        const bool safeSaid = !row.unfinished && !row.failedFile;

        const QString text = r.summary();
        EXPECT_TRUE(text.startsWith(QString::fromUtf8(row.header))) << text.toStdString();
        EXPECT_EQ(text.contains("Safe to format after"), safeSaid) << text.toStdString();
        EXPECT_EQ(text.contains(TarvoReport::runUnfinishedText()), row.unfinished) << text.toStdString();

        for (const bool forPrint : {false, true}) {
            SCOPED_TRACE(forPrint ? "printed page" : "HTML page");
            const QString html = HTMLReport::render(r, forPrint);
            EXPECT_EQ(html.contains(Texts::safeToFormat(1).toHtmlEscaped()), safeSaid);
            EXPECT_EQ(html.contains("safe to format after"), safeSaid);
            EXPECT_EQ(html.contains("\">VERIFIED</span>"), safeSaid);
            EXPECT_EQ(html.contains("\">NOT FINISHED</span>"), row.unfinished && !row.failedFile);
            EXPECT_EQ(html.contains("\">FAILED</span>"), row.failedFile);
        }

        // The mark goes through the JSON and back, and only a marked record carries its key.
        const QJsonObject json = QJsonDocument::fromJson(r.jsonData()).object();
        EXPECT_EQ(json.contains("unfinished"), row.unfinished);
        const TarvoReport back = TarvoReport::fromJson(json);
        EXPECT_EQ(back.unfinished.value_or(false), row.unfinished);
        EXPECT_EQ(back.runUnfinished(), row.unfinished && !row.failedFile);
    }
}

TEST(UnfinishedRecord, AMarkedRecordIsNotTheRecordOfTheEndedRun)
{
    TarvoReport ended = plainReport();
    TarvoReport before = ended;
    before.unfinished = true;
    EXPECT_FALSE(before == ended);
    // An explicit false is no mark: it reads as the ended run's record.
    TarvoReport unmarked = ended;
    unmarked.unfinished = false;
    EXPECT_TRUE(unmarked == ended);
    EXPECT_FALSE(QJsonDocument::fromJson(unmarked.jsonData()).object().contains("unfinished"));
}
