#pragma once
// A camera card in a card reader that hangs below its file system: an exFAT image that lives on
// the FUSE gate (tests/fixtures/gatecard in the mode `read`, every read of the image held while
// the hold file exists), attached read-only to a loop device with direct I/O (so that every read
// of the device reaches the image, and so the gate) and mounted from it through exfat-fuse. While
// the gate holds, the card's file system still answers stat, statfs and listings from what it
// keeps in memory, but no read of the device comes back: a hung reader. The card can be taken out
// (unmounted, its loop device detached) and put back (attached and mounted again at the same
// place). Everything is undone in every path, the gate released first, so that nothing waits on
// it after the test.

#include "support/GateCard.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <memory>

#include <unistd.h>

namespace tarvotest {

class HungReader {
public:
    // `files`: paths below the card's root and their sizes.
    HungReader(const QString& work, const QString& mountPoint, const QString& label,
               const QList<std::pair<QString, qint64>>& files)
        : work_(work), mountPoint_(mountPoint)
    {
        if (::geteuid() != 0) {
            why_ = QStringLiteral("needs root to attach a loop device");
            return;
        }
        for (const char* tool : {"mkfs.exfat", "mount.exfat-fuse", "losetup", "blockdev"})
            if (!hasTool(tool)) {
                why_ = QString::fromLatin1(tool) + QStringLiteral(" is not installed");
                return;
            }
        if (const QString why = GateCard::unavailable(); !why.isEmpty()) {
            why_ = why;
            return;
        }
        const QString backing = work + QStringLiteral("/backing");
        QDir().mkpath(backing);
        QDir().mkpath(mountPoint);
        const QString image = backing + QStringLiteral("/card.img");
        QFile img(image);
        if (!img.open(QIODevice::WriteOnly) || !img.resize(32 << 20)) {
            why_ = QStringLiteral("cannot make the image");
            return;
        }
        img.close();
        if (run(QStringLiteral("mkfs.exfat"), {QStringLiteral("-L"), label, image}).exitCode != 0) {
            why_ = QStringLiteral("mkfs.exfat failed");
            return;
        }
        // The files are written through a mount of the image itself, before the gate stands
        // between the image and the card.
        const RunResult plain = run(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), image});
        if (plain.exitCode != 0) {
            why_ = QStringLiteral("losetup is not permitted here: ") + QString::fromUtf8(plain.err).trimmed();
            return;
        }
        const QString plainLoop = QString::fromUtf8(plain.out).trimmed();
        if (run(QStringLiteral("mount.exfat-fuse"), {plainLoop, mountPoint}).exitCode != 0) {
            run(QStringLiteral("losetup"), {QStringLiteral("-d"), plainLoop});
            why_ = QStringLiteral("mounting through FUSE is not permitted here");
            return;
        }
        for (const auto& [path, size] : files) writeFile(mountPoint + QLatin1Char('/') + path, randomBytes(size, quint64(size)));
        run(QStringLiteral("umount"), {mountPoint});
        run(QStringLiteral("losetup"), {QStringLiteral("-d"), plainLoop});

        gate_ = std::make_unique<GateCard>(backing, work + QStringLiteral("/gate"), work + QStringLiteral("/hold"),
                                           GateCard::Stall::reads, QStringLiteral("card.img"), 0, false);
        if (!gate_->waitMounted(60000)) {
            why_ = QStringLiteral("the FUSE gate did not mount: ") + gate_->log();
            return;
        }
        // The mount table lists the gate before it serves: wait for the image to show through it.
        if (!pollUntil([&] { return QFile::exists(gatedImage()); }, 60000)) {
            why_ = QStringLiteral("the image does not show through the gate");
            return;
        }
        if (!putBack()) return;
    }

    ~HungReader()
    {
        // The gate answers first: whatever waits on the device then ends.
        if (gate_) gate_->release();
        takeOut();
        gate_.reset();
    }
    HungReader(const HungReader&) = delete;
    HungReader& operator=(const HungReader&) = delete;

    bool ok() const { return why_.isEmpty() && mounted_; }
    QString why() const { return why_; }
    QString mountPoint() const { return mountPoint_; }
    QString device() const { return loop_; }
    // The gate under the image, for a safety net that lets it answer.
    GateCard& gate() { return *gate_; }

    // The reader hangs: no read of the device comes back from now on. What the card's file system
    // keeps in memory (its folders, read once here) still answers; the device's own cache is
    // dropped, so that a read of the device reaches the gate.
    void hang()
    {
        run(QStringLiteral("ls"), {QStringLiteral("-laR"), mountPoint_});
        gate_->hold();
        run(QStringLiteral("blockdev"), {QStringLiteral("--flushbufs"), loop_});
    }
    // The reader answers again.
    void answer() { gate_->release(); }

    // The card is taken out of the reader: unmounted and its device detached.
    void takeOut()
    {
        if (mounted_) run(QStringLiteral("umount"), {QStringLiteral("-l"), mountPoint_});
        mounted_ = false;
        if (!loop_.isEmpty()) run(QStringLiteral("losetup"), {QStringLiteral("-d"), loop_});
        loop_.clear();
    }
    // The card is put back: attached again (read-only, direct I/O) and mounted at the same place.
    bool putBack()
    {
        const RunResult r = run(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), QStringLiteral("-r"),
                                                            QStringLiteral("--direct-io=on"), gatedImage()});
        if (r.exitCode != 0) {
            why_ = QStringLiteral("losetup of the gated image failed: ") + QString::fromUtf8(r.err).trimmed();
            return false;
        }
        loop_ = QString::fromUtf8(r.out).trimmed();
        if (run(QStringLiteral("mount.exfat-fuse"), {QStringLiteral("-o"), QStringLiteral("ro"), loop_, mountPoint_}).exitCode
            != 0) {
            why_ = QStringLiteral("mounting the gated card failed");
            return false;
        }
        mounted_ = true;
        return true;
    }

private:
    QString gatedImage() const { return work_ + QStringLiteral("/gate/card.img"); }

    QString work_, mountPoint_, loop_, why_;
    std::unique_ptr<GateCard> gate_;
    bool mounted_ = false;
};

} // namespace tarvotest
