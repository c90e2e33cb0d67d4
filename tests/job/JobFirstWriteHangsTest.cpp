// A destination whose disk still answers stat, statfs and lookups from what it keeps in memory
// (a dying disk serving its cached inodes, a share with cached attributes) but never returns
// from one of its first writes: the mkdir of the date folder, the claim of the card folder, the
// mkdir of a folder of the card, the probe of its letter case, or, after the copy, a record of
// the backup. The job gives that disk up in words, copies and verifies the card on the other disk
// and ends with its verdict while the call is still held: nothing of the job waits for it. The
// disk is the FUSE gate in its `make` mode; a watchdog lets it answer after minutes, so that a
// job that waits on it ends at last and the test tells it did.
//
// And a destination whose date folder is a symbolic link (or a file) when the backup starts:
// only that disk is refused, in words that say what stands there; nothing is written through the
// link, and the other disk holds the card.

#include "JobFixture.h"

#include "cards/CopyState.h"
#include "cards/DiskVerdict.h"
#include "cards/HistoryEntry.h"
#include "copy/Engine.h"
#include "foundation/Messages.h"
#include "platform/VolumeFacts.h"
#include "records/CardRecord.h"
#include "support/DeadDisk.h"
#include "support/GateCard.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <thread>

using namespace tarvo;
using namespace jobtest;
using P = JobStatus::Phase;

namespace {

// Far beyond the bound of the job (the stall time set below, for a step before the copy and a
// record after it alike) on a busy machine: only a job that waits for the disk reaches it.
constexpr int heldFor = 3 * 60 * 1000;
// The copy's stall time in these jobs: a write that does not come back within it gives its disk up.
constexpr double stallTime = 10;

// Every file (not folder) below folder, hidden ones too, relative to it.
QStringList filesUnder(const QString& folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(it.next().mid(folder.size() + 1));
    found.sort();
    return found;
}

// Every entry (files, folders, links) below folder, without following a link, relative to it.
QStringList everythingUnder(const QString& folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(it.next().mid(folder.size() + 1));
    found.sort();
    return found;
}

// The copies below `folder` hold the card's bytes, as xxhsum reads them (each file's bytes where
// the tool is missing).
void expectCopiesOfCard(const QString& card, const QString& folder, const QList<TarvoReport::FileEntry>& files)
{
    QStringList paths;
    for (const TarvoReport::FileEntry& f : files)
        paths.append(f.path);
    ASSERT_FALSE(paths.isEmpty());
    if (tarvotest::hasTool("xxhsum")) {
        const QStringList onCard = tarvotest::toolHashes("xxhsum", {"-H1"}, paths, card);
        ASSERT_EQ(onCard.size(), paths.size());
        EXPECT_EQ(tarvotest::toolHashes("xxhsum", {"-H1"}, paths, folder), onCard);
        return;
    }
    for (const QString& p : paths)
        EXPECT_EQ(tarvotest::readFile(folder + "/" + p), tarvotest::readFile(card + "/" + p)) << p.toStdString();
}

struct HeldCase {
    const char* what;
    const char* gated;  // the calls held: a mkdir, create or write of a path holding this
    bool caseNames;     // the card holds two names that differ only by case (the probe is asked)
    bool afterCopy;     // held in a record written after the copy
    bool deadFirst;     // the held disk is the first destination
};

} // namespace

