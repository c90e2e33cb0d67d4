#include "platform/VolumeFacts.h"

#include "platform/CardIdentity.h"

#include "platform/FakeVolumes.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <sys/statvfs.h>
#include <unistd.h>

using namespace tarvo;
using tarvotest::bootSector;
using tarvotest::FakeVolumes;

TEST(VolumeTrimming, TrailingSlashes)
{
    const QList<QPair<QString, QString>> cases = {
        {"/", "/"}, {"", ""}, {"//", "/"}, {"/a//", "/a"}, {"a/", "a"}, {"/a/b", "/a/b"}, {"///", "/"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(trimmingTrailingSlash(in), out) << in.toStdString();
}

TEST(VolumeFileTimes, Ticks)
{
    EXPECT_EQ(FileTimes::ticks(timespec{0, 0}), FileTimes::unixEpoch);
    EXPECT_EQ(FileTimes::ticks(timespec{1, 999}), FileTimes::unixEpoch + 10000000 + 9);
    const QDateTime d = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);
    EXPECT_EQ(FileTimes::ticks(d), FileTimes::unixEpoch + 1700000000123LL * 10000);
    EXPECT_EQ(FileTimes::date(FileTimes::ticks(d)), d);
}

TEST(VolumeFileTimes, CloseAndSame)
{
    const int64_t s = FileTimes::perSecond, h = FileTimes::perHour, t0 = FileTimes::unixEpoch + 5 * h;
    struct Case { int64_t d; bool local; bool close; };
    const Case cases[] = {
        {2 * s, false, true},           {2 * s + 1, false, false},
        {h + 2 * s, true, true},        {h - 2 * s, true, true},   // 59 min 58 s
        {14 * h + 2 * s, true, true},   {14 * h + 3 * s, true, false},
        {15 * h, true, false},          {h + h / 2, true, false},
        {h, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileTimes::close(t0, t0 + c.d, c.local), c.close) << c.d;
        EXPECT_EQ(FileTimes::close(t0 + c.d, t0, c.local), c.close) << c.d;   // order does not matter
    }
    EXPECT_FALSE(FileTimes::same(t0, t0 + 3 * h, false));
    EXPECT_TRUE(FileTimes::same(t0, t0 + 3 * h, true));
    EXPECT_FALSE(FileTimes::same(t0, t0 + 3 * h + 1, true));
    EXPECT_FALSE(FileTimes::same(t0, t0 + 15 * h, true));
    EXPECT_TRUE(FileTimes::same(t0, t0, false));

    EXPECT_TRUE(FileTimes::storesLocalTime(QString("MSDOS")));
    EXPECT_TRUE(FileTimes::storesLocalTime(QString("FAT32")));
    EXPECT_TRUE(FileTimes::storesLocalTime(QString("vfat")));
    EXPECT_FALSE(FileTimes::storesLocalTime(QString("exfat")));
    EXPECT_FALSE(FileTimes::storesLocalTime(std::nullopt));
}

TEST(VolumeBootSector, Layouts)
{
    using S = BootSector::Serial;
    EXPECT_EQ(BootSector::serial(bootSector("exFAT", 0x1A2B3C4D)), (S{0x1A2B3C4D, "exFAT"}));
    EXPECT_EQ(BootSector::serial(bootSector("NTFS", 7)), (S{7, "NTFS"}));
    EXPECT_EQ(BootSector::serial(bootSector("FAT32", 0xDEADBEEF)), (S{0xDEADBEEF, "FAT32"}));
    EXPECT_EQ(BootSector::serial(bootSector("FAT16", 42)), (S{42, "FAT"}));
    EXPECT_EQ(BootSector::serial(bootSector("FAT16", 42, 112)), (S{42, "FAT"}));
    EXPECT_EQ(BootSector::serial(bootSector("FAT16", 42, 111)), std::nullopt);
    EXPECT_EQ(BootSector::serial(QByteArray(512, 'x')), std::nullopt);

    // A FAT32 sector without the extended signature is then tried as FAT12/16.
    QByteArray both = bootSector("FAT32", 1);
    both[66] = 0;
    both.replace(54, 8, "FAT12   ");
    both[38] = char(0x29);
    both[39] = 9, both[40] = 0, both[41] = 0, both[42] = 0;
    EXPECT_EQ(BootSector::serial(both), (S{9, "FAT"}));
}

TEST(VolumeBootSector, ReadNeedsAFullSector)
{
    tarvotest::TempDir tmp;
    tarvotest::writeFile(tmp.file("short"), QByteArray(511, 'a'));
    tarvotest::writeFile(tmp.file("sector"), bootSector("FAT32", 5, 512));
    tarvotest::writeFile(tmp.file("big"), bootSector("exFAT", 6, 8192));
    EXPECT_EQ(BootSector::read(tmp.file("short")), std::nullopt);
    EXPECT_EQ(BootSector::read(tmp.file("missing")), std::nullopt);
    ASSERT_TRUE(BootSector::read(tmp.file("sector")));
    EXPECT_EQ(BootSector::read(tmp.file("sector"))->size(), 512);
    EXPECT_EQ(BootSector::read(tmp.file("big"))->size(), 4096);
}

TEST(VolumeCardKey, Json)
{
    const CardKey k{"1A2B3C4D", 9007199254740993LL};
    EXPECT_EQ(QJsonDocument(k.toJson()).toJson(QJsonDocument::Compact),
              QByteArray(R"({"capacity":9007199254740993,"fsSerial":"1A2B3C4D"})"));
    EXPECT_EQ(CardKey::fromJson(k.toJson()), k);
    EXPECT_EQ(CardKey::fromJson(QJsonDocument::fromJson(R"({"fsSerial":"x"})").object()), std::nullopt);
    EXPECT_EQ(CardKey::fromJson(QJsonDocument::fromJson(R"({"fsSerial":"x","capacity":1.5})").object()),
              std::nullopt);
    EXPECT_EQ(CardKey::fromJson(QJsonDocument::fromJson(R"({"fsSerial":1,"capacity":1})").object()),
              std::nullopt);
}

TEST(VolumeFacts, SerialsFromTheBootSectorThenUdev)
{
    FakeVolumes f;
    // The device cannot be read (as for an ordinary user): udev's copy of the serial serves.
    EXPECT_EQ(VolumeFacts::volumeSerialText(f.card, f.roots), QString("1A2B-3C4D"));
    EXPECT_EQ(VolumeFacts::fsSerial(f.card, f.roots), QString("1A2B3C4D"));
    EXPECT_EQ(VolumeFacts::filesystemName(f.card, f.roots), "FAT32");

    // The device can be read: the boot sector itself wins and tells FAT16 apart.
    f.device("/dev/sdz1", bootSector("FAT16", 1));
    QDir().mkpath(f.card + "/DCIM");
    EXPECT_EQ(VolumeFacts::volumeSerialText(f.card + "/DCIM", f.roots), QString("0000-0001"));
    EXPECT_EQ(VolumeFacts::fsSerial(f.card, f.roots), QString("00000001"));
    EXPECT_EQ(VolumeFacts::filesystemName(f.card, f.roots), "FAT");

    // Not a boot-sector file system: the UUID.
    EXPECT_EQ(VolumeFacts::volumeSerialText(f.t7, f.roots),
              QString("uuid:3f1c2a7e-0000-4000-8000-00000000abcd"));
    EXPECT_EQ(VolumeFacts::filesystemName(f.t7, f.roots), "ext4");
    // Neither: none.
    EXPECT_EQ(VolumeFacts::volumeSerialText(f.plain, f.roots), std::nullopt);
    EXPECT_EQ(VolumeFacts::fsSerial(f.plain, f.roots), std::nullopt);
    EXPECT_EQ(VolumeFacts::filesystemName(f.tmp.file("nothing"), f.roots), "?");
}

TEST(VolumeFacts, FuseBlockFileSystemsTakeUdevsType)
{
    FakeVolumes f;
    const QString exfat = f.base + "EX";
    QDir().mkpath(exfat);
    // exfat-fuse: an anonymous device number; the source names the loop device.
    f.addMount(9, "0:999", exfat, "fuseblk", "/dev/loop7");
    const auto m = VolumeFacts::mount(exfat, f.roots);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->fsType, "fuseblk");   // the fake loop device is no block device: no udev record
    EXPECT_EQ(m->device, "/dev/loop7");
    EXPECT_TRUE(m->local);
    EXPECT_EQ(VolumeFacts::mount(f.card, f.roots)->fsType, "vfat");

    // Without a udev record a readable device tells the type, and its serial stands for the UUID
    // as udev would give it.
    f.device("/dev/loop7", bootSector("exFAT", 0xab12cd34));
    EXPECT_EQ(VolumeFacts::mount(exfat, f.roots)->fsType, "exfat");
    EXPECT_EQ(VolumeFacts::volumeUUID(exfat, f.roots), QString("AB12-CD34"));
    EXPECT_EQ(VolumeFacts::filesystemName(exfat, f.roots), "exFAT");
    EXPECT_EQ(VolumeFacts::folderKey(exfat, f.roots), "AB12-CD34|/");
}

