// The space a job asks a destination for, on a real file system of 1 KiB blocks: a card of many
// small files that fits is let through and takes no more than was asked, and a card that does not
// fit is refused with what it needs.

#include "JobFixture.h"

#include "copy/Space.h"
#include "foundation/Messages.h"
#include "platform/Mounts.h"
#include "platform/VolumeFacts.h"
#include "support/LoopDisk.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace tarvo;
using namespace jobtest;

namespace {

constexpr int64_t MiB = 1 << 20;

// A 320 MiB ext4 of 1 KiB blocks: 283 MB free, as the disk it was seen on.
std::unique_ptr<tarvotest::LoopDisk> smallBlockDisk()
{
    return std::make_unique<tarvotest::LoopDisk>(320 * MiB, QStringList{"-b", "1024"});
}

// Writes `files` files of `size` bytes each, 1000 to a folder as a camera does; sparse files
// when the card is only to be scanned, not copied.
void writeCard(const QString& card, int files, int64_t size, bool sparse)
{
    for (int i = 0; i < files; ++i) {
        const QString dir = card + QStringLiteral("/DCIM/%1MEDIA").arg(100 + i / 1000);
        if (i % 1000 == 0) QDir().mkpath(dir);
        QFile f(dir + QStringLiteral("/F%1.DAT").arg(i, 5, 10, QLatin1Char('0')));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        if (sparse) ASSERT_TRUE(f.resize(size));
        else ASSERT_EQ(f.write(tarvotest::randomBytes(size, quint64(i) + 1)), size);
    }
}

std::shared_ptr<TarvoJob> jobTo(JobSetup& s, const QString& card, const QString& root)
{
    s.card = card;
    s.roots = {root};
    JobConfig c = s.config();
    c.analyzeClips = false;
    return s.job(c);
}

} // namespace

// 20,000 files of 4,285 bytes (85.7 MB) were once asked 64 KiB each beside their bytes: "needs
// 1.5 GB" of a disk with 283 MB free. In the disk's own 1 KiB blocks they take about 102 MB.
TEST(JobSpace, ManySmallFilesFitAFileSystemOfSmallBlocks)
{
    const auto disk = smallBlockDisk();
    if (!disk->ok()) GTEST_SKIP() << disk->reason().toStdString();
    const QString root = disk->mountPoint();
    const auto before = Mounts::space(root);
    ASSERT_TRUE(before);
    ASSERT_EQ(before->blockSize, 1024);
    // Asked 64 KiB a file, as when the block size is not known, the card does not fit.
    ASSERT_GT(SpaceEstimator::cardBytes(85700000, 20000), before->free);

    JobSetup s;
    const QString card = s.tmp.file("many");
    constexpr int files = 20000;
    constexpr int64_t size = 4285;
    writeCard(card, files, size, false);
    auto job = jobTo(s, card, root);
    ASSERT_TRUE(job->run()) << job->status().error.value_or("").toStdString();
    EXPECT_TRUE(job->status().safeToFormat);

    // What it was asked for, as the job's space line gives it.
    const QList<SpaceLine> lines = job->engine().spaceLines();
    ASSERT_EQ(lines.size(), 1);
    const int64_t card1K = SpaceEstimator::cardBytes(files * size, files, 1024);
    EXPECT_EQ(lines[0].need.card, card1K);
    EXPECT_EQ(lines[0].need.report, SpaceEstimator::reportBytes(0));
    EXPECT_LE(lines[0].need.total(), before->free);

    // And never less than the backup took: its files, folders, records and reports.
    const auto after = Mounts::space(root);
    ASSERT_TRUE(after);
    const int64_t used = before->free - after->free;
    EXPECT_LE(used, lines[0].need.card) << "asked " << lines[0].need.card;
}

// A card larger than the disk's free space is refused, with what it needs counted in the disk's
// own blocks.
TEST(JobSpace, ACardThatDoesNotFitIsRefusedWithItsNeed)
{
    const auto disk = smallBlockDisk();
    if (!disk->ok()) GTEST_SKIP() << disk->reason().toStdString();
    const QString root = disk->mountPoint();
    const auto free = Mounts::space(root);
    ASSERT_TRUE(free);

    JobSetup s;
    const QString card = s.tmp.file("big");
    constexpr int files = 29;
    constexpr int64_t size = 10 * 1000 * 1000;
    writeCard(card, files, size, true);
    auto job = jobTo(s, card, root);
    EXPECT_FALSE(job->runCopy());
    const JobStatus st = job->status();
    EXPECT_EQ(st.errorCode, std::optional<PreflightCode>(PreflightCode::noSpace));
    const SpaceNeed need{SpaceEstimator::cardBytes(files * size, files, 1024), 0, SpaceEstimator::reportBytes(0)};
    EXPECT_EQ(need.card, files * size + files * (1024 + SpaceEstimator::recordsPerFile) + 64 * MiB);
    EXPECT_EQ(st.error.value_or(""),
              Msg::noSpace(VolumeFacts::diskName(root), need.total(), need.partsText("card folders"), free->free));
    EXPECT_TRUE(QDir(root).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).filter("20").isEmpty());
}
