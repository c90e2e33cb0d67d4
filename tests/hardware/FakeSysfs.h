#pragma once
// A fake sysfs tree for the hardware tests: PCI controllers with their root hubs and ports, USB
// devices and hubs on ports, storage interfaces with their disks and partitions, port peers and
// USB-C ports, laid out the way the kernel lays them out.

#include <QString>
#include <QStringList>

namespace tarvotest {

class FakeSysfs {
public:
    explicit FakeSysfs(const QString& root);
    QString root() const { return root_; }

    // A PCI USB host controller "0000:00:<slot>.0" under "pci0000:00"; returns its folder.
    QString controller(const QString& slot, const QString& driver = "xhci_hcd", bool thunderbolt = false);
    // A root hub "usb<bus>" with `ports` ports on a controller; returns its folder.
    QString rootHub(const QString& controllerDir, int bus, const QString& speed, int ports,
                    const QString& product = "xHCI Host Controller");
    // The folder of port `port` of a hub device or root hub named `hubName` ("usb1", "1-2").
    QString portDir(const QString& hubName, int port) const;
    void peer(const QString& hubA, int portA, const QString& hubB, int portB);
    void connectType(const QString& hubName, int port, const QString& type);
    void typeC(const QString& hubName, int port, int typecIndex);

    struct Device {
        QString speed = "480";
        QString version = " 2.00";
        QString product;
        QString vendorId = "abcd";
        QString productId = "1234";
        int hubPorts = 0;           // above 0: a hub with that many ports
    };
    // A device "<bus>-<chain>" on the port of its parent; returns its folder.
    QString device(const QString& name, const Device& d);
    // A mass-storage interface with one disk (and one partition "<disk>1"); driver "uas" or
    // "usb-storage". Returns the disk's folder.
    QString usbDisk(const QString& deviceName, const QString& driver, const QString& disk, int major,
                    int minor, const QString& vendor, const QString& model);
    // A disk that is not on USB ("ata1/…", "nvme/…"), for the bus rules; returns its folder.
    QString otherDisk(const QString& parentPath, const QString& disk, int major, int minor,
                      const QString& vendor, const QString& model);

private:
    QString deviceDir(const QString& name) const;
    void write(const QString& path, const QString& text) const;
    void link(const QString& target, const QString& linkPath) const;
    QString addDisk(const QString& parent, const QString& disk, int major, int minor,
                    const QString& vendor, const QString& model);

    QString root_;
};

} // namespace tarvotest
