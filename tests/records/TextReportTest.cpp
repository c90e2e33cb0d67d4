#include "ReportFixtures.h"

#include "foundation/Messages.h"
#include "support/TestSupport.h"

#include <QByteArray>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace tarvo;

// Dates in the text follow the computer's time zone; each test pins it.
using tarvotest::TimeZone;

// Names of left-to-right text stand as they are, so that a path copied from the text names the
// file; only a name that could turn its line is isolated (see CardPrintLimitsTest).
TEST(TextReportTest, FullReportMatchesTheLayoutByteForByte)
{
    TimeZone utc("UTC");
    const QString expected = QString::fromUtf8(
        "OFFLOAD REPORT — FAILED\n"
        "Card:        A001\n"
        "Source:      /media/card/A001 [exfat]\n"
        "Started:     2024-05-01T10:00:00Z\n"
        "Finished:    2024-05-01T10:00:33Z\n"
        "Files:       3  (2.50 GB)\n"
        "Frame rate:  25 fps (1 clip); 23.976 fps (1 clip); 50 fps capture, 25 playback (1 clip)\n"
        "Copy:       20.0 s  125 MB/s\n"
        "Verify:      10.5 s  238 MB/s\n"
        "Verification result not written on every destination: UNFINISHED — do not format the card yet.\n"
        "Content warnings: 2 (A002 10:00:01:05, A003 )\n"
        "Paused:      2.5 s (not in the speeds)\n"
        "Hash:        xxh64+md5\n"
        "Destination: /media/a/2024-05-01/A001 [ext4 1234-ABCD]  ok 2  failed 1  verify: read-back\n"
        "Destination: /media/b/2024-05-01/A001 [exfat]  ok 1  failed 2\n"
        "\n"
        "Verification notes:\n"
        "  Verified by reading through the Linux page cache: b (2 reads)\n"
        "\n"
        "Skipped (system files): .Trashes, .DS_Store\n"
        "\n"
        "FAILED FILES (2):\n"
        "  DCIM/A002.mov\n"
        "    dest 2: write failed\n"
        "  DCIM/A003.mov\n"
        "    source: read error\n"
        "    dest 1: e1\n"
        "    dest 2: e2\n");
    EXPECT_EQ(reportfixtures::fullReport().summary().toStdString(), expected.toStdString());
}

TEST(TextReportTest, PlainVerifiedReportHasOnlyTheFixedLines)
{
    TimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    const QString expected = QString::fromUtf8(
        "OFFLOAD REPORT — OK\n"
        "Card:        A001\n"
        "Source:      /media/card [vfat]\n"
        "Started:     2024-05-01T12:00:00+02:00\n"
        "Finished:    2024-05-01T12:00:12+02:00\n"
        "Files:       1  (1.50 MB)\n"
        "Copy:       10.0 s  under 1 MB/s\n"
        "Verify:      2.0 s  1 MB/s\n"
        "Hash:        xxh64\n"
        "Destination: /media/a/2024-05-01/A001 [ext4]  ok 1  failed 0\n");
    EXPECT_EQ(reportfixtures::plainReport().summary().toStdString(), expected.toStdString());
}

TEST(TextReportTest, VerifyLineAndDurationEdges)
{
    TimeZone utc("UTC");
    TarvoReport r = reportfixtures::plainReport();
    r.copyFinished = r.started;
    r.verified = false;
    QString s = r.summary();
    EXPECT_TRUE(s.contains("\nCopy:       0.0 s  -\nVerify:      NOT VERIFIED\n")) << s.toStdString();
    r.verifyPending = true;
    EXPECT_TRUE(r.summary().contains("\nVerify:      PENDING (with the proxies)\n"));

    r = reportfixtures::plainReport();
    r.copyPausedSeconds = 25;   // the copy itself took 10 s
    s = r.summary();
    EXPECT_TRUE(s.contains("\nCopy:       0.0 s  -\n")) << s.toStdString();
    EXPECT_TRUE(s.contains("\nPaused:      25.0 s (not in the speeds)\n"));
}

TEST(TextReportTest, FrameRateDigest)
{
    TarvoReport r = reportfixtures::plainReport();
    EXPECT_FALSE(r.frameRateSummary());
    auto add = [&](std::optional<QString> rate, std::optional<QString> capture, bool proxy = false) {
        ClipEntry e(Clip{"c", "c.mov", ClipFormat::video, {"c.mov"}, 1, proxy});
        ClipInfo i;
        i.frameRate = rate;
        i.captureFrameRate = capture;
        e.info = i;
        r.clips.append(e);
    };
    add(QString("24000/1001"), std::nullopt);
    add(QString("25"), QString("25.0004"));
    add(QString("25"), std::nullopt);
    add(std::nullopt, QString("48"));
    add(QString("50"), std::nullopt, true);   // camera proxies never count
    r.clips.append(ClipEntry(Clip{"bare", "bare.mov", ClipFormat::video, {"bare.mov"}, 1, false}));
    EXPECT_EQ(r.frameRateSummary(), "23.976 fps (1 clip); 25 fps (2 clips); 48 fps (1 clip)");
}

