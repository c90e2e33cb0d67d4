/*
 * Fills the fake tree with one of a few fixed computers, then writes a mount table that puts its
 * partitions on real folders. buildMachine returns the partition names in a fixed order, and
 * mountAll pairs them by position with the names it is given. The roots it returns point the code
 * under test at this tree and table.
 */
#include "hardware/Machines.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace tarvotest {

namespace {

void baseController(FakeSysfs& sys)
{
    const QString c = sys.controller("14");
    sys.rootHub(c, 1, "480", 4);
    sys.rootHub(c, 2, "5000", 3);
    // Port 4 of usb1 gets no peer, since usb2 has only three ports; the usb3DiskOnUsb2Port machine
    // puts its disk there.
    for (int p = 1; p <= 3; ++p) sys.peer("usb1", p, "usb2", p);
    sys.typeC("usb1", 2, 0);
    sys.typeC("usb2", 2, 0);
}

} // namespace

QStringList buildMachine(FakeSysfs& sys, Machine machine)
{
    baseController(sys);
    switch (machine) {
    case Machine::hubWithTwoDisks: {
        sys.device("1-1", {"480", " 2.10", "USB2.1 Hub", "05e3", "0610", 4});
        sys.device("2-1", {"5000", " 3.20", "USB3.2 Hub", "05e3", "0626", 4});
        // One physical hub shows up as two devices, one per bus, and their ports can be linked
        // only after both exist.
        for (int p = 1; p <= 4; ++p) sys.peer("1-1", p, "2-1", p);
        sys.device("2-1.1", {"5000", " 3.20", "Portable SSD", "04e8", "4001", 0});
        sys.usbDisk("2-1.1", "uas", "sdb", 8, 16, "Samsung", "Portable SSD T7");
        sys.device("2-1.2", {"5000", " 3.00", "Elements", "1058", "25a3", 0});
        sys.usbDisk("2-1.2", "usb-storage", "sdc", 8, 32, "WD", "Elements 25A3");
        return {"sdb1", "sdc1"};
    }
    case Machine::usb3DiskOnUsb2Port: {
        sys.device("1-4", {"480", " 3.10", "Rugged SSD", "059f", "1061", 0});
        sys.usbDisk("1-4", "uas", "sdd", 8, 48, "LaCie", "Rugged SSD");
        return {"sdd1"};
    }
    case Machine::cardReader: {
        const QString second = sys.controller("0d");
        sys.rootHub(second, 3, "480", 1);
        sys.rootHub(second, 4, "10000", 1);
        sys.peer("usb3", 1, "usb4", 1);
        sys.device("2-3", {"5000", " 3.00", "SD Reader", "0bda", "0328", 0});
        sys.usbDisk("2-3", "usb-storage", "sde", 8, 64, "Generic", "SD/MMC Reader");
        sys.device("2-1", {"5000", " 3.20", "Portable SSD", "04e8", "4001", 0});
        sys.usbDisk("2-1", "uas", "sdb", 8, 16, "Samsung", "Portable SSD T7");
        return {"sde1", "sdb1"};
    }
    }
    return {};
}

tarvo::SystemRoots mountAll(const QString& sysRoot, const QString& mountBase, const QStringList& devices,
                            const QStringList& names, const QString& extraLines)
{
    QString text;
    int id = 100;
    for (int i = 0; i < devices.size(); ++i) {
        const QString dir = mountBase + "/" + names[i];
        QDir().mkpath(dir);
        // The device number is read from the real folder, which must exist by now. Folders on one
        // file system share a number, and the device names still tell the rows apart.
        struct stat st {};
        ::stat(QFile::encodeName(dir).constData(), &st);
        text += QString("%1 1 %2:%3 / %4 rw,relatime shared:1 - ext4 /dev/%5 rw\n")
                    .arg(id++)
                    .arg(major(st.st_dev))
                    .arg(minor(st.st_dev))
                    .arg(dir, devices[i]);
    }
    text += extraLines;
    // The loop is what creates mountBase, so with no devices the folder must already be there.
    const QString mountinfo = mountBase + "/mountinfo";
    QFile f(mountinfo);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(text.toUtf8());
    tarvo::SystemRoots roots;
    roots.mountinfo = mountinfo;
    roots.sys = sysRoot;
    roots.udevData = mountBase + "/udev";
    return roots;
}

} // namespace tarvotest
