#pragma once
// A small ext4 file system in an image file, on a loop device of its own and mounted (root only),
// for tests of reads and writes that must reach the disk and not stop at the page cache.

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/mount.h>
#include <unistd.h>

namespace tarvotest {

// The bytes a block device has read and written so far (its /sys/block/<name>/stat); -1 where
// the system does not say.
struct DeviceBytes {
    int64_t read = -1;
    int64_t written = -1;
};

inline DeviceBytes deviceBytes(const QString& device)
{
    QFile f("/sys/block/" + device.section('/', -1) + "/stat");
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QStringList fields = QString::fromLatin1(f.readAll()).simplified().split(' ');
    if (fields.size() < 7) return {};
    return {fields[2].toLongLong() * 512, fields[6].toLongLong() * 512};
}

// The bytes of a file on "disk" can be changed beneath its cached pages by writing to the image.
class LoopDisk {
public:
    // mkfsOptions: more options for mkfs.ext4 ("-b", "1024" for a file system of 1 KiB blocks).
    explicit LoopDisk(int64_t bytes = 32 << 20, const QStringList& mkfsOptions = {})
    {
        if (::geteuid() != 0) {
            reason_ = "needs root to loop-mount";
            return;
        }
        for (const char* tool : {"mkfs.ext4", "losetup"}) {
            if (!tarvotest::hasTool(tool)) {
                reason_ = QString(tool) + " is not installed";
                return;
            }
        }
        image_ = tmp_.file("disk.img");
        mount_ = tmp_.file("mnt");
        QDir().mkpath(mount_);
        QFile img(image_);
        if (!img.open(QIODevice::WriteOnly) || !img.resize(bytes)) {
            reason_ = "cannot make the image";
            return;
        }
        img.close();
        if (tarvotest::run("mkfs.ext4", QStringList{"-q", "-F"} + mkfsOptions + QStringList{image_}).exitCode != 0) {
            reason_ = "mkfs.ext4 failed";
            return;
        }
        // Direct I/O between the loop device and its image, so that the image's own pages in
        // memory do not stand between the device's counters and the file system.
        auto r = tarvotest::run("losetup", {"-f", "--show", "--direct-io=on", image_});
        if (r.exitCode != 0) r = tarvotest::run("losetup", {"-f", "--show", image_});
        if (r.exitCode != 0) {
            reason_ = "losetup is not permitted here: " + QString::fromUtf8(r.err).trimmed();
            return;
        }
        device_ = QString::fromUtf8(r.out).trimmed();
        if (::mount(QFile::encodeName(device_).constData(), QFile::encodeName(mount_).constData(), "ext4", 0, nullptr)
            != 0) {
            reason_ = QString("mounting is not permitted here: ") + strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~LoopDisk()
    {
        if (mounted_) ::umount2(QFile::encodeName(mount_).constData(), 0);
        if (!device_.isEmpty()) tarvotest::run("losetup", {"-d", device_});
    }
    LoopDisk(const LoopDisk&) = delete;
    LoopDisk& operator=(const LoopDisk&) = delete;

    bool ok() const { return mounted_; }
    QString reason() const { return reason_; }
    QString path(const QString& name) const { return mount_ + "/" + name; }
    QString mountPoint() const { return mount_; }
    QString device() const { return device_; }

    // Writes `value` into the image at `at` bytes past where `original` (a unique run of bytes)
    // lies.
    bool changeOnDisk(const QByteArray& original, int64_t at, char value)
    {
        QFile img(image_);
        if (!img.open(QIODevice::ReadWrite)) return false;
        const QByteArray raw = img.readAll();
        const qsizetype where = raw.indexOf(original.left(4096));
        if (where < 0) return false;
        img.seek(where + at);
        img.write(&value, 1);
        img.flush();
        ::fsync(img.handle());
        return true;
    }

private:
    tarvotest::TempDir tmp_;
    QString image_, mount_, device_, reason_;
    bool mounted_ = false;
};

} // namespace tarvotest