TEST(JobFirstWriteHangs, ADiskThatHangsInAWriteFailsInWordsWhileTheOtherIsVerified)
{
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const HeldCase cases[] = {
        {"the date folder's mkdir", "2024-05-01", false, false, true},
        {"the claim of the card folder", "A001", false, false, false},
        {"the mkdir of a folder of the card", "DCIM", false, false, true},
        {"the probe of the disk's letter case", "tarvo-case-probe", true, false, false},
        {"the ASC MHL record after the copy", "ascmhl", false, true, true},
    };
    for (const HeldCase& c : cases) {
        SCOPED_TRACE(c.what);
        JobSetup s;
        if (c.caseNames) {
            tarvotest::writeFile(s.card + "/CLIPS/A.MOV", tarvotest::randomBytes(2 * kChunk + 3, 41));
            tarvotest::writeFile(s.card + "/CLIPS/a.mov", tarvotest::randomBytes(kChunk + 9, 42));
        }
        const QString good = s.tmp.file("DEST_A");
        const QString held = s.tmp.file("DEST_H");
        const QString backing = s.tmp.file("backing");
        QDir().mkpath(good);
        QDir().mkpath(backing);
        tarvo::JobConfig config = s.config();
        config.destRoots = c.deadFirst ? QStringList{held, good} : QStringList{good, held};
        config.analyzeClips = false;
        tarvotest::GateCard gate(backing, held, s.tmp.file("hold"), tarvotest::GateCard::Stall::make,
                                 QString::fromLatin1(c.gated));
        ASSERT_TRUE(gate.waitMounted(60000)) << gate.log().toStdString();

        auto job = s.job(config);
        job->engine().options.stallTimeout = stallTime;
        deaddisk::Watchdog watchdog(gate, heldFor);
        std::thread runner([&] { job->run(); });
        // The job ends by itself; the bound is the watchdog's, past which the disk answers.
        const bool ended = tarvotest::pollUntil([&] { return JobStatus::isFinished(job->status().phase); },
                                                heldFor + 10 * 60 * 1000);
        runner.join();
        // Read while the call is still held (unless the watchdog let it go): the job ended
        // without it.
        const bool waitedOnHeldDisk = watchdog.fired();
        const bool stillHeld = gate.waitStalled(0) && QFileInfo::exists(s.tmp.file("hold"));
        const QStringList filesOnHeldDisk = filesUnder(backing);
        watchdog.stop();
        ASSERT_TRUE(ended);
        EXPECT_TRUE(stillHeld) << "the disk was never asked, or answered before the job ended";
        EXPECT_FALSE(waitedOnHeldDisk) << "the job waited for the held call to come back";

        const int d = c.deadFirst ? 0 : 1;
        // A step that writes is bounded by the copy's stall time, before the copy as after it. A
        // disk given up while the run wrote its records is said to have failed in that step.
        const QString reason = c.afterCopy ? Msg::diskStoppedResponding(QStringLiteral("while the reports were written"))
                                           : Msg::diskNotAnswering(held, stallTime);
        const JobStatus st = job->status();
        EXPECT_EQ(st.phase, P::done) << st.error.value_or("").toStdString();
        EXPECT_FALSE(st.safeToFormat);
        ASSERT_EQ(st.diskFailures.size(), 2);
        EXPECT_EQ(st.diskFailures[d].toStdString(), reason.toStdString());
        EXPECT_TRUE(st.diskFailures[1 - d].isEmpty()) << st.diskFailures[1 - d].toStdString();
        if (!c.afterCopy) EXPECT_TRUE(reason.startsWith(held + " does not answer")) << reason.toStdString();

        // The good disk holds the card, every copy read back, with its records.
        const std::optional<TarvoReport> report = job->report();
        ASSERT_TRUE(report);
        EXPECT_TRUE(report->verified);
        const QString folder = good + "/2024-05-01/A001";
        for (const TarvoReport::FileEntry& f : report->files)
            EXPECT_TRUE(CopyStates::goodOn(f, 1 - d, true)) << f.path.toStdString();
        expectCopiesOfCard(s.card, folder, report->files);
        EXPECT_TRUE(QFileInfo::exists(folder + "/_REPORT/" + TarvoReport::jsonName(1)));
        EXPECT_EQ(QDir(folder + "/ascmhl").entryList({"*.mhl"}, QDir::Files).size(), 1)
            << QDir(folder + "/ascmhl").entryList().join(", ").toStdString();

        // The history keeps the card backed up to the good disk, failed on the held one.
        const QList<HistoryEntry> entries = s.historyEntries();
        ASSERT_EQ(entries.size(), 1);
        EXPECT_FALSE(entries[0].unfinished);
        ASSERT_EQ(entries[0].destinations.size(), 2);
        EXPECT_EQ(entries[0].destinations[d].failure.value_or("").toStdString(), reason.toStdString());
        EXPECT_FALSE(entries[0].destinations[1 - d].failure);

        // Before the copy, nothing of the card reached the held disk (read in the backing folder:
        // the test never touches the gate).
        if (!c.afterCopy)
            EXPECT_TRUE(filesOnHeldDisk.isEmpty()) << filesOnHeldDisk.join(", ").toStdString();
    }
}

