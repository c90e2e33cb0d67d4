/*
 * Checks the Mounts lookups, mostly against made-up system files: a SystemRoots value points
 * mountinfo, sysfs, the udev records and the device folder into a temporary folder, so a test
 * states exactly which mounts and disks exist. The lookups build on one another: mountinfo text
 * becomes entries, a path is matched to an entry, and the entry's device number leads to a udev
 * record or a sysfs folder, and from there to the whole disk. Calls without roots ask the running
 * machine instead and are compared with what the system itself reports.
 */
#include "platform/Mounts.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace tarvo;
using tarvotest::TempDir;
using tarvotest::writeFile;

namespace {

DeviceNumber devOf(const QString& path)
{
    struct stat st {};
    // EXPECT, not ASSERT: a fatal assertion returns without a value and would not compile here.
    // After a failed stat the zeroed struct gives 0:0.
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    return {::major(st.st_dev), ::minor(st.st_dev)};
}

} // namespace

TEST(MountsParse, FieldsEscapesAndOptionalFields)
{
    // The number of optional fields before the lone "-" varies: none in the first line, two
    // (shared, master) in the card's. Type, source and super options therefore have to be found
    // from the dash, not by a fixed column.
    const QByteArray text =
        "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw,discard\n"
        "garbage line\n"
        "61 28 8:17 /sub /media/u/CARD\\040ONE ro,nosuid shared:5 master:2 - vfat /dev/sdb1 "
        "rw,fmask=0022\n"
        "62 28 0:45 / /mnt/tab\\011and\\134back rw - fuseblk /dev/loop0 rw,user_id=0\n"
        "63 28 0:46 / /x rw -\n";   // no type and source: skipped
    const auto entries = Mounts::parse(text);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].mountPoint, "/");
    EXPECT_EQ(entries[0].dev, (DeviceNumber{254, 0}));
    EXPECT_EQ(entries[0].source, "/dev/vda");
    EXPECT_FALSE(entries[0].readOnly());

    const MountEntry& card = entries[1];
    EXPECT_EQ(card.mountId, 61);
    EXPECT_EQ(card.parentId, 28);
    EXPECT_EQ(card.dev, (DeviceNumber{8, 17}));
    EXPECT_EQ(card.root, "/sub");
    EXPECT_EQ(card.mountPoint, "/media/u/CARD ONE");
    EXPECT_EQ(card.fsType, "vfat");
    EXPECT_EQ(card.source, "/dev/sdb1");
    EXPECT_EQ(card.superOptions, "rw,fmask=0022");
    // The mount's own options say ro while the super options say rw: a read-only mount of a
    // writable file system still counts as read-only.
    EXPECT_TRUE(card.readOnly());

    // The escapes are three octal digits: \040 is a space, \011 a tab, \134 a backslash.
    EXPECT_EQ(entries[2].mountPoint, "/mnt/tab\tand\\back");
    EXPECT_EQ(entries[2].dev.text(), "0:45");
    // \012 becomes a newline, but \9 is no octal escape and stays as written, backslash included.
    EXPECT_EQ(Mounts::unescape("a\\040b\\012c\\9"), QString("a b\nc\\9"));
}

TEST(MountsMountOf, MatchesByDeviceNumberFirst)
{
    TempDir tmp;
    const QString t = tmp.path();
    QDir().mkpath(t + "/bind/x");
    QDir().mkpath(t + "/other");
    const DeviceNumber real = devOf(t);
    const DeviceNumber fake{real.major + 1, real.minor + 7};
    SystemRoots roots;
    roots.mountinfo = t + "/mountinfo";
    // "/" and a bind mount carry the real device; the temporary folder itself is claimed by a
    // mount of another device, which must lose to the device-number match.
    writeFile(roots.mountinfo, QString("1 0 %1 / / rw - ext4 /dev/real rw\n"
                                       "2 1 %2 / %3 rw - tmpfs none rw\n"
                                       "3 1 %1 /sub %3/bind rw - ext4 /dev/real rw\n")
                                   .arg(real.text(), fake.text(), t)
                                   .toUtf8());
    // Entries 1 and 3 both carry the real device and both hold this path; the deeper mount point,
    // the bind mount, wins.
    const auto inBind = Mounts::mountOf(t + "/bind/x", roots);
    ASSERT_TRUE(inBind);
    EXPECT_EQ(inBind->mountId, 3);
    // Entry 2 is the closest mount point here, yet its device is not the one stat reports, so "/"
    // is the answer.
    const auto elsewhere = Mounts::mountOf(t + "/other", roots);
    ASSERT_TRUE(elsewhere);
    EXPECT_EQ(elsewhere->mountId, 1);
    // By its text alone this path would fall under "/"; a path that does not exist still gets no
    // mount.
    EXPECT_EQ(Mounts::mountOf(t + "/missing", roots), std::nullopt);

    // No entry carries the device number: the closest mount point holds it.
    writeFile(roots.mountinfo, QString("1 0 %1 / / rw - ext4 /dev/a rw\n2 1 %1 / %2 rw - tmpfs b rw\n")
                                   .arg(fake.text(), t)
                                   .toUtf8());
    EXPECT_EQ(Mounts::mountOf(t + "/other", roots)->mountId, 2);
}

