// A destination that fails during a backup, on the job card: its row turns failed with its
// reason at once while the others go on, and the finished card says disk by disk what holds.

#include "texts/JobCardState.h"

#include <gtest/gtest.h>

using namespace tarvoapp;
using tarvo::JobStatus;
using Phase = tarvo::JobStatus::Phase;

namespace {

const QString full = QStringLiteral("write CLIP/.C0002.MP4.tarvo-part: No space left on device (errno 28)");
// What the window says of it: the system's text stays in the reports.
const QString fullInWords = QStringLiteral("no space left on the disk");

JobView runningView(Phase phase, bool paused)
{
    JobView v;
    v.sourceName = "A001";
    v.isRunning = true;
    v.destNames = {"SSD_A", "SSD_B"};
    v.destRates = {200e6, 0};
    v.status.phase = phase;
    v.status.paused = paused;
    tarvo::ProgressSnapshot c;
    c.totalBytes = 1000;
    c.readBytes = 600;
    c.writtenBytes = {600, 200};
    c.verifiedBytes = {0, 0};
    c.destProblems = {QString(), full};
    v.status.copy = c;
    return v;
}

} // namespace

TEST(JobCardDiskFault, AFailedDiskShowsInItsRowWhileTheOthersGoOn)
{
    const struct {
        Phase phase;
        bool paused;
    } cases[] = {{Phase::copying, false}, {Phase::copying, true}, {Phase::flushing, false}, {Phase::verifying, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(JobStatus::rawValue(c.phase).toStdString() + (c.paused ? " paused" : ""));
        const JobCardState s = JobCardState::make(runningView(c.phase, c.paused));
        ASSERT_EQ(s.kind, JobCardState::Kind::running);
        const TransferRow* a = nullptr;
        const TransferRow* b = nullptr;
        for (const TransferRow& r : s.rows) {
            if (r.name == "SSD_A") a = &r;
            if (r.name == "SSD_B") b = &r;
        }
        ASSERT_TRUE(a && b);
        EXPECT_FALSE(a->problem);
        EXPECT_NE(a->rate, JobCardState::failedRate);
        EXPECT_EQ(b->problem, std::optional<QString>(fullInWords));
        EXPECT_EQ(b->rate, JobCardState::failedRate);
        QString shown;
        for (const QVariant& row : s.toMap()["rows"].toList())
            if (row.toMap()["name"].toString() == "SSD_B") shown = row.toMap()["problem"].toString();
        EXPECT_EQ(shown, fullInWords);
    }
}

TEST(JobCardDiskFault, TheFinishedCardSaysDiskByDiskWhatHolds)
{
    JobView v;
    v.sourceName = "A001";
    v.destNames = {"SSD_A", "SSD_B"};
    v.status.phase = Phase::done;
    v.status.safeToEject = false;
    v.status.copySucceeded = false;
    v.status.diskFailures = {QString(), full};
    tarvo::TarvoReport r;
    r.verified = true;
    r.totalFiles = 1;
    r.destinations << tarvo::TarvoReport::Destination("/a", "/a/x", "ext4", 1, 0)
                   << tarvo::TarvoReport::Destination("/b", "/b/x", "ext4", 0, 1);
    tarvo::TarvoReport::FileEntry f;
    f.path = "CLIP/C0002.MP4";
    f.destinations = {"verified", "failed"};
    f.errors = {std::nullopt, full};
    r.files << f;
    v.report = r;
    const JobCardState s = JobCardState::make(v);
    EXPECT_EQ(s.kind, JobCardState::Kind::problem);
    EXPECT_EQ(s.title, QString::fromUtf8("A001 \u2014 don't eject the card yet"));
    EXPECT_EQ(s.text, "Verified on SSD_A; SSD_B failed: " + fullInWords);

    // Every disk failed: each says why.
    v.status.diskFailures = {QStringLiteral("gone"), full};
    EXPECT_EQ(JobCardState::make(v).text, "SSD_A failed: gone; SSD_B failed: " + fullInWords);

    // The run's note (an append or a finish says what it did not copy again) is a sentence of its
    // own after the disks' verdict, which ends without a stop.
    v.status.diskFailures = {QString(), full};
    const QString note = QStringLiteral("Not copied again, already in the backup: 2 files compared with it by name, "
                                        "size, date and samples of their contents.");
    v.status.note = note;
    EXPECT_EQ(JobCardState::make(v).text, "Verified on SSD_A; SSD_B failed: " + fullInWords + ". " + note);
}

// A card file that could not be read is in no copy at all: the finished card names it first,
// and calls no disk verified as if it held the whole card, whatever the disks' verdicts.
TEST(JobCardDiskFault, ACardFileThatCouldNotBeReadComesBeforeTheDisks)
{
    const auto viewWith = [](int unreadable, const QStringList& failures) {
        JobView v;
        v.sourceName = "A001";
        v.destNames = {"DEST_A", "DEST_H"};
        v.status.phase = Phase::done;
        v.status.copySucceeded = false;
        v.status.diskFailures = failures;
        tarvo::TarvoReport r;
        r.verified = true;
        r.destinations << tarvo::TarvoReport::Destination("/a", "/a/x", "ext4", 1, 0)
                       << tarvo::TarvoReport::Destination("/h", "/h/x", "ext4", 0, 1);
        for (int i = 0; i < unreadable; ++i) {
            tarvo::TarvoReport::FileEntry f;
            f.path = QStringLiteral("CLIP/C%1.MP4").arg(i + 1, 4, 10, QLatin1Char('0'));
            f.sourceError = "read: Input/output error (errno 5)";
            f.destinations = {"failed", "failed"};
            r.files << f;
        }
        tarvo::TarvoReport::FileEntry good;
        good.path = "CLIP/C0100.MP4";
        good.destinations = {"verified", failures.value(1).isEmpty() ? "verified" : "failed"};
        r.files << good;
        r.totalFiles = int(r.files.size());
        v.report = r;
        return v;
    };
    const struct {
        const char* what;
        int unreadable;
        QStringList failures;
        QString text;
    } cases[] = {
        {"one unreadable file, one disk failed", 1, {QString(), full},
         "1 file couldn't be read from the card: CLIP/C0001.MP4. The card's other files are verified on DEST_A; "
         "DEST_H failed: " + fullInWords},
        {"seven unreadable files, one disk failed", 7, {QString(), full},
         "7 files couldn't be read from the card: CLIP/C0001.MP4, CLIP/C0002.MP4, CLIP/C0003.MP4, CLIP/C0004.MP4, "
         "CLIP/C0005.MP4 and 2 more. The card's other files are verified on DEST_A; DEST_H failed: " + fullInWords},
        {"one unreadable file, both disks failed", 1, {QStringLiteral("gone"), full},
         "1 file couldn't be read from the card: CLIP/C0001.MP4. DEST_A failed: gone; DEST_H failed: " + fullInWords},
        {"no unreadable file", 0, {QString(), full}, "Verified on DEST_A; DEST_H failed: " + fullInWords},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const JobCardState s = JobCardState::make(viewWith(c.unreadable, c.failures));
        EXPECT_EQ(s.kind, JobCardState::Kind::problem);
        EXPECT_EQ(s.text, c.text);
    }
}

// A disk unmounted while the proxies were made and read back: the job names it as that
// destination's failure and writes the result on the other disk only, which says so. The finished
// card names the disk that went, never the result merely not written everywhere yet, and never
// calls the card safe.
TEST(JobCardDiskFault, ADiskThatWentDuringTheProxiesIsNamedOnTheFinishedCard)
{
    const QString gone = QStringLiteral("/media/op/SSD_B is no longer the disk the backup started on (it was "
                                        "unmounted?): nothing was written in its place.");
    JobView v;
    v.sourceName = "A001";
    v.destNames = {"SSD_B", "SSD_A"};
    v.status.phase = Phase::done;
    v.status.safeToEject = true;
    v.status.safeToFormat = false;
    v.status.copySucceeded = true;
    v.status.diskFailures = {gone, QString()};
    tarvo::TarvoReport r;
    r.verified = true;
    r.verifyIncomplete = true;
    r.totalFiles = 1;
    r.destinations << tarvo::TarvoReport::Destination("/media/op/SSD_B", "/media/op/SSD_B/x", "ext4", 1, 0)
                   << tarvo::TarvoReport::Destination("/media/op/SSD_A", "/media/op/SSD_A/x", "ext4", 1, 0);
    tarvo::TarvoReport::FileEntry f;
    f.path = "CLIP/C0001.MP4";
    f.destinations = {"verified", "verified"};
    r.files << f;
    v.report = r;
    const JobCardState s = JobCardState::make(v);
    EXPECT_EQ(s.kind, JobCardState::Kind::problem);
    EXPECT_EQ(s.text, "Verified on SSD_A; SSD_B failed: " + gone);
    EXPECT_FALSE(s.title.contains("safe to format")) << s.title.toStdString();
}