namespace {

// A real exFAT volume through FUSE on a loop device, unmounted at the end.
class ExfatVolume {
public:
    ExfatVolume()
    {
        if (!tarvotest::hasTool("mkfs.exfat") || !tarvotest::hasTool("mount.exfat-fuse") ||
            !tarvotest::hasTool("losetup")) {
            why_ = "exfatprogs, exfat-fuse or losetup not installed";
            return;
        }
        const QString img = tmp_.file("card.img");
        QFile f(img);
        if (!f.open(QIODevice::WriteOnly) || !f.resize(64 << 20)) { why_ = "no image"; return; }
        f.close();
        if (tarvotest::run("mkfs.exfat", {"-n", "A CAM", img}).exitCode != 0) { why_ = "mkfs.exfat failed"; return; }
        const auto loop = tarvotest::run("losetup", {"-f", "--show", img});
        if (loop.exitCode != 0) { why_ = "no loop device (not permitted here)"; return; }
        loop_ = QString::fromUtf8(loop.out).trimmed();
        mountPoint_ = tmp_.file("A CAM");
        QDir().mkpath(mountPoint_);
        if (tarvotest::run("mount.exfat-fuse", {loop_, mountPoint_}).exitCode != 0) {
            why_ = "cannot mount FUSE here";
            mountPoint_.clear();
            return;
        }
    }
    ~ExfatVolume()
    {
        if (!mountPoint_.isEmpty()) tarvotest::run("umount", {mountPoint_});
        if (!loop_.isEmpty()) tarvotest::run("losetup", {"-d", loop_});
    }
    bool ready() const { return !mountPoint_.isEmpty(); }
    QString why() const { return why_; }
    QString path() const { return mountPoint_; }
    QString device() const { return loop_; }

private:
    tarvotest::TempDir tmp_;
    QString loop_, mountPoint_, why_;
};

} // namespace