TEST(MountsMountOf, RealMachine)
{
    const auto root = Mounts::mountOf("/");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->mountPoint, "/");
    const auto proc = Mounts::mountOf("/proc/self");
    ASSERT_TRUE(proc);
    EXPECT_EQ(proc->fsType, "proc");
    EXPECT_EQ(Mounts::diskOf("/proc/self"), std::nullopt);   // no block device
    // The root may have no block device, or none listed in sysfs, as with an overlay in a
    // container; the disk lookup then has nothing to find, and the rest is skipped.
    const auto dev = Mounts::blockDevice(*root);
    if (!dev || !QFileInfo::exists("/sys/dev/block/" + dev->text())) GTEST_SKIP() << "no sysfs entry for /";
    const auto disk = Mounts::diskOf("/");
    ASSERT_TRUE(disk);
    EXPECT_TRUE(QFileInfo::exists("/sys/class/block/" + disk->name)) << disk->name.toStdString();
}

TEST(MountsUdev, PropertiesLabelsAndTypes)
{
    TempDir tmp;
    SystemRoots roots;
    roots.udevData = tmp.path();
    // The record's name is "b" and the device number. Of its lines, just the four starting with
    // "E:" become properties; S, W and G lines are left out, hence the size of 4 below.
    writeFile(tmp.file("b8:17"), "S:disk/by-uuid/1A2B-3C4D\nW:12\nE:ID_FS_UUID=1A2B-3C4D\n"
                                 "E:ID_FS_LABEL=MY_CARD\nE:ID_FS_LABEL_ENC=MY\\x20CARD\\x2f1\n"
                                 "E:ID_FS_TYPE=exfat\nG:seat\n");
    const auto props = Mounts::udevProperties({8, 17}, roots);
    EXPECT_EQ(props.value("ID_FS_UUID"), "1A2B-3C4D");
    EXPECT_EQ(props.size(), 4);
    // A device without a record gives an empty map, not an error.
    EXPECT_TRUE(Mounts::udevProperties({8, 18}, roots).isEmpty());

    MountEntry e;
    e.dev = {8, 17};
    e.fsType = "fuseblk";
    EXPECT_EQ(Mounts::fsUUID(e, roots), QString("1A2B-3C4D"));
    // The encoded label is preferred to ID_FS_LABEL, which has an underscore for the space: \x20
    // is a space and \x2f a slash, so MY\x20CARD\x2f1 reads "MY CARD/1".
    EXPECT_EQ(Mounts::fsLabel(e, roots), QString("MY CARD/1"));
    // "fuseblk" names only the driver's kind, so the type comes from the udev record.
    EXPECT_EQ(Mounts::realFsType(e, roots), "exfat");
    e.fsType = "fuse.sshfs";
    e.dev = {0, 99};
    e.source = "me@host:/x";
    // Device 0:99 has no udev record; the type is what follows "fuse." in the mount's own type.
    EXPECT_EQ(Mounts::realFsType(e, roots), "sshfs");
    EXPECT_EQ(Mounts::fsUUID(e, roots), std::nullopt);
    EXPECT_FALSE(Mounts::isLocalType("fuse.sshfs"));
    EXPECT_FALSE(Mounts::isLocalType("nfs4"));
    EXPECT_TRUE(Mounts::isLocalType("ext4"));
}

