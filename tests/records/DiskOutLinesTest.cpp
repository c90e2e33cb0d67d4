// The report a backup leaves on the disk that holds the card, when another disk of the backup
// holds none of it (failed during the run, or left out of an append for a refusal before), in
// each form it is written in: one verdict, the one the window gives (that disk failed, do not
// format the card), and each disk's line what holds on that disk: the good disk its counts and
// its verification, the failed one how it failed and nothing of a verification it did not have,
// the one left out named as refused. Never a time the card became safe to format, nor a backup
// left unfinished for the disk that failed, whichever disk is listed first.

#include "ReportFixtures.h"

#include "foundation/Messages.h"
#include "records/HTMLReport.h"
#include "support/FormatVerdict.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace tarvo;
using namespace reportfixtures;

namespace {

// The HTML table row of the disk named `disk`.
QString rowOf(const QString& html, const QString& disk)
{
    const qsizetype at = html.indexOf("<tr><td><bdi>" + disk + "</bdi></td>");
    if (at < 0) return {};
    return html.mid(at, html.indexOf("</tr>", at) - at);
}


} // namespace

TEST(DiskOutLines, EachDiskSaysWhatHoldsOnItAndTheReportHasOneVerdict)
{
    for (const DiskOutCase& c : diskOutCases) {
        SCOPED_TRACE(c.what);
        const TarvoReport r = reportWithDiskOut(c);
        const QString reason = outReason(c);
        const QString verdict = "Verified on FLOWDST1; FLOWDST2 failed: " + Msg::diskFailureInWords(reason) +
                                QString::fromUtf8(" — do not format the card.");
        ASSERT_TRUE(r.disksVerdict());
        EXPECT_EQ(r.disksVerdict()->toStdString(), verdict.toStdString());
        EXPECT_FALSE(r.safeToFormat());

        // Text: one verdict, no line against it.
        const QString s = r.summary();
        EXPECT_TRUE(s.startsWith(QString::fromUtf8("OFFLOAD REPORT — FAILED\n"))) << s.toStdString();
        EXPECT_EQ(s.count("\nDisks:"), 1) << s.toStdString();
        EXPECT_TRUE(s.contains("\nDisks:       " + verdict + "\n")) << s.toStdString();
        EXPECT_FALSE(s.contains("Safe to format after")) << s.toStdString();
        EXPECT_FALSE(s.contains("UNFINISHED")) << s.toStdString();
        EXPECT_FALSE(s.contains("not written on every destination")) << s.toStdString();
        EXPECT_TRUE(s.contains("\nDestination: /media/FLOWDST1/2024-05-01/FLOWN [ext4 1234-ABCD]  ok 1  failed 0  verify: read-back\n"))
            << s.toStdString();
        const QString outLine = c.leftOut
            ? "\nDestination: /media/FLOWDST2/2024-05-01/FLOWN  " + Msg::diskLeftOutOfAppend(reason) + "\n"
            : "\nDestination: /media/FLOWDST2/2024-05-01/FLOWN [exfat]  FAILED: " + Msg::diskFailureInWords(reason) + "\n";
        EXPECT_TRUE(s.contains(outLine)) << s.toStdString();
        EXPECT_EQ(s.count("\nDestination: "), 2) << s.toStdString();
        // One word for the disk: the verdict's "failed", never a second word for the same refusal.
        EXPECT_FALSE(s.contains("REFUSED")) << s.toStdString();
        EXPECT_FALSE(s.contains("cannot check reads past the cache")) << s.toStdString();
        if (c.leftOut) {
            EXPECT_TRUE(Msg::diskLeftOutOfAppend(reason).startsWith("FAILED: its file system ignores letter case"));
            EXPECT_TRUE(Msg::diskLeftOutOfAppend(reason).contains("left out of this append"));
        }

        // JSON: the good disk carries no failure; the disk left out is kept, and read back alike.
        const QJsonObject json = QJsonDocument::fromJson(r.jsonData()).object();
        EXPECT_EQ(TarvoReport::fromJson(json), r);
        // Every disk of the backup stands among the destinations, the one left out too (after the
        // others, marked as ours), so that a reader of the format's keys alone sees the failure.
        const QJsonArray dests = json["destinations"].toArray();
        ASSERT_EQ(dests.size(), 2);
        for (const QJsonValue& d : dests) {
            const QJsonObject o = d.toObject();
            if (o["root"].toString() == goodRoot) {
                EXPECT_FALSE(o.contains("failure"));
                EXPECT_FALSE(o.contains("leftOut"));
                EXPECT_EQ(o["filesOK"].toInt(), 1);
            } else {
                EXPECT_EQ(o["failure"].toString(), reason);
                EXPECT_EQ(o["leftOut"].toBool(), c.leftOut);
            }
        }
        const tarvotest::FormatVerdict byFormat = tarvotest::formatVerdict(json);
        EXPECT_FALSE(byFormat.success);
        EXPECT_FALSE(byFormat.safeToFormat);
        for (const QJsonValue& v : json["files"].toArray()) {
            const QJsonObject f = v.toObject();
            ASSERT_EQ(f["destinations"].toArray().size(), 2);
            ASSERT_EQ(f["errors"].toArray().size(), 2);
            const qsizetype out = dests[0].toObject()["root"].toString() == goodRoot ? 1 : 0;
            // Never written on the disk left out: pending there (one of the format's four states).
            if (c.leftOut) EXPECT_EQ(f["destinations"].toArray()[out].toString(), "pending");
            EXPECT_TRUE(QStringList({"pending", "written", "verified", "failed"}).contains(f["destinations"].toArray()[out].toString()));
        }
        if (c.leftOut) {
            EXPECT_EQ(dests[1].toObject()["root"].toString(), outRoot);
            EXPECT_EQ(dests[1].toObject()["cardPath"].toString(), cardPathOn(outRoot));
            EXPECT_EQ(dests[1].toObject()["filesOK"].toInt(), 0);
            EXPECT_EQ(dests[1].toObject()["filesFailed"].toInt(), r.files.size());
            const QJsonArray out = json["leftOut"].toArray();
            ASSERT_EQ(out.size(), 1);
            EXPECT_EQ(out[0].toObject()["root"].toString(), outRoot);
            EXPECT_EQ(out[0].toObject()["cardPath"].toString(), cardPathOn(outRoot));
            EXPECT_EQ(out[0].toObject()["reason"].toString(), reason);
            // Read back, the disk is the one left out again, not a destination of the run.
            const TarvoReport back = TarvoReport::fromJson(json);
            EXPECT_EQ(back.destinations.size(), 1);
            ASSERT_EQ(back.leftOut.size(), 1);
            for (const TarvoReport::FileEntry& f : back.files) EXPECT_EQ(f.destinations.size(), 1);
            // Also by a reader that knows the disk only from its place among the destinations.
            QJsonObject withoutList = json;
            withoutList.remove("leftOut");
            EXPECT_EQ(TarvoReport::fromJson(withoutList), r);
        } else {
            EXPECT_FALSE(json.contains("leftOut"));
        }

        // HTML (and the PDF printed from it): the same verdict, the same lines.
        const QString html = HTMLReport::render(r, true);
        EXPECT_TRUE(html.contains("<span class=\"badge bad\">FAILED</span>")) << html.toStdString();
        EXPECT_TRUE(html.contains(HTMLReport::esc(verdict))) << html.toStdString();
        EXPECT_FALSE(html.contains("safe to format after")) << html.toStdString();
        EXPECT_FALSE(html.contains("UNFINISHED")) << html.toStdString();
        EXPECT_FALSE(html.contains("cannot check reads past the cache")) << html.toStdString();
        const QString good = rowOf(html, "FLOWDST1");
        EXPECT_TRUE(good.contains("<td class=\"wrap\">read back</td><td class=\"num ok\">1</td>")) << good.toStdString();
        const QString out = rowOf(html, "FLOWDST2");
        ASSERT_FALSE(out.isEmpty()) << html.toStdString();
        EXPECT_TRUE(out.contains(HTMLReport::esc(c.leftOut ? Msg::diskLeftOutOfAppend(reason)
                                                           : "FAILED: " + Msg::diskFailureInWords(reason))))
            << out.toStdString();
        EXPECT_FALSE(out.contains("read back")) << out.toStdString();
        EXPECT_FALSE(html.contains("REFUSED")) << out.toStdString();
    }
}

