#pragma once
// Real mounts for the tests: why mounting is refused here, a mount that is undone when it goes
// out of scope, a loop device, and the udev facts of a device written into the test's own udev
// database (there is no udev daemon here).

#include "ModelFixtures.h"

#include "support/TestSupport.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace modeltest {

// Why mounting cannot be tested here, or empty.
inline QString mountRefusal()
{
    if (::geteuid() != 0) return QStringLiteral("needs root to mount");
    for (const char* tool : {"mkfs.ext4", "mount", "umount", "losetup", "blkid"})
        if (!tarvotest::hasTool(tool)) return QStringLiteral("%1 is not installed").arg(tool);
    return {};
}

// A 16 MiB ext4 image labelled `label` holding four clips (DCIM/100CANON/<label>C001.MOV …), a
// card to put in a loop device; the reason when it cannot be made.
inline QString makeImage(const tarvotest::TempDir& tmp, const QString& label)
{
    const QString content = tmp.file("content-" + label);
    for (int i = 1; i <= 4; ++i)
        tarvotest::writeFile(QStringLiteral("%1/DCIM/100CANON/%2C%3.MOV").arg(content, label).arg(i, 3, 10, QChar(u'0')),
                             tarvotest::randomBytes(700000 + 1000 * i, quint64(i)));
    const QString image = tmp.file(label + ".img");
    QFile img(image);
    if (!img.open(QIODevice::WriteOnly) || !img.resize(16 << 20)) return QStringLiteral("no image file");
    img.close();
    const auto mk = tarvotest::run("mkfs.ext4", {"-q", "-F", "-L", label, "-d", content, image});
    if (mk.exitCode != 0) return QStringLiteral("mkfs.ext4 -d refused: ") + mk.err;
    return {};
}

struct Mounted {
    QString point;
    bool ok = false;
    QString error;
    Mounted(const QStringList& args, QString where) : point(std::move(where))
    {
        QDir().mkpath(point);
        const auto r = tarvotest::run("mount", args + QStringList {point});
        ok = r.exitCode == 0;
        error = QString::fromUtf8(r.err).trimmed();
    }
    void unmount()
    {
        if (ok) tarvotest::run("umount", {point});
        ok = false;
    }
    ~Mounted() { unmount(); }
};

// A 16 MiB ext4 image labelled A001 holding a camera folder with one clip, written into the image
// as it is made; the reason when it cannot be made here (empty when it was).
inline QString makeCardImage(const tarvotest::TempDir& tmp, const QString& image)
{
    tarvotest::writeFile(tmp.file("content/DCIM/100CANON/A001C001.mov"), QByteArray(250000, 'c'));
    tarvotest::writeFile(tmp.file("content/DCIM/100CANON/A001C001.xml"), QByteArray(100, 'm'));
    QFile img(image);
    if (!img.open(QIODevice::WriteOnly) || !img.resize(16 << 20)) {
        ADD_FAILURE() << "cannot make the image file " << image.toStdString();
        return QStringLiteral("no image file");
    }
    img.close();
    const auto mk = tarvotest::run("mkfs.ext4", {"-q", "-F", "-L", "A001", "-d", tmp.file("content"), image});
    if (mk.exitCode != 0) return QStringLiteral("mkfs.ext4 -d refused: ") + mk.err;
    return {};
}

// What udev would record for a device (there is no udev daemon here), in the test's own database.
inline bool recordUdev(const QString& device, const QString& udevData)
{
    const auto r = tarvotest::run("blkid", {"-p", "-o", "udev", device});
    if (r.exitCode != 0) return false;
    struct stat st {};
    if (::stat(QFile::encodeName(device).constData(), &st) != 0) return false;
    QByteArray record;
    for (const QByteArray& line : r.out.split('\n'))
        if (!line.isEmpty()) record += "E:" + line + "\n";
    tarvotest::writeFile(QString("%1/b%2:%3").arg(udevData).arg(major(st.st_rdev)).arg(minor(st.st_rdev)), record);
    return true;
}

struct LoopDevice {
    QString device;
    explicit LoopDevice(const QString& image)
    {
        const auto r = tarvotest::run("losetup", {"-f", "--show", image});
        if (r.exitCode == 0) device = QString::fromUtf8(r.out).trimmed();
    }
    ~LoopDevice()
    {
        if (!device.isEmpty()) tarvotest::run("losetup", {"-d", device});
    }
};

// The real machine's volume layer under one mount base, with fixed answers for the rest.
inline tarvoapp::AppModel::Services realMachine(const tarvotest::TempDir& tmp, const QString& base)
{
    tarvoapp::AppModel::Services s;
    s.roots.mountBases = {base};
    s.supportFolder = tmp.file("support");
    s.settingsStorage = std::make_shared<MemoryStorage>();
    s.pickers = std::make_shared<ScriptedPickers>();
    s.connectionOf = [](const QString&) { return std::optional<QString>(); };
    s.cameraLabel = [](const tarvo::CardInsight&, const tarvo::ExternalTools&) { return std::optional<QString>(); };
    s.resolveTools = [](const tarvo::ExternalTools& t) { return t; };
    static const tarvo::LutCatalog none;
    s.luts = &none;
    s.timers = false;
    return s;
}

} // namespace modeltest
