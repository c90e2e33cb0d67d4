#include "foundation/CacheProbe.h"

#include "support/TestSupport.h"
#include "support/HeldFolder.h"

#include <QFile>

using namespace tarvo;

TEST(CacheProbe, EmptyMissingAndResidentFiles)
{
    tarvotest::TempDir tmp;
    tarvotest::writeFile(tmp.file("empty"), "");
    EXPECT_EQ(CacheProbe::residentPages(tmp.file("empty")), (CacheProbe::Pages{0, 0}));
    EXPECT_TRUE(CacheProbe::readsFromDisk(tmp.file("empty")));
    EXPECT_TRUE(CacheProbe::evict(tmp.file("empty")));

    EXPECT_FALSE(CacheProbe::residentPages(tmp.file("missing")));
    EXPECT_FALSE(CacheProbe::isResident(tmp.file("missing")));
    EXPECT_FALSE(CacheProbe::readsFromDisk(tmp.file("missing")));
    EXPECT_FALSE(CacheProbe::evict(tmp.file("missing")));

    // A file just written through the cache is resident; once on disk it can be evicted.
    tarvotest::writeFile(tmp.file("data"), tarvotest::randomBytes(1 << 20));
    const auto before = CacheProbe::residentPages(tmp.file("data"));
    ASSERT_TRUE(before);
    EXPECT_EQ(before->total, (1 << 20) / 4096);
    EXPECT_GT(before->resident, 0);
    ::sync();
    EXPECT_TRUE(CacheProbe::readsFromDisk(tmp.file("data")));
    EXPECT_EQ(CacheProbe::residentPages(tmp.file("data"))->resident, 0);
}

TEST(CacheProbe, ProblemOfADestination)
{
    tarvotest::TempDir tmp;
    EXPECT_FALSE(CacheProbe::blind());
    EXPECT_EQ(CacheProbe::problem(tarvotest::heldFolder(tmp.path())), std::nullopt);
    // A card folder held that is gone by the time of the probe.
    const QString missing = tmp.file("missing");
    const CardFolder gone = tarvotest::heldFolder(missing);
    ASSERT_TRUE(QDir().rmdir(missing));
    EXPECT_EQ(CacheProbe::problem(gone).value_or(""),
              "cannot check reads past the cache (open " + missing
                  + ": No such file or directory (errno 2)) \u2014 verified by reading back");
}

TEST(CacheProbe, DiskBackedFuseIsLocal)
{
    constexpr long fuse = 0x65735546L;
    struct Case {
        long magic;
        const char* type;
        bool network;
    };
    const Case cases[] = {
        {fuse, "fuseblk", false},       // ntfs-3g, exfat-fuse on a local disk
        {fuse, "fuseblk.exfat", false}, // named by its driver
        {fuse, "fuse.sshfs", true},
        {fuse, "fuse.rclone", true},
        {fuse, "", true},               // a FUSE mount the table does not show: assume the worst
        {0x6969L, "nfs4", true},        // NFS
        {0xEF53L, "ext4", false},
    };
    for (const Case& c : cases) EXPECT_EQ(CacheProbe::isNetwork(c.magic, c.type), c.network) << c.type;
}
