/*
 * Builds a directory tree of small text files and relative symlinks under one root folder, shaped
 * like sysfs. The root path is the only state kept in memory; later calls find earlier results on
 * disk through the links in bus/usb/devices. Calls therefore go from the top down: a controller,
 * its root hubs, devices with parents before children, and then disks, peers and connectors.
 */
#include "hardware/FakeSysfs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace tarvotest {

FakeSysfs::FakeSysfs(const QString& root) : root_(root)
{
    for (const char* d : {"/devices/pci0000:00", "/bus/usb/devices", "/bus/usb/drivers/uas",
                          "/bus/usb/drivers/usb-storage", "/bus/pci/drivers/xhci_hcd",
                          "/bus/pci/drivers/ehci-pci", "/class/block", "/class/typec", "/dev/block"})
        QDir().mkpath(root_ + d);
}

void FakeSysfs::write(const QString& path, const QString& text) const
{
    // The folder is made on demand, so the first attribute written for a device also creates the
    // device.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(text.toUtf8() + "\n");
}

void FakeSysfs::link(const QString& target, const QString& linkPath) const
{
    QDir().mkpath(QFileInfo(linkPath).path());
    // symlink() fails when the name is taken, and typeC repeats its class link for a shared index.
    QFile::remove(linkPath);
    // The climb is counted from the path text, so a link in bus/usb/devices starts with
    // ../../../devices. The folder of linkPath must not itself pass through a symlink.
    const QString rel = QDir(QFileInfo(linkPath).path()).relativeFilePath(target);
    (void)::symlink(QFile::encodeName(rel).constData(), QFile::encodeName(linkPath).constData());
}

QString FakeSysfs::controller(const QString& slot, const QString& driver, bool thunderbolt)
{
    QString parent = root_ + "/devices/pci0000:00";
    if (thunderbolt) {
        parent += "/0000:00:1c.0";
        write(parent + "/removable", "removable");
    }
    const QString dir = parent + "/0000:00:" + slot + ".0";
    QDir().mkpath(dir);
    if (!driver.isEmpty()) {
        // A driver the constructor did not prepare needs its folder first, or the link would
        // dangle.
        QDir().mkpath(root_ + "/bus/pci/drivers/" + driver);
        link(root_ + "/bus/pci/drivers/" + driver, dir + "/driver");
    }
    return dir;
}

QString FakeSysfs::rootHub(const QString& controllerDir, int bus, const QString& speed, int ports,
                           const QString& product)
{
    const QString name = "usb" + QString::number(bus);
    const QString dir = controllerDir + "/" + name;
    write(dir + "/speed", speed);
    write(dir + "/product", product);
    write(dir + "/bDeviceClass", "09");
    // This link must come before the port loop, since portDir finds the hub through it.
    link(dir, root_ + "/bus/usb/devices/" + name);
    for (int p = 1; p <= ports; ++p) write(portDir(name, p) + "/connect_type", "hotplug");
    return dir;
}

QString FakeSysfs::deviceDir(const QString& name) const
{
    // Resolving the link gives the real nested folder, which relative links need. A name not yet
    // linked gives an empty string.
    return QFileInfo(root_ + "/bus/usb/devices/" + name).canonicalFilePath();
}

QString FakeSysfs::portDir(const QString& hubName, int port) const
{
    // Port 2 of usb1 becomes 1-0:1.0/usb1-port2, while port 3 of hub 1-2 becomes
    // 1-2:1.0/1-2-port3.
    QString intf;
    if (hubName.startsWith("usb")) {
        const QString bus = hubName.mid(3);
        intf = bus + "-0:1.0";
    } else {
        intf = hubName + ":1.0";
    }
    return deviceDir(hubName) + "/" + intf + "/" + hubName + "-port" + QString::number(port);
}

void FakeSysfs::peer(const QString& hubA, int portA, const QString& hubB, int portB)
{
    link(portDir(hubB, portB), portDir(hubA, portA) + "/peer");
    link(portDir(hubA, portA), portDir(hubB, portB) + "/peer");
}