// Without a disk out the report keeps its own verdict and its time to format.
TEST(DiskOutLines, AReportWithEveryDiskKeepsItsTimeToFormat)
{
    DiskOutCase c{"", false, false};
    TarvoReport r = reportWithDiskOut(c);
    r.destinations.removeLast();
    for (TarvoReport::FileEntry& f : r.files) {
        f.destinations.removeLast();
        f.errors.removeLast();
    }
    r.verifyIncomplete.reset();
    ASSERT_TRUE(r.safeToFormat());
    const QString s = r.summary();
    EXPECT_TRUE(s.startsWith(QString::fromUtf8("OFFLOAD REPORT — OK\n"))) << s.toStdString();
    EXPECT_TRUE(s.contains("\nSafe to format after: 31.3 s\n")) << s.toStdString();
    EXPECT_TRUE(HTMLReport::render(r, false).contains("safe to format after"));
    // A result missing where no disk failed is a backup to finish.
    r.verifyIncomplete = true;
    EXPECT_TRUE(r.summary().contains("Verification result not written on every destination: UNFINISHED"));
    EXPECT_FALSE(r.summary().contains("Safe to format after"));
}

// A disk refused before its first file (every file carries the disk's reason, none written there):
// each file is "left out" on it in the file lists of the HTML and the printed page, never failed
// there, and the text lists no failed file for it; the disk's own line says why. A file that did
// fail on a disk that took others stays failed there.
TEST(DiskOutLines, AFileNeverWrittenOnARefusedDiskIsLeftOutThereNotFailed)
{
    for (const bool refusedBefore : {true, false}) {
        SCOPED_TRACE(refusedBefore ? "refused before its first file" : "a file failed on a disk that took others");
        TarvoReport r = reportWithDiskOut(DiskOutCase{"", false, false});
        if (refusedBefore) {
            for (TarvoReport::FileEntry& f : r.files) f.errors[1] = r.destinations[1].failure;
        }
        ASSERT_EQ(r.failedBeforeFirstFile(1), refusedBefore);
        EXPECT_FALSE(r.failedBeforeFirstFile(0));
        const QString s = r.summary();
        EXPECT_EQ(s.contains("FAILED FILES"), !refusedBefore) << s.toStdString();
        for (const bool forPrint : {false, true}) {
            const QString html = HTMLReport::render(r, forPrint);
            EXPECT_EQ(html.contains("left out"), refusedBefore) << html.toStdString();
            EXPECT_EQ(html.contains("FAILED  ") || html.contains(">FAILED</td>"), !refusedBefore) << html.toStdString();
        }
    }
}