TEST(VolumeRealExfat, SerialMatchesBlkid)
{
    ExfatVolume vol;
    if (!vol.ready()) GTEST_SKIP() << vol.why().toStdString();
    SKIP_WITHOUT_TOOL("blkid");
    const QString uuid =
        QString::fromUtf8(tarvotest::run("blkid", {"-p", "-s", "UUID", "-o", "value", vol.device()}).out).trimmed();
    ASSERT_EQ(uuid.size(), 9) << uuid.toStdString();
    QDir().mkpath(vol.path() + "/DCIM");
    EXPECT_EQ(VolumeFacts::volumeSerialText(vol.path() + "/DCIM"), uuid);
    EXPECT_EQ(VolumeFacts::fsSerial(vol.path()), QString(uuid).remove('-'));
    EXPECT_EQ(VolumeFacts::filesystemName(vol.path()), "exFAT");
    EXPECT_EQ(VolumeFacts::mount(vol.path())->fsType, "exfat");
    const auto card = CardVolume::of(vol.path() + "/");
    ASSERT_TRUE(card);
    EXPECT_EQ(card->fsSerial, QString(uuid).remove('-'));
    EXPECT_GT(card->capacity, 0);
    EXPECT_EQ(CardVolume::of(vol.path() + "/DCIM"), std::nullopt);
    EXPECT_EQ(VolumeFacts::underRoot(vol.path() + "/DCIM/"), "/DCIM");
    EXPECT_EQ(VolumeFacts::folderKey(vol.path() + "/DCIM"), (uuid + "|/DCIM").toUpper());
}

TEST(VolumeFacts, FolderKeySurvivesRemountingAndLinks)
{
    FakeVolumes f;
    QDir().mkpath(f.card + "/day/A001");
    EXPECT_EQ(VolumeFacts::folderKey(f.card, f.roots), "1A2B-3C4D|/");
    EXPECT_EQ(VolumeFacts::folderKey(f.card + "/", f.roots), "1A2B-3C4D|/");
    EXPECT_EQ(VolumeFacts::folderKey(f.card + "/day/A001", f.roots), "1A2B-3C4D|/DAY/A001");

    // The same volume mounted under another name.
    const QString other = f.base + "ELSEWHERE";
    QDir().mkpath(other + "/day/A001");
    f.addMount(7, "259:901", other, "vfat", "/dev/sdz1");
    EXPECT_EQ(VolumeFacts::folderKey(other + "/day/A001/", f.roots), "1A2B-3C4D|/DAY/A001");

    // Through a symbolic link.
    ASSERT_TRUE(QFile::link(f.card + "/day", f.tmp.file("link")));
    EXPECT_EQ(VolumeFacts::folderKey(f.tmp.file("link/A001"), f.roots), "1A2B-3C4D|/DAY/A001");

    // A volume without UUID: a bar and the whole real path.
    QDir().mkpath(f.plain + "/x");
    EXPECT_EQ(VolumeFacts::folderKey(f.plain + "/x", f.roots), ("|" + f.plain + "/x").toUpper());
    // A path that does not exist: the cleaned path.
    EXPECT_EQ(VolumeFacts::folderKey(f.plain + "/y/../z/", f.roots), ("|" + f.plain + "/z").toUpper());
}