void FakeSysfs::connectType(const QString& hubName, int port, const QString& type)
{
    write(portDir(hubName, port) + "/connect_type", type);
}

void FakeSysfs::typeC(const QString& hubName, int port, int typecIndex)
{
    // Two calls with the same index, one for each USB speed, put both port links in one connector
    // folder.
    const QString tc = root_ + "/devices/pci0000:00/typec/port" + QString::number(typecIndex);
    QDir().mkpath(tc);
    link(tc, root_ + "/class/typec/port" + QString::number(typecIndex));
    link(portDir(hubName, port), tc + "/" + hubName + "-port" + QString::number(port));
}

QString FakeSysfs::device(const QString& name, const Device& d)
{
    const int dot = name.lastIndexOf('.');
    const int dash = name.indexOf('-');
    // Cutting at the last dot gives the hub above: 2-1.1.3 hangs on 2-1.1. Without a dot the
    // parent is the root hub, so 1-4 goes under usb1.
    const QString parentName = dot > 0 ? name.left(dot) : "usb" + name.left(dash);
    const QString dir = deviceDir(parentName) + "/" + name;
    write(dir + "/speed", d.speed);
    write(dir + "/version", d.version);
    if (!d.product.isEmpty()) write(dir + "/product", d.product);
    write(dir + "/idVendor", d.vendorId);
    write(dir + "/idProduct", d.productId);
    write(dir + "/bDeviceClass", d.hubPorts > 0 ? "09" : "00");
    link(dir, root_ + "/bus/usb/devices/" + name);
    for (int p = 1; p <= d.hubPorts; ++p) write(portDir(name, p) + "/connect_type", "hotplug");
    return dir;
}

QString FakeSysfs::addDisk(const QString& parent, const QString& disk, int major, int minor,
                           const QString& vendor, const QString& model)
{
    const QString scsi = parent;
    // A null string leaves the attribute out; an empty one still makes a file with just a newline.
    if (!vendor.isNull()) write(scsi + "/vendor", vendor);
    if (!model.isNull()) write(scsi + "/model", model);
    const QString diskDir = scsi + "/block/" + disk;
    write(diskDir + "/dev", QString("%1:%2").arg(major).arg(minor));
    link(scsi, diskDir + "/device");
    const QString part = diskDir + "/" + disk + "1";
    // A disk at 8:16 gets its partition at 8:17, so the next disk cannot use minor 17.
    write(part + "/dev", QString("%1:%2").arg(major).arg(minor + 1));
    write(part + "/partition", "1");
    link(diskDir, root_ + "/class/block/" + disk);
    link(part, root_ + "/class/block/" + disk + "1");
    link(diskDir, root_ + QString("/dev/block/%1:%2").arg(major).arg(minor));
    link(part, root_ + QString("/dev/block/%1:%2").arg(major).arg(minor + 1));
    return diskDir;
}

QString FakeSysfs::usbDisk(const QString& deviceName, const QString& driver, const QString& disk,
                           int major, int minor, const QString& vendor, const QString& model)
{
    const QString intf = deviceDir(deviceName) + "/" + deviceName + ":1.0";
    write(intf + "/bInterfaceClass", "08");
    link(root_ + "/bus/usb/drivers/" + driver, intf + "/driver");
    // The minor doubles as the host number: 16 gives host16/target16:0:0/16:0:0:0, so disks with
    // different minors get different folders.
    const QString host = "host" + QString::number(minor);
    const QString scsiId = QString::number(minor) + ":0:0:0";
    return addDisk(intf + "/" + host + "/target" + QString::number(minor) + ":0:0/" + scsiId, disk,
                   major, minor, vendor, model);
}

QString FakeSysfs::otherDisk(const QString& parentPath, const QString& disk, int major, int minor,
                             const QString& vendor, const QString& model)
{
    return addDisk(root_ + "/devices/pci0000:00/" + parentPath, disk, major, minor, vendor, model);
}

} // namespace tarvotest