// The speeds count what the run moved: an append, a finish or a cancelled backup copies part of
// the card, and its reports say how fast that part went, not the whole card over its time. The
// figures go through the JSON report, so a report made again from it says the same.
TEST(TextReportTest, SpeedsCountOnlyTheBytesTheRunMoved)
{
    TimeZone utc("UTC");
    TarvoReport r = reportfixtures::fullReport();
    const QString whole = r.summary();
    ASSERT_TRUE(whole.contains("Copy:       20.0 s  125 MB/s\n")) << whole.toStdString();
    r.copiedBytes = 862000000;
    r.readBackBytes = 105000000;
    const TarvoReport back = TarvoReport::fromJson(r.toJson());
    EXPECT_EQ(back.copiedBytes, r.copiedBytes);
    EXPECT_EQ(back.readBackBytes, r.readBackBytes);
    EXPECT_TRUE(back == r);
    for (const TarvoReport& report : {r, back}) {
        const QString text = report.summary();
        EXPECT_TRUE(text.contains("Copy:       20.0 s  43 MB/s\n")) << text.toStdString();
        EXPECT_TRUE(text.contains("Verify:      10.5 s  10 MB/s\n")) << text.toStdString();
        EXPECT_TRUE(text.contains("Files:       3  (2.50 GB)\n")) << text.toStdString();
    }
    // A finish that found every file copied moved nothing in its copy: no speed of it, not
    // "0 MB/s"; its read-back has one.
    TarvoReport nothingCopied = r;
    nothingCopied.copyFinished = r.started.addMSecs(200);
    nothingCopied.copyPausedSeconds.reset();
    nothingCopied.copiedBytes = 0;
    const QString finish = nothingCopied.summary();
    EXPECT_TRUE(finish.contains(QString::fromUtf8("Copy:       0.2 s  -\n"))) << finish.toStdString();
    EXPECT_FALSE(finish.contains(" 0 MB/s")) << finish.toStdString();
    // A report written before the figures were kept counts the whole card, as it did.
    QJsonObject old = r.toJson();
    old.remove("copiedBytes");
    old.remove("readBackBytes");
    EXPECT_TRUE(TarvoReport::fromJson(old).summary().contains("Copy:       20.0 s  125 MB/s\n"));
}

// A disk the run found failed at its end (written over the reports of the disks that hold the
// card): the text fails the report and tells each disk as the HTML and PDF do, whatever the
// files' states written before say.
TEST(TextReportTest, AFailedDiskFailsTheReportAndIsToldInWords)
{
    TimeZone utc("UTC");
    TarvoReport r = reportfixtures::plainReport();
    TarvoReport::Destination b("/media/b", "/media/b/2024-05-01/A001", "exfat", 1, 0);
    b.failure = Msg::rootOnAnotherDisk("/media/b");
    r.destinations.append(b);
    for (TarvoReport::FileEntry& f : r.files) {
        f.destinations.append("verified");
        f.errors.append(std::nullopt);
    }
    const QString s = r.summary();
    EXPECT_TRUE(s.startsWith(QString::fromUtf8("OFFLOAD REPORT — FAILED\n"))) << s.toStdString();
    EXPECT_TRUE(s.contains("\nDisks:       " + *r.disksVerdict() + "\n")) << s.toStdString();
    EXPECT_TRUE(r.disksVerdict()->startsWith("Verified on a; b failed: ")) << r.disksVerdict()->toStdString();
    EXPECT_TRUE(r.disksVerdict()->endsWith(QString::fromUtf8(" — do not format the card."))) << r.disksVerdict()->toStdString();
    EXPECT_TRUE(s.contains("Destination: /media/a/2024-05-01/A001 [ext4]  ok 1  failed 0\n")) << s.toStdString();
    EXPECT_TRUE(s.contains("Destination: /media/b/2024-05-01/A001 [exfat]  FAILED: " +
                           Msg::diskFailureInWords(*b.failure) + "\n"))
        << s.toStdString();
    EXPECT_FALSE(s.contains("ok 1  failed 0\nDestination: /media/b/2024-05-01/A001 [exfat]  ok")) << s.toStdString();
    // Without a failed disk the report stays "OK" and has no such line.
    EXPECT_FALSE(reportfixtures::plainReport().disksVerdict());
}
