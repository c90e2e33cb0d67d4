// A destination that stops answering in the middle of the copy (its USB bridge dies: every call
// on it waits, for good) is given up after the stall time, and from then on nothing of the job
// touches it from a thread of its own: the good disk gets its reports, hash lists and ASC MHL
// history, the card its verdict and the history its record at once, while the dead disk still
// does not answer. The disk is the FUSE gate in its `writes` mode; a watchdog lets it answer
// again after minutes, so that a job that waits on it ends at last and the test tells it did.
// The part files the dead disk holds are removed by a child process once it answers again.

#include "JobFixture.h"

#include "cards/DiskVerdict.h"
#include "cards/HistoryEntry.h"
#include "copy/Engine.h"
#include "support/DeadDisk.h"
#include "support/GateCard.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <iostream>
#include <thread>

using namespace tarvo;
using namespace jobtest;
using P = JobStatus::Phase;

namespace {

// Far beyond the product's stall time (60 s) and a copy on a busy machine: only a job that waits
// for the dead disk reaches it.
constexpr int deadFor = 6 * 60 * 1000;

struct HungCase {
    const char* what;
    bool deadFirst;     // the dead disk is the first destination (where the PDF goes first)
    bool readBackLater; // the read-back runs beside the clip pass instead of in the copy
};

} // namespace

TEST(JobHungDisk, TheGoodDiskGetsItsRecordsAndTheCardItsVerdictWhileTheDeadDiskHangs)
{
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const HungCase cases[] = {
        {"read back in the copy, the dead disk first", true, false},
        {"read back beside the clip pass, the dead disk second", false, true},
    };
    bool toolMissing = false;
    for (const HungCase& c : cases) {
        SCOPED_TRACE(c.what);
        JobSetup s;
        const QString good = s.tmp.file("DEST_A");
        const QString dead = s.tmp.file("DEST_H");
        QDir().mkpath(good);
        QDir().mkpath(s.tmp.file("backing"));
        // The card's large clip kills the disk once its first megabyte is written.
        tarvo::JobConfig config = s.config();
        config.destRoots = c.deadFirst ? QStringList{dead, good} : QStringList{good, dead};
        config.analyzeClips = c.readBackLater;
        config.dayReport = true;
        tarvotest::GateCard gate(s.tmp.file("backing"), dead, s.tmp.file("hold"), tarvotest::GateCard::Stall::writes,
                                 QStringLiteral("C0001.MP4"), 1024 * 1024);
        ASSERT_TRUE(gate.waitMounted(60000)) << gate.log().toStdString();
        // Big enough that the disk dies in the middle of it.
        tarvotest::writeFile(s.card + "/PRIVATE/M4ROOT/CLIP/C0001.MP4", tarvotest::randomBytes(8 * 1024 * 1024, 2));

        auto job = s.job(config);
        job->deferVerifyOverride = c.readBackLater;
        const HeldRun run = runBesideHeldDisk(*job, gate, deadFor);
        ASSERT_TRUE(run.ended);
        EXPECT_TRUE(gate.waitStalled(0)) << "the disk never died";
        EXPECT_FALSE(run.waited) << "the job waited for the dead disk to answer again";

        // The card's verdict, disk by disk, as its card in the window says it.
        const int d = c.deadFirst ? 0 : 1;
        const JobStatus st = job->status();
        EXPECT_EQ(st.phase, P::done) << st.error.value_or("").toStdString();
        EXPECT_FALSE(st.safeToFormat);
        ASSERT_EQ(st.diskFailures.size(), 2);
        EXPECT_EQ(st.diskFailures[d].toStdString(), TarvoEngine::diskHungDuringCopy.toStdString());
        EXPECT_TRUE(st.diskFailures[1 - d].isEmpty()) << st.diskFailures[1 - d].toStdString();
        ASSERT_TRUE(job->report());
        QStringList names{"DEST_A", "DEST_A"};
        names[d] = "DEST_H";
        EXPECT_EQ(DiskVerdict::text(DiskVerdict::of(*job->report(), names), job->report()->verified)
                      .value_or("")
                      .toStdString(),
                  "Verified on DEST_A; DEST_H failed: the disk stopped responding during the copy");

        // The good disk holds its whole record of the backup.
        const QString folder = good + "/2024-05-01/A001";
        EXPECT_TRUE(QFileInfo::exists(folder + "/_REPORT/" + TarvoReport::jsonName(1)));
        EXPECT_TRUE(QFileInfo::exists(folder + "/_REPORT/" + TarvoReport::pdfName("A001", 1)));
        EXPECT_TRUE(QDir(folder + "/ascmhl").entryList({"*.mhl"}, QDir::Files).size() == 1)
            << QDir(folder + "/ascmhl").entryList().join(", ").toStdString();
        EXPECT_FALSE(QDir(folder + "/_REPORT").entryList({"*.md5", "*.xxh*"}, QDir::Files).isEmpty())
            << QDir(folder + "/_REPORT").entryList().join(", ").toStdString();

        // The history keeps the card backed up to the good disk, failed on the dead one.
        const QList<HistoryEntry> entries = s.historyEntries();
        ASSERT_EQ(entries.size(), 1);
        EXPECT_FALSE(entries[0].unfinished);
        ASSERT_EQ(entries[0].destinations.size(), 2);
        ASSERT_TRUE(entries[0].destinations[d].failure);
        EXPECT_EQ(entries[0].destinations[d].failure->toStdString(), TarvoEngine::diskHungDuringCopy.toStdString());
        EXPECT_FALSE(entries[0].destinations[1 - d].failure);

        // The dead disk's part files were left to a child process, which removes them once the
        // disk answers again (read in the backing folder: the test never touches the gate).
        const QString deadFolder = s.tmp.file("backing") + "/2024-05-01/A001";
        EXPECT_FALSE(partFilesUnder(deadFolder).isEmpty()) << "the dead disk held no part file while it hung";
        gate.release();
        EXPECT_TRUE(tarvotest::pollUntil([&] { return partFilesUnder(deadFolder).isEmpty(); }, 5 * 60 * 1000))
            << partFilesUnder(deadFolder).join(", ").toStdString();

        // Checked from outside as post-production checks a drive it receives: the good disk's
        // ASC MHL history, written after the other disk was given up, verifies with the reference
        // tool, and one flipped byte in a copy fails it as a hash mismatch. (Only now that the
        // dead disk answers: a program started from this process closes the descriptors this
        // process still holds on that disk, which waits as long as the disk does not answer.)
        if (const auto verified = tarvotest::ascMhlVerify(folder)) {
            EXPECT_EQ(verified->exitCode, 0) << verified->out.toStdString() << verified->err.toStdString();
            const QString copy = folder + "/PRIVATE/M4ROOT/CLIP/C0002.MP4";
            QByteArray bytes = tarvotest::readFile(copy);
            ASSERT_FALSE(bytes.isEmpty());
            bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x01);
            tarvotest::writeFile(copy, bytes);
            const auto tampered = tarvotest::ascMhlVerify(folder);
            ASSERT_TRUE(tampered);
            EXPECT_EQ(tampered->exitCode, 11) << tampered->out.toStdString() << tampered->err.toStdString();
        } else {
            toolMissing = true;
        }
    }
    // The rest of the test stands on its own: without the tool it passes, and says what it left out.
    if (toolMissing) {
        RecordProperty("ascmhl", tarvotest::ascMhlMissing);
        std::cout << "[   NOTE   ] " << tarvotest::ascMhlMissing << std::endl;
    }
}
