// Volumes on real file systems: loop-mounted ext4 and FUSE exFAT images under a mount base of the
// test's own, watched as they come and go, described, and ejected.

#include "cards/MountWatcher.h"
#include "platform/CardVolume.h"
#include "platform/VolumeFacts.h"
#include "platform/CardVolume.h"
#include "platform/PathText.h"
#include "cards/VolumeEject.h"
#include "cards/Volumes.h"

#include "platform/FakeVolumes.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <semaphore>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace tarvo;
using tarvotest::TempDir;

namespace {

// The watcher's notifications, for a test to wait on.
class Notifications {
public:
    std::function<void()> callback()
    {
        return [this] { arrived_.release(); };
    }
    // Forgets the notifications so far.
    void reset()
    {
        while (arrived_.try_acquire()) {
        }
    }
    // Waits (generously) for the next notification.
    bool waitNext() { return arrived_.try_acquire_for(std::chrono::seconds(30)); }

private:
    std::counting_semaphore<1 << 20> arrived_{0};
};

// Loop devices and mounts made by a test, all undone at its end.
class Images {
public:
    ~Images()
    {
        for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) tarvotest::run("umount", {"-l", *it});
        for (const QString& loop : loops_) tarvotest::run("losetup", {"-d", loop});
    }
    QString loop(const QString& image)
    {
        const auto r = tarvotest::run("losetup", {"-f", "--show", image});
        if (r.exitCode != 0) return {};
        const QString dev = QString::fromUtf8(r.out).trimmed();
        loops_.append(dev);
        return dev;
    }
    bool mount(const QString& program, const QStringList& args, const QString& point)
    {
        QDir().mkpath(point);
        const auto r = tarvotest::run(program, args + QStringList{point});
        if (r.exitCode != 0) {
            error = QString::fromUtf8(r.err);
            return false;
        }
        mounts_.append(point);
        return true;
    }
    QString error;

private:
    QStringList loops_;
    QStringList mounts_;
};

QString makeImage(const QString& path, int mb)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || !f.resize(qint64(mb) << 20)) return {};
    return path;
}

// What udev would record for a device, written into the test's own udev database.
bool recordUdev(const QString& device, const QString& udevData)
{
    const auto r = tarvotest::run("blkid", {"-p", "-o", "udev", device});
    if (r.exitCode != 0) return false;
    struct stat st {};
    if (::stat(QFile::encodeName(device).constData(), &st) != 0) return false;
    QByteArray record;
    for (const QByteArray& line : r.out.split('\n')) {
        if (!line.isEmpty()) record += "E:" + line + "\n";
    }
    tarvotest::writeFile(QString("%1/b%2:%3").arg(udevData).arg(major(st.st_rdev)).arg(minor(st.st_rdev)), record);
    return true;
}

const VolumeItem* find(const QList<VolumeItem>& items, const QString& path)
{
    for (const auto& v : items) {
        if (v.path == path) return &v;
    }
    return nullptr;
}

int64_t statvfsTotal(const QString& path)
{
    struct statvfs s {};
    ::statvfs(QFile::encodeName(path).constData(), &s);
    return int64_t(s.f_blocks) * int64_t(s.f_frsize);
}

} // namespace

