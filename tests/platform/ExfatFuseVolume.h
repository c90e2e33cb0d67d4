#pragma once
// A real exFAT volume mounted through FUSE on a loop device, unmounted at the end. FUSE file
// systems here refuse the exclusive rename and O_DIRECT, so writes on it take the fallback paths
// that a camera card in a FUSE driver takes.

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QString>

namespace tarvotest {

class ExfatFuseVolume {
public:
    // bytes: the image's size (sparse), enough for what the test puts on it. at: the folder it
    // is mounted at (made when missing); empty: a folder of its own.
    explicit ExfatFuseVolume(qint64 bytes = 32 << 20, const QString& at = {})
    {
        if (!hasTool("mkfs.exfat") || !hasTool("mount.exfat-fuse") || !hasTool("losetup")) {
            why_ = "exfatprogs, exfat-fuse or losetup not installed";
            return;
        }
        const QString img = tmp_.file("card.img");
        QFile f(img);
        if (!f.open(QIODevice::WriteOnly) || !f.resize(bytes)) {
            why_ = "no image";
            return;
        }
        f.close();
        if (run("mkfs.exfat", {img}).exitCode != 0) {
            why_ = "mkfs.exfat failed";
            return;
        }
        const RunResult loop = run("losetup", {"-f", "--show", img});
        if (loop.exitCode != 0) {
            why_ = "no loop device (not permitted here)";
            return;
        }
        loop_ = QString::fromUtf8(loop.out).trimmed();
        const QString mountPoint = at.isEmpty() ? tmp_.file("card") : at;
        QDir().mkpath(mountPoint);
        if (run("mount.exfat-fuse", {loop_, mountPoint}).exitCode != 0) {
            why_ = "cannot mount FUSE here";
            return;
        }
        mountPoint_ = mountPoint;
    }
    ~ExfatFuseVolume()
    {
        // Lazily where something still holds it: no mount outlives the test.
        if (!mountPoint_.isEmpty() && run("umount", {mountPoint_}).exitCode != 0) run("umount", {"-l", mountPoint_});
        if (!loop_.isEmpty()) run("losetup", {"-d", loop_});
    }
    ExfatFuseVolume(const ExfatFuseVolume&) = delete;
    ExfatFuseVolume& operator=(const ExfatFuseVolume&) = delete;

    bool ready() const { return !mountPoint_.isEmpty(); }
    QString why() const { return why_; }
    QString file(const QString& relative) const { return mountPoint_ + "/" + relative; }

private:
    TempDir tmp_;
    QString loop_, mountPoint_, why_;
};

} // namespace tarvotest
