#include "platform/VolumeFacts.h"

#include "platform/CardVolume.h"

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
    EXPECT_EQ(m->fsType, "?");   // no udev record for the fake loop device, and nothing read from it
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

// A card folder a copy is about to create gets the key it will have once it exists: its volume's
// UUID and the path below the mount point, resolved through the deepest folder that exists.
TEST(VolumeFacts, FolderKeyOfAFolderNotYetCreated)
{
    FakeVolumes f;
    QDir().mkpath(f.t7 + "/Backups");
    ASSERT_TRUE(QFile::link(f.t7 + "/Backups", f.tmp.file("to-backups")));
    const QString t7 = "3F1C2A7E-0000-4000-8000-00000000ABCD";
    const QList<QPair<QString, QString>> cases = {
        {f.t7 + "/Backups/2024-05-01/A001", t7 + "|/BACKUPS/2024-05-01/A001"},
        {f.t7 + "/Backups/2024-05-01/A001/", t7 + "|/BACKUPS/2024-05-01/A001"},
        {f.t7 + "/New/2024-05-01/../2024-05-02/A001", t7 + "|/NEW/2024-05-02/A001"},
        {f.tmp.file("to-backups") + "/2024-05-01/A001", t7 + "|/BACKUPS/2024-05-01/A001"},
        {f.card + "/day/A001", "1A2B-3C4D|/DAY/A001"},
        {f.plain + "/y/z", ("|" + f.plain + "/y/z").toUpper()},
    };
    QStringList before;
    for (const auto& [in, out] : cases) {
        before.append(VolumeFacts::folderKey(in, f.roots));
        EXPECT_EQ(before.last(), out) << in.toStdString();
    }
    // Created, each folder keeps the key it had before.
    for (qsizetype i = 0; i < cases.size(); ++i) {
        QDir().mkpath(cases[i].first);
        EXPECT_EQ(VolumeFacts::folderKey(cases[i].first, f.roots), before[i]) << cases[i].first.toStdString();
    }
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