TEST(VolumeFacts, UnderRoot)
{
    FakeVolumes f;
    QDir().mkpath(f.card + "/Day/A001");
    const QList<QPair<QString, QString>> cases = {
        {"C:\\Cards\\A001", "/Cards/A001"},
        {"\\\\server\\share\\x\\y\\", "/x/y"},
        {"//server/share", "/"},
        {f.base + "GONE", "/"},
        {f.base + "GONE/A001/", "/A001"},
        {f.card, "/"},
        {f.card + "/", "/"},
        {f.card + "/Day/A001/", "/Day/A001"},
        {"relative/thing/", "/relative/thing"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(VolumeFacts::underRoot(in, f.roots), out) << in.toStdString();
}

TEST(VolumeFacts, NamesAndUUIDs)
{
    FakeVolumes f;
    QDir().mkpath(f.card + "/DCIM");
    EXPECT_EQ(VolumeFacts::volumeName(f.card + "/DCIM/..", f.roots), QString("CARD ONE"));   // label as written
    EXPECT_EQ(VolumeFacts::volumeName(f.t7, f.roots), QString("T7"));   // no label: mount folder
    EXPECT_EQ(VolumeFacts::volumeName(f.raid, f.roots), QString("RAID"));
    EXPECT_EQ(VolumeFacts::volumeName(f.plain, f.roots), std::nullopt);   // root without label
    const QString data = f.tmp.file("srv/data");
    QDir().mkpath(data);
    f.addMount(11, "259:911", data, "xfs", "/dev/sdv1");
    EXPECT_EQ(VolumeFacts::volumeName(data, f.roots), std::nullopt);   // not removable media: no name
    EXPECT_EQ(VolumeFacts::volumeUUID(f.card, f.roots), QString("1A2B-3C4D"));
    EXPECT_EQ(VolumeFacts::volumeUUID(f.plain, f.roots), std::nullopt);
}

TEST(VolumeCardVolume, OnlyAVolumeRootHasFacts)
{
    FakeVolumes f;
    QDir().mkpath(f.card + "/DCIM");
    const auto v = CardVolume::of(f.card + "/", f.roots);
    ASSERT_TRUE(v);
    struct statvfs sv {};
    ASSERT_EQ(::statvfs(QFile::encodeName(f.card).constData(), &sv), 0);
    EXPECT_EQ(v->fsSerial, "1A2B3C4D");
    EXPECT_EQ(v->capacity, int64_t(sv.f_blocks) * int64_t(sv.f_frsize));
    EXPECT_EQ(v->label, QString("CARD ONE"));
    EXPECT_EQ(v->filesystem, "FAT32");
    EXPECT_EQ(v->identity, QString("uuid:1A2B-3C4D"));
    EXPECT_EQ(v->key(), (CardKey{"1A2B3C4D", v->capacity}));

    EXPECT_EQ(CardVolume::of(f.card + "/DCIM", f.roots), std::nullopt);
    EXPECT_EQ(CardVolume::of(f.plain, f.roots), std::nullopt);   // not a mount point
    EXPECT_EQ(CardVolume::of(f.tmp.file("gone"), f.roots), std::nullopt);
    // A volume with neither boot serial nor UUID has no card facts.
    f.addMount(8, "259:904", f.plain, "ext4", "/dev/sdw1");
    EXPECT_EQ(CardVolume::of(f.plain, f.roots), std::nullopt);
}

TEST(CardIdentity, TheVolumesUUIDForAnyPathOnIt)
{
    FakeVolumes f;
    QDir().mkpath(f.card + "/DCIM");
    EXPECT_EQ(CardIdentity::of(f.card + "/DCIM", f.roots), QString("uuid:1A2B-3C4D"));
    EXPECT_EQ(CardIdentity::of(f.tmp.file("gone"), f.roots), std::nullopt);
    EXPECT_EQ(CardIdentity::of("/no/such/path"), std::nullopt);
}

TEST(VolumeFacts, RealMachineRoot)
{
    // The default roots read this machine: "/" is mounted and has a size.
    const auto m = VolumeFacts::mount("/");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->mountPoint, "/");
    EXPECT_GT(VolumeFacts::capacity("/").value_or(0), 0);
    EXPECT_EQ(VolumeFacts::mount("/no/such/path/here"), std::nullopt);
    EXPECT_EQ(VolumeFacts::capacity("/no/such/path/here"), std::nullopt);
}
