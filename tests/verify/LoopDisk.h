#pragma once
// A small ext4 file system in an image file, loop-mounted (root only), for tests of reads that
// must come from the disk and not from the page cache.

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

namespace tarvotest {

// The bytes of a file on "disk" can be changed beneath its cached pages by writing to the image.
class LoopDisk {
public:
    LoopDisk()
    {
        if (::geteuid() != 0) {
            reason_ = "needs root to loop-mount";
            return;
        }
        if (!tarvotest::hasTool("mkfs.ext4")) {
            reason_ = "mkfs.ext4 is not installed";
            return;
        }
        image_ = tmp_.file("disk.img");
        mount_ = tmp_.file("mnt");
        QDir().mkpath(mount_);
        QFile img(image_);
        if (!img.open(QIODevice::WriteOnly) || !img.resize(32 << 20)) {
            reason_ = "cannot make the image";
            return;
        }
        img.close();
        if (tarvotest::run("mkfs.ext4", {"-q", "-F", image_}).exitCode != 0) {
            reason_ = "mkfs.ext4 failed";
            return;
        }
        const auto r = tarvotest::run("mount", {"-o", "loop", image_, mount_});
        if (r.exitCode != 0) {
            reason_ = "loop mount not permitted here: " + QString::fromUtf8(r.err).trimmed();
            return;
        }
        mounted_ = true;
    }
    ~LoopDisk()
    {
        if (mounted_) tarvotest::run("umount", {mount_});
    }
    bool ok() const { return mounted_; }
    QString reason() const { return reason_; }
    QString path(const QString& name) const { return mount_ + "/" + name; }

    // Writes `bytes` into the image where `original` (a unique run of bytes) lies.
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
    QString image_, mount_, reason_;
    bool mounted_ = false;
};


} // namespace tarvotest
