#pragma once
// A fake machine for the volume layer: a mountinfo file, a udev database, device files holding
// boot sectors and removable-media bases, all inside one temporary folder. The fake mounts use
// device numbers that no real file carries, so the layer finds them by their mount points.

#include "platform/Mounts.h"
#include "support/TestSupport.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdint>
#include <ostream>

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace tarvotest {

// A boot sector of the given kind ("FAT32", "FAT16", "exFAT", "NTFS") with a serial.
inline QByteArray bootSector(const QString& kind, uint32_t serial, int size = 4096)
{
    QByteArray b(size, '\0');
    auto put32 = [&](int at) {
        for (int i = 0; i < 4; ++i) b[at + i] = char((serial >> (8 * i)) & 0xff);
    };
    if (kind == "exFAT") {
        b.replace(3, 8, "EXFAT   ");
        put32(100);
    } else if (kind == "NTFS") {
        b.replace(3, 8, "NTFS    ");
        put32(72);
    } else if (kind == "FAT32") {
        b.replace(82, 8, "FAT32   ");
        b[66] = char(0x29);
        put32(67);
    } else if (kind == "FAT16") {
        b.replace(54, 8, "FAT16   ");
        b[38] = char(0x29);
        put32(39);
    }
    return b;
}

struct FakeVolumes {
    TempDir tmp;
    tarvo::SystemRoots roots;
    QString base;      // <tmp>/media/u/  (removable-media base)
    QString card;      // vfat card "CARD ONE" on /dev/sdz1, dev 259:901
    QString t7;        // ext4 disk on /dev/sdy1, dev 259:902, mounted under /mnt
    QString raid;      // ext4 volume labelled "RAID" mounted at "RAID 1", dev 259:903
    QString plain;     // a folder on the fake root file system (no udev record)
    QByteArray mountinfo;

    FakeVolumes()
    {
        const QString t = tmp.path();
        roots.mountinfo = t + "/mountinfo";
        roots.sys = t + "/sys";
        roots.udevData = t + "/udev";
        roots.dev = t + "/devs";
        base = t + "/media/u/";
        roots.mountBases = {base, t + "/mnt/"};
        card = base + "CARD ONE";
        t7 = t + "/mnt/T7";
        raid = base + "RAID 1";
        plain = t + "/plain";
        for (const QString& d : {card, t7, raid, plain, roots.sys, roots.udevData, roots.dev + "/dev"})
            QDir().mkpath(d);

        addMount(1, "259:900", "/", "ext4", "/dev/vdz");
        addMount(2, "259:901", card, "vfat", "/dev/sdz1");
        addMount(3, "259:902", t7, "ext4", "/dev/sdy1");
        addMount(4, "259:903", raid, "ext4", "/dev/sdx1");
        udev("259:901", "E:ID_FS_UUID=1A2B-3C4D\nE:ID_FS_LABEL=CARD_ONE\nE:ID_FS_LABEL_ENC=CARD\\x20ONE\n"
                        "E:ID_FS_TYPE=vfat\nE:ID_FS_VERSION=FAT32\n");
        udev("259:902", "E:ID_FS_UUID=3f1c2a7e-0000-4000-8000-00000000abcd\nE:ID_FS_TYPE=ext4\n");
        udev("259:903", "E:ID_FS_UUID=99999999-aaaa-4bbb-8ccc-dddddddddddd\nE:ID_FS_LABEL=RAID\n");
    }

    // Writes one mountinfo line; blanks in the mount point are escaped as the kernel does.
    void addMount(int id, const QString& dev, const QString& mountPoint, const QString& type,
                  const QString& source)
    {
        QString mp = mountPoint;
        mp.replace("\\", "\\134").replace(" ", "\\040");
        mountinfo += QString("%1 1 %2 / %3 rw,relatime shared:1 - %4 %5 rw\n")
                         .arg(id).arg(dev, mp, type, source).toUtf8();
        writeFile(roots.mountinfo, mountinfo);
    }

    void udev(const QString& dev, const QByteArray& text)
    {
        writeFile(roots.udevData + "/b" + dev, "S:disk/by-id/x\n" + text);
    }

    // The device file a mount's source names (inside the fake /dev).
    void device(const QString& source, const QByteArray& bytes)
    {
        writeFile(roots.dev + source, bytes);
    }
};

} // namespace tarvotest