TEST(MountsSysfs, WholeDiskOfPartitionsAndDeviceMapper)
{
    TempDir tmp;
    SystemRoots roots;
    roots.sys = tmp.path();
    // Laid out as in sysfs: dev/block/<major:minor> links to a device's folder, and a partition is
    // a subfolder of its disk that holds a "partition" file.
    const QString usbDisk = tmp.file("devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host3/block/sdb");
    const QString sataDisk = tmp.file("devices/pci0000:00/0000:00:17.0/ata1/host0/block/sdc");
    writeFile(usbDisk + "/dev", "8:16\n");
    writeFile(usbDisk + "/removable", "1\n");
    writeFile(usbDisk + "/sdb1/partition", "1\n");
    writeFile(usbDisk + "/sdb1/dev", "8:17\n");
    writeFile(sataDisk + "/dev", "8:32\n");
    writeFile(sataDisk + "/removable", "0\n");
    writeFile(sataDisk + "/sdc2/partition", "2\n");
    const QString dm = tmp.file("devices/virtual/block/dm-0");
    writeFile(dm + "/dev", "253:0\n");
    QDir().mkpath(dm + "/slaves");
    // The mapped device lists what it is built on under slaves, here a partition rather than a
    // disk, so the lookup has to take two steps.
    ASSERT_TRUE(QFile::link(sataDisk + "/sdc2", dm + "/slaves/sdc2"));
    QDir().mkpath(tmp.file("dev/block"));
    ASSERT_TRUE(QFile::link(usbDisk + "/sdb1", tmp.file("dev/block/8:17")));
    ASSERT_TRUE(QFile::link(usbDisk, tmp.file("dev/block/8:16")));
    ASSERT_TRUE(QFile::link(dm, tmp.file("dev/block/253:0")));

    // 8:17 links to sdb1, which has a partition file, so its parent sdb is the disk, and the
    // number returned is the disk's 8:16.
    const auto part = Mounts::wholeDisk({8, 17}, roots);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->name, "sdb");
    EXPECT_EQ(part->dev, (DeviceNumber{8, 16}));
    EXPECT_TRUE(Mounts::isRemovable(*part));
    EXPECT_TRUE(Mounts::isExternalBus(*part));
    EXPECT_EQ(Mounts::wholeDisk({8, 16}, roots)->name, "sdb");

    // 253:0 leads to dm-0, its slave to sdc2, and that partition's parent to sdc with 8:32. sdc2
    // has no dev file of its own, so the number can only come from the disk's folder.
    const auto mapped = Mounts::wholeDisk({253, 0}, roots);
    ASSERT_TRUE(mapped);
    EXPECT_EQ(mapped->name, "sdc");
    EXPECT_EQ(mapped->dev, (DeviceNumber{8, 32}));
    EXPECT_FALSE(Mounts::isRemovable(*mapped));
    EXPECT_FALSE(Mounts::isExternalBus(*mapped));

    EXPECT_EQ(Mounts::wholeDisk({9, 9}, roots), std::nullopt);

    // From a path: its mount's device, then the disk.
    QDir().mkpath(tmp.file("card/DCIM"));
    // With neither entry carrying the folder's real device number, the closest mount point
    // decides: card/DCIM falls to entry 2, thus 8:17 and sdb.
    roots.mountinfo = tmp.file("mountinfo");
    tarvotest::writeFile(roots.mountinfo, QString("1 0 259:900 / / rw - tmpfs none rw\n"
                                                  "2 1 8:17 / %1 rw - vfat /dev/sdb1 rw\n")
                                              .arg(tmp.file("card"))
                                              .toUtf8());
    const auto viaPath = Mounts::diskOf(tmp.file("card/DCIM"), roots);
    ASSERT_TRUE(viaPath);
    EXPECT_EQ(viaPath->name, "sdb");
    EXPECT_EQ(Mounts::diskOf(tmp.file("mountinfo"), roots), std::nullopt);   // no such device in sysfs
}

TEST(MountsSpace, StatvfsFigures)
{
    TempDir tmp;
    const auto s = Mounts::space(tmp.path());
    ASSERT_TRUE(s);
    struct statvfs sv {};
    ASSERT_EQ(::statvfs(QFile::encodeName(tmp.path()).constData(), &sv), 0);
    // statvfs counts blocks in units of f_frsize, not f_bsize. Both factors are widened before the
    // multiplication, so the product is formed in 64 bits.
    EXPECT_EQ(s->total, int64_t(sv.f_blocks) * int64_t(sv.f_frsize));
    EXPECT_EQ(s->blockSize, int64_t(sv.f_frsize));
    EXPECT_GT(s->total, 0);
    // Free space can change between two calls, so it is held to a bound and not compared with a
    // second reading.
    EXPECT_LE(s->free, s->total);
    EXPECT_EQ(Mounts::space(tmp.file("missing")), std::nullopt);
}

