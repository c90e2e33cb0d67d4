// The card folder a new backup claims is the folder every write of its run reaches: made with an
// exclusive mkdir in the date folder held open (opened from the root held open, no link followed,
// no other mount entered) and opened from that same folder. Another folder bound over the card or
// date folder, or the folder put aside with a link to another one in its place, right after the
// claim and before the writers take it, receives nothing of the job: the disk holds the copies in
// the folder the claim made and fails in words, never "safe to format" with its card folder empty.
//
// A folder of the card that one disk cannot make (a name its file system does not take) refuses
// that disk alone, in words, as a date folder that is a link does: the other disk copies and
// verifies, and the verdict names the refused disk.

#include "JobFixture.h"
#include "SwappableDisk.h"

#include "cards/CopyState.h"
#include "cards/DiskVerdict.h"
#include "foundation/Messages.h"
#include "platform/ExfatFuseVolume.h"

#include <QDirIterator>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>

#include <unistd.h>

using namespace tarvo;
using namespace jobtest;
using P = JobStatus::Phase;

namespace {

// The run's hook right after the claim, before the writers take the card folders.
class AfterClaim : public CopyFaults {
public:
    std::function<void()> then;
    void afterClaim() override
    {
        if (then)
            then();
    }
};

bool putAside(const QString& path)
{
    return std::rename(QFile::encodeName(path).constData(), QFile::encodeName(path + ".aside").constData()) == 0;
}

enum class Over { cardBound, dayBound, cardLinked, dayLinked };

struct OverCase {
    const char* what;
    Over how;
};

} // namespace

TEST(JobClaim, AFolderPutInPlaceOfTheClaimedOneGetsNothing)
{
    const OverCase cases[] = {
        {"another card folder bound over the one claimed", Over::cardBound},
        {"another date folder bound over the one the claim was made in", Over::dayBound},
        {"the card folder put aside, a link to another one in its place", Over::cardLinked},
        {"the date folder put aside, a link to another one in its place", Over::dayLinked},
    };
    for (const OverCase& c : cases) {
        SCOPED_TRACE(c.what);
        const bool binds = c.how == Over::cardBound || c.how == Over::dayBound;
        if (binds && ::geteuid() != 0) {
            std::cout << "[   NOTE   ] " << c.what << ": binding a folder needs root" << std::endl;
            continue;
        }
        JobSetup s;
        const QString day = s.roots[0] + "/2024-05-01";
        const QString card = day + "/A001";
        // Another disk's folders of the same day and card, with the card's folders in them.
        const QString twin = s.tmp.file("twin");
        QString bound;
        QStringList onTwin;
        auto faults = std::make_shared<AfterClaim>();
        faults->then = [&] {
            ASSERT_TRUE(QDir().mkpath(twin));
            ASSERT_EQ(tarvotest::run("cp", {"-a", day, twin + "/"}).exitCode, 0);
            switch (c.how) {
            case Over::cardBound:
                bound = card;
                break;
            case Over::dayBound:
                bound = day;
                break;
            case Over::cardLinked:
                ASSERT_TRUE(putAside(card));
                ASSERT_TRUE(QFile::link(twin + "/2024-05-01/A001", card));
                break;
            case Over::dayLinked:
                ASSERT_TRUE(putAside(day));
                ASSERT_TRUE(QFile::link(twin + "/2024-05-01", day));
                break;
            }
            if (!bound.isEmpty()) {
                const QString from = twin + bound.mid(s.roots[0].size());
                const auto out = tarvotest::run("mount", {"--bind", from, bound});
                ASSERT_EQ(out.exitCode, 0) << out.err.toStdString();
            }
            onTwin = namesAndSizes(twin);
        };
        JobConfig config = s.config();
        config.analyzeClips = false;
        auto job = s.job(config);
        job->engine().setFaults(faults);
        job->run();
        const JobStatus st = job->status();
        if (!bound.isEmpty())
            tarvotest::run("umount", {"-l", bound});
        ASSERT_FALSE(onTwin.isEmpty()) << "the folder was never put in place";

        // Nothing of the job on the other folders: no part file, no copy, no report.
        EXPECT_EQ(namesAndSizes(twin).join(", ").toStdString(), onTwin.join(", ").toStdString());

        // The folder the claim made holds the card: every copy, the same bytes as the card's.
        const QString made = c.how == Over::cardLinked  ? card + ".aside"
                             : c.how == Over::dayLinked ? day + ".aside/A001"
                                                        : card;
        const std::optional<TarvoReport> report = job->report();
        ASSERT_TRUE(report) << st.error.value_or("").toStdString();
        EXPECT_EQ(report->files.size(), 4);
        for (const TarvoReport::FileEntry& f : report->files) {
            const auto same = tarvotest::run("cmp", {s.card + "/" + f.path, made + "/" + f.path});
            EXPECT_EQ(same.exitCode, 0) << f.path.toStdString() << ": " << same.out.toStdString();
            EXPECT_TRUE(CopyStates::goodOn(f, 1, true)) << f.path.toStdString();
        }

        // Its path leads elsewhere: that disk fails in words, the other holds the card verified,
        // and the card is not safe to format.
        const QString said =
            QStringList{st.error.value_or(""), st.warning.value_or(""), st.diskFailures.join(" | ")}.join(" | ");
        EXPECT_EQ(st.phase, P::done) << said.toStdString();
        EXPECT_FALSE(st.safeToFormat) << said.toStdString();
        ASSERT_EQ(st.diskFailures.size(), 2) << said.toStdString();
        EXPECT_EQ(st.diskFailures[0].toStdString(), Msg::folderNoLongerTheCopy(card).toStdString());
        EXPECT_TRUE(st.diskFailures[1].isEmpty()) << said.toStdString();
    }
}

