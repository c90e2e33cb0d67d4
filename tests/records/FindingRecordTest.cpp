// A report names each failed file for what failed it on a disk: a disk refused before its first
// file (its every file failed with the disk's reason) is told once, at its own line, and no file
// is listed failed there for what it never was; a report written after a later look found a copy
// bad (withFinding) fails that disk and that file, its counts follow, and it says nothing of the
// card being safe to format, in the text and the HTML alike.

#include "ReportFixtures.h"

#include "records/HTMLReport.h"
#include "records/Report.h"

#include <gtest/gtest.h>

using namespace tarvo;
using reportfixtures::utc;

namespace {

const QString goodCard = QStringLiteral("/media/a/2024-05-01/A001");
const QString badCard = QStringLiteral("/media/b/2024-05-01/A001");

// Two verified files on two disks.
TarvoReport twoDisks()
{
    TarvoReport::Destination a("/media/a", goodCard, "ext4", 2, 0);
    TarvoReport::Destination b("/media/b", badCard, "exfat", 2, 0);
    QList<TarvoReport::FileEntry> files;
    for (const char* path : {"CLIP/C0003.MP4", "CLIP/C0005.MP4"})
        files.append({path, 1000, utc("2024-04-30T08:00:00Z"), QString("00000000000000ff"), std::nullopt, std::nullopt,
                      std::nullopt, {"verified", "verified"}, {std::nullopt, std::nullopt}, std::nullopt});
    TarvoReport r("A001", "2024-05-01", "/media/card", "exfat", utc("2024-05-01T10:00:00Z"), utc("2024-05-01T10:00:10Z"),
                  utc("2024-05-01T10:00:12Z"), true, 2, 2000, {a, b}, files, {});
    r.safeToFormatSeconds = 12;
    return r;
}

} // namespace

TEST(FindingRecord, EachFailedFileIsNamedForWhatFailedItOnItsDisk)
{
    const QString refusal = QStringLiteral("CLIP/C0003.MP4 no longer matches what was copied (read back again)");
    struct Case {
        const char* what;
        std::function<void(TarvoReport&)> make;
        QStringList listed;   // the failed files the text and the HTML list, with their disk's error
        QStringList unlisted; // the files they must not list
    };
    const QList<Case> cases{
        {"a disk refused before its first file: every file failed with the disk's reason",
         [&](TarvoReport& r) {
             r.destinations[1].failure = refusal;
             r.destinations[1].filesOK = 0;
             r.destinations[1].filesFailed = 2;
             for (TarvoReport::FileEntry& f : r.files) {
                 f.destinations[1] = "failed";
                 f.errors[1] = refusal;
             }
         },
         {}, {"CLIP/C0003.MP4", "CLIP/C0005.MP4"}},
        {"a file that failed on a disk judged failed for it: that file is listed",
         [&](TarvoReport& r) {
             const QString error = QStringLiteral("write CLIP/C0005.MP4: No space left on device (errno 28)");
             r.destinations[1].failure = error;
             r.destinations[1].filesOK = 1;
             r.destinations[1].filesFailed = 1;
             r.files[1].destinations[1] = "failed";
             r.files[1].errors[1] = error;
         },
         {"CLIP/C0005.MP4"}, {"CLIP/C0003.MP4"}},
        {"a later read-back found one copy changed (withFinding)",
         [&](TarvoReport& r) { r = r.withFinding(badCard + "/", refusal, {{"CLIP/C0003.MP4", refusal}}); },
         {"CLIP/C0003.MP4"}, {"CLIP/C0005.MP4"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TarvoReport r = twoDisks();
        k.make(r);
        EXPECT_FALSE(r.safeToFormat());
        const QString text = r.summary();
        const QString html = HTMLReport::render(r, false);
        EXPECT_TRUE(text.startsWith(QString::fromUtf8("OFFLOAD REPORT \u2014 FAILED\n"))) << text.toStdString();
        EXPECT_FALSE(text.contains("Safe to format after")) << text.toStdString();
        EXPECT_TRUE(text.contains("Destination: " + badCard + " [exfat]  FAILED: ")) << text.toStdString();
        EXPECT_EQ(text.contains("FAILED FILES ("), !k.listed.isEmpty()) << text.toStdString();
        EXPECT_EQ(html.contains("Errors ("), !k.listed.isEmpty());
        for (const QString& file : k.listed) {
            EXPECT_TRUE(text.contains("  " + file + "\n    dest 2: ")) << text.toStdString();
            EXPECT_TRUE(html.contains(file + "</bdi></td><td class=\"err\">destination 2: ")) << html.toStdString();
        }
        for (const QString& file : k.unlisted) {
            EXPECT_FALSE(text.contains("\n  " + file + "\n")) << text.toStdString();
            EXPECT_FALSE(html.contains(file + "</bdi></td><td class=\"err\">")) << html.toStdString();
        }
        EXPECT_FALSE(html.contains("safe to eject", Qt::CaseInsensitive));
    }
}

TEST(FindingRecord, AFindingFailsItsDiskItsFileAndItsCountsOnly)
{
    const QString why = QStringLiteral("CLIP/C0005.MP4 is missing");
    const TarvoReport before = twoDisks();
    ASSERT_TRUE(before.safeToFormat());
    const TarvoReport r = before.withFinding(badCard, why, {{"CLIP/C0005.MP4", why}});
    EXPECT_EQ(r.destinations[0], before.destinations[0]);
    EXPECT_EQ(r.destinations[1].failure, why);
    EXPECT_EQ(r.destinations[1].filesOK, 1);
    EXPECT_EQ(r.destinations[1].filesFailed, 1);
    EXPECT_EQ(r.files[0], before.files[0]);
    EXPECT_EQ(r.files[1].destinations, QStringList({"verified", "failed"}));
    EXPECT_EQ(r.files[1].errors.value(1), why);
    EXPECT_FALSE(r.safeToFormatSeconds);
    EXPECT_TRUE(r.disksVerdict()->startsWith("Verified on a; b failed: " + why)) << r.disksVerdict()->toStdString();
    // Read back from its JSON as written: the finding stays.
    EXPECT_EQ(TarvoReport::fromJson(r.toJson()), r);
    // A card folder the report does not name changes nothing.
    EXPECT_EQ(before.withFinding("/media/c/2024-05-01/A001", why, {{"CLIP/C0005.MP4", why}}), before);
}