TEST(MountsBases, DefaultListAndSplitting)
{
    const passwd* pw = ::getpwuid(::geteuid());
    ASSERT_NE(pw, nullptr);
    const QString user = QString::fromLocal8Bit(pw->pw_name);
    EXPECT_EQ(Mounts::defaultMountBases(),
              (QStringList{"/media/" + user + "/", "/run/media/" + user + "/", "/media/", "/mnt/"}));

    SystemRoots roots;
    roots.mountBases = {"/media/u/", "/run/media/u/", "/media/", "/mnt/"};
    // The path lies under /media/u/ and /media/ alike. The more specific base must win, or the
    // volume would be "u" and the rest "/CARD/DCIM/100".
    const auto a = Mounts::splitUnderBase("/media/u/CARD/DCIM/100", roots);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->base, "/media/u/");
    EXPECT_EQ(a->volumeName, "CARD");
    EXPECT_EQ(a->rest, "/DCIM/100");
    const auto b = Mounts::splitUnderBase("/media/STICK", roots);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->base, "/media/");
    EXPECT_EQ(b->volumeName, "STICK");
    EXPECT_EQ(b->rest, "");
    // A base by itself names no volume, so there is nothing to split.
    EXPECT_EQ(Mounts::splitUnderBase("/mnt/", roots), std::nullopt);
    EXPECT_EQ(Mounts::splitUnderBase("/home/u/x", roots), std::nullopt);
}

TEST(MountsProbe, TypeFromTheFirstSector)
{
    TempDir tmp;
    QByteArray exfat(4096, '\0'), ntfs(4096, '\0'), fat(4096, '\0'), nosig(4096, '\0');
    // Each replacement is as long as the eight bytes it takes out, so the buffer keeps its size
    // and later offsets hold.
    exfat.replace(3, 8, "EXFAT   ");
    ntfs.replace(3, 8, "NTFS    ");
    fat.replace(82, 8, "FAT32   ");
    fat[510] = char(0x55), fat[511] = char(0xAA);
    // Carries a FAT name but not the 0x55 0xAA pair that "fat" has at 510, and is refused for
    // that; exfat and ntfs are recognised without the pair.
    nosig.replace(54, 8, "FAT16   ");
    writeFile(tmp.file("exfat"), exfat);
    writeFile(tmp.file("ntfs"), ntfs);
    writeFile(tmp.file("fat"), fat);
    writeFile(tmp.file("nosig"), nosig);
    // The name at offset 3 is still inside these 100 bytes, but less than a full sector is not
    // judged.
    writeFile(tmp.file("short"), exfat.left(100));
    EXPECT_EQ(Mounts::probeFsType(tmp.file("exfat")), QString("exfat"));
    EXPECT_EQ(Mounts::probeFsType(tmp.file("ntfs")), QString("ntfs"));
    EXPECT_EQ(Mounts::probeFsType(tmp.file("fat")), QString("vfat"));
    EXPECT_EQ(Mounts::probeFsType(tmp.file("nosig")), std::nullopt);
    EXPECT_EQ(Mounts::probeFsType(tmp.file("short")), std::nullopt);
    EXPECT_EQ(Mounts::probeFsType(tmp.file("missing")), std::nullopt);

    // A FUSE block file system without a udev record is named by its device, and unknown ("?")
    // when its device gives nothing to go by: never after its FUSE driver.
    SystemRoots roots;
    roots.udevData = tmp.file("udev");
    // Goes in front of the whole source: "/dev/loop0" is looked for at <tmp>/dev/loop0, which is
    // written further down.
    roots.dev = tmp.path();
    MountEntry e;
    e.dev = {7, 0};
    e.fsType = "fuseblk";
    // <tmp>/exfat does exist and would be recognised, so "?" shows that the source was turned down
    // by its prefix.
    e.source = "/exfat";   // not under /dev/: never read
    EXPECT_EQ(Mounts::realFsType(e, roots), "?");
    e.source = "/dev/loop0";   // no such device: nothing read
    EXPECT_EQ(Mounts::realFsType(e, roots), "?");
    EXPECT_EQ(Mounts::knownFsType(e, roots), "?");
    writeFile(tmp.file("dev/loop0"), exfat);
    EXPECT_EQ(Mounts::realFsType(e, roots), "exfat");
    // Without reading the device the type stays unknown; a subtype the mount names is kept.
    EXPECT_EQ(Mounts::knownFsType(e, roots), "?");
    e.fsType = "fuseblk.exfat";
    EXPECT_EQ(Mounts::knownFsType(e, roots), "exfat");
}