TEST(VolumeImages, CardsAndDisksComeAndGo)
{
    if (::geteuid() != 0) GTEST_SKIP() << "mounting images needs root";
    for (const char* tool : {"mkfs.ext4", "mkfs.exfat", "mount.exfat-fuse", "losetup", "blkid", "umount"})
        if (!tarvotest::hasTool(tool)) GTEST_SKIP() << tool << " is not installed";
    TempDir t;
    SystemRoots roots;
    const QString base = t.file("media") + "/";
    roots.mountBases = {base};
    roots.udevData = t.file("udev");
    QDir().mkpath(roots.udevData);

    Notifications notes;
    MountWatcher watcher(notes.callback());
    ASSERT_TRUE(watcher.isWatching());
    Images images;

    // A destination disk: ext4 with a label and a UUID.
    const QString uuid = "0b6e3d4c-1111-4222-8333-444455556666";
    const QString ext4 = makeImage(t.file("disk.img"), 32);
    ASSERT_EQ(tarvotest::run("mkfs.ext4", {"-q", "-F", "-L", "T7DISK", "-U", uuid, ext4}).exitCode, 0);
    const QString extLoop = images.loop(ext4);
    if (extLoop.isEmpty()) GTEST_SKIP() << "no loop device could be attached";
    notes.reset();
    if (!images.mount("mount", {extLoop}, base + "T7DISK")) GTEST_SKIP() << "mounting is not permitted: " << images.error.toStdString();
    EXPECT_TRUE(notes.waitNext()) << "the mount was not noticed";
    ASSERT_TRUE(recordUdev(extLoop, roots.udevData));

    // A camera card: exFAT through FUSE.
    const QString exfat = makeImage(t.file("card.img"), 16);
    ASSERT_EQ(tarvotest::run("mkfs.exfat", {"-L", "A001CARD", exfat}).exitCode, 0);
    const QString cardLoop = images.loop(exfat);
    ASSERT_FALSE(cardLoop.isEmpty());
    notes.reset();
    if (!images.mount("mount.exfat-fuse", {cardLoop}, base + "A001CARD")) GTEST_SKIP() << "FUSE is not available: " << images.error.toStdString();
    EXPECT_TRUE(notes.waitNext()) << "the FUSE mount was not noticed";
    ASSERT_TRUE(recordUdev(cardLoop, roots.udevData));
    const QString card = base + "A001CARD", disk = base + "T7DISK";
    QDir().mkpath(card + "/DCIM/100CANON");
    QDir().mkpath(disk + "/DCIM");
    QDir().mkpath(disk + "/Backups/2025-03-14/A001");

    // A folder of the system disk bound under the base: an internal disk, never listed.
    QDir().mkpath(t.file("system"));
    ASSERT_TRUE(images.mount("mount", {"--bind", t.file("system")}, base + "SYSTEM"));

    const QList<VolumeItem> items = Volumes::scan({disk + "/Backups"}, roots);
    EXPECT_EQ(items.size(), 2);
    EXPECT_FALSE(find(items, base + "SYSTEM"));
    const VolumeItem* c = find(items, card);
    const VolumeItem* d = find(items, disk);
    ASSERT_TRUE(c && d);
    EXPECT_EQ(c->name, "A001CARD");
    EXPECT_EQ(c->format, "exfat");
    EXPECT_TRUE(c->looksLikeCard);
    EXPECT_FALSE(c->isDestination);
    EXPECT_EQ(d->name, "T7DISK");
    EXPECT_EQ(d->format, "ext4");
    EXPECT_TRUE(d->isDestination);
    EXPECT_FALSE(d->looksLikeCard);
    EXPECT_EQ(d->identity, std::optional<QString>("uuid:" + uuid));
    EXPECT_EQ(d->total, statvfsTotal(disk));

    // The card's facts: the exFAT serial as blkid reads it from the boot sector.
    const QString serial = QString::fromUtf8(tarvotest::run("blkid", {"-p", "-s", "UUID", "-o", "value", cardLoop}).out).trimmed();
    ASSERT_EQ(serial.size(), 9) << serial.toStdString();
    const auto cv = CardVolume::of(card, roots);
    ASSERT_TRUE(cv);
    EXPECT_EQ(cv->fsSerial, QString(serial).remove('-'));
    EXPECT_EQ(cv->identity, std::optional<QString>("uuid:" + serial));
    EXPECT_EQ(cv->label, std::optional<QString>("A001CARD"));
    EXPECT_EQ(cv->filesystem, "exFAT");
    EXPECT_EQ(cv->capacity, statvfsTotal(card));
    EXPECT_EQ(VolumeFacts::volumeSerialText(card, roots), std::optional<QString>(serial));
    EXPECT_FALSE(CardVolume::of(card + "/DCIM", roots));
    const auto dv = CardVolume::of(disk, roots);
    ASSERT_TRUE(dv);
    EXPECT_EQ(dv->fsSerial, "uuid:" + uuid);
    EXPECT_EQ(dv->label, std::optional<QString>("T7DISK"));
    EXPECT_EQ(dv->filesystem, "ext4");
    EXPECT_EQ(VolumeFacts::folderKey(disk + "/Backups/2025-03-14/A001", roots),
              (uuid + "|/Backups/2025-03-14/A001").toUpper());
    EXPECT_EQ(VolumeFacts::folderKey(disk, roots), (uuid + "|/").toUpper());

    // A busy volume is not ejected, and the system says why.
    const int fd = ::open(QFile::encodeName(disk + "/Backups/open.txt").constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const EjectOutcome busy = VolumeEject::eject(disk, roots);
    EXPECT_FALSE(busy.ok());
    ASSERT_TRUE(busy.problem);
    EXPECT_TRUE(busy.problem->contains("busy")) << busy.problem->toStdString();
    ::close(fd);

    // Ejected: noticed, and no longer listed.
    notes.reset();
    const EjectOutcome out = VolumeEject::eject(card, roots);
    EXPECT_TRUE(out.ok()) << out.problem.value_or("").toStdString();
    EXPECT_TRUE(notes.waitNext()) << "the unmount was not noticed";
    EXPECT_FALSE(find(Volumes::scan({}, roots), card));
    EXPECT_EQ(VolumeEject::eject(card, roots).problem, std::optional<QString>("nothing is mounted at " + card));
}

// Without udev's database a disk image on a loop device is known by its file system's UUID, as its
// identity is, not by its image file; and a destination removed while it answered is still known
// as removed once it stops answering (its FUSE driver stopped: the file system answers nothing,
// the device would), never offered back as a card.
TEST(VolumeImages, ADiskWithoutUdevKeepsItsKeyWhenItStopsAnswering)
{
    if (::geteuid() != 0) GTEST_SKIP() << "mounting images needs root";
    for (const char* tool : {"mkfs.ext4", "mkfs.exfat", "mount.exfat-fuse", "losetup", "blkid", "umount"})
        if (!tarvotest::hasTool(tool)) GTEST_SKIP() << tool << " is not installed";
    TempDir t;
    SystemRoots roots;
    const QString base = t.file("media") + "/";
    roots.mountBases = {base};
    roots.udevData = t.file("udev"); // no record of any disk
    QDir().mkpath(roots.udevData);
    Images images;

    const QString uuid = "0b6e3d4c-1111-4222-8333-444455556666";
    const QString ext4 = makeImage(t.file("disk.img"), 32);
    ASSERT_EQ(tarvotest::run("mkfs.ext4", {"-q", "-F", "-L", "T7DISK", "-U", uuid, ext4}).exitCode, 0);
    const QString extLoop = images.loop(ext4);
    if (extLoop.isEmpty()) GTEST_SKIP() << "no loop device could be attached";
    if (!images.mount("mount", {extLoop}, base + "T7DISK")) GTEST_SKIP() << "mounting is not permitted: " << images.error.toStdString();

    // The exFAT disk's driver runs in the foreground, so that it can be stopped.
    const QString exfat = makeImage(t.file("dest.img"), 16);
    ASSERT_EQ(tarvotest::run("mkfs.exfat", {"-L", "DEST_H", exfat}).exitCode, 0);
    const QString exLoop = images.loop(exfat);
    ASSERT_FALSE(exLoop.isEmpty());
    const QString dest = base + "DEST_H";
    QDir().mkpath(dest);
    tarvotest::Child driver;
    struct Stopped {
        tarvotest::Child& driver;
        QString point;
        ~Stopped()
        {
            driver.signal(SIGCONT);
            tarvotest::run("umount", {"-l", point});
        }
    } undo{driver, dest};
    ASSERT_TRUE(driver.start("mount.exfat-fuse", {"-d", exLoop, dest}, {}, {}, t.file("driver.log"), t.file("driver.log")));
    const auto mounted = [&] {
        for (const MountEntry& m : Mounts::read(roots))
            if (m.mountPoint == dest) return true;
        return false;
    };
    if (!tarvotest::pollUntil(mounted, 30000)) GTEST_SKIP() << "FUSE is not available";
    const QString serial = QString::fromUtf8(tarvotest::run("blkid", {"-p", "-s", "UUID", "-o", "value", exLoop}).out).trimmed();
    ASSERT_EQ(serial.size(), 9) << serial.toStdString();

    const auto listed = [&](const QString& path) -> std::optional<VolumeItem> {
        for (const VolumeItem& v : Volumes::scan({dest}, roots))
            if (v.path == path) return v;
        return std::nullopt;
    };
    const auto disk = listed(base + "T7DISK");
    ASSERT_TRUE(disk);
    EXPECT_EQ(disk->identity.value_or(""), "uuid:" + uuid);
    EXPECT_EQ(disk->diskKey.value_or(""), "uuid:" + uuid);
    const auto answering = listed(dest);
    ASSERT_TRUE(answering);
    EXPECT_EQ(answering->identity.value_or(""), "uuid:" + serial);
    EXPECT_EQ(answering->diskKey.value_or(""), "uuid:" + serial);
    // Removed as a destination while it answered: kept under what identifies it.
    const QSet<QString> removed{Volumes::volumeKey(*answering)};

    driver.signal(SIGSTOP);
    const auto silent = listed(dest);
    ASSERT_TRUE(silent);
    EXPECT_FALSE(silent->identity) << silent->identity->toStdString();
    EXPECT_EQ(silent->diskKey.value_or(""), "uuid:" + serial);
    EXPECT_TRUE(Volumes::isRemovedDisk(*silent, removed));
    EXPECT_EQ(Volumes::deviceKeyAt(dest, roots).value_or(""), "uuid:" + serial);
}

TEST(VolumeEject, ObjectPaths)
{
    EXPECT_EQ(VolumeEject::blockObjectPath("sdb1"), "/org/freedesktop/UDisks2/block_devices/sdb1");
    EXPECT_EQ(VolumeEject::blockObjectPath("dm-0"), "/org/freedesktop/UDisks2/block_devices/dm_2d0");
}