TEST(JobFirstWriteHangs, ADateFolderThatIsNoFolderRefusesThatDiskAlone)
{
    const struct {
        const char* what;
        bool link; // a symbolic link to a folder elsewhere, else a plain file
    } cases[] = {{"a symbolic link to another folder", true}, {"a file", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        JobSetup s;
        const QString elsewhere = s.tmp.file("elsewhere");
        tarvotest::writeFile(elsewhere + "/keep.txt", "kept");
        const QString dateFolder = s.roots[1] + "/2024-05-01";
        if (c.link)
            ASSERT_TRUE(QFile::link(elsewhere, dateFolder));
        else
            tarvotest::writeFile(dateFolder, "not a folder");
        JobConfig config = s.config();
        config.analyzeClips = false;
        auto job = s.job(config);
        job->run();

        const QString reason = Msg::dateFolderNotAFolder(dateFolder, c.link);
        const JobStatus st = job->status();
        EXPECT_EQ(st.phase, P::done) << st.error.value_or("").toStdString();
        EXPECT_FALSE(st.safeToFormat);
        ASSERT_EQ(st.diskFailures.size(), 2);
        EXPECT_TRUE(st.diskFailures[0].isEmpty()) << st.diskFailures[0].toStdString();
        EXPECT_EQ(st.diskFailures[1].toStdString(), reason.toStdString());

        // The first disk holds the card, every copy read back.
        const std::optional<TarvoReport> report = job->report();
        ASSERT_TRUE(report);
        EXPECT_TRUE(report->verified);
        for (const TarvoReport::FileEntry& f : report->files)
            EXPECT_TRUE(CopyStates::goodOn(f, 0, true)) << f.path.toStdString();
        expectCopiesOfCard(s.card, s.cardPaths()[0], report->files);
        const QList<DiskResult> disks = DiskVerdict::of(*report, {"d1", "d2"});
        EXPECT_EQ(DiskVerdict::text(disks, true).value_or("").toStdString(),
                  ("Verified on d1; d2 failed: " + reason).toStdString());
        // Its records name the refusal once, not every file as failed.
        EXPECT_EQ(CopyStates::failedLines(CardRecord::load(s.cardPaths()[0]), s.cardPaths()[0], false),
                  QStringList{VolumeFacts::diskNameFromPath(s.roots[1]) + " failed: " + reason});

        // Nothing was written on the refused disk, nor through the link: what it leads to is as it was.
        EXPECT_EQ(everythingUnder(s.roots[1]), QStringList{"2024-05-01"});
        EXPECT_EQ(everythingUnder(elsewhere), QStringList{"keep.txt"});
        EXPECT_EQ(tarvotest::readFile(elsewhere + "/keep.txt"), QByteArray("kept"));

        const QList<HistoryEntry> entries = s.historyEntries();
        ASSERT_EQ(entries.size(), 1);
        ASSERT_EQ(entries[0].destinations.size(), 2);
        EXPECT_FALSE(entries[0].destinations[0].failure);
        EXPECT_EQ(entries[0].destinations[1].failure.value_or("").toStdString(), reason.toStdString());
    }
}