// A card holding a folder whose name an exFAT disk does not take ("?"): that disk is refused in
// words before anything of the card is written there; the other copies and verifies.
TEST(JobClaim, AFolderOneDiskCannotMakeRefusesThatDiskAlone)
{
    tarvotest::ExfatFuseVolume disk(256 << 20);
    if (!disk.ready())
        GTEST_SKIP() << disk.why().toStdString();
    JobSetup s;
    s.roots[1] = disk.file("DEST");
    ASSERT_TRUE(QDir().mkpath(s.roots[1]));
    const QByteArray bytes = tarvotest::randomBytes(2 * kChunk + 3, 41);
    tarvotest::writeFile(s.card + "/CLIP/take?2/C0003.MP4", bytes);
    // What the disk answers when asked to make such a folder (exfat-fuse: ENOENT, a kernel
    // driver: EINVAL).
    errno = 0;
    ASSERT_NE(::mkdir(QFile::encodeName(s.roots[1] + "/take?2").constData(), 0755), 0) << "the disk took the name";
    const int refusedWith = errno;
    JobConfig config = s.config();
    config.analyzeClips = false;
    auto job = s.job(config);
    job->run();

    const QString reason = Msg::folderNotMade(s.cardPaths()[1] + "/CLIP/take?2", refusedWith);
    const JobStatus st = job->status();
    EXPECT_EQ(st.phase, P::done) << st.error.value_or("").toStdString();
    EXPECT_FALSE(st.safeToFormat);
    ASSERT_EQ(st.diskFailures.size(), 2);
    EXPECT_TRUE(st.diskFailures[0].isEmpty()) << st.diskFailures[0].toStdString();
    EXPECT_EQ(st.diskFailures[1].toStdString(), reason.toStdString());

    // The first disk holds the card, every copy read back; the verdict names the refused disk.
    const std::optional<TarvoReport> report = job->report();
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->verified);
    EXPECT_EQ(report->files.size(), 5);
    for (const TarvoReport::FileEntry& f : report->files) {
        EXPECT_TRUE(CopyStates::goodOn(f, 0, true)) << f.path.toStdString();
        const auto same = tarvotest::run("cmp", {s.card + "/" + f.path, s.cardPaths()[0] + "/" + f.path});
        EXPECT_EQ(same.exitCode, 0) << f.path.toStdString();
    }
    // The card's reports name the folder below the card folder.
    const QList<DiskResult> disks = DiskVerdict::of(*report, {"d1", "d2"});
    EXPECT_EQ(DiskVerdict::text(disks, true).value_or("").toStdString(),
              ("Verified on d1; d2 failed: " + Msg::folderNotMade("CLIP/take?2", refusedWith)).toStdString());

    // Nothing of the card stays on the refused disk: the folders made for it are taken back.
    EXPECT_FALSE(QFileInfo::exists(s.cardPaths()[1])) << everythingBelow(s.roots[1]).join(", ").toStdString();

    const QList<HistoryEntry> entries = s.historyEntries();
    ASSERT_EQ(entries.size(), 1);
    ASSERT_EQ(entries[0].destinations.size(), 2);
    EXPECT_FALSE(entries[0].destinations[0].failure);
    EXPECT_EQ(entries[0].destinations[1].failure.value_or("").toStdString(), reason.toStdString());
}
